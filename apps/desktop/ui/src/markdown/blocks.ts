import type Token from 'markdown-it/lib/token.mjs';
import { md, normalizeSource } from './parser';

// Link references defined somewhere in a text; `key` changes whenever any of them does.
export interface References {
  key: string;
  map: Record<string, unknown>;
}

export interface Blocks {
  // The sources of the text's top-level blocks, in order.
  sources: string[];
  references: References | null;
}

// The blocks at the end that text still to come can change.
const OPEN_BLOCKS = 2;
const EMPTY: Blocks = { sources: [], references: null };
const REFERENCE = /^ {0,3}\[[^\]\n]*\]:/m;

// Line ranges of the top-level blocks of `src`, by the parser's own block rules (no inline parsing).
function topLevel(src: string, env: { references?: Record<string, unknown> }): Array<[number, number]> {
  const tokens: Token[] = [];
  md.block.parse(src, md, env, tokens);
  const out: Array<[number, number]> = [];
  for (const token of tokens) {
    if (token.level === 0 && token.nesting !== -1 && token.map) out.push([token.map[0], token.map[1]]);
  }
  return out;
}

function lineStarts(src: string): number[] {
  const starts = [0];
  for (let i = src.indexOf('\n'); i !== -1; i = src.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

// A slice of a string keeps the whole string alive; a block is kept long after the text it came from is
// replaced by a longer one, so it gets its own copy.
function lines(src: string, starts: number[], [from, to]: [number, number]): string {
  return ` ${src.slice(starts[from], to < starts.length ? starts[to] - 1 : src.length)}`.slice(1);
}

// Splits a text into top-level blocks as it grows. Text added at the end changes the last block (a list
// turning loose, a paragraph becoming a heading, a fence closing) and can join it to the one before ("2"
// becoming "2." continues the list above it); a block ends by what the first line of the next one is, so
// the blocks before those two are final and are kept, and only the last two are parsed again. A link
// reference can reach back to any block: a text that defines one is parsed whole each time.
export class BlockSplitter {
  private text = '';
  private settled: string[] = [];
  private tailOffset = 0;
  private hasReferences = false;
  private result: Blocks = EMPTY;

  split(raw: string): Blocks {
    const text = normalizeSource(raw);
    if (text === this.text) return this.result;
    if (!text.startsWith(this.text)) this.reset();
    this.text = text;
    const tail = text.slice(this.tailOffset);
    this.hasReferences ||= REFERENCE.test(tail);
    this.result = this.hasReferences ? this.whole(text) : this.grow(tail);
    return this.result;
  }

  private reset(): void {
    this.settled = [];
    this.tailOffset = 0;
    this.hasReferences = false;
  }

  private grow(tail: string): Blocks {
    const env: { references?: Record<string, unknown> } = {};
    const ranges = topLevel(tail, env);
    // The pattern misses definitions in quotes and lists and labels over lines; the parser does not.
    if (env.references) {
      this.hasReferences = true;
      return this.whole(this.text);
    }
    const starts = lineStarts(tail);
    const kept = Math.max(0, ranges.length - OPEN_BLOCKS);
    for (const range of ranges.slice(0, kept)) this.settled.push(lines(tail, starts, range));
    const open = ranges.slice(kept).map((range) => lines(tail, starts, range));
    if (kept < ranges.length) this.tailOffset += starts[ranges[kept][0]];
    return { sources: [...this.settled, ...open], references: null };
  }

  private whole(text: string): Blocks {
    const env: { references?: Record<string, unknown> } = {};
    const starts = lineStarts(text);
    const sources = topLevel(text, env).map((range) => lines(text, starts, range));
    const map = env.references ?? {};
    const key = JSON.stringify(map);
    const previous = this.result.references;
    return { sources, references: previous?.key === key ? previous : { key, map } };
  }
}
