import { highlight, languageNames } from './highlight';
import { renderMarkdown } from './render';
import { taskEnd, taskStart } from '../perf/taskTiming';

// Text that takes the renderer through its common paths: block kinds, inline marks, math and highlighted code.
const SAMPLE = [
  'A **bold**, *slanted* and `coded` [link](https://example.com) with $x^2$.',
  '- one\n- two',
  '1. first',
  '> quoted',
  '| a | b |\n|---|---|\n| 1 | 2 |',
  '```js\nconst a = 1;\n```',
].join('\n\n');
const CODE = 'const a = "s"; // note\nfunction f(x) {\n  return x + 1;\n}\n';

const whenIdle = (work: () => void): void => {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(work, { timeout: 5000 });
  else setTimeout(work, 100);
};

// Code runs slowly the first time: grammars are compiled and regular expressions built on first use, which
// makes the first list or code block of a streaming answer stall the page for tens of milliseconds. The
// renderer is taken through its paths ahead, one piece per idle moment: the sample text, then each language.
export function warmRenderer(schedule: (work: () => void) => void = whenIdle): void {
  const steps: Array<() => unknown> = [() => renderMarkdown(SAMPLE), ...languageNames().map((name) => () => highlight(CODE, name))];
  const next = () => {
    const step = steps.shift();
    if (!step) return;
    const start = taskStart();
    step();
    taskEnd(start, 'render-warm');
    schedule(next);
  };
  schedule(next);
}
