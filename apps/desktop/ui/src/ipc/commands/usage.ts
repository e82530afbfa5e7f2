import { invoke } from '../bridge';
import type { QuotaStatus, UsageSummary, UsageSummaryReq } from '../records';

// The user's time zone, so that days are counted in local time across summer-time changes; the offset
// stands in where the zone is unknown.
export const usageSummary = (since?: string) => {
  const time_zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const req: UsageSummaryReq = {
    utc_offset_minutes: -new Date().getTimezoneOffset(),
    ...(time_zone ? { time_zone } : {}),
    ...(since ? { since } : {}),
  };
  return invoke<UsageSummary>('usage_summary', { req });
};

export const usageQuotas = () => invoke<QuotaStatus[]>('usage_quotas');
