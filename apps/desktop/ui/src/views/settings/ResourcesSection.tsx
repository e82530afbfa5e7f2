import { useEffect, useState } from 'preact/hooks';
import type { Json, ManagedResource, ManagedResourceEnvironment } from '../../ipc/records';
import { managedResourceDelete, managedResourceList, managedResourceUpsert } from '../../ipc/commands/resources';
import { t } from '../../i18n';
import { ConfirmDialog } from '../common/ConfirmDialog';
import { ErrorBanner } from '../common/ErrorBanner';

// The fields each database provider takes, as the engine checks them.
export const DATABASES: Record<string, { text: string[]; integer: string[]; flag: string[] }> = {
  postgresql: { text: ['host', 'database', 'user'], integer: ['port'], flag: ['tls'] },
  mysql: { text: ['host', 'database', 'user'], integer: ['port'], flag: ['tls'] },
  sqlite: { text: ['path'], integer: [], flag: [] },
  redis: { text: ['host', 'user'], integer: ['port', 'database'], flag: ['tls'] },
};
const ENVIRONMENTS: ManagedResourceEnvironment[] = ['development', 'test', 'staging', 'production'];
const CAPABILITIES = ['schema', 'sample'] as const;

interface DraftResource {
  label: string;
  provider: string;
  environment: ManagedResourceEnvironment;
  fields: Record<string, string>;
  flags: Record<string, boolean>;
  capabilities: string[];
  secret: string;
}

const empty = (): DraftResource => ({
  label: '',
  provider: 'postgresql',
  environment: 'development',
  fields: {},
  flags: {},
  capabilities: ['schema'],
  secret: '',
});

// Blank fields are left out; the engine names any required one that is missing.
export function configOf(d: DraftResource): Record<string, Json> {
  const rules = DATABASES[d.provider];
  const config: Record<string, Json> = {};
  for (const k of rules.text) if (d.fields[k]?.trim()) config[k] = d.fields[k].trim();
  for (const k of rules.integer) {
    const text = d.fields[k]?.trim();
    if (!text) continue;
    if (!/^\d+$/.test(text)) throw new Error(t('resources.badInteger', { field: k }));
    config[k] = Number(text);
  }
  for (const k of rules.flag) if (d.flags[k]) config[k] = true;
  return config;
}

function ResourceRow({ r, onChanged, onError }: { r: ManagedResource; onChanged: () => void; onError: (e: unknown) => void }) {
  const [asking, setAsking] = useState(false);
  const setEnabled = (enabled: boolean) =>
    managedResourceUpsert({
      resource_id: r.resource_id,
      label: r.label,
      kind: r.kind,
      provider: r.provider,
      environment: r.environment,
      config: r.config,
      capabilities: r.capabilities,
      workspace_ids: r.workspace_ids,
      enabled,
    })
      .then(onChanged)
      .catch(onError);
  const remove = () => setAsking(true);
  const answer = (yes: boolean | null) => {
    setAsking(false);
    if (yes) managedResourceDelete(r.resource_id).then(onChanged).catch(onError);
  };
  const where = typeof r.config.host === 'string' ? r.config.host : typeof r.config.path === 'string' ? r.config.path : '';
  return (
    <li class="row resource">
      <span class="name">{r.label}</span>
      <span class="badge">{r.provider}</span>
      <span class="badge">{t(`resources.env.${r.environment}`)}</span>
      {where && <span class="muted">{where}</span>}
      <span class={r.credential_present ? 'badge ok' : 'badge'}>{t(r.credential_present ? 'resources.secretSet' : 'resources.noSecret')}</span>
      <label>
        <input type="checkbox" checked={r.enabled} onChange={(e) => void setEnabled(e.currentTarget.checked)} />
        {t('resources.enabled')}
      </label>
      <button type="button" class="small danger" onClick={remove}>
        {t('settings.remove')}
      </button>
      {asking && (
        <ConfirmDialog<boolean>
          title={t('resources.confirmDelete', { label: r.label })}
          choices={[
            { value: true, label: t('settings.remove'), kind: 'danger' },
            { value: false, label: t('common.cancel') },
          ]}
          onAnswer={answer}
        />
      )}
    </li>
  );
}

