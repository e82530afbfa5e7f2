import { useEffect, useRef, useState } from 'preact/hooks';
import type { ExtensionCatalog, ExtensionDescriptor } from '../../ipc/records';
import {
  authMode,
  extensionCatalog,
  extensionRemove,
  extensionSetEnabled,
  flowState,
  mcpLogout,
  mcpOAuthBegin,
  mcpOAuthCancel,
  mcpOAuthStatus,
  mcpSetKey,
  mcpSetToken,
} from '../../ipc/commands/extensions';
import { openUrl } from '../../ipc/commands/desktop';
import { errorText } from '../../ipc/errors';
import { linkFailureText } from '../common/linkFailure';
import { t } from '../../i18n';
import { ConfirmDialog } from '../common/ConfirmDialog';
import { McpServerForm } from './McpServerForm';
import { ErrorBanner } from '../common/ErrorBanner';

function flowText(state: string, message: string): string {
  switch (state) {
    case 'succeeded':
      return t('ext.flow.succeeded');
    case 'failed':
      return t('ext.flow.failed', { message });
    case 'expired':
      return t('ext.flow.expired');
    case 'cancelled':
      return t('ext.flow.cancelled');
    default:
      return t('ext.waiting');
  }
}

function McpSecret({ ext, onError }: { ext: ExtensionDescriptor; onError: (e: unknown) => void }) {
  const mode = authMode(ext.authentication);
  const [secret, setSecret] = useState('');
  const [flow, setFlow] = useState<{ id: string; state: string; message: string } | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearInterval(timer.current);
  }, []);
  if (!mode) return null;

  if (mode === 'bearer' || mode === 'api_key') {
    const label = mode === 'bearer' ? t('ext.token') : t('ext.key');
    return (
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          (mode === 'bearer' ? mcpSetToken(ext.id, secret) : mcpSetKey(ext.id, secret)).then(() => setSecret('')).catch(onError);
        }}
      >
        <input type="password" autoComplete="off" value={secret} placeholder={label} aria-label={label} onInput={(e) => setSecret(e.currentTarget.value)} />
        <button type="submit" disabled={!secret}>
          {t('ext.saveSecret')}
        </button>
      </form>
    );
  }

  // OAuth: the browser signs in; the flow's state is read until it is no longer pending.
  const begin = async () => {
    try {
      const started = await mcpOAuthBegin(ext.id);
      setFlow({ id: started.flow_id, state: 'pending', message: '' });
      await openUrl(started.authorization_url).catch((e) => {
        throw new Error(linkFailureText(started.authorization_url, errorText(e)));
      });
      if (timer.current) clearInterval(timer.current);
      timer.current = setInterval(() => {
        mcpOAuthStatus(started.flow_id)
          .then((s) => {
            const { state, message } = flowState(s);
            setFlow({ id: started.flow_id, state, message });
            if (state !== 'pending' && timer.current) clearInterval(timer.current);
          })
          .catch((e) => {
            if (timer.current) clearInterval(timer.current);
            onError(e);
          });
      }, 2000);
    } catch (e) {
      onError(e);
    }
  };
  return (
    <div class="row">
      {flow?.state === 'pending' ? (
        <button
          type="button"
          onClick={() =>
            mcpOAuthCancel(flow.id)
              .then(() => setFlow({ ...flow, state: 'cancelled' }))
              .catch(onError)
          }
        >
          {t('ext.cancelSignIn')}
        </button>
      ) : (
        <button type="button" onClick={() => void begin()}>
          {t('ext.signIn')}
        </button>
      )}
      <button type="button" onClick={() => mcpLogout(ext.id).catch(onError)}>
        {t('ext.signOut')}
      </button>
      {flow && <span class="muted">{flowText(flow.state, flow.message)}</span>}
    </div>
  );
}

export function ExtensionsSection({ workspaceRoot }: { workspaceRoot: string | null }) {
  const [catalog, setCatalog] = useState<ExtensionCatalog | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [removing, setRemoving] = useState<ExtensionDescriptor | null>(null);

  const reload = () =>
    extensionCatalog(workspaceRoot ?? undefined)
      .then(setCatalog)
      .catch(setError);
  useEffect(() => {
    void reload();
  }, [workspaceRoot]);

  const act = (work: () => Promise<unknown>) => {
    setError(null);
    work()
      .then(reload)
      .catch(setError);
  };

  return (
    <section class="settings-section" aria-labelledby="ext-title">
      <h2 id="ext-title">{t('ext.title')}</h2>
      <ErrorBanner error={error} onClose={() => setError(null)} />
      {catalog && catalog.problems.length > 0 && (
        <div class="notice warn">
          <strong>{t('ext.problems')}</strong>
          <ul>
            {catalog.problems.map((p, i) => (
              <li key={i}>{p}</li>
            ))}
          </ul>
        </div>
      )}
      <ul class="list">
        {catalog && catalog.installed.length === 0 && <li class="muted">{t('ext.none')}</li>}
        {catalog?.installed.map((ext) => (
          <li key={`${ext.kind}:${ext.id}`} class="extension">
            <div class="row">
              <label>
                <input type="checkbox" checked={ext.enabled} onChange={(e) => act(() => extensionSetEnabled(ext.kind, ext.id, e.currentTarget.checked))} />
                <span class="sr-only">{t('ext.enabled')}</span>
              </label>
              <strong class="name">{ext.name}</strong>
              <span class="badge">{ext.kind}</span>
              {ext.version && <span class="muted">{ext.version}</span>}
              <button
                type="button"
                class="small danger"
                onClick={() => setRemoving(ext)}
              >
                {t('ext.remove')}
              </button>
            </div>
            {ext.description && <div class="muted">{ext.description}</div>}
            {ext.kind === 'mcp' && <McpSecret ext={ext} onError={setError} />}
          </li>
        ))}
      </ul>
      <McpServerForm onDone={() => void reload()} onError={setError} />
      {removing && (
        <ConfirmDialog<boolean>
          title={t('ext.confirmRemove', { name: removing.name })}
          choices={[
            { value: true, label: t('ext.remove'), kind: 'danger' },
            { value: false, label: t('common.cancel') },
          ]}
          onAnswer={(yes) => {
            const ext = removing;
            setRemoving(null);
            if (yes) act(() => extensionRemove(ext.kind, ext.id));
          }}
        />
      )}
    </section>
  );
}
