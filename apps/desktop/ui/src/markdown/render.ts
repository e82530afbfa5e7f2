import { md, type RenderEnv } from './parser';
import { BlockSplitter, type References } from './blocks';
import { sanitize } from './sanitize';

export function renderMarkdown(text: string, env: RenderEnv = {}): string {
  return sanitize(md.render(text, env));
}

// The top-level blocks of a text; see BlockSplitter for how a growing text is split again cheaply.
export function splitBlocks(text: string): string[] {
  return new BlockSplitter().split(text).sources;
}

// A fence whose closing line has not arrived yet.
function isOpenFence(block: string): boolean {
  const open = /^ {0,3}(`{3,}|~{3,})/.exec(block);
  if (!open) return false;
  const end = block.lastIndexOf('\n');
  if (end === -1) return true;
  const last = block.slice(end + 1).trim();
  return !(last.length >= open[1].length && [...last].every((c) => c === open[1][0]));
}

// Display math whose closing `$$` has not arrived yet: one opener on the first line, none after it.
function isOpenMath(block: string): boolean {
  if (!/^ {0,3}\$\$/.test(block)) return false;
  const end = block.indexOf('\n');
  const first = end === -1 ? block : block.slice(0, end);
  if (first.indexOf('$$', first.indexOf('$$') + 2) !== -1) return false;
  return end === -1 || !block.includes('$$', end);
}

const cache = new Map<string, string>();

// A finished block renders the same however much text follows it, so it is rendered once and kept by its
// text. The block still streaming is rendered afresh each time and not kept; a code block in it stays plain
// until its fence closes.
export function renderBlock(text: string, open = false, references: References | null = null): string {
  const plainCode = open && isOpenFence(text);
  const plainMath = open && isOpenMath(text);
  const key = `${references?.key ?? ''}\u0000${text}`;
  if (!open) {
    const hit = cache.get(key);
    if (hit !== undefined) return hit;
  }
  const html = renderMarkdown(text, { references: references ? { ...references.map } : undefined, plainCode, plainMath });
  if (open) return html;
  if (cache.size > 2000) cache.clear();
  cache.set(key, html);
  return html;
}

export function renderStreaming(text: string, open = true): string {
  const { sources, references } = new BlockSplitter().split(text);
  return sources.map((b, i) => renderBlock(b, open && i === sources.length - 1, references)).join('');
}

export function renderMath(latex: string, display = true): string {
  return renderMarkdown(display ? `$$\n${latex}\n$$` : `$${latex}$`);
}
