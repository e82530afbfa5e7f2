import { useEffect, useState } from 'preact/hooks';
import type { ConfigView, CredentialState, ProviderConfig } from '../../ipc/records';
import {
  configRemoveProvider,
  configSetDefaultModel,
  configUpsertOpenAiCompatible,
  credentialDelete,
  credentialList,
  credentialSet,
  credentialVerify,
} from '../../ipc/commands/config';
import { t } from '../../i18n';
import { ErrorBanner } from '../common/ErrorBanner';
import { errorText } from '../../ipc/errors';
import { ConfigNotices } from './ConfigNotices';

// The engine's text of a failed test call ("… 连接验证失败：Auth: HTTP 401: {json}") in the page's words, with
// the provider's own message taken out of its JSON.
export function verifyFailureText(text: string): string | null {
  const m = /连接验证失败：([\s\S]*)$/.exec(text);
  if (!m) return null;
  const http = /^(\w+): HTTP (\d+): ([\s\S]*)$/.exec(m[1].trim());
  if (!http) return t('settings.verifyFailed', { detail: m[1].trim() });
  let said = http[3];
  try {
    const body = JSON.parse(http[3]);
    said = body?.error?.message ?? body?.message ?? http[3];
  } catch {
    // not JSON: shown as it came
  }
  return t('settings.verifyFailed', { detail: `HTTP ${http[2]}: ${said}` });
}

interface Props {
  config: ConfigView;
  onConfig: (config: ConfigView) => void;
}

function ProviderRow({
  provider,
  credential,
  revision,
  onCredential,
  onConfig,
}: {
  provider: ProviderConfig;
  credential: CredentialState | undefined;
  revision: number;
  onCredential: (c: CredentialState | null) => void;
  onConfig: (c: ConfigView) => void;
}) {
  const [key, setKey] = useState('');
  const [error, setError] = useState<unknown>(null);
  const [verified, setVerified] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };
  const present = credential?.present ?? provider.has_credential;
  const inputId = `key-${provider.provider_id}`;
  const [editing, setEditing] = useState(false);
  const [edit, setEdit] = useState({ base_url: '', model_id: '' });
  return (
    <li class="provider">
      <div class="row">
        <strong>{provider.provider_id}</strong>
        {provider.origin === 'user' && <span class="badge">{t('settings.userProvider')}</span>}
        <span class="muted">{t('settings.models', { n: provider.models.length })}</span>
        {provider.origin === 'user' && (
          <button
            type="button"
            class="small edit-provider"
            aria-expanded={editing}
            onClick={() => {
              setEdit({ base_url: provider.base_url ?? '', model_id: '' });
              setEditing(!editing);
            }}
          >
            {t('settings.editProvider')}
          </button>
        )}
        <span class={present ? 'badge ok' : 'badge warn'}>
          {present ? t('settings.keyPresent', { source: credential?.source ?? '' }) : t('settings.keyMissing')}
        </span>
        {credential?.hint && <span class="muted">{credential.hint}</span>}
      </div>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          void run(async () => {
            onCredential(await credentialSet(provider.provider_id, key));
            setKey('');
          });
        }}
      >
        <label for={inputId} class="sr-only">
          {t('settings.apiKey')}
        </label>
        <input
          id={inputId}
          type="password"
          autoComplete="off"
          value={key}
          placeholder={t('settings.apiKey')}
          onInput={(e) => setKey(e.currentTarget.value)}
        />
        <button type="submit" disabled={busy || !key}>
          {t('settings.saveKey')}
        </button>
        {present && credential?.source === 'keyring' && (
          <button
            type="button"
            disabled={busy}
            onClick={() =>
              void run(async () => {
                await credentialDelete(provider.provider_id);
                onCredential(null);
              })
            }
          >
            {t('settings.deleteKey')}
          </button>
        )}
        <button
          type="button"
          disabled={busy || !present || provider.models.length === 0}
          onClick={() =>
            void run(async () => {
              // The provider's first model answers the test call.
              try {
                const r = await credentialVerify(provider.provider_id, provider.models[0].model_id);
                setVerified(t('settings.verified', { ms: r.duration_ms, reply: r.reply }));
              } catch (e) {
                const words = verifyFailureText(errorText(e));
                throw words ? new Error(words) : e;
              }
            })
          }
        >
          {t('settings.verify')}
        </button>
        {provider.origin === 'user' && (
          <button
            type="button"
            class="danger"
            disabled={busy}
            onClick={() => void run(async () => onConfig(await configRemoveProvider(provider.provider_id, revision)))}
          >
            {t('settings.remove')}
          </button>
        )}
      </form>
      <dl class="facts provider-facts">
        {provider.base_url && (
          <>
            <dt>{t('settings.baseUrl')}</dt>
            <dd class="base-url">{provider.base_url}</dd>
          </>
        )}
        <dt>{t('settings.modelList')}</dt>
        <dd class="model-list">{provider.models.map((m) => m.display_name || m.model_id).join(', ') || '—'}</dd>
      </dl>
      {editing && (
        <form
          class="edit-provider-form"
          onSubmit={(e) => {
            e.preventDefault();
            void run(async () => {
              onConfig(
                await configUpsertOpenAiCompatible({
                  provider_id: provider.provider_id,
                  base_url: edit.base_url.trim(),
                  ...(edit.model_id.trim() ? { model_id: edit.model_id.trim() } : {}),
                  expected_revision: revision,
                }),
              );
              setEditing(false);
            });
          }}
        >
          <label class="field">
            {t('settings.baseUrl')}
            <input name="base_url" value={edit.base_url} onInput={(e) => setEdit({ ...edit, base_url: e.currentTarget.value })} />
          </label>
          <p class="muted plain-http-key">{t('settings.plainHttpKey')}</p>
          <label class="field">
            {t('settings.addModel')}
            <input name="model_id" value={edit.model_id} onInput={(e) => setEdit({ ...edit, model_id: e.currentTarget.value })} />
          </label>
          <button type="submit" class="primary" disabled={busy}>
            {t('common.save')}
          </button>
        </form>
      )}
      {verified && <p class="muted">{verified}</p>}
      <ErrorBanner error={error} onClose={() => setError(null)} />
    </li>
  );
}

