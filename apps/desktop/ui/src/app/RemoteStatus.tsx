// A remote daemon can go away, or refuse this device once it is revoked, at any time after the start: while
// the engine is remote, the backend information is read again every second and its reason shown as long as
// there is one.
import { useEffect, useState } from 'preact/hooks';
import type { BackendInfo } from '../ipc/records';
import { desktopBackendInfo } from '../ipc/commands/desktop';
import { t } from '../i18n';
import { remoteReason } from '../i18n/remoteReasons';

const POLL_MS = 1000;

export function RemoteStatus({ backend }: { backend: BackendInfo | null }) {
  const [error, setError] = useState<string | null>(null);
  const remote = backend?.mode === 'remote';
  useEffect(() => {
    if (!remote) return;
    let live = true;
    const look = () =>
      desktopBackendInfo()
        .then((info) => live && setError(info.error ?? null))
        .catch(() => undefined);
    void look();
    const timer = setInterval(look, POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [remote]);
  if (!remote || !error) return null;
  return (
    <div class="notice warn remote-status" role="alert">
      {t('app.unavailable')}: {remoteReason(error)}
    </div>
  );
}
