// Measurements taken inside the page through WebDriver: accessibility by axe-core (injected here, never part
// of the application's bundle) and responsiveness with the Performance API. Figures are returned, never judged
// against a time: the suite writes them to a file.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// Every violation of the page as it is now, with the nodes it names (at most five each).
export async function axeCheck(wd) {
  const present = await wd.exec('return typeof window.axe === "object"');
  if (!present) await wd.exec(`${axeSource}; return true;`);
  const raw = await wd.execAsync(
    `const done = arguments[arguments.length - 1];
     window.axe.run(document, { resultTypes: ['violations'] })
       .then((r) => done(JSON.stringify(r.violations.map((v) => ({
         id: v.id, impact: v.impact, help: v.help,
         nodes: v.nodes.slice(0, 5).map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })),
       })))))
       .catch((e) => done(JSON.stringify({ error: String(e) })));`,
  );
  const parsed = JSON.parse(raw);
  if (!Array.isArray(parsed)) throw new Error(`axe-core did not run: ${parsed.error}`);
  return parsed;
}

// Starts the probes: long tasks where WebKit reports them (it does not), the page's own timing of its stream
// work and how late a 10 ms timer fires (what any busy stretch of the main thread costs), the gaps between
// animation frames; the delay from each key the user types to the next frame; layout shifts where reported,
// else how far the fixed parts of the view (its header and the composer) moved while the transcript scrolled.
export const startProbes = (wd) =>
  wd.exec(`
    const types = (typeof PerformanceObserver !== 'undefined' && PerformanceObserver.supportedEntryTypes) || [];
    const p = window.__probe = { types: [...types], longtasks: [], tasks: {}, spans: [], lags: [], stalls: [], shifts: [], gaps: [], inputs: [], scrolls: [], keyTimes: [], moved: 0, running: true, observers: [] };
    const watch = (type, sink) => {
      if (!types.includes(type)) return;
      const o = new PerformanceObserver((list) => list.getEntries().forEach(sink));
      o.observe({ type, buffered: false });
      p.observers.push(o);
    };
    watch('longtask', (e) => p.longtasks.push(e.duration));
    // The page's own timing of its stream work (user-timing measures named vantro:task).
    watch('measure', (e) => {
      if (e.name !== 'vantro:task') return;
      const kind = String(e.detail ?? '');
      const k = p.tasks[kind] ?? (p.tasks[kind] = { count: 0, totalMs: 0, longestMs: 0, over50ms: 0, durations: [] });
      k.durations.push(e.duration);
      p.spans.push([e.startTime, e.startTime + e.duration, kind]);
      k.count++;
      k.totalMs += e.duration;
      k.longestMs = Math.max(k.longestMs, e.duration);
      if (e.duration > 50) k.over50ms++;
    });
    // A timer due every 10 ms fires late by as long as the main thread was busy with whatever ran before it:
    // script, style, layout and paint alike.
    let due = performance.now() + 10;
    const beat = () => {
      const t = performance.now();
      p.lags.push(Math.max(0, t - due));
      if (t - due > 50) p.stalls.push([due, t]);
      due = t + 10;
      if (p.running) p.beat = setTimeout(beat, 10);
    };
    p.beat = setTimeout(beat, 10);
    watch('layout-shift', (e) => { if (!e.hadRecentInput) p.shifts.push(e.value); });
    const fixed = () =>
      ['.composer', '.session-head', '.composer-input'].map((css) => document.querySelector(css)?.getBoundingClientRect().top);
    let before = fixed();
    let keys = [];
    let last = performance.now();
    const frame = (now) => {
      p.gaps.push(now - last);
      last = now;
      const after = fixed();
      for (let i = 0; i < after.length; i++) {
        if (before[i] != null && after[i] != null) p.moved = Math.max(p.moved, Math.abs(after[i] - before[i]));
      }
      before = after;
      for (const k of keys) p.inputs.push(now - k);
      keys = [];
      if (p.running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    p.onKey = (e) => { keys.push(e.timeStamp); p.keyTimes.push(e.timeStamp); };
    document.addEventListener('keydown', p.onKey, true);
    // Each scroll of the transcript repaints all of it where nothing is drawn by the GPU.
    p.onScroll = (e) => { if (e.target?.classList?.contains('virtual-list')) p.scrolls.push(performance.now()); };
    document.addEventListener('scroll', p.onScroll, true);
    return p.types;
  `);