export function ProvidersSection({ config, onConfig }: Props) {
  const [credentials, setCredentials] = useState<CredentialState[]>([]);
  const [error, setError] = useState<unknown>(null);
  const [draft, setDraft] = useState({ provider_id: '', base_url: '', model_id: '', display_name: '' });

  const reloadCredentials = () => credentialList().then(setCredentials).catch(setError);
  useEffect(() => {
    void reloadCredentials();
  }, []);

  const models = config.providers.flatMap((p) =>
    p.models.map((m) => ({ ref: `${p.provider_id}:${m.model_id}`, label: `${m.display_name || m.model_id} (${p.provider_id})` })),
  );

  const add = async (e: Event) => {
    e.preventDefault();
    setError(null);
    try {
      const req = {
        provider_id: draft.provider_id.trim(),
        base_url: draft.base_url.trim(),
        ...(draft.model_id.trim() ? { model_id: draft.model_id.trim() } : {}),
        ...(draft.display_name.trim() ? { display_name: draft.display_name.trim() } : {}),
        expected_revision: config.revision,
      };
      let next = await configUpsertOpenAiCompatible(req);
      // The first model there is becomes the default, so that a turn can start at once.
      const added = next.providers.find((p) => p.provider_id === req.provider_id)?.models[0];
      if (!next.default_model && added) next = await configSetDefaultModel(`${req.provider_id}:${added.model_id}`, next.revision);
      onConfig(next);
      setDraft({ provider_id: '', base_url: '', model_id: '', display_name: '' });
      void reloadCredentials();
    } catch (err) {
      setError(err);
    }
  };

  return (
    <section class="settings-section" aria-labelledby="providers-title">
      <h2 id="providers-title">{t('settings.providers')}</h2>
      <ErrorBanner error={error} onClose={() => setError(null)} />
      <ConfigNotices warnings={config.warnings} />
      <label class="field">
        {t('settings.defaultModel')}
        <select
          value={config.default_model ?? ''}
          onChange={(e) => {
            const v = e.currentTarget.value;
            if (v) configSetDefaultModel(v, config.revision).then(onConfig).catch(setError);
          }}
        >
          <option value="" disabled>
            —
          </option>
          {models.map((m) => (
            <option key={m.ref} value={m.ref}>
              {m.label}
            </option>
          ))}
        </select>
      </label>
      {!config.default_model && models.length > 0 && (
        <p class="notice info">
          {t('settings.noDefault')}{' '}
          <button type="button" class="small" onClick={() => configSetDefaultModel(models[0].ref, config.revision).then(onConfig).catch(setError)}>
            {t('settings.useAsDefault', { model: models[0].label })}
          </button>
        </p>
      )}
      <ul class="providers">
        {config.providers.map((p) => (
          <ProviderRow
            key={p.provider_id}
            provider={p}
            revision={config.revision}
            credential={credentials.find((c) => c.provider_id === p.provider_id)}
            onConfig={onConfig}
            onCredential={(c) =>
              c
                ? setCredentials((list) => [...list.filter((x) => x.provider_id !== c.provider_id), c])
                : void reloadCredentials()
            }
          />
        ))}
      </ul>
      <form class="add-provider" onSubmit={add}>
        <h3>{t('settings.addProvider')}</h3>
        {(
          [
            ['provider_id', 'settings.providerId'],
            ['base_url', 'settings.baseUrl'],
            ['model_id', 'settings.modelId'],
            ['display_name', 'settings.displayName'],
          ] as const
        ).map(([field, label]) => (
          <label key={field} class="field">
            {t(label)}
            <input value={draft[field]} onInput={(e) => setDraft({ ...draft, [field]: e.currentTarget.value })} />
          </label>
        ))}
        <p class="muted plain-http-key">{t('settings.plainHttpKey')}</p>
        <button type="submit" class="primary" disabled={!draft.provider_id.trim()}>
          {t('settings.add')}
        </button>
      </form>
    </section>
  );
}
