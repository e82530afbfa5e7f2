import { describe, expect, it } from 'vitest';
import { renderMarkdown, renderStreaming } from './render';

function dom(html: string): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
}

describe('markdown from the model', () => {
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

  it('closes an open fence while streaming so the code stays a code block', () => {
    const root = dom(renderStreaming('text\n```js\nconst a = 1'));
    expect(root.querySelector('pre code')?.textContent).toContain('const a = 1');
  });
});
