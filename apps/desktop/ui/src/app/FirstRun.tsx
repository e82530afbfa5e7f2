import { useEffect, useState } from 'preact/hooks';
import type { ConfigView, ProviderConfig } from '../ipc/records';
import { configCatalog, configGet, credentialSet } from '../ipc/commands/config';
import { t } from '../i18n';
import { ErrorBanner } from '../views/common/ErrorBanner';
import { ProvidersSection } from '../views/settings/ProvidersSection';

function CatalogProvider({ provider, onSaved }: { provider: ProviderConfig; onSaved: () => void }) {
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const id = `first-key-${provider.provider_id}`;
  const save = (e: Event) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    credentialSet(provider.provider_id, key.trim())
      .then(() => {
        setKey('');
        onSaved();
      })
      .catch(setError)
      .finally(() => setBusy(false));
  };
  return (
    <li class="provider">
      <form class="row" onSubmit={save}>
        <strong>{provider.provider_id}</strong>
        <span class="muted">{provider.models.map((m) => m.display_name || m.model_id).slice(0, 3).join(', ')}</span>
        <label for={id} class="sr-only">
          {t('settings.apiKey')}
        </label>
        <input id={id} type="password" autoComplete="off" value={key} placeholder={t('settings.apiKey')} onInput={(e) => setKey(e.currentTarget.value)} />
        <button type="submit" disabled={busy || !key.trim()}>
          {t('settings.saveKey')}
        </button>
      </form>
      <ErrorBanner error={error} onClose={() => setError(null)} />
    </li>
  );
}

// The first window of a program that has no model provider it can use: it leads to setting one up, with the
// built-in providers and their key fields and the form for any OpenAI-compatible service.
export function FirstRun({ config, onConfig, onLater }: { config: ConfigView; onConfig: (c: ConfigView) => void; onLater: () => void }) {
  const [catalog, setCatalog] = useState<ProviderConfig[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  useEffect(() => {
    configCatalog()
      .then((c) => setCatalog(c.providers))
      .catch(setError);
  }, []);
  const known = new Set(config.providers.map((p) => p.provider_id));
  const reload = () => void configGet().then(onConfig).catch(setError);
  return (
    <section class="first-run" aria-labelledby="first-run-title">
      <h1 id="first-run-title">{t('firstRun.title')}</h1>
      <p>{t('firstRun.intro')}</p>
      <ErrorBanner error={error} onClose={() => setError(null)} />
      {catalog && catalog.some((p) => !known.has(p.provider_id)) && (
        <section class="settings-section" aria-labelledby="first-run-catalog">
          <h2 id="first-run-catalog">{t('firstRun.catalog')}</h2>
          <ul class="providers catalog">
            {catalog
              .filter((p) => !known.has(p.provider_id))
              .map((p) => (
                <CatalogProvider key={p.provider_id} provider={p} onSaved={reload} />
              ))}
          </ul>
        </section>
      )}
      <ProvidersSection config={config} onConfig={onConfig} />
      <button type="button" class="link" onClick={onLater}>
        {t('firstRun.later')}
      </button>
    </section>
  );
}
