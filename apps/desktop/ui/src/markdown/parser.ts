import MarkdownIt from 'markdown-it';
import katexPlugin from '@vscode/markdown-it-katex';
import { highlight } from './highlight';
import { t } from '../i18n';

// What a render is told besides the text: link references defined elsewhere in the message, and whether
// code is shown plain (a code block still streaming is not highlighted on every delta).
export interface RenderEnv {
  references?: Record<string, unknown>;
  plainCode?: boolean;
  // Display math still streaming is shown as its source: laid out on every delta it would cost more each
  // time, and a `$$` that never closes would take the rest of the answer with it.
  plainMath?: boolean;
}

// Model text is untrusted: raw HTML is escaped by the parser, and what the parser and KaTeX produce
// is sanitised again before it reaches the page, so nothing in it can run.
export const md = new MarkdownIt({ html: false, linkify: true, breaks: false });
md.use(katexPlugin, { throwOnError: false, trust: false, maxExpand: 1000, maxSize: 50 });

const escapeHtml = md.utils.escapeHtml;

md.renderer.rules.fence = (tokens, idx, _options, env: RenderEnv) => {
  const token = tokens[idx];
  const lang = token.info.trim().split(/\s+/)[0] ?? '';
  const body = (!env?.plainCode && highlight(token.content, lang)) || escapeHtml(token.content);
  const label = lang ? `<span class="code-lang">${escapeHtml(lang)}</span>` : '';
  return (
    `<div class="code-block">${label}<button type="button" class="code-copy" data-copy="1">${escapeHtml(t('session.copy'))}</button>` +
    `<pre><code class="hljs">${body}</code></pre></div>\n`
  );
};

const layOutMathBlock = md.renderer.rules.math_block!;
md.renderer.rules.math_block = (tokens, idx, options, env: RenderEnv, self) =>
  env?.plainMath
    ? `<pre class="math-source">${escapeHtml(tokens[idx].content)}</pre>\n`
    : layOutMathBlock(tokens, idx, options, env, self);

const SAFE_URL = /^(?:https?:|mailto:|#)/i;

// Links keep only web and mail targets; they are opened through the program, never in the page.
md.renderer.rules.link_open = (tokens, idx, options, _env, self) => {
  const token = tokens[idx];
  const href = token.attrGet('href') ?? '';
  if (!SAFE_URL.test(href.trim())) token.attrSet('href', '#');
  token.attrSet('rel', 'noreferrer noopener');
  return self.renderToken(tokens, idx, options);
};

// The parser's own line handling, applied before splitting so that line numbers agree with it.
export function normalizeSource(text: string): string {
  return text.replace(/\r\n?/g, '\n').replace(/\0/g, '\uFFFD');
}
