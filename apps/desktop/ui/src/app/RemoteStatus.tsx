// A remote daemon can go away, or refuse this device once it is revoked, at any time after the start: while
// the engine is remote, the backend information is read again every second and its reason shown as long as
// there is one.
import { useEffect, useState } from 'preact/hooks';
import type { BackendInfo } from '../ipc/records';
import { desktopBackendInfo } from '../ipc/commands/desktop';
import { t } from '../i18n';

const POLL_MS = 1000;

// The remote client's fixed reasons, in the page's words; with what to do about them.
const TOKEN_REFUSED = 'daemon 设备 token 已失效，需要重新配对';
const PAIRING_FAILED = 'daemon 配对连接失败：';
const CLAIM_REFUSED = 'daemon 配对失败：';
const UNREACHABLE = '连接 daemon 失败：';
// The daemon's own refusals of a pairing secret.
const SECRET_REASONS: Record<string, () => string> = {
  '配对密钥无效或已被使用': () => t('remote.secretInvalid'),
  '配对密钥已过期；用 vantro-daemon pair 生成新的': () => t('remote.secretExpired'),
};

export function remoteReason(text: string): string {
  if (text === TOKEN_REFUSED) return t('remote.tokenRefused');
  if (text.startsWith(PAIRING_FAILED)) return t('remote.pairingFailed', { detail: text.slice(PAIRING_FAILED.length) });
  if (text.startsWith(CLAIM_REFUSED)) {
    const detail = text.slice(CLAIM_REFUSED.length);
    return t('remote.claimRefused', { detail: SECRET_REASONS[detail]?.() ?? detail });
  }
  if (text.startsWith(UNREACHABLE)) return t('remote.unreachable', { detail: text.slice(UNREACHABLE.length) });
  return text;
}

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
