import { invoke } from '../bridge';
import type { QuotaStatus, UsageSummary } from '../records';

// The user's offset from UTC, so that days are counted in local time.
export const usageSummary = (since?: string) =>
  invoke<UsageSummary>('usage_summary', {
    req: { utc_offset_minutes: -new Date().getTimezoneOffset(), ...(since ? { since } : {}) },
  });

export const usageQuotas = () => invoke<QuotaStatus[]>('usage_quotas');
