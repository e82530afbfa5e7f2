import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { mount, settle, unmountAll, useMock } from '../../test/harness';
import { LongLineView, OutputView } from './OutputView';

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

  it('stays open while the output is scrolled on past where its line came from', async () => {
    const total = 20_000;
    useMock({
      object_read: (args) => {
        const { start_line, end_line } = (args as { req: { start_line: number; end_line: number } }).req;
        const lines = [];
        for (let n = start_line; n <= Math.min(end_line, total); n++) lines.push(n === 1 ? 'w'.repeat(5000) : `line ${n}`);
        return { text: lines.join('\n') + '\n', start_line, end_line, total_lines: total, total_bytes: 1 };
      },
    });
    const root = mount(<OutputView object="sha256:ab" />);
    await settle();
    act(() => root.querySelector<HTMLButtonElement>('button.whole-line')!.click());
    expect(root.querySelector('.long-line')).not.toBeNull();
    const view = root.querySelector<HTMLElement>('.output-view')!;
    // Far enough down, through more chunks than are kept, that the first one goes.
    for (let line = 5_000; line <= 19_000; line += 1_000) {
      act(() => {
        view.scrollTop = line * 18;
        view.dispatchEvent(new Event('scroll'));
      });
      await settle();
    }
    expect(Number(root.querySelector('.output-line .ln')?.textContent)).toBeGreaterThan(18_000);
    expect(root.querySelector('.long-line .segment')?.textContent).toBe('w'.repeat(160));
  });
});
