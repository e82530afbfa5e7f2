// What one animation frame of a streaming answer costs in script: the events of 20 ms at about 200
// tokens a second applied to the transcript, and the answer's blocks that changed rendered again.
import { bench, describe } from 'vitest';
import { applyEvents, emptyTranscript, fromEntries } from '../src/transcript/reducer';
import { renderBlock } from '../src/markdown/render';
import { BlockSplitter } from '../src/markdown/blocks';
import { tableHead } from '../src/views/session/Markdown';
import type { TranscriptEntry } from '../src/ipc/records';
import type { StreamEvent } from '../src/ipc/stream';

const paragraph = (p: number) => `Paragraph ${p}: the quick brown fox jumps over the lazy dog while $a_{${p}}^2 + b^2 = c^2$ holds.`;
const answer = Array.from({ length: 80 }, (_, p) => (p % 8 === 3 ? '```python\nfor i in range(10):\n    print(i)\n```' : paragraph(p))).join('\n\n');

const history: TranscriptEntry[] = Array.from({ length: 10000 }, (_, i) => ({
  entry_id: `e${i}`,
  turn_id: `t${Math.floor(i / 10)}`,
  turn_seq: Math.floor(i / 10),
  at: '',
  body: i % 10 === 0 ? { type: 'user', parts: [{ type: 'text', text: 'question' }] } : { type: 'text', text: 'answer' },
}));

let seq = 0;
const delta = (text: string): StreamEvent => ({
  seq: ++seq,
  session_id: 's',
  turn_id: 'live',
  agent: { name: 'main' },
  payload: { type: 'block_delta', block_id: 'b', delta: text },
});

describe('one frame of streaming', () => {
  const base = applyEvents(fromEntries(history), [
    { seq: ++seq, session_id: 's', turn_id: 'live', agent: { name: 'main' }, payload: { type: 'block_start', block_id: 'b', index: 0, kind: 'text' } },
  ]);
  let state = base;
  let at = 0;

  bench('apply 4 deltas to a 10,000-entry transcript', () => {
    const chunk = answer.slice(at, at + 16);
    at = (at + 16) % answer.length;
    state = applyEvents(state, [delta(chunk.slice(0, 4)), delta(chunk.slice(4, 8)), delta(chunk.slice(8, 12)), delta(chunk.slice(12))]);
  });

  // As the transcript does it: one splitter for the growing text, and only the blocks that changed rendered.
  let cut = 200;
  let splitter = new BlockSplitter();
  let shown: string[] = [];
  bench('render an 8,000-character answer as it grows', () => {
    cut += 16;
    if (cut >= answer.length) {
      cut = 200;
      splitter = new BlockSplitter();
      shown = [];
    }
    const { sources, references } = splitter.split(answer.slice(0, cut));
    sources.forEach((b, i) => {
      const open = i === sources.length - 1;
      if (open || shown[i] !== b) renderBlock(b, open, references);
    });
    shown = sources;
  });

  bench('read a 10,000-entry page into rows', () => {
    fromEntries(history, emptyTranscript());
  });

  // What a block of one long line of pipes (a rule drawn in text, say) costs before it is laid out, on each update.
  const pipes = `${'|'.repeat(49_000)}\nx`;
  bench('look for a table head over a 49,000-character line of pipes', () => {
    tableHead(pipes);
  });
});
