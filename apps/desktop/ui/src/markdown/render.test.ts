import { describe, expect, it } from 'vitest';
import appCss from '../styles/app.css?raw';
import katexCss from 'katex/dist/katex.css?raw';
import { renderMarkdown, renderMath, renderStreaming, splitBlocks } from './render';

function dom(html: string): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
}

describe('markdown from the model', () => {
  it.each([
    ['a bare file name', 'edit main.py now', ['main.py'], []],
    ['a path in inline code', 'see `src/app/App.tsx`', ['src/app/App.tsx'], []],
    ['an absolute path and a sentence end', 'wrote /tmp/w/notes.md.', ['/tmp/w/notes.md'], []],
    ['a written-out address stays a web link', 'at https://example.com/a.md', [], ['https://example.com/a.md']],
    ['a bare domain is no link at all', 'visit example.com or 3.14', [], []],
    ['a version number is no file', 'needs v1.2 and node 20.1', [], []],
  ])('links %s to the file, never to a made-up site', (_name, text, files, links) => {
    const root = dom(renderMarkdown(text));
    expect([...root.querySelectorAll<HTMLElement>('a.file-link')].map((a) => a.dataset.path)).toEqual(files);
    expect([...root.querySelectorAll('a:not(.file-link)')].map((a) => a.getAttribute('href'))).toEqual(links);
  });

  it('draws task items as boxes, done or not', () => {
    const root = dom(renderMarkdown('- [x] built\n- [ ] tested\n- plain [x] inside'));
    expect([...root.querySelectorAll('li.task-item .task-box')].map((b) => b.classList.contains('done'))).toEqual([true, false]);
    expect(root.querySelectorAll('li')[0].textContent).toBe('built');
    expect(root.querySelectorAll('li')[2].textContent).toBe('plain [x] inside');
  });

  it.each([
    ['a script tag', '<script>window.__ran = 1</script>'],
    ['an onerror image', '<img src=x onerror="window.__ran = 1">'],
    ['a javascript: link', '[click](javascript:window.__ran=1)'],
    ['a data: link', '[click](data:text/html,<script>1</script>)'],
    ['an svg with onload', '<svg onload="window.__ran=1"></svg>'],
    ['a link-reference to javascript:', '[x][r]\n\n[r]: javascript:alert(1)'],
    ['an autolink', '<javascript:alert(1)>'],
    ['a KaTeX href', '$\\href{javascript:alert(1)}{x}$'],
  ])('never runs %s', (_name, text) => {
    const html = renderMarkdown(text);
    const root = dom(html);
    expect(root.querySelector('script')).toBeNull();
    for (const el of root.querySelectorAll('*')) {
      for (const attr of el.getAttributeNames()) expect(attr.startsWith('on')).toBe(false);
      const href = el.getAttribute('href') ?? el.getAttribute('xlink:href') ?? '';
      expect(href.toLowerCase()).not.toMatch(/^\s*(javascript|data|vbscript):/);
    }
    expect(html).not.toMatch(/<script/i);
  });

  it('keeps ordinary links, code and math', () => {
    const root = dom(renderMarkdown('see [docs](https://example.com)\n\n```python\nprint(1)\n```\n\n$$x^2$$'));
    expect(root.querySelector('a')?.getAttribute('href')).toBe('https://example.com');
    expect(root.querySelector('.code-block code')?.textContent).toBe('print(1)\n');
    expect(root.querySelector('.code-copy')).not.toBeNull();
    expect(root.querySelector('.katex')).not.toBeNull();
  });

  it('keeps the boxes and offsets a fraction is laid out with', () => {
    const root = dom(renderMath('\\frac{1}{3}'));
    const frac = root.querySelector('.katex-html .mfrac')!;
    expect(frac).not.toBeNull();
    const rows = [...frac.querySelector('.vlist')!.children] as HTMLElement[];
    // Denominator, bar, numerator, each placed by its own offset.
    expect(rows.map((r) => r.textContent)).toEqual(['3', '', '1']);
    for (const row of rows) expect(row.style.top).toMatch(/^-[\d.]+em$/);
    expect(frac.querySelector<HTMLElement>('.frac-line')?.style.borderBottomWidth).toMatch(/em$/);
    expect(frac.querySelector<HTMLElement>('.vlist')?.style.height).toMatch(/em$/);
    expect(root.querySelector<HTMLElement>('.strut')?.style.verticalAlign).toMatch(/em$/);
  });

  it("gives none of KaTeX's classes a rule of the page's own", () => {
    const classes = (css: string) => new Set(css.match(/\.[A-Za-z][\w-]*/g));
    const ours = classes(appCss);
    expect([...classes(katexCss)].filter((c) => ours.has(c))).toEqual([]);
  });

  it('closes an open fence while streaming so the code stays a code block', () => {
    const root = dom(renderStreaming('text\n```js\nconst a = 1'));
    expect(root.querySelector('pre code')?.textContent).toContain('const a = 1');
  });
});

describe('pieces of a streaming text', () => {
  it.each([
    ['paragraphs', 'a\n\nb\n\n\nc', ['a', 'b', 'c']],
    ['a fence with blank lines inside', 'x\n\n```py\na = 1\n\nb = 2\n```\n\ny', ['x', '```py\na = 1\n\nb = 2\n```', 'y']],
    ['a math block with a blank line', '$$\na\n\nb\n$$\n\nz', ['$$\na\n\nb\n$$', 'z']],
    ['an unclosed fence runs to the end', 'p\n\n```\ncode\n\nmore', ['p', '```\ncode\n\nmore']],
  ])('splits %s', (_name, text, pieces) => {
    expect(splitBlocks(text)).toEqual(pieces);
  });

  it('renders the same pieces whether or not more text follows', () => {
    const done = renderStreaming('first paragraph\n\nsecond');
    const more = renderStreaming('first paragraph\n\nsecond and more');
    expect(more.startsWith(done.slice(0, done.indexOf('second')))).toBe(true);
  });
});

describe('clicks in rendered text', () => {
  it('opens a web link through the program and never navigates the page', async () => {
    const { setBridge } = await import('../ipc/bridge');
    const { MockBridge } = await import('../ipc/mock');
    const { onRenderedClick } = await import('../views/session/Markdown');
    const mock = new MockBridge({ open_url: () => null });
    setBridge(mock);
    const root = dom(renderMarkdown('[a](https://example.com/x) [b](ftp://example.com/y)'));
    document.body.appendChild(root);
    root.addEventListener('click', (e) => onRenderedClick(e));
    const [good, bad] = [...root.querySelectorAll('a')];
    const e1 = new MouseEvent('click', { bubbles: true, cancelable: true });
    good.dispatchEvent(e1);
    const e2 = new MouseEvent('click', { bubbles: true, cancelable: true });
    bad.dispatchEvent(e2);
    await new Promise((r) => setTimeout(r, 0));
    expect(e1.defaultPrevented && e2.defaultPrevented).toBe(true);
    expect(mock.callsOf('open_url').map((c) => c.args)).toEqual([{ url: 'https://example.com/x' }]);
    setBridge(null);
    root.remove();
  });
});
