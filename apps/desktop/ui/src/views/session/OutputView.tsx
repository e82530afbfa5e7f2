import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { objectRead } from '../../ipc/commands/objects';
import { t } from '../../i18n';
import { ErrorBanner } from '../common/ErrorBanner';
import { withoutTerminalSequences } from './RevealedText';
import { taskEndAfterRender, taskStart } from '../../perf/taskTiming';

// A stored output of any size, read by line ranges as it is scrolled: only the lines in view (and a chunk
// around them) are in the page. The scroll height is capped, so past that a pixel stands for several lines.
const LINE_PX = 18;
const VIEW_PX = 420;
const CHUNK_LINES = 500;
const KEPT_CHUNKS = 8;
const MAX_SCROLL_PX = 4_000_000;
// A line longer than this is cut in the view; the object keeps it whole.
const MAX_LINE_CHARS = 4000;

const clip = (line: string) => (line.length > MAX_LINE_CHARS ? `${line.slice(0, MAX_LINE_CHARS)} …` : line);
// A line opened whole is shown in rows of this many characters, only those in view in the page.
const SEGMENT_CHARS = 160;

// The line the shell puts where it left out the middle of an output too large to store whole.
const STORE_CUT = /^\u2026 (\d+) characters omitted of (\d+) total; the start and the end are kept \u2026$/;
export const storeCut = (line: string | undefined) => {
  const m = line !== undefined && line.length < 200 ? STORE_CUT.exec(line) : null;
  return m ? { omitted: Number(m[1]), total: Number(m[2]) } : null;
};
// The first line the shell puts above such an output: where the cut is (a line of the stored text) and how
// many lines the whole output had.
const STORE_TOP = /^\u2026 (\d+) characters omitted of (\d+) total at line (\d+); (\d+) lines in all \u2026$/;
export const storeTop = (line: string | undefined) => {
  const m = line !== undefined && line.length < 200 ? STORE_TOP.exec(line) : null;
  return m ? { omitted: Number(m[1]), total: Number(m[2]), cutLine: Number(m[3]), lines: Number(m[4]) } : null;
};
// The store leaves out a middle only of an output larger than the two ends it keeps, 8 MiB each: in a smaller
// one a line like its note is the command's own.
export const STORE_ENDS_BYTES = 2 * 8 * 1024 * 1024;
// Which end of a line the store's cut took: the line before its note lost its end, the one after its start.
export type LineCut = 'end' | 'start' | null;

// Where a scaled-down scroll height puts the first row in view, and how many rows are shown.
function rowsInView(rows: number, scrollTop: number) {
  const visible = Math.ceil(VIEW_PX / LINE_PX);
  const natural = rows * LINE_PX;
  const height = Math.min(natural, MAX_SCROLL_PX);
  const span = Math.max(1, height - VIEW_PX);
  const first = Math.max(0, Math.min(Math.max(0, rows - visible), Math.round((scrollTop / span) * Math.max(0, rows - visible))));
  const count = Math.min(visible + 1, rows - first);
  const offset = Math.max(0, Math.min(height - count * LINE_PX, scrollTop));
  return { first, count, natural, height, offset };
}

// Where a view is scrolled; at its very end, past every row: a pixel of a scaled-down height stands for
// several rows, and the browser's last position may fall a pixel short of the height the rows were laid on.
const scrolledTo = (view: HTMLElement) =>
  view.clientHeight > 0 && view.scrollTop > 0 && view.scrollTop >= view.scrollHeight - view.clientHeight - 1
    ? Number.POSITIVE_INFINITY
    : view.scrollTop;

// The scroll position that puts row `row` first in view: the inverse of rowsInView.
function scrollTopFor(rows: number, row: number) {
  const visible = Math.ceil(VIEW_PX / LINE_PX);
  const span = Math.max(1, Math.min(rows * LINE_PX, MAX_SCROLL_PX) - VIEW_PX);
  return (row / Math.max(1, rows - visible)) * span;
}

