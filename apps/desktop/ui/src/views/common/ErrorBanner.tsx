import { useEffect, useRef, useState } from 'preact/hooks';
import { CommandError, errorText, isConnectionError } from '../../ipc/errors';
import { onReconnected } from '../../ipc/connection';
import { t } from '../../i18n';

// One failure as the user sees it: the engine's own text, and the incident id when there is one. A failure to
// reach the daemon goes by itself once the daemon answers again.
export function ErrorBanner({ error, onClose }: { error: unknown; onClose?: () => void }) {
  const close = useRef(onClose);
  close.current = onClose;
  const [gone, setGone] = useState<unknown>(null);
  useEffect(() => {
    if (!isConnectionError(error)) return;
    return onReconnected(() => (close.current ? close.current() : setGone(error)));
  }, [error]);
  if (!error || gone === error) return null;
  const incident = error instanceof CommandError ? error.incidentId : null;
  return (
    <div class="error-banner" role="alert">
      <span>{errorText(error)}</span>
      {incident && <span class="incident">{t('session.incident', { id: incident })}</span>}
      {onClose && (
        <button type="button" class="link" onClick={onClose} aria-label={t('common.close')}>
          ×
        </button>
      )}
    </div>
  );
}
