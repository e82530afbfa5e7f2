// When the next batch of stream events may be applied. An update costs the page its frame: the render, then
// style, layout, paint and compositing, which on a slow machine take several frames whatever the size of the
// change. Updates are spaced by what the last one cost, so they take at most a third of the time and the
// frames between them stay free for input; on a fast machine that is every MIN_INTERVAL_MS.
export const MIN_INTERVAL_MS = 50;
export const MAX_INTERVAL_MS = 200;
const SHARE = 3;

export class UpdatePacer {
  private last = -Infinity;
  private interval = MIN_INTERVAL_MS;

  // `now` is the frame's time, as requestAnimationFrame gives it.
  ready(now: number): boolean {
    return now - this.last >= this.interval;
  }

  applied(now: number): void {
    this.last = now;
  }

  // The time from the frame that applied an update to the next frame.
  measured(frameMs: number): void {
    this.interval = Math.min(MAX_INTERVAL_MS, Math.max(MIN_INTERVAL_MS, frameMs * SHARE));
  }
}
