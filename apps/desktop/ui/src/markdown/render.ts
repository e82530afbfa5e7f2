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

// While a block streams, an unclosed fence would swallow the rest; closing it for display keeps the
// rendered height steady as text arrives.
export function renderStreaming(text: string): string {
  const fences = text.match(/^\s*(```|~~~)/gm)?.length ?? 0;
  return renderMarkdown(fences % 2 === 1 ? `${text}\n\`\`\`` : text);
}

export function renderMath(latex: string, display = true): string {
  return renderMarkdown(display ? `$$\n${latex}\n$$` : `$${latex}$`);
}
