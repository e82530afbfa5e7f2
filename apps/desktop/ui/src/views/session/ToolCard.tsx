import { memo } from 'preact/compat';
import { useEffect, useState } from 'preact/hooks';
import type { Json, ToolDisplay } from '../../ipc/records';
import type { ToolItem } from '../../transcript/items';
import { objectRead } from '../../ipc/commands/objects';
import { RevealedText, withoutTerminalSequences } from './RevealedText';
import { turnDiff } from '../../ipc/commands/timeline';
import { loadRenderer, renderer } from '../../markdown/lazy';
import { t } from '../../i18n';
import { fixedText } from '../../i18n/remoteReasons';
import { ErrorBanner } from '../common/ErrorBanner';
import { DiffText } from './DiffText';
import { formatDuration } from './format';
import { WidgetCard } from './WidgetCard';
import { OutputView, STORE_ENDS_BYTES, storeTop } from './OutputView';

function cell(v: Json): string {
  if (v === null) return '';
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

function StoredText({ object, label, asDiff }: { object: string; label: string; asDiff?: boolean }) {
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<unknown>(null);
  if (text !== null) return asDiff ? <DiffText text={text} /> : <pre class="output">{text}</pre>;
  return (
    <>
      <button
        type="button"
        class="small"
        onClick={() =>
          objectRead(object)
            .then((o) => setText(o.text ?? ''))
            .catch(setError)
        }
      >
        {label}
      </button>
      <ErrorBanner error={error} />
    </>
  );
}

function TurnDiff({ sessionId, turnId, path }: { sessionId: string; turnId: string; path: string }) {
  const [text, setText] = useState<string | null | undefined>(undefined);
  const [error, setError] = useState<unknown>(null);
  if (text !== undefined) return <DiffText text={text} />;
  return (
    <>
      <button
        type="button"
        class="small"
        onClick={() =>
          turnDiff(sessionId, turnId, path)
            .then((d) => setText(d.unified ?? null))
            .catch(setError)
        }
      >
        {t('tool.showDiff')}
      </button>
      <ErrorBanner error={error} />
    </>
  );
}

// Math as KaTeX lays it out, its source until the renderer is loaded.
function MathText({ latex }: { latex: string }) {
  const [ready, setReady] = useState(renderer);
  useEffect(() => {
    if (!ready) void loadRenderer().then(setReady);
  }, [ready]);
  if (!ready) return <span class="math-source">{latex}</span>;
  return <span dangerouslySetInnerHTML={{ __html: ready.renderMath(latex) }} />;
}

function DisplayCard({ card, sessionId, turnId }: { card: ToolDisplay; sessionId: string; turnId: string }) {
  switch (card.kind) {
    case 'text':
      return (
        <div class="card-text">
          <pre class="output">{card.text}</pre>
          {(card.math ?? []).map((m, i) => (
            <div key={i} class="math-line">
              {m.label && <span class="label">{m.label}</span>}
              {m.latex && <MathText latex={m.latex} />}
            </div>
          ))}
        </div>
      );
    case 'table':
      return (
        <div class="card-table">
          <table>
            <thead>
              <tr>
                {card.columns.map((c) => (
                  <th key={c}>{c}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {card.rows.map((row, i) => (
                <tr key={i}>
                  {row.map((v, j) => (
                    <td key={j}>{cell(v)}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          {(card.truncated || card.total_rows > card.rows.length) && (
            <p class="muted">{t('tool.rows', { shown: card.rows.length, total: card.total_rows })}</p>
          )}
        </div>
      );
    case 'diff':
      return (
        <div class="card-diff">
          <div class="row">
            <span class="path"><RevealedText text={card.path} /></span>
            {card.change && <span class="badge">{card.change}</span>}
            <span class="add">+{card.stat.added}</span>
            <span class="del">−{card.stat.removed}</span>
          </div>
          {card.object ? (
            <StoredText object={card.object} label={t('tool.showDiff')} asDiff />
          ) : (
            <TurnDiff sessionId={sessionId} turnId={turnId} path={card.path} />
          )}
        </div>
      );
    case 'file':
      return (
        <div class="card-file">
          <span class="path"><RevealedText text={card.path} /></span> <span class="muted">{t('tool.file', { bytes: card.bytes })}</span>
        </div>
      );
    case 'output':
      // Shown with the tool's own output, once.
      return null;
    case 'agent':
      return <div class="card-agent">{t('tool.agent', { agent: card.agent })}</div>;
    case 'widget':
      return <WidgetCard object={card.object} title={card.title} height={card.height} libraries={card.libraries} />;
    default:
      return null;
  }
}

// A summary is one line: a tool may put its whole result there.
const SUMMARY_CHARS = 240;
function summaryLine(summary: string): string {
  const nl = summary.indexOf('\n');
  const line = nl < 0 ? summary : summary.slice(0, nl);
  return line.length > SUMMARY_CHARS || nl >= 0 ? `${line.slice(0, SUMMARY_CHARS)}…` : line;
}

type OutputCard = Extract<ToolDisplay, { kind: 'output' }>;

// The exit code a failed shell command's result names on its "status:" line.
const exitCode = (summary: string) => {
  const m = /^status: exit (-?\d+)$/m.exec(summary);
  return m ? Number(m[1]) : null;
};

const PREVIEW_LINES = 40;

// The first and last lines of a stored output, for a card that was not watched while it ran.
function StoredPreview({ object }: { object: string }) {
  const [text, setText] = useState<{ head: string; tail: string; omitted: number } | null>(null);
  const [error, setError] = useState<unknown>(null);
  useEffect(() => {
    let live = true;
    (async () => {
      const head = await objectRead(object, 1, PREVIEW_LINES);
      const total = head.total_lines;
      const from = Math.max(head.end_line + 1, total - PREVIEW_LINES + 1);
      const tail = from <= total ? await objectRead(object, from, total) : null;
      let start = head.text ?? '';
      // The line the store puts above an output it cut is not the output's.
      const nl = start.indexOf('\n');
      if (head.total_bytes > STORE_ENDS_BYTES && nl >= 0 && storeTop(start.slice(0, nl))) start = start.slice(nl + 1);
      if (live) setText({ head: start, tail: tail?.text ?? '', omitted: Math.max(0, from - head.end_line - 1) });
    })().catch((e) => live && setError(e));
    return () => {
      live = false;
    };
  }, [object]);
  if (error) return <ErrorBanner error={error} />;
  if (!text) return <div class="muted">{t('app.loading')}</div>;
  return <Bounded head={text.head} tail={text.tail} omitted={text.omitted ? t('tool.omittedLines', { n: text.omitted }) : null} />;
}

function Bounded({ head, tail, omitted }: { head: string; tail: string; omitted: string | null }) {
  return (
    <pre class="output shell">
      {withoutTerminalSequences(head)}
      {omitted && <span class="omitted">{`\n… ${omitted} …\n`}</span>}
      {withoutTerminalSequences(tail)}
    </pre>
  );
}

const sizeText = (chars: number) =>
  chars >= 1_000_000 ? `${(chars / 1_000_000).toFixed(1)} M` : chars >= 10_000 ? `${Math.round(chars / 1000)} k` : String(chars);

// What the tool printed: collapsed, and when opened a bounded head and tail; the whole of it only on request,
// read by line ranges from the stored object.
// An output this small is shown open: a collapsed line would hide less than it takes.
const SHORT_OUTPUT_CHARS = 200;
const SHORT_OUTPUT_LINES = 3;

function isShort(item: ToolItem): boolean {
  if (item.outputChars === 0 || item.outputChars > SHORT_OUTPUT_CHARS || item.outputTail !== '') return false;
  return item.output.length === item.outputChars && item.output.trimEnd().split('\n').length <= SHORT_OUTPUT_LINES;
}

function ToolOutput({ item, card }: { item: ToolItem; card: OutputCard | null }) {
  const [open, setOpen] = useState(() => isShort(item));
  const [full, setFull] = useState(false);
  // A stored output of a reopened session (nothing watched while it ran) is shown open by the same rule,
  // once its line count is read.
  const stored = item.outputChars === 0 && card && card.total_chars > 0 && card.total_chars <= SHORT_OUTPUT_CHARS ? card.object : null;
  useEffect(() => {
    if (!stored) return;
    let live = true;
    objectRead(stored, 1, SHORT_OUTPUT_LINES)
      .then((o) => live && o.text !== undefined && o.total_lines <= SHORT_OUTPUT_LINES && setOpen(true))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [stored]);
  const chars = Math.max(card?.total_chars ?? 0, item.outputChars);
  const omitted = item.outputChars - item.output.length - item.outputTail.length;
  return (
    <details class="tool-output" open={open} onToggle={(e) => setOpen((e.currentTarget as HTMLDetailsElement).open)}>
      <summary>{t('tool.outputSize', { size: sizeText(chars) })}</summary>
      {open &&
        (full && card ? (
          <OutputView object={card.object} />
        ) : item.outputChars > 0 ? (
          <Bounded head={item.output} tail={item.outputTail} omitted={omitted > 0 ? t('tool.omittedChars', { n: omitted }) : null} />
        ) : card ? (
          <StoredPreview object={card.object} />
        ) : null)}
      {open && card && !full && (
        <button type="button" class="small show-all" onClick={() => setFull(true)}>
          {t('tool.showAll')}
        </button>
      )}
    </details>
  );
}

export const ToolCard = memo(function ToolCard({ item, sessionId }: { item: ToolItem; sessionId: string }) {
  const outputCard = (item.display.find((c) => c.kind === 'output') as OutputCard | undefined) ?? null;
  const status = item.running ? t('tool.running') : item.status ? t(`tool.status.${item.status}`) : '';
  const exit = item.name === 'shell' && item.status === 'error' ? exitCode(item.summary) : null;
  return (
    <div class={`tool-card status-${item.running ? 'running' : (item.status ?? 'pending')}`}>
      <div class="tool-head">
        <span class="tool-name">{item.name}</span>
        <span class="tool-status">{exit === null ? status : `${status} · ${t('tool.exitCode', { code: exit })}`}</span>
        {item.durationMs !== null && <span class="muted">{formatDuration(item.durationMs)}</span>}
      </div>
      {item.status === 'denied' && !item.refusedByUser ? (
        <div class="policy-denial" role="note">
          <div>{t('tool.deniedByPolicy', { reason: fixedText(item.summary ?? '') })}</div>
          <div class="muted">{t('tool.policyWhere')}</div>
        </div>
      ) : (
        item.summary && (
          <div class="tool-summary" dir="ltr">
            <RevealedText text={summaryLine(item.summary)} />
          </div>
        )
      )}
      {item.args && (
        <details>
          <summary>{t('tool.args')}</summary>
          <pre class="output" dir="ltr">
            <RevealedText text={item.args} />
          </pre>
        </details>
      )}
      {(item.outputChars > 0 || outputCard) && <ToolOutput item={item} card={outputCard} />}
      {item.display.map((card, i) => (
        <DisplayCard key={i} card={card} sessionId={sessionId} turnId={item.turnId} />
      ))}
    </div>
  );
});
