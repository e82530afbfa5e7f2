import { memo } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Delivery, MessagePart, PendingSubmission, PreparedAttachment, ThinkingMode } from '../../ipc/records';
import { pickAttachments, savePastedAttachment } from '../../ipc/commands/desktop';
import { t } from '../../i18n';
import { ErrorBanner } from '../common/ErrorBanner';

export interface ModelChoice {
  ref: string; // "provider:model"
  label: string;
}

export interface ComposerSend {
  parts: MessagePart[];
  delivery: Delivery;
  modelRef: string | null;
  thinking: ThinkingMode;
  // The message is the one whose send last failed, untouched since: the view may send it under the same ids.
  again?: boolean;
}

interface Props {
  running: boolean;
  models: ModelChoice[];
  model: string | null;
  onModel: (ref: string | null) => void;
  queued: PendingSubmission[];
  onSend: (send: ComposerSend) => Promise<boolean>;
  onStop: () => void;
  onWithdraw: (submissionId: string) => void;
  onRetarget: (submissionId: string, delivery: Delivery) => void;
  // Text the view puts in the field (a failed message given back, say): it replaces what is there only when
  // the field is empty or still holds `replacing`, so nothing the user typed meanwhile is lost.
  draft?: ComposerDraft | null;
}

export interface ComposerDraft {
  text: string;
  seq: number;
  replacing?: string;
}

// A picked file is sent by path in local mode, or by the object the daemon stored in remote mode.
export function attachmentPart(a: PreparedAttachment): MessagePart {
  const up = a.uploaded as { objectId?: string; name?: string; mimeType?: string; bytes?: number } | null;
  if (up && typeof up.objectId === 'string') {
    return {
      type: 'attachment',
      object_id: up.objectId,
      name: up.name ?? a.name,
      mime_type: up.mimeType ?? 'application/octet-stream',
      bytes: up.bytes ?? 0,
    };
  }
  return { type: 'file', path: a.path };
}

