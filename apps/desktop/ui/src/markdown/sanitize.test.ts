import { describe, expect, it } from 'vitest';
import { renderMath } from './render';
import { sanitize } from './sanitize';

function dom(html: string): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
}

describe("KaTeX's output kept whole", () => {
  it('keeps the TeX source as an annotation, never as loose text in the math', () => {
    const tex = '\\frac{1}{3} + \\mathbb{R}';
    const math = dom(renderMath(tex)).querySelector('math')!;
    const annotation = math.querySelector('semantics > annotation');
    expect(annotation?.getAttribute('encoding')).toBe('application/x-tex');
    expect(annotation?.textContent?.trim()).toBe(tex);
    expect([...math.childNodes].map((n) => n.nodeName.toLowerCase())).toEqual(['semantics']);
    expect(math.querySelector('semantics > mrow')).not.toBeNull();
  });

  it.each([
    ['a double-struck letter', '\\mathbb{R}', 'mi[mathvariant="double-struck"]'],
    ['a stretchy arrow', '\\overrightarrow{AB}', 'mover[accent="true"] > mo[stretchy="true"]'],
    ['a colour', '\\color{red}{y}', 'mstyle[mathcolor="red"]'],
    ['an array with rules', '\\begin{array}{c|c}a&b\\end{array}', 'mtable[columnlines="solid"][columnalign="center center"]'],
    ['a space', 'a\\quad b', 'mspace[width="1em"]'],
    ['a line break', 'a\\\\b', 'mspace[linebreak="newline"]'],
  ])('keeps the MathML of %s', (_name, tex, css) => {
    expect(dom(renderMath(tex)).querySelector(`math ${css}`)).not.toBeNull();
  });

  it.each([
    ['a radical', '\\sqrt{x}'],
    ['a stretchy arrow', '\\overrightarrow{AB}'],
  ])('keeps the drawn path of %s', (_name, tex) => {
    const svg = dom(renderMath(tex)).querySelector('.katex-html svg');
    expect(svg?.getAttribute('viewBox')).toMatch(/^0 0 \d+ \d+$/);
    expect(svg?.getAttribute('preserveAspectRatio')).toBeTruthy();
    expect(svg?.querySelector('path')?.getAttribute('d')?.length).toBeGreaterThan(10);
  });

  it('keeps the lines of a cancel', () => {
    const lines = dom(renderMath('\\xcancel{x}')).querySelectorAll('.katex-html svg line');
    expect([...lines].map((l) => [l.getAttribute('x2'), l.getAttribute('stroke-width')])).toEqual([
      ['100%', '0.046em'],
      ['100%', '0.046em'],
    ]);
  });
});

const URL_ATTRS = ['href', 'xlink:href', 'src', 'action', 'formaction', 'to', 'values', 'attributename'];
const NEVER = 'script, annotation-xml, maction, mglyph, use, image, animate, set, foreignobject, iframe, img, a';

describe('hostile MathML and SVG', () => {
  it.each([
    ['an href on a token', '<math><mi href="javascript:window.__ran=1">x</mi></math>'],
    ['a web href on a row', '<math><mrow href="https://example.com/">x</mrow></math>'],
    ['an xlink:href', '<math xmlns:xlink="http://www.w3.org/1999/xlink"><mi xlink:href="javascript:window.__ran=1">x</mi></math>'],
    [
      'an HTML annotation with script',
      '<math><semantics><mi>x</mi><annotation-xml encoding="text/html"><script>window.__ran=1</script><img src=x onerror="window.__ran=1"></annotation-xml></semantics></math>',
    ],
    ['an annotation of another encoding', '<math><semantics><mi>x</mi><annotation encoding="text/html">&lt;img src=x onerror=alert(1)&gt;</annotation></semantics></math>'],
    ['an annotation holding markup', '<math><semantics><mi>x</mi><annotation encoding="application/x-tex"><mglyph src="https://example.com/t.png"></mglyph>x</annotation></semantics></math>'],
    ['an maction', '<math><maction actiontype="statusline"><mtext>x</mtext><mtext>javascript:alert(1)</mtext></maction></math>'],
    ['an mglyph', '<math><mi><mglyph src="https://example.com/track.png" alt="x"></mglyph></mi></math>'],
    ['an event handler in math', '<math onmouseover="window.__ran=1"><mi onclick="window.__ran=1">x</mi></math>'],
    ['svg that loads or runs', '<svg onload="window.__ran=1"><use href="#x"></use><image href="https://example.com/i.png"></image><path d="M0 0" onclick="window.__ran=1"></path></svg>'],
    ['svg animating a link', '<svg><a><animate attributeName="href" values="javascript:alert(1)"></animate><set attributeName="href" to="javascript:alert(1)"></set><path d="M0 0"></path></a></svg>'],
    ['svg with foreign content', '<svg><foreignObject><iframe src="https://example.com/"></iframe><script>window.__ran=1</script></foreignObject></svg>'],
  ])('leaves nothing that runs or loads in %s', (_name, html) => {
    const root = dom(sanitize(html));
    expect(root.querySelector(NEVER)).toBeNull();
    for (const el of root.querySelectorAll('*')) {
      for (const attr of el.getAttributeNames()) {
        expect(attr.startsWith('on')).toBe(false);
        expect(URL_ATTRS).not.toContain(attr.toLowerCase());
      }
    }
    const annotation = root.querySelector('annotation');
    if (annotation) expect(annotation.children.length).toBe(0);
  });
});