export async function stopProbes(wd) {
  return wd.exec(`
    const p = window.__probe;
    p.running = false;
    clearTimeout(p.beat);
    p.observers.forEach((o) => o.disconnect());
    document.removeEventListener('keydown', p.onKey, true);
    document.removeEventListener('scroll', p.onScroll, true);
    const max = (a) => a.reduce((m, v) => Math.max(m, v), 0);
    // Whether the work grows as the answer does: the mean of the first and of the last quarter of each kind.
    const mean = (a) => (a.length ? a.reduce((s, v) => s + v, 0) / a.length : 0);
    for (const k of Object.values(p.tasks)) {
      const q = Math.max(1, Math.floor(k.durations.length / 4));
      k.firstQuarterMeanMs = mean(k.durations.slice(0, q));
      k.lastQuarterMeanMs = mean(k.durations.slice(-q));
      delete k.durations;
    }
    // What the page's own timed work took of each stall over 50 ms; the rest was style, layout, paint,
    // collection or other processes on the same cores.
    const since = (times, at) => {
      const before = times.filter((t) => t <= at);
      return before.length ? Math.round(at - before[before.length - 1]) : null;
    };
    // The kinds of timed work inside it, and the transcript's scroll events in it and the 100 ms before.
    const stalls = p.stalls.map(([from, to]) => {
      const inside = p.spans.filter(([a, b]) => b > from && a < to);
      return {
        ms: Math.round(to - from),
        pageTaskMs: Math.round(inside.reduce((sum, [a, b]) => sum + Math.min(b, to) - Math.max(a, from), 0)),
        kinds: [...new Set(inside.map(([, , kind]) => kind))],
        listScrolls: p.scrolls.filter((t) => t > from - 100 && t <= to).length,
        // How long before the stall began the last stream update ended and the last key came.
        afterUpdateMs: since(p.spans.filter(([, , kind]) => kind === 'stream-frame').map(([, b]) => b), from),
        afterKeyMs: since(p.keyTimes, from),
      };
    });
    const sorted = [...p.gaps].sort((a, b) => a - b);
    const pct = (q) => sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0;
    return {
      entryTypes: p.types,
      longTaskSupported: p.types.includes('longtask'),
      longTasksOver50ms: p.longtasks.filter((d) => d > 50).length,
      longestTaskMs: max(p.longtasks),
      pageTasks: p.tasks,
      longestPageTaskMs: max(Object.values(p.tasks).map((k) => k.longestMs)),
      pageTasksOver50ms: Object.values(p.tasks).reduce((n, k) => n + k.over50ms, 0),
      mainThreadBlockedMaxMs: max(p.lags),
      mainThreadBlocksOver50ms: p.lags.filter((l) => l > 50).length,
      mainThreadBlocks: stalls,
      frames: p.gaps.length,
      frameGapP50Ms: pct(0.5),
      frameGapP99Ms: pct(0.99),
      frameGapMaxMs: max(p.gaps),
      frameGapsOver50ms: p.gaps.filter((g) => g > 50).length,
      keys: p.inputs.length,
      keyToFrameMaxMs: max(p.inputs),
      layoutShiftSupported: p.types.includes('layout-shift'),
      layoutShiftTotal: p.shifts.reduce((s, v) => s + v, 0),
      fixedPartsMovedPx: p.moved,
      listScrolls: p.scrolls.length,
    };
  `);
}

// Navigation, first contentful paint and the first showing of the session view, from the page's own timeline.
export const paintTimes = (wd) =>
  wd.exec(`
    const nav = performance.getEntriesByType('navigation')[0];
    const fcp = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
    const view = performance.getEntriesByName('vantro:session-view')[0];
    return {
      domContentLoadedMs: nav ? nav.domContentLoadedEventEnd : null,
      loadMs: nav ? nav.loadEventEnd : null,
      firstContentfulPaintMs: fcp ? fcp.startTime : null,
      sessionViewShownMs: view ? view.startTime : null,
      sessionViewAfterLoadMs: view && nav ? view.startTime - nav.loadEventEnd : null,
    };
  `);
