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
// Only written-out addresses become links: a bare `main.py` or `README.md` is a file name, not a web site.
md.linkify.set({ fuzzyLink: false, fuzzyEmail: false });

const escapeHtml = md.utils.escapeHtml;

md.renderer.rules.fence = (tokens, idx, _options, env: RenderEnv) => {
  const token = tokens[idx];
  const lang = token.info.trim().split(/\s+/)[0] ?? '';
  const body = (!env?.plainCode && highlight(token.content, lang)) || escapeHtml(token.content);
  const label = `<span class="code-lang">${escapeHtml(lang)}</span>`;
  return (
    `<div class="code-block"><div class="code-head">${label}<button type="button" class="code-copy" data-copy="1" tabindex="-1">${escapeHtml(t('session.copy'))}</button></div>` +
    `<pre><code class="hljs">${body}</code></pre></div>\n`
  );
};

// A path of a file as answers name them: relative or absolute, with an extension of a kind kept in projects.
const FILE_EXT =
  'c|cc|cfg|cjs|cmake|conf|cpp|cs|css|csv|cxx|dart|env|go|gradle|h|hpp|html|ini|ipynb|java|js|json|jsx|kt|less|lock|log|lua|md|mjs|mk|php|pl|proto|py|r|rb|rs|rst|scss|sh|sql|svelte|swift|tex|toml|ts|tsx|txt|vue|xml|yaml|yml|zig';
const PATH_BODY = `(?:\\.{1,2}/|/)?(?:[\\w.@-]+/)*[\\w@-][\\w.@-]*\\.(?:${FILE_EXT})`;
const WHOLE_PATH = new RegExp(`^${PATH_BODY}$`, 'i');
const PATH_IN_TEXT = new RegExp(`(^|[\\s(\\[{"'“‘,;:])(${PATH_BODY})(?=$|[\\s)\\]}"'”’,;:!?]|\\.(?:\\s|$))`, 'gi');

export const isFilePath = (text: string) => WHOLE_PATH.test(text) && !/^\w+:\/\//.test(text);

type StateCore = Parameters<Parameters<typeof md.core.ruler.push>[1]>[0];

function fileLinkTokens(state: StateCore, text: string, Token: typeof state.Token): InstanceType<typeof state.Token>[] | null {
  PATH_IN_TEXT.lastIndex = 0;
  const out: InstanceType<typeof state.Token>[] = [];
  let at = 0;
  for (let m = PATH_IN_TEXT.exec(text); m; m = PATH_IN_TEXT.exec(text)) {
    const start = m.index + m[1].length;
    const path = m[2];
    if (start > at) out.push(Object.assign(new Token('text', '', 0), { content: text.slice(at, start) }));
    const open = new Token('link_open', 'a', 1);
    open.attrs = [['href', '#'], ['class', 'file-link'], ['data-path', path]];
    out.push(open, Object.assign(new Token('text', '', 0), { content: path }), new Token('link_close', 'a', -1));
    at = start + path.length;
  }
  if (out.length === 0) return null;
  if (at < text.length) out.push(Object.assign(new Token('text', '', 0), { content: text.slice(at) }));
  return out;
}

// File names in text and in inline code link to the file, which the page opens through the engine.
md.core.ruler.push('file_links', (state) => {
  for (const block of state.tokens) {
    if (block.type !== 'inline' || !block.children) continue;
    const next: typeof block.children = [];
    let inLink = 0;
    for (const child of block.children) {
      if (child.type === 'link_open') inLink++;
      if (child.type === 'link_close') inLink--;
      if (inLink === 0 && child.type === 'text') {
        const split = fileLinkTokens(state, child.content, state.Token);
        if (split) {
          next.push(...split);
          continue;
        }
      }
      if (inLink === 0 && child.type === 'code_inline' && isFilePath(child.content)) {
        const open = new state.Token('link_open', 'a', 1);
        open.attrs = [['href', '#'], ['class', 'file-link'], ['data-path', child.content]];
        next.push(open, child, new state.Token('link_close', 'a', -1));
        continue;
      }
      next.push(child);
    }
    block.children = next;
  }
});

// `- [ ]` and `- [x]` items are tasks: a box that shows whether each is done (read-only: the text is the
// model's).
md.core.ruler.push('task_lists', (state) => {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i];
    if (inline.type !== 'inline' || tokens[i - 1].type !== 'paragraph_open' || tokens[i - 2].type !== 'list_item_open') continue;
    const first = inline.children?.[0];
    const m = first?.type === 'text' ? /^\[([ xX])\]\s+/.exec(first.content) : null;
    if (!first || !m) continue;
    first.content = first.content.slice(m[0].length);
    const done = m[1] !== ' ';
    const box = new state.Token('html_inline', '', 0);
    box.content = `<span class="task-box${done ? ' done' : ''}" role="img" aria-label="${escapeHtml(t(done ? 'md.taskDone' : 'md.taskOpen'))}"></span>`;
    inline.children!.unshift(box);
    tokens[i - 2].attrJoin('class', 'task-item');
  }
});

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
