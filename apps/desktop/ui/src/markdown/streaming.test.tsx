import { afterEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { BlockSplitter } from './blocks';
import { renderBlock, renderMarkdown } from './render';
import { MAX_MARKDOWN_CHARS, Markdown, tableHead } from '../views/session/Markdown';
import { heapAfterGc } from '../test/heap';

// Inputs whose blocks depend on what follows them.
const tricky: Array<[string, string]> = [
  ['a code fence split across chunks', 'Intro\n\n```python\nx = 1\n\ny = 2\n```\n\nafter the code'],
  ['a list continuing over blank lines', '- a\n- b\n\n- c\n\n  still c\n\n1. one\n\n2. two\n\nend'],
  ['math blocks and inline math', '$$\na^2\n\n+ b^2\n$$\n\ninline $x_1$ and $$y$$ done'],
  ['a table', 'before\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\nafter'],
  ['script in model text', 'text <script>window.__ran=1</script>\n\n<script>\nwindow.__ran=2\n</script>\n\n<img src=x onerror="window.__ran=3">'],
  ['a setext heading and a rule', 'Title\n===\n\npara\n\n---\n\nSub\n---'],
  ['a link reference defined later', 'see [docs][d] and [more]\n\nmiddle\n\n[d]: https://example.com/d\n[more]: https://example.com/m "T"'],
  ['a link reference defined in a quote', 'see [q]\n\nmiddle\n\nmore\n\n> [q]: https://example.com/q'],
  ['a link reference defined in a list item', 'see [l]\n\nmiddle\n\nmore\n\n- [l]: https://example.com/l'],
  ['a link reference label over two lines', 'see [two words]\n\nmiddle\n\nmore\n\n[two\nwords]: https://example.com/t'],
  ['a link reference label with an escaped bracket', 'see [a\\]b]\n\nmiddle\n\nmore\n\n[a\\]b]: https://example.com/b'],
  ['indented code over a blank line', 'para\n\n    code1\n\n    code2\n\nend'],
  ['a quote with a lazy line', '> quote\ncontinued\n\n> second\n\nafter'],
  ['windows line ends', 'one\r\n\r\n- a\r\n- b\r\n\r\n```\r\nx\r\n```\r\n'],
];

// What the transcript does while a text streams in: one splitter, the last block rendered as open.
function streamed(text: string, step: number): { html: string; prefixesAgree: boolean } {
  const splitter = new BlockSplitter();
  let prefixesAgree = true;
  for (let end = step; end < text.length + step; end += step) {
    const prefix = text.slice(0, end);
    const { sources } = splitter.split(prefix);
    if (JSON.stringify(sources) !== JSON.stringify(new BlockSplitter().split(prefix).sources)) prefixesAgree = false;
  }
  const { sources, references } = splitter.split(text);
  return { html: sources.map((b) => renderBlock(b, false, references)).join(''), prefixesAgree };
}

describe('a text rendered as it streams', () => {
  it.each(tricky)('ends as the whole text renders: %s', (_name, text) => {
    const whole = renderMarkdown(text);
    for (const step of [1, 3, 7]) {
      const { html, prefixesAgree } = streamed(text, step);
      expect(prefixesAgree).toBe(true);
      expect(html).toBe(whole);
    }
  });

  it('splits every prefix of generated texts as a fresh split does', () => {
    const lines = ['- a', '2.', '1. x', '  cont', '    code', '', '', '> q', 'para', '===', '---', '| a | b |', '|---|---|', '```', '~~~', '$$', 'x $y$', '* b', '+ c', '   - d', '# h', '***', '\t- t', ' 3)'];
    let seed = 7;
    const pick = (n: number) => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n;
    const failures: string[] = [];
    for (let n = 0; n < 2000 && failures.length === 0; n++) {
      const text = Array.from({ length: 3 + pick(8) }, () => lines[pick(lines.length)]).join('\n');
      const splitter = new BlockSplitter();
      for (let end = 1; end <= text.length; end++) {
        const prefix = text.slice(0, end);
        if (JSON.stringify(splitter.split(prefix).sources) !== JSON.stringify(new BlockSplitter().split(prefix).sources)) {
          failures.push(prefix);
          break;
        }
      }
    }
    expect(failures).toEqual([]);
  });

  it('keeps finished blocks and parses again only from the last one', () => {
    const splitter = new BlockSplitter();
    const first = splitter.split('a\n\n- x\n- y');
    expect(first.sources).toEqual(['a', '- x\n- y']);
    const loose = splitter.split('a\n\n- x\n- y\n\n- z');
    expect(loose.sources).toEqual(['a', '- x\n- y\n\n- z']);
    // A text that is not a continuation (an edit, a reload) is split afresh.
    expect(splitter.split('b\n\nc').sources).toEqual(['b', 'c']);
  });

  it('holds on to no earlier, shorter copy of the text in the blocks it hands out', async () => {
    const splitter = new BlockSplitter();
    // As the transcript's block elements do: a block keeps the string it was first shown with.
    const shown: string[] = [];
    let text = '';
    const before = await heapAfterGc();
    for (let update = 0; update < 600; update++) {
      text += `${'word '.repeat(18)}\n\n`.repeat(20);
      splitter.split(text).sources.forEach((b, i) => (shown[i] ??= b));
    }
    const grown = (await heapAfterGc()) - before;
    expect(shown.join('\n\n')).toBe(text.slice(0, -2));
    expect(grown).toBeLessThan(text.length * 20);
  });

  it('shows an unfinished code block plain and highlights it once the fence closes', () => {
    const open = renderBlock('```js\nconst a = 1', true);
    expect(open).toContain('const a = 1');
    expect(open).not.toContain('hljs-');
    expect(renderBlock('```js\nconst a = 1\n```', true)).toContain('hljs-keyword');
  });

  // A `$$` that never closes takes the rest of the answer into one formula, laid out again on every delta.
  it('shows unfinished display math as its source and lays it out once it closes', () => {
    const source = (html: string) => {
      const div = document.createElement('div');
      div.innerHTML = html;
      return { katex: div.querySelector('.katex') !== null, text: div.textContent ?? '' };
    };
    const cases: Array<[string, string, boolean]> = [
      ['opener alone', '$$', false],
      ['unclosed', '$$\n\\frac{1}{<b>x</b>', false],
      ['opener with math on its line', '  $$ x^2 +\ny', false],
      ['closed below', '$$\n\\frac{1}{2}\n$$', true],
      ['closed on its line', '$$x^2$$', true],
    ];
    for (const [name, text, laidOut] of cases) {
      const seen = source(renderBlock(text, true));
      expect({ name, katex: seen.katex }).toEqual({ name, katex: laidOut });
      if (!laidOut) expect(seen.text).toContain(text.replace(/^ *\$\$ ?/, '').split('\n').pop());
    }
    expect(source(renderBlock('$$\n\\frac{1}{2}', false)).katex).toBe(true);
  });
});

describe('the transcript text element while streaming', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('replaces only the last block and never runs model script', () => {
    const root = document.createElement('div');
    document.body.appendChild(root);
    const text = tricky[0][1] + '\n\n' + tricky[4][1];
    act(() => render(<Markdown text={text.slice(0, 10)} streaming />, root));
    const firstBlock = root.querySelector('.md-block');
    for (let end = 11; end <= text.length; end += 5) {
      act(() => render(<Markdown text={text.slice(0, end)} streaming />, root));
      expect(root.querySelector('script')).toBeNull();
    }
    act(() => render(<Markdown text={text} />, root));
    expect(root.querySelector('.md-block')).toBe(firstBlock);
    const shown = [...root.querySelectorAll('.md-block')].map((b) => b.innerHTML).join('');
    expect(shown).toBe(renderMarkdown(text));
    expect((window as unknown as { __ran?: number }).__ran).toBeUndefined();
    expect(root.querySelector('[onerror]')).toBeNull();
  });

  it('lays a growing block out again only as it grows by a quarter, whole when it ends, plain past the bound', () => {
    const root = document.createElement('div');
    document.body.appendChild(root);
    const items = (n: number) => Array.from({ length: n }, (_, i) => `- item ${i} of the list\n`).join('');
    const long = items(400);
    act(() => render(<Markdown text={long} streaming />, root));
    expect(root.querySelectorAll('li').length).toBe(400);
    // A few more items: the layout is kept and the new text follows it as it came.
    const more = items(420);
    act(() => render(<Markdown text={more} streaming />, root));
    expect(root.querySelectorAll('li').length).toBe(400);
    expect(root.querySelector('.md-tail')?.textContent?.trim()).toBe(more.slice(long.length).trim());
    // Grown by a quarter: laid out again.
    act(() => render(<Markdown text={items(520)} streaming />, root));
    expect(root.querySelector('.md-tail')).toBeNull();
    expect(root.querySelectorAll('li').length).toBe(520);
    // The end of the stream lays it out whole.
    act(() => render(<Markdown text={items(530)} />, root));
    expect(root.querySelectorAll('li').length).toBe(530);
    // Past the bound it is plain text, streaming or not.
    const huge = items(4000);
    expect(huge.length).toBeGreaterThan(MAX_MARKDOWN_CHARS);
    act(() => render(<Markdown text={huge} />, root));
    expect(root.querySelector('li')).toBeNull();
    // Only the lines in view are in the page; scrolled to its end, the last of them is.
    const box = root.querySelector<HTMLElement>('.md-plain pre')!;
    expect(box.textContent!.startsWith('- item 0 of the list\n')).toBe(true);
    expect(box.textContent!.split('\n').length).toBeLessThan(200);
    act(() => {
      box.scrollTop = 4000 * 17;
      box.dispatchEvent(new Event('scroll'));
    });
    expect(box.textContent!.trim().endsWith('- item 3999 of the list')).toBe(true);
  });

  it.each([
    ['a head and its delimiters', '| a | b |\n|:---|---:|\n| 1 | 2 |', '| a | b |\n|:---|---:|'],
    ['a head without outer pipes', 'a | b\n--- | ---', 'a | b\n--- | ---'],
    ['an indented delimiter row with spaces', 'a|b\n   | - | :-: |  \nrow', 'a|b\n   | - | :-: |  '],
    ['a first line without a pipe', 'a b\n|---|', null],
    ['a second line that is not delimiters', 'a|b\n|---|x|', null],
    ['a single line', '| a | b |', null],
    ['a long line of pipes over text', `${'|'.repeat(49_000)}\nx`, null],
  ])('finds the head of a table in %s', (_, text, head) => {
    expect(tableHead(text)).toBe(head);
  });

  it('shows every line of a long block whose head only looks like a table, and no markup a long table carries', async () => {
    const root = document.createElement('div');
    document.body.appendChild(root);
    const tick = () => act(() => new Promise((r) => setTimeout(r, 0)));
    // Two heads over three delimiters: no table, a paragraph of all its lines.
    const lines = Array.from({ length: 300 }, (_, i) => `| ${i} | line ${i} |`).join('\n');
    act(() => render(<Markdown text={`| a | b |\n|---|---|---|\n${lines}`} />, root));
    for (let i = 0; i < 100; i++) await tick();
    expect(root.querySelector('table')).toBeNull();
    expect(root.textContent).toContain('line 0 |');
    expect(root.textContent).toContain('line 299 |');
    // Markup in the cells of a table laid out by batches is text or gone, never run.
    const cells = Array.from({ length: 300 }, (_, i) => `| ${i} | <img src=x onerror="window.__ran=1"><script>window.__ran=2</script> |`);
    act(() => render(<Markdown text={`| a | b |\n|---|---|\n${cells.join('\n')}`} />, root));
    for (let i = 0; i < 100; i++) await tick();
    expect(root.querySelectorAll('tbody tr').length).toBe(300);
    expect(root.querySelector('script, [onerror]')).toBeNull();
    expect((window as { __ran?: number }).__ran).toBeUndefined();
  });

  it('lays a long table out a batch of rows per task, and a growing one only by the rows that came', async () => {
    const root = document.createElement('div');
    document.body.appendChild(root);
    const rows = (n: number) => '| a | b |\n|---|---|\n' + Array.from({ length: n }, (_, i) => `| ${i} | row *${i}* |\n`).join('');
    const tick = () => act(() => new Promise((r) => setTimeout(r, 0)));
    const settled = async () => {
      for (let i = 0; i < 200 && !root.querySelector(`tr:nth-child(${i})`); i++) await tick();
      for (let i = 0; i < 200; i++) await tick();
    };
    act(() => render(<Markdown text={rows(400)} streaming />, root));
    await settled();
    // The last line of a growing table may be cut short: it is laid out once the next one starts.
    expect(root.querySelectorAll('tbody tr').length).toBe(399);
    const first = root.querySelector('tbody tr');
    // A row cut short waits for its end; the rows laid out before stay the same elements.
    act(() => render(<Markdown text={`${rows(600)}| 600 | ro`} streaming />, root));
    await settled();
    expect(root.querySelectorAll('tbody tr').length).toBe(600);
    expect(root.querySelector('tbody tr')).toBe(first);
    act(() => render(<Markdown text={rows(601)} />, root));
    await settled();
    expect(root.querySelectorAll('tbody tr').length).toBe(601);
    expect(root.querySelector('tbody tr:last-child em')?.textContent).toBe('600');
    expect(root.querySelector('thead')?.textContent).toContain('a');
    // The same head over other rows (an answer given again) is laid out afresh, not after the old rows.
    const other = '| a | b |\n|---|---|\n' + Array.from({ length: 700 }, (_, i) => `| ${i} | other ${i} |\n`).join('');
    act(() => render(<Markdown text={other} />, root));
    await settled();
    expect(root.querySelectorAll('tbody tr').length).toBe(700);
    expect(root.querySelector('tbody tr')?.textContent).toContain('other 0');
  });
});
