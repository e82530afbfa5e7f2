import { highlight, languageNames } from './highlight';
import { renderMarkdown, renderMath } from './render';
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
// Display math through the fonts and boxes answers use most: fractions, radicals, big operators, scripts.
const MATH = '\\frac{1}{3} + \\sqrt{2} + \\sum_{i=1}^{n} x_i^2 + \\left( \\int_0^1 f(t)\\,dt \\right)';

const whenIdle = (work: () => void): void => {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(work, { timeout: 5000 });
  else setTimeout(work, 100);
};

// The first math an answer shows waits for KaTeX's fonts and lays its boxes out for the first time. A hidden
// copy laid out ahead loads the fonts; once they are in it is laid out again with them, then removed.
function layOutMath(schedule: (work: () => void) => void): void {
  if (typeof document === 'undefined' || !document.body) return;
  const host = document.createElement('div');
  host.className = 'md warm-math';
  host.setAttribute('aria-hidden', 'true');
  host.innerHTML = renderMath(MATH);
  document.body.appendChild(host);
  void host.offsetHeight;
  const settle = () =>
    schedule(() => {
      const start = taskStart();
      void host.offsetHeight;
      host.remove();
      taskEnd(start, 'render-warm');
    });
  void (document.fonts?.ready ?? Promise.resolve()).then(settle, settle);
}

// Code runs slowly the first time: grammars are compiled and regular expressions built on first use, which
// makes the first list or code block of a streaming answer stall the page for tens of milliseconds. The
// renderer is taken through its paths ahead, one piece per idle moment: the sample text, math, then each
// language.
export function warmRenderer(schedule: (work: () => void) => void = whenIdle): void {
  const steps: Array<() => unknown> = [
    () => renderMarkdown(SAMPLE),
    () => layOutMath(schedule),
    ...languageNames().map((name) => () => highlight(CODE, name)),
  ];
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
