import { memo } from 'preact/compat';
import { useState } from 'preact/hooks';
import type { LocalizedMessage, TranscriptPart, TurnStats, TurnStatus } from '../../ipc/records';
import type { Item, TurnUsage } from '../../transcript/items';
import { hasKey, messageText, t } from '../../i18n';
import { fixedText } from '../../i18n/remoteReasons';
import { Markdown } from './Markdown';
import { ToolCard } from './ToolCard';
import { InteractionPrompt } from './InteractionPrompt';
import { TurnError, failureOfError, failureOfNotice, isTurnErrorNotice } from './TurnError';
import { formatCost, formatDuration, formatTokens } from './format';

function Part({ part }: { part: TranscriptPart }) {
  if (part.type === 'text') return <div class="user-text">{part.text}</div>;
  const name = part.display_name ?? (part.type === 'file' ? part.path : part.object_id);
  return <span class="attachment-chip">📎 {name}</span>;
}

function statusText(s: TurnStatus): string {
  if (typeof s === 'string') return t(`session.turnStatus.${s}`);
  return t('session.turnStatus.incomplete', { reason: t(`session.incomplete.${s.incomplete}`) });
}

// A turn the engine found cut off by a crash is ended for it with empty figures: they are not the turn's own.
function unknownFigures(status: TurnStatus, stats: TurnStats): boolean {
  const interrupted = typeof status !== 'string' && status.incomplete === 'interrupted';
  return interrupted && stats.usage.input === 0 && stats.usage.output === 0 && stats.duration_ms === 0;
}

// A notice in the page's words when it has them, with the engine's own account, which names the cause, beneath.
function NoticeRow({ level, message }: { level: string; message: LocalizedMessage }) {
  const words = hasKey(message.key) ? messageText(message.key, message.fallback, message.args) : fixedText(message.fallback);
  return (
    <div class={`notice ${level}`}>
      {words}
      {words !== message.fallback && (
        <details>
          <summary>{t('notice.details')}</summary>
          <span class="notice-cause">{message.fallback}</span>
        </details>
      )}
    </div>
  );
}

// Open while it streams and left as the user sets it afterwards: closing it by itself at the end
// would move everything below it.
function Reasoning({ text, streaming }: { text: string; streaming: boolean }) {
  const [open] = useState(streaming);
  return (
    <details class="msg reasoning" open={open}>
      <summary>{t('session.reasoning')}</summary>
      <div class="reasoning-text">{text}</div>
    </details>
  );
}

export function UsageLine({ usage }: { usage: TurnUsage }) {
  const cost = formatCost(usage.cost);
  return (
    <span class="usage">
      {t('session.turnUsage', { input: formatTokens(usage.usage.input), output: formatTokens(usage.usage.output) })}
      {cost && <> · {t('session.cost', { cost })}</>}
      {usage.contextWindow ? (
        <> · {t('session.context', { used: formatTokens(usage.contextUsed), window: formatTokens(usage.contextWindow) })}</>
      ) : null}
    </span>
  );
}

interface RowProps {
  item: Item;
  sessionId: string;
  // Sends a failed turn's message again.
  onRetry?: (turnId: string) => void;
  // The row's turn was undone: its changes to files were taken back.
  undone?: boolean;
}

export const TranscriptRow = memo(function TranscriptRow({ item, sessionId, onRetry, undone }: RowProps) {
  const retry = onRetry && (() => onRetry(item.turnId));
  switch (item.kind) {
    case 'user':
      return (
        <div class={`msg user${item.pending ? ' pending' : ''}${item.steering ? ' steering' : ''}${undone ? ' undone' : ''}`}>
          <div class="who">
            {item.steering ? t('session.steering') : t('session.you')}
            {item.pending && <span class="badge">{t('session.pending')}</span>}
            {undone && !item.steering && <span class="badge undone-mark">{t('session.undone')}</span>}
          </div>
          {item.parts.map((p, i) => (
            <Part key={i} part={p} />
          ))}
        </div>
      );
    case 'reasoning':
      return <Reasoning text={item.text} streaming={item.streaming} />;
    case 'text':
      return (
        <div class={`msg assistant${item.streaming ? ' streaming' : ''}${undone ? ' undone' : ''}`}>
          <Markdown text={item.text} streaming={item.streaming} />
          {item.truncated && <span class="muted">{t('session.truncated')}</span>}
        </div>
      );
    case 'tool':
      return <ToolCard item={item} sessionId={sessionId} />;
    case 'interaction':
      return <InteractionPrompt item={item} />;
    case 'notice':
      if (isTurnErrorNotice(item.code)) return <TurnError failure={failureOfNotice(item.code, item.message)} onRetry={retry} />;
      return <NoticeRow level={item.level} message={item.message} />;
    case 'error':
      return <TurnError failure={failureOfError(item.error)} onRetry={retry} />;
    case 'compaction':
      return (
        <div class="notice info compaction">
          {item.running || !item.replaces
            ? t('session.compacting')
            : t('session.compacted', { from: item.replaces[0], to: item.replaces[1] })}
          {item.summary && (
            <details>
              <summary>…</summary>
              <Markdown text={item.summary} />
            </details>
          )}
        </div>
      );
    case 'task_update':
      return (
        <div class="notice info">
          {t('session.task', { id: item.update.job_title ?? item.update.task_id, state: item.update.state })}
          {item.update.summary && <div class="muted">{item.update.summary}</div>}
        </div>
      );
    case 'turn_end': {
      const stats = item.stats && !unknownFigures(item.status, item.stats) ? item.stats : null;
      return (
        <div class="turn-end">
          <span>{statusText(item.status)}</span>
          {stats && (
            <span>
              {t('session.turnUsage', { input: formatTokens(stats.usage.input), output: formatTokens(stats.usage.output) })}
            </span>
          )}
          {stats && formatCost(stats.cost) && <span>{t('session.cost', { cost: formatCost(stats.cost) ?? '' })}</span>}
          {stats && <span>{formatDuration(stats.duration_ms)}</span>}
          {/* A failed turn's reason is the engine's text; its error row above says it in words. */}
          {item.reason && item.status !== 'failed' && <span class="muted">{fixedText(item.reason)}</span>}
        </div>
      );
    }
    default:
      return null;
  }
});