function toBase64(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

// Typing and streaming must not wait on each other: the composer renders only when its own props change.
export const Composer = memo(function Composer(props: Props) {
  const [text, setText] = useState('');
  const [attachments, setAttachments] = useState<PreparedAttachment[]>([]);
  const [thinking, setThinking] = useState<ThinkingMode>('default');
  const [error, setError] = useState<unknown>(null);
  const [sending, setSending] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const textRef = useRef(text);
  textRef.current = text;

  // A draft handed back while a send is on its way (a turn that fails at once) waits until the send has
  // cleared the composer, or the clearing would erase it.
  const inFlight = useRef(false);
  const heldDraft = useRef<ComposerDraft | null>(null);
  const takeDraft = (d: ComposerDraft, now: string) => {
    if (now.trim() === '' || (d.replacing !== undefined && now === d.replacing)) setText(d.text);
  };
  useEffect(() => {
    const d = props.draft;
    if (!d) return;
    if (inFlight.current) heldDraft.current = d;
    else takeDraft(d, textRef.current);
  }, [props.draft?.seq]);

  // Set when a send fails; any edit after it makes the next send a new message.
  const failedUntouched = useRef(false);
  useEffect(() => {
    failedUntouched.current = false;
  }, [text, attachments, thinking]);

  const send = async (delivery: Delivery) => {
    const body = text.trim();
    if (!body && attachments.length === 0) return;
    const parts: MessagePart[] = [];
    if (body) parts.push({ type: 'text', text: text });
    for (const a of attachments) parts.push(attachmentPart(a));
    setSending(true);
    setError(null);
    inFlight.current = true;
    let cleared = false;
    try {
      const again = failedUntouched.current;
      failedUntouched.current = false;
      const ok = await props.onSend({ parts, delivery, modelRef: props.model, thinking, again });
      if (ok) {
        setText('');
        setAttachments([]);
        cleared = true;
      }
    } catch (e) {
      failedUntouched.current = true;
      setError(e);
    } finally {
      inFlight.current = false;
      const held = heldDraft.current;
      heldDraft.current = null;
      if (held) takeDraft(held, cleared ? '' : textRef.current);
      setSending(false);
      area.current?.focus();
    }
  };

  const attach = async () => {
    setError(null);
    try {
      const picked = await pickAttachments({ multiple: true });
      setAttachments([...attachments, ...picked]);
    } catch (e) {
      setError(e);
    }
  };

  const onPaste = async (e: ClipboardEvent) => {
    const files = [...(e.clipboardData?.files ?? [])];
    if (files.length === 0) return;
    e.preventDefault();
    setError(null);
    try {
      const added: PreparedAttachment[] = [];
      for (const f of files) {
        const data = toBase64(new Uint8Array(await f.arrayBuffer()));
        added.push(await savePastedAttachment(f.name || 'pasted', data));
      }
      setAttachments((prev) => [...prev, ...added]);
    } catch (err) {
      setError(err);
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      void send(props.running ? 'steer' : 'queue');
    } else if (e.key === 'Escape' && props.running) {
      props.onStop();
    }
  };

  return (
    <div class="composer">
      {props.queued.length > 0 && (
        <div class="queued" aria-label={t('composer.queued')}>
          <span class="muted">{t('composer.queued')}</span>
          {props.queued.map((q) => (
            <div key={q.submission_id} class="queued-item">
              <span class="text">{q.parts.map((p) => (p.type === 'text' ? p.text : '')).join(' ')}</span>
              <span class="badge">{q.delivery === 'steer' ? t('composer.steer') : t('composer.queue')}</span>
              {q.delivery === 'queue' && (
                <button type="button" class="small" onClick={() => props.onRetarget(q.submission_id, 'steer')}>
                  {t('composer.steer')}
                </button>
              )}
              <button type="button" class="small" onClick={() => props.onWithdraw(q.submission_id)}>
                {t('composer.cancelQueued')}
              </button>
            </div>
          ))}
        </div>
      )}
      {attachments.length > 0 && (
        <div class="attachments">
          {attachments.map((a, i) => (
            <span key={`${a.path}:${i}`} class="attachment-chip">
              {a.isImage ? '🖼' : '📎'} {a.name || a.path}
              <button
                type="button"
                class="icon"
                aria-label={t('composer.removeAttachment', { name: a.name })}
                onClick={() => setAttachments(attachments.filter((_, j) => j !== i))}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      )}
      <ErrorBanner error={error} onClose={() => setError(null)} />
      <textarea
        ref={area}
        class="composer-input"
        rows={3}
        value={text}
        placeholder={t('composer.placeholder')}
        aria-label={t('composer.placeholder')}
        onInput={(e) => setText(e.currentTarget.value)}
        onKeyDown={onKeyDown}
        onPaste={(e) => void onPaste(e)}
      />
      <div class="composer-bar">
        <button type="button" onClick={attach}>
          {t('composer.attach')}
        </button>
        <label>
          <span class="sr-only">{t('composer.model')}</span>
          <select
            value={props.model ?? ''}
            aria-label={t('composer.model')}
            onChange={(e) => props.onModel(e.currentTarget.value || null)}
          >
            <option value="">{t('composer.modelDefault')}</option>
            {props.models.map((m) => (
              <option key={m.ref} value={m.ref}>
                {m.label}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span class="sr-only">{t('composer.thinking')}</span>
          <select
            value={thinking}
            aria-label={t('composer.thinking')}
            onChange={(e) => setThinking(e.currentTarget.value as ThinkingMode)}
          >
            <option value="default">
              {t('composer.thinking')}: {t('composer.thinking.default')}
            </option>
            <option value="on">
              {t('composer.thinking')}: {t('composer.thinking.on')}
            </option>
            <option value="off">
              {t('composer.thinking')}: {t('composer.thinking.off')}
            </option>
          </select>
        </label>
        <span class="spacer" />
        {props.running ? (
          // One group, so that a narrow window moves the three together to the next line.
          <span class="run-actions">
            <button type="button" disabled={sending} onClick={() => void send('steer')}>
              {t('composer.steer')}
            </button>
            <button type="button" disabled={sending} onClick={() => void send('queue')}>
              {t('composer.queue')}
            </button>
            <button type="button" class="danger" onClick={props.onStop}>
              {t('composer.stop')}
            </button>
          </span>
        ) : (
          <button type="button" class="primary" disabled={sending} onClick={() => void send('queue')}>
            {t('composer.send')}
          </button>
        )}
      </div>
    </div>
  );
});
