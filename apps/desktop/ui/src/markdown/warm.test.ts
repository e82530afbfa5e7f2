import { afterEach, describe, expect, it } from 'vitest';
import { warmRenderer } from './warm';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('warming the renderer', () => {
  it('lays math out ahead in the page, then leaves nothing behind', async () => {
    const queue: Array<() => void> = [];
    warmRenderer((work) => queue.push(work));
    let laidOut = false;
    for (let rounds = 0; queue.length > 0 && rounds < 1000; rounds++) {
      queue.shift()!();
      laidOut ||= document.querySelector('.warm-math[aria-hidden="true"] .katex-display .mfrac') !== null;
      await Promise.resolve();
    }
    const seen = { laidOut, left: document.body.children.length, queued: queue.length };
    expect(seen).toEqual({ laidOut: true, left: 0, queued: 0 });
  });
});
