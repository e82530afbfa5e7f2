import { CommandError, errorText } from '../../ipc/errors';
import { t } from '../../i18n';

// One failure as the user sees it: the engine's own text, and the incident id when there is one.
export function ErrorBanner({ error, onClose }: { error: unknown; onClose?: () => void }) {
  if (!error) return null;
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