export function ResourcesSection({ workspaceId }: { workspaceId: string | null }) {
  const [items, setItems] = useState<ManagedResource[]>([]);
  const [draft, setDraft] = useState<DraftResource>(empty);
  const [error, setError] = useState<unknown>(null);

  const reload = () => managedResourceList('database').then(setItems).catch(setError);
  useEffect(() => {
    void reload();
  }, []);

  const add = async (e: Event) => {
    e.preventDefault();
    if (!workspaceId) return;
    setError(null);
    try {
      await managedResourceUpsert({
        label: draft.label.trim(),
        kind: 'database',
        provider: draft.provider,
        environment: draft.environment,
        config: configOf(draft),
        capabilities: draft.capabilities,
        workspace_ids: [workspaceId],
        enabled: true,
        ...(draft.secret ? { secret: draft.secret } : {}),
      });
      setDraft(empty());
      await reload();
    } catch (err) {
      setError(err);
    }
  };

  const rules = DATABASES[draft.provider];
  const set = (patch: Partial<DraftResource>) => setDraft({ ...draft, ...patch });
  return (
    <section class="settings-section" aria-labelledby="resources-title">
      <h2 id="resources-title">{t('resources.title')}</h2>
      <ErrorBanner error={error} onClose={() => setError(null)} />
      <ul class="list">
        {items.length === 0 && <li class="muted">{t('resources.none')}</li>}
        {items.map((r) => (
          <ResourceRow key={r.resource_id} r={r} onChanged={() => void reload()} onError={setError} />
        ))}
      </ul>
      <form class="add-resource" onSubmit={add}>
        <h3>{t('resources.add')}</h3>
        {!workspaceId && <p class="muted">{t('resources.needWorkspace')}</p>}
        <label class="field">
          {t('resources.label')}
          <input value={draft.label} onInput={(e) => set({ label: e.currentTarget.value })} />
        </label>
        <div class="row">
          <label class="field">
            {t('resources.provider')}
            <select value={draft.provider} onChange={(e) => set({ provider: e.currentTarget.value, fields: {}, flags: {} })}>
              {Object.keys(DATABASES).map((p) => (
                <option key={p} value={p}>
                  {p}
                </option>
              ))}
            </select>
          </label>
          <label class="field">
            {t('resources.environment')}
            <select value={draft.environment} onChange={(e) => set({ environment: e.currentTarget.value as ManagedResourceEnvironment })}>
              {ENVIRONMENTS.map((env) => (
                <option key={env} value={env}>
                  {t(`resources.env.${env}`)}
                </option>
              ))}
            </select>
          </label>
        </div>
        <div class="row">
          {[...rules.text, ...rules.integer].map((k) => (
            <label key={k} class="field">
              {k}
              <input
                value={draft.fields[k] ?? ''}
                inputMode={rules.integer.includes(k) ? 'numeric' : undefined}
                onInput={(e) => set({ fields: { ...draft.fields, [k]: e.currentTarget.value } })}
              />
            </label>
          ))}
        </div>
        <div class="row">
          {rules.flag.map((k) => (
            <label key={k}>
              <input type="checkbox" checked={!!draft.flags[k]} onChange={(e) => set({ flags: { ...draft.flags, [k]: e.currentTarget.checked } })} />
              {k}
            </label>
          ))}
          {CAPABILITIES.map((c) => (
            <label key={c}>
              <input
                type="checkbox"
                checked={draft.capabilities.includes(c)}
                onChange={(e) =>
                  set({ capabilities: e.currentTarget.checked ? [...draft.capabilities, c] : draft.capabilities.filter((x) => x !== c) })
                }
              />
              {t(`resources.capability.${c}`)}
            </label>
          ))}
        </div>
        {draft.provider !== 'sqlite' && (
          <label class="field">
            {t('resources.secret')}
            <input type="password" autoComplete="off" value={draft.secret} onInput={(e) => set({ secret: e.currentTarget.value })} />
          </label>
        )}
        <button type="submit" class="primary" disabled={!workspaceId || !draft.label.trim()}>
          {t('settings.add')}
        </button>
      </form>
    </section>
  );
}
