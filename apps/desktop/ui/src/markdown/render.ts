import MarkdownIt from 'markdown-it';
import katexPlugin from '@vscode/markdown-it-katex';
import DOMPurify from 'dompurify';
import { highlight } from './highlight';
import { t } from '../i18n';

// Model text is untrusted: raw HTML is escaped by the parser, and what the parser and KaTeX produce
// is sanitised again before it reaches the page, so nothing in it can run.
const md = new MarkdownIt({ html: false, linkify: true, breaks: false });
md.use(katexPlugin, { throwOnError: false, trust: false, maxExpand: 1000, maxSize: 50 });

const escapeHtml = md.utils.escapeHtml;

md.renderer.rules.fence = (tokens, idx) => {
  const token = tokens[idx];
  const lang = token.info.trim().split(/\s+/)[0] ?? '';
  const body = highlight(token.content, lang) ?? escapeHtml(token.content);
  const label = lang ? `<span class="code-lang">${escapeHtml(lang)}</span>` : '';
  return (
    `<div class="code-block">${label}<button type="button" class="code-copy" data-copy="1">${escapeHtml(t('session.copy'))}</button>` +
    `<pre><code class="hljs">${body}</code></pre></div>\n`
  );
};

const SAFE_URL = /^(?:https?:|mailto:|#)/i;

// Links keep only web and mail targets; they are opened through the program, never in the page.
md.renderer.rules.link_open = (tokens, idx, options, _env, self) => {
  const token = tokens[idx];
  const href = token.attrGet('href') ?? '';
  if (!SAFE_URL.test(href.trim())) token.attrSet('href', '#');
  token.attrSet('rel', 'noreferrer noopener');
  return self.renderToken(tokens, idx, options);
};

const purifyConfig = {
  USE_PROFILES: { html: true, mathMl: true },
  FORBID_TAGS: ['style', 'form', 'input', 'textarea', 'select', 'iframe', 'object', 'embed'],
  ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|#)/i,
};

export function sanitize(html: string): string {
  return DOMPurify.sanitize(html, purifyConfig) as unknown as string;
}

export function renderMarkdown(text: string): string {
  return sanitize(md.render(text));
}

// Top-level pieces of a text, split at blank lines outside code fences and math blocks. A piece that
// is complete renders the same however much text follows it, so a streaming text re-renders only its
// last piece; an unclosed fence in that piece is closed for display so the height stays steady.
export function splitBlocks(text: string): string[] {
  const out: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  let math = false;
  for (const line of text.split('\n')) {
    const trimmed = line.trimStart();
    if (fence) {
      if (trimmed.startsWith(fence)) fence = null;
    } else if (math) {
      if (trimmed.startsWith('$$')) math = false;
    } else {
      const open = /^(`{3,}|~{3,})/.exec(trimmed);
      if (open) fence = open[1];
      else if (trimmed.startsWith('$$') && !(trimmed.length > 2 && trimmed.slice(2).includes('$$'))) math = true;
      else if (trimmed === '' && current.length > 0) {
        out.push(current.join('\n'));
        current = [];
        continue;
      } else if (trimmed === '') continue;
    }
    current.push(line);
  }
  if (current.length > 0) out.push(current.join('\n'));
  return out;
}

const cache = new Map<string, string>();

// Rendered pieces are kept by their text: a long answer is rendered once per piece, not once per delta.
export function renderBlock(text: string, open = false): string {
  const fences = text.match(/^\s*(```|~~~)/gm)?.length ?? 0;
  const source = open && fences % 2 === 1 ? `${text}\n\`\`\`` : text;
  const hit = cache.get(source);
  if (hit !== undefined) return hit;
  const html = renderMarkdown(source);
  if (cache.size > 2000) cache.clear();
  cache.set(source, html);
  return html;
}

export function renderStreaming(text: string): string {
  const blocks = splitBlocks(text);
  return blocks.map((b, i) => renderBlock(b, i === blocks.length - 1)).join('');
}

export function renderMath(latex: string, display = true): string {
  return renderMarkdown(display ? `$$\n${latex}\n$$` : `$${latex}$`);
}
