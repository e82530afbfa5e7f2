let counter = 0;

// Identifiers the front end chooses itself (submissions, subscriptions, client requests).
export function newId(prefix = ''): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return prefix + c.randomUUID();
  counter += 1;
  return `${prefix}${Date.now().toString(16)}-${counter.toString(16)}-${Math.random().toString(16).slice(2)}`;
}
