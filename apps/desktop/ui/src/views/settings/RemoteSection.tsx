import type { BackendInfo } from '../../ipc/records';
import { t } from '../../i18n';
import { remoteReason } from '../../i18n/remoteReasons';

// Where the engine runs, as the program answers it: on this machine, on a paired daemon, or not at all
// with the reason (a daemon named in desktop.yaml that could not be reached says so here).
export function RemoteSection({ backend }: { backend: BackendInfo | null }) {
  return (
    <section class="settings-section" aria-labelledby="remote-title">
      <h2 id="remote-title">{t('remote.title')}</h2>
      {!backend ? (
        <p class="muted">{t('app.loading')}</p>
      ) : (
        <dl class="facts">
          <dt>{t('remote.mode')}</dt>
          <dd>{t(`remote.mode.${backend.mode}`)}</dd>
          <dt>{t('remote.url')}</dt>
          <dd>{backend.url ?? '–'}</dd>
          {backend.error && (
            <>
              <dt>{t('remote.error')}</dt>
              <dd class="danger-text">{remoteReason(backend.error)}</dd>
            </>
          )}
        </dl>
      )}
    </section>
  );
}