// Where row `i` of a line cut in rows begins: a character of two UTF-16 units stays whole in the row it starts.
function rowStart(line: string, i: number): number {
  const at = Math.min(line.length, i * SEGMENT_CHARS);
  const unit = line.charCodeAt(at);
  return unit >= 0xdc00 && unit <= 0xdfff ? at + 1 : at;
}

// One line of any length, in rows of a fixed width.
export function LongLineView({
  line: raw,
  number,
  cut = null,
  onClose,
}: {
  line: string;
  number: number;
  cut?: LineCut;
  onClose: () => void;
}) {
  const [scrollTop, setScrollTop] = useState(0);
  // Terminal sequences go before the line is cut: one cut in two would be left in the rows as text.
  const line = useMemo(() => withoutTerminalSequences(raw), [raw]);
  const rows = Math.max(1, Math.ceil(line.length / SEGMENT_CHARS));
  const { first, count, natural, height, offset } = rowsInView(rows, scrollTop);
  const shown: string[] = [];
  for (let i = first; i < first + count; i++) shown.push(line.slice(rowStart(line, i), rowStart(line, i + 1)));
  return (
    <div class="long-line">
      <div class="row">
        <span class="muted">{t('tool.wholeLine', { n: number, chars: line.length })}</span>
        <button type="button" class="small" onClick={onClose}>
          {t('common.close')}
        </button>
      </div>
      {cut && <div class="notice warn">{t(cut === 'end' ? 'tool.lineCutEnd' : 'tool.lineCutStart')}</div>}
      <div
        class="output-view"
        style={{ height: `${Math.min(VIEW_PX, Math.max(LINE_PX, natural)) + 12}px` }}
        tabIndex={0}
        role="log"
        aria-label={t('tool.wholeLine', { n: number, chars: line.length })}
        onScroll={(e) => setScrollTop(scrolledTo(e.currentTarget))}
      >
        <div style={{ height: `${height}px`, position: 'relative' }}>
          <pre class="output-lines" style={{ top: `${offset}px`, lineHeight: `${LINE_PX}px` }}>
            {shown.map((part, i) => (
              <div key={first + i} class="segment">
                {part}
              </div>
            ))}
          </pre>
        </div>
      </div>
    </div>
  );
}

interface Chunk {
  lines: string[] | null; // null: not text
}

