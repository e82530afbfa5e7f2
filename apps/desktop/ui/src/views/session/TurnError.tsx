import type { ApiError, Json, LocalizedMessage } from '../../ipc/records';
import { messageText, t } from '../../i18n';
import { fixedText } from '../../i18n/remoteReasons';
import { RevealedText } from './RevealedText';

// What a failed turn shows, live (the error envelope) and read back (the notice the engine stored for it).
export interface TurnFailure {
  code: string;
  message: LocalizedMessage;
  detail: string | null;
  incident: string | null;
}

const TURN_ERROR = 'turn_error.';

export function isTurnErrorNotice(code: string): boolean {
  return code.startsWith(TURN_ERROR);
}

function text(v: Json | undefined): string | null {
  return typeof v === 'string' && v.length > 0 ? v : null;
}

export function failureOfError(error: ApiError): TurnFailure {
  return { code: error.code, message: error.message, detail: text(error.details?.diagnostic), incident: error.incident_id ?? null };
}

// The stored notice's fallback is the envelope's text followed by its diagnostic lines.
export function failureOfNotice(code: string, message: LocalizedMessage): TurnFailure {
  const detail = text(message.args?.detail);
  const first = message.fallback.split('\n')[0];
  return { code: code.slice(TURN_ERROR.length), message: { ...message, fallback: first }, detail, incident: null };
}

// The engine's shared keys, which are not "error." and the code; a failure read back keeps only its code.
const SHARED_KEYS: Record<string, string> = { internal_unexpected: 'error.internalUnexpected', engine_not_wired: 'error.engineNotWired' };

export function failureText(f: TurnFailure): string {
  const { detail: _d, ...args } = f.message.args ?? {};
  const key = f.message.key.startsWith('error.') ? f.message.key : (SHARED_KEYS[f.code] ?? `error.${f.code}`);
  return messageText(key, fixedText(f.message.fallback), args);
}

export function TurnError({ failure, onRetry }: { failure: TurnFailure; onRetry?: () => void }) {
  return (
    <div class="turn-error" role="alert">
      <div class="turn-error-head">
        <strong>{t('turnError.title')}</strong>
        <span>{failureText(failure)}</span>
        {onRetry && (
          <button type="button" class="small retry" onClick={onRetry}>
            {t('turnError.retry')}
          </button>
        )}
      </div>
      {failure.incident && <span class="incident">{t('session.incident', { id: failure.incident })}</span>}
      {failure.detail && (
        <details>
          <summary>{t('turnError.details')}</summary>
          <pre class="output" dir="ltr">
            <RevealedText text={failure.detail} />
          </pre>
        </details>
      )}
    </div>
  );
}
