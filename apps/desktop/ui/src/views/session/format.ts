import type { CostTotal } from '../../ipc/records';

export function formatTokens(n: number | null | undefined): string {
  if (n === null || n === undefined) return '–';
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 10_000) return `${Math.round(n / 1000)}k`;
  return String(n);
}

// An estimated cost is marked as such; amounts that could not be converted are listed beside it.
export function formatCost(cost: CostTotal | null | undefined): string | null {
  if (!cost) return null;
  const main = `${cost.amount.toFixed(4)} ${cost.currency}`;
  const rest = (cost.unconverted ?? []).map((c) => `${c.amount.toFixed(4)} ${c.currency}`);
  const text = [main, ...rest].join(' + ');
  return cost.source === 'estimated' ? `≈ ${text}` : text;
}

export function formatDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined) return '';
  return ms < 1000 ? `${ms} ms` : `${(ms / 1000).toFixed(1)} s`;
}
