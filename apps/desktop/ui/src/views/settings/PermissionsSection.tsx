import { useState } from 'preact/hooks';
import type { ConfigView, Json } from '../../ipc/records';
import { configUpdate } from '../../ipc/commands/config';
import { t } from '../../i18n';
import { ConfirmDialog } from '../common/ConfirmDialog';
import { ErrorBanner } from '../common/ErrorBanner';

// Full authorization lets every tool call go ahead without a question. The engine turns it on only when
// the request confirms it, so the user is asked here first; turning it off needs no question.
export function PermissionsSection({ config, onConfig }: { config: ConfigView; onConfig: (c: ConfigView) => void }) {
  const [error, setError] = useState<unknown>(null);
  const [asking, setAsking] = useState(false);
  const session = (config.settings.session ?? {}) as { [key: string]: Json };
  const on = session.god_mode === true;

  const apply = (next: boolean) => {
    configUpdate({
      session: { ...session, god_mode: next },
      expected_revision: config.revision,
      ...(next ? { confirm_god_mode: true } : {}),
    })
      .then(onConfig)
      .catch(setError);
  };
  const toggle = (next: boolean) => {
    setError(null);
    if (next) setAsking(true);
    else apply(false);
  };

  return (
    <section class="settings-section" aria-labelledby="permissions-title">
      <h2 id="permissions-title">{t('permissions.title')}</h2>
      <label class="field inline">
        <input
          type="checkbox"
          checked={on}
          onChange={(e) => {
            // The box shows what the engine holds until it answers.
            const next = e.currentTarget.checked;
            e.currentTarget.checked = on;
            toggle(next);
          }}
        />
        {t('permissions.full')}
      </label>
      <p class={on ? 'notice warn' : 'muted'}>{t(on ? 'permissions.fullOn' : 'permissions.fullOff')}</p>
      <ErrorBanner error={error} onClose={() => setError(null)} />
      {asking && (
        <ConfirmDialog<boolean>
          title={t('permissions.confirmFull')}
          choices={[
            { value: true, label: t('permissions.turnOn'), kind: 'danger' },
            { value: false, label: t('common.cancel') },
          ]}
          onAnswer={(yes) => {
            setAsking(false);
            if (yes) apply(true);
          }}
        />
      )}
    </section>
  );
}
