import { afterEach, describe, expect, it } from 'vitest';
import { mount, unmountAll, useMock } from '../../test/harness';
import { LongLineView } from './OutputView';

afterEach(unmountAll);

describe('a line opened whole', () => {
  it('keeps a terminal sequence and a two-unit character whole where the line is cut in rows', () => {
    useMock();
    // A colour sequence across the end of the first row, an emoji across the end of the second.
    const line = 'a'.repeat(157) + '\u001b[31m' + 'b'.repeat(154) + '😀' + 'c'.repeat(200);
    const root = mount(<LongLineView line={line} number={1} onClose={() => undefined} />);
    const rows = [...root.querySelectorAll('.segment')].map((r) => r.textContent ?? '');
    expect(rows.join('')).toBe(line.replace('\u001b[31m', ''));
    expect(rows.join('')).not.toContain('[31m');
    for (const row of rows) expect(row).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/);
  });
});
