// WebKit reports no long tasks, so the page times the work it does for a stream itself: each piece of work
// becomes a user-timing measure that an observer can read. The timeline buffer is cleared right away, so a long
// session keeps no entries; observers have had theirs by then.
export const TASK_MEASURE = 'vantro:task';

const now = () => (typeof performance !== 'undefined' ? performance.now() : 0);

export function taskStart(): number {
  return now();
}

export function taskEnd(start: number, detail: string): void {
  if (typeof performance === 'undefined' || typeof performance.measure !== 'function') return;
  try {
    performance.measure(TASK_MEASURE, { start, end: now(), detail });
    performance.clearMeasures(TASK_MEASURE);
  } catch {
    // An engine without the options form of measure times nothing.
  }
}

// Ends the timing after the work the caller queued runs: Preact renders a state change in a microtask.
export function taskEndAfterRender(start: number, detail: string): void {
  queueMicrotask(() => taskEnd(start, detail));
}