export function OutputView({ object }: { object: string }) {
  const [total, setTotal] = useState<number | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [error, setError] = useState<unknown>(null);
  const [, setVersion] = useState(0);
  // The line opened whole is kept here: its chunk may leave as the output is scrolled on.
  const [whole, setWhole] = useState<{ n: number; line: string; cut: LineCut } | null>(null);
  const [cutStore, setCutStore] = useState(false);
  const chunks = useRef(new Map<number, Chunk>());
  const asked = useRef(new Set<number>());

  const load = (index: number) => {
    if (chunks.current.has(index) || asked.current.has(index)) return;
    asked.current.add(index);
    objectRead(object, index * CHUNK_LINES + 1, (index + 1) * CHUNK_LINES)
      .then((o) => {
        const start = taskStart();
        asked.current.delete(index);
        // Split as it came: a copy of a text of many megabytes first would cost as much again.
        const lines = o.text === undefined ? null : o.text.split('\n');
        if (lines && lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
        chunks.current.set(index, { lines });
        // The chunks farthest from this one go first.
        if (chunks.current.size > KEPT_CHUNKS) {
          const far = [...chunks.current.keys()].sort((a, b) => Math.abs(b - index) - Math.abs(a - index));
          for (const k of far.slice(0, chunks.current.size - KEPT_CHUNKS)) chunks.current.delete(k);
        }
        setTotal(o.total_lines);
        setCutStore(o.total_bytes > STORE_ENDS_BYTES);
        setVersion((v) => v + 1);
        taskEndAfterRender(start, 'output-chunk');
      })
      .catch((e) => {
        asked.current.delete(index);
        setError(e);
      });
  };

  useEffect(() => load(0), [object]);

  // An output cut by the store opens with a line that says where: it is not shown as a line of the output,
  // and the rows after the cut are numbered as in the whole output.
  const top = cutStore ? storeTop(chunks.current.get(0)?.lines?.[0]) : null;
  const skip = top ? 1 : 0;
  const lines = Math.max(0, (total ?? 0) - skip);
  const cutRow = top ? top.cutLine - 1 - skip : -1;
  const numberOf = (row: number) => (!top || row < cutRow ? row + 1 : top.lines - (lines - 1 - row));
  // The first line in view, from the position along a scroll height that may be scaled down.
  const { first, count, natural, height, offset } = rowsInView(lines, scrollTop);
  const needed = new Set<number>();
  for (let i = first; i < first + count; i++) needed.add(Math.floor((i + skip) / CHUNK_LINES));
  useEffect(() => needed.forEach(load));

  const lineAt = (row: number) => {
    const i = row + skip;
    return chunks.current.get(Math.floor(i / CHUNK_LINES))?.lines?.[i % CHUNK_LINES];
  };
  const noteAt = (i: number) => (cutStore ? storeCut(lineAt(i)) : null);
  const shown: string[] = [];
  let binary = false;
  for (let i = first; i < first + count; i++) {
    const chunk = chunks.current.get(Math.floor((i + skip) / CHUNK_LINES));
    if (chunk && chunk.lines === null) binary = true;
    shown.push(chunk?.lines ? clip(lineAt(i) ?? '') : '');
  }
  const gutter = String(top ? top.lines : first + count).length;
  const view = useRef<HTMLDivElement>(null);
  const goToCut = () => {
    const v = view.current;
    if (!v) return;
    v.scrollTop = scrollTopFor(lines, Math.max(0, cutRow - 3));
    setScrollTop(v.scrollTop);
  };

  return (
    <div class="output-full">
      <div class="muted">{total === null ? t('app.loading') : t('tool.lines', { n: top ? top.lines : lines })}</div>
      {top && (
        <div class="notice warn store-top">
          {t('tool.storeCutAt', { n: top.omitted, total: top.total, line: numberOf(cutRow - 1) })}{' '}
          <button type="button" class="small" onClick={goToCut}>
            {t('tool.goToCut')}
          </button>
        </div>
      )}
      {binary && <div class="notice warn">{t('tool.notText')}</div>}
      <div
        ref={view}
        class="output-view"
        style={{ height: `${Math.min(VIEW_PX, Math.max(LINE_PX, natural)) + 12}px` }}
        tabIndex={0}
        role="log"
        aria-label={t('tool.output')}
        onScroll={(e) => setScrollTop(scrolledTo(e.currentTarget))}
      >
        <div style={{ height: `${height}px`, position: 'relative' }}>
          <pre class="output-lines" style={{ top: `${offset}px`, lineHeight: `${LINE_PX}px` }}>
            {shown.map((line, i) => {
              const n = first + i;
              const cutHere = noteAt(n);
              const cut: LineCut = noteAt(n + 1) ? 'end' : noteAt(n - 1) ? 'start' : null;
              return (
                <div key={n} class={cutHere ? 'output-line store-cut' : 'output-line'}>
                  <span class="ln" style={{ width: `${gutter + 1}ch` }}>
                    {cutHere ? '' : numberOf(n)}
                  </span>
                  {cutHere ? t('tool.storeCut', { n: cutHere.omitted, total: cutHere.total }) : withoutTerminalSequences(line)}
                  {(lineAt(n)?.length ?? 0) > MAX_LINE_CHARS && (
                    <button type="button" class="small whole-line" onClick={() => setWhole({ n: numberOf(n) - 1, line: lineAt(n)!, cut })}>
                      {t('tool.showWholeLine', { chars: lineAt(n)!.length })}
                    </button>
                  )}
                </div>
              );
            })}
          </pre>
        </div>
      </div>
      {whole && <LongLineView line={whole.line} number={whole.n + 1} cut={whole.cut} onClose={() => setWhole(null)} />}
      <ErrorBanner error={error} />
    </div>
  );
}
