import DOMPurify from 'dompurify';

const MATHML_NS = 'http://www.w3.org/1998/Math/MathML';
const SVG_NS = 'http://www.w3.org/2000/svg';
const XLINK_NS = 'http://www.w3.org/1999/xlink';
const KATEX_SVG_TAGS = new Set(['svg', 'path', 'line']);

// What KaTeX's output needs beyond DOMPurify's HTML and MathML profiles: the TeX source kept as an annotation
// (read by assistive tools instead of loose text), and the SVG paths of radicals, stretchy arrows and cancels.
const KATEX_TAGS = ['semantics', 'annotation', 'svg', 'path', 'line'];
const KATEX_SVG_ATTRS = ['viewbox', 'preserveaspectratio', 'd', 'x1', 'y1', 'x2', 'y2', 'stroke-width'];
// Presentation values (sizes, variants, flags): never URLs, so they are exempt from the link-target check that
// every other attribute value must pass.
const KATEX_VALUE_ATTRS = [
  ...KATEX_SVG_ATTRS,
  'accent',
  'accentunder',
  'columnalign',
  'columnlines',
  'columnspacing',
  'depth',
  'display',
  'displaystyle',
  'encoding',
  'fence',
  'height',
  'largeop',
  'linebreak',
  'linethickness',
  'lspace',
  'mathbackground',
  'mathcolor',
  'mathsize',
  'mathvariant',
  'maxsize',
  'minsize',
  'notation',
  'rowlines',
  'rowspacing',
  'rspace',
  'scriptlevel',
  'separator',
  'stretchy',
  'voffset',
  'width',
];

const purifyConfig = {
  USE_PROFILES: { html: true, mathMl: true },
  ADD_TAGS: KATEX_TAGS,
  ADD_ATTR: [...KATEX_SVG_ATTRS, 'linebreak'],
  ADD_URI_SAFE_ATTR: KATEX_VALUE_ATTRS,
  // annotation-xml can hold HTML, maction swaps what is shown on events, mglyph loads an image.
  FORBID_TAGS: ['style', 'form', 'input', 'textarea', 'select', 'iframe', 'object', 'embed', 'annotation-xml', 'maction', 'mglyph'],
  ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|#)/i,
};

// The configuration is read once: parsed per call it builds its tag and attribute sets anew each time, which
// a streaming answer pays for on every update. For the same reason the hook runs after the attribute checks:
// a hook inside them makes DOMPurify copy its allowed sets on every call.
const purifier = DOMPurify();
purifier.setConfig(purifyConfig);

// SVG only as KaTeX draws it, an annotation only as KaTeX writes it (TeX source as plain text), and no links
// in math: they would navigate the page past the program's link handling, and KaTeX makes none without trust.
purifier.addHook('afterSanitizeAttributes', (node) => {
  const el = node as Element;
  if (el.namespaceURI === SVG_NS) {
    if (!KATEX_SVG_TAGS.has(el.localName)) el.remove();
  } else if (el.namespaceURI === MATHML_NS) {
    el.removeAttribute('href');
    el.removeAttributeNS(XLINK_NS, 'href');
    if (el.localName === 'annotation') {
      const plain = [...el.childNodes].every((c) => c.nodeType === Node.TEXT_NODE);
      if (el.getAttribute('encoding') !== 'application/x-tex' || !plain) el.remove();
    }
  }
});

export function sanitize(html: string): string {
  return purifier.sanitize(html) as unknown as string;
}
