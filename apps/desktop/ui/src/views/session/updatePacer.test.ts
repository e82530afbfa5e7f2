import { describe, expect, it } from 'vitest';
import { MAX_INTERVAL_MS, MIN_INTERVAL_MS, UpdatePacer } from './updatePacer';

describe('spacing of stream updates', () => {
  it('lets the first update through at once', () => {
    expect(new UpdatePacer().ready(0)).toBe(true);
  });

  it.each([
    ['a cheap frame keeps the shortest spacing', 16, MIN_INTERVAL_MS],
    ['a frame of 40 ms spaces updates by three frames of it', 40, 120],
    ['a very slow frame still leaves the text streaming', 400, MAX_INTERVAL_MS],
  ])('%s', (_name, frameMs, spacing) => {
    const pacer = new UpdatePacer();
    pacer.applied(1000);
    pacer.measured(frameMs);
    expect(pacer.ready(1000 + spacing - 1)).toBe(false);
    expect(pacer.ready(1000 + spacing)).toBe(true);
  });
});
