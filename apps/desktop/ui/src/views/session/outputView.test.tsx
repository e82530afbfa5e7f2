import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { mount, settle, unmountAll, useMock } from '../../test/harness';
import { setLocale } from '../../i18n';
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

describe('an output the store kept only the start and the end of', () => {
  // What the shell stores of one line of 20,000,001 characters: its first and last 8 MiB, a note between.
  const head = 'h'.repeat(8_388_608);
  const tail = 't'.repeat(8_388_608) + '\n';
  const note = '\u2026 3222785 characters omitted of 20000001 total; the start and the end are kept \u2026';
  const stored = [head, note, tail].join('\n');

  it('says in the page language that the middle was not kept and how to keep it all, and which end of a line went', async () => {
    useMock({
      object_read: () => ({ text: stored, start_line: 1, end_line: 3, total_lines: 3, total_bytes: stored.length }),
    });
    const root = mount(<OutputView object="sha256:ab" />);
    await settle();
    const cut = root.querySelector('.output-line.store-cut')!;
    expect(cut.textContent).toMatch(/3222785 characters of the middle .* not kept \(20000001 in all\).*write to a file/);
    act(() => root.querySelectorAll<HTMLButtonElement>('button.whole-line')[0]!.click());
    expect(root.querySelector('.long-line .notice')?.textContent).toMatch(/end of this line was not kept/);
    act(() => root.querySelector<HTMLButtonElement>('.long-line button')!.click());
    act(() => root.querySelectorAll<HTMLButtonElement>('button.whole-line')[1]!.click());
    expect(root.querySelector('.long-line .notice')?.textContent).toMatch(/start of this line was not kept/);
  });

  it('says from the top where the middle was cut, counts the whole output and numbers its lines as in it', async () => {
    // The whole printed "line 1" to "line 100"; the store kept a start and an end cut inside lines 4 and 98.
    const kept = [
      '\u2026 650 characters omitted of 792 total at line 6; 100 lines in all \u2026',
      'line 1',
      'line 2',
      'line 3',
      'li',
      '\u2026 650 characters omitted of 792 total; the start and the end are kept \u2026',
      'ne 98',
      'line 99',
      'line 100',
    ];
    useMock({
      object_read: () => ({ text: kept.join('\n') + '\n', start_line: 1, end_line: 9, total_lines: 9, total_bytes: stored.length }),
    });
    const root = mount(<OutputView object="sha256:ab" />);
    await settle();
    expect(root.querySelector('.output-full > .muted')?.textContent).toBe('100 lines');
    expect(root.querySelector('.store-top')?.textContent).toMatch(/^After line 4, 650 characters .* not kept \(792 in all\)/);
    const rows = [...root.querySelectorAll('.output-line')].map((r) => [r.querySelector('.ln')!.textContent, r.classList.contains('store-cut')]);
    expect(rows).toEqual([['1', false], ['2', false], ['3', false], ['4', false], ['', true], ['98', false], ['99', false], ['100', false]]);
  });

  it('says it in Chinese too, and a line like the note inside a longer text is only text', async () => {
    useMock({
      object_read: () => ({
        text: `x ${note}\n${note}\n`,
        start_line: 1,
        end_line: 2,
        total_lines: 2,
        total_bytes: stored.length,
      }),
    });
    setLocale('zh-CN');
    const root = mount(<OutputView object="sha256:ab" />);
    await settle();
    const lines = [...root.querySelectorAll('.output-line')];
    expect(lines[0]!.classList.contains('store-cut')).toBe(false);
    expect(lines[1]!.textContent).toMatch(/中间的 3222785 个字符没有保存/);
  });

  it('is not claimed by an output small enough to have been kept whole that prints the note itself', async () => {
    const printed = `${'p'.repeat(5000)}\n${note}\n`;
    useMock({
      object_read: () => ({ text: printed, start_line: 1, end_line: 2, total_lines: 2, total_bytes: printed.length }),
    });
    const root = mount(<OutputView object="sha256:ab" />);
    await settle();
    expect(root.querySelector('.output-line.store-cut')).toBeNull();
    expect(root.querySelectorAll('.output-line')[1]!.textContent).toContain(note);
    act(() => root.querySelector<HTMLButtonElement>('button.whole-line')!.click());
    expect(root.querySelector('.long-line .notice')).toBeNull();
  });
});
