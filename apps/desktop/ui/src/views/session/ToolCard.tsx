import { memo } from 'preact/compat';
import { useRef, useState } from 'preact/hooks';
import type { Json, ToolDisplay } from '../../ipc/records';
import type { ToolItem } from '../../transcript/items';
import { objectRead } from '../../ipc/commands/objects';
import { turnDiff } from '../../ipc/commands/timeline';
import { renderMath } from '../../markdown/render';
import { t } from '../../i18n';
import { ErrorBanner } from '../common/ErrorBanner';
import { DiffText } from './DiffText';
import { formatDuration } from './format';
import { WidgetCard } from './WidgetCard';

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

function DisplayCard({ card, sessionId, turnId }: { card: ToolDisplay; sessionId: string; turnId: string }) {
  switch (card.kind) {
    case 'text':
      return (
        <div class="card-text">
          <pre class="output">{card.text}</pre>
          {(card.math ?? []).map((m, i) => (
            <div key={i} class="math-line">
              {m.label && <span class="label">{m.label}</span>}
              {m.latex && <span dangerouslySetInnerHTML={{ __html: renderMath(m.latex) }} />}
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
            <span class="path">{card.path}</span>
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
          <span class="path">{card.path}</span> <span class="muted">{t('tool.file', { bytes: card.bytes })}</span>
        </div>
      );
    case 'output':
      return (
        <div class="card-output">
          <StoredText object={card.object} label={t('tool.outputStored', { chars: card.total_chars })} />
        </div>
      );
    case 'agent':
      return <div class="card-agent">{t('tool.agent', { agent: card.agent })}</div>;
    case 'widget':
      return <WidgetCard object={card.object} title={card.title} height={card.height} libraries={card.libraries} />;
    default:
      return null;
  }
}

export const ToolCard = memo(function ToolCard({ item, sessionId }: { item: ToolItem; sessionId: string }) {
  // Output shown while the tool runs stays shown when it ends, so the rows below do not jump.
  const ranHere = useRef(false);
  if (item.running) ranHere.current = true;
  const status = item.running ? t('tool.running') : item.status ? t(`tool.status.${item.status}`) : '';
  return (
    <div class={`tool-card status-${item.running ? 'running' : (item.status ?? 'pending')}`}>
      <div class="tool-head">
        <span class="tool-name">{item.name}</span>
        <span class="tool-status">{status}</span>
        {item.durationMs !== null && <span class="muted">{formatDuration(item.durationMs)}</span>}
      </div>
      {item.summary && <div class="tool-summary">{item.summary}</div>}
      {item.args && (
        <details>
          <summary>{t('tool.args')}</summary>
          <pre class="output">{item.args}</pre>
        </details>
      )}
      {item.output && (
        <details open={ranHere.current}>
          <summary>{t('tool.output')}</summary>
          <pre class="output shell">{item.output}</pre>
        </details>
      )}
      {item.display.map((card, i) => (
        <DisplayCard key={i} card={card} sessionId={sessionId} turnId={item.turnId} />
      ))}
    </div>
  );
});
