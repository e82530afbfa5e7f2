import { useEffect, useMemo, useState } from 'preact/hooks';
import type { ConfigUpdateReq, ConfigView, Json } from '../../ipc/records';
import { configUpdate } from '../../ipc/commands/config';
import { hasKey, t, type MessageKey } from '../../i18n';
import { ErrorBanner } from '../common/ErrorBanner';
import { draftOf, FieldError, fieldsOf, sectionFrom, type Draft, type Field } from './sectionForm';

// The sections `config_update` replaces whole, in the order of the configuration file.
export const SECTIONS = ['session', 'context', 'tools', 'log', 'checkpoint', 'worktree', 'cost', 'limits'] as const;
type Section = (typeof SECTIONS)[number];

const NONE: Json = {};

// Full authorization has its own place under permissions.
const SKIP: Partial<Record<Section, string[]>> = { session: ['god_mode'] };

function FieldInput({
  id,
  field,
  value,
  onValue,
  describedBy,
}: {
  id: string;
  field: Field;
  value: string | boolean;
  onValue: (v: string | boolean) => void;
  describedBy?: string;
}) {
  const common = { id, 'aria-describedby': describedBy };
  switch (field.kind) {
    case 'boolean':
      return <input {...common} type="checkbox" checked={value === true} onChange={(e) => onValue(e.currentTarget.checked)} />;
    case 'choice':
      return (
        <select {...common} value={String(value)} onChange={(e) => onValue(e.currentTarget.value)}>
          {field.choices!.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
      );
    case 'number':
      return <input {...common} type="number" step="any" value={String(value)} onInput={(e) => onValue(e.currentTarget.value)} />;
    case 'lines':
    case 'json':
      return <textarea {...common} rows={3} value={String(value)} onInput={(e) => onValue(e.currentTarget.value)} />;
    default:
      return <input {...common} value={String(value)} onInput={(e) => onValue(e.currentTarget.value)} />;
  }
}

// A setting in words where the page knows it; the key itself otherwise, and always beside the words.
function fieldWords(section: string, key: string): { label: string; help: string | null } {
  const label = `config.field.${section}.${key}`;
  const help = `config.help.${section}.${key}`;
  return { label: hasKey(label) ? t(label) : key, help: hasKey(help) ? t(help) : null };
}

const sectionTitle = (name: string) => (hasKey(`config.section.${name}`) ? t(`config.section.${name}` as MessageKey) : name);

function SectionForm({ name, config, onConfig }: { name: Section; config: ConfigView; onConfig: (c: ConfigView) => void }) {
  const value = (config.settings[name] ?? NONE) as Json;
  const fields = useMemo(() => fieldsOf(name, value, SKIP[name]), [name, value]);
  const [draft, setDraft] = useState<Draft>(() => draftOf(value, fields));
  const [error, setError] = useState<unknown>(null);
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState(false);

  // A new revision (saved here or elsewhere) shows what the engine holds now.
  useEffect(() => setDraft(draftOf(value, fields)), [config.revision, fields]);

  const save = async (e: Event) => {
    e.preventDefault();
    setError(null);
    setSaved(false);
    let section: Json;
    try {
      section = sectionFrom(value, fields, draft);
    } catch (err) {
      if (!(err instanceof FieldError)) throw err;
      setError(t(err.message === 'json' ? 'config.badJson' : 'config.badNumber', { field: err.key }));
      return;
    }
    setBusy(true);
    try {
      onConfig(await configUpdate({ [name]: section, expected_revision: config.revision } as ConfigUpdateReq));
      setSaved(true);
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };

  const titleId = `config-${name}-title`;
  return (
    <form class="config-section" aria-labelledby={titleId} onSubmit={save}>
      <h3 id={titleId}>{sectionTitle(name)}</h3>
      {fields.map((f) => {
        const id = `config-${name}-${f.path.join('-')}`;
        const words = fieldWords(name, f.key);
        return (
          <div key={f.key} class={f.kind === 'boolean' ? 'field inline' : 'field'}>
            <label for={id}>
              {words.label} <code class="config-key">{`${name}.${f.key}`}</code>
            </label>
            <FieldInput
              id={id}
              field={f}
              value={draft[f.key] ?? ''}
              onValue={(v) => setDraft({ ...draft, [f.key]: v })}
              describedBy={words.help ? `${id}-help` : undefined}
            />
            {words.help && (
              <p class="field-help" id={`${id}-help`}>
                {words.help}
              </p>
            )}
          </div>
        );
      })}
      <ErrorBanner error={error} onClose={() => setError(null)} />
      <div class="row">
        <button type="submit" disabled={busy}>
          {t('common.save')}
        </button>
        {saved && (
          <span class="muted" role="status">
            {t('config.saved')}
          </span>
        )}
      </div>
    </form>
  );
}

export function ConfigSections({ config, onConfig }: { config: ConfigView; onConfig: (c: ConfigView) => void }) {
  const [error, setError] = useState<unknown>(null);
  const detect = config.settings.auto_detect_env !== false;
  return (
    <section class="settings-section" aria-labelledby="config-title">
      <h2 id="config-title">{t('config.title')}</h2>
      <p class="muted">{t('config.files', { config: config.global_path, models: config.models_path })}</p>
      <label class="field inline">
        <input
          type="checkbox"
          checked={detect}
          onChange={(e) => {
            setError(null);
            configUpdate({ auto_detect_env: e.currentTarget.checked, expected_revision: config.revision })
              .then(onConfig)
              .catch(setError);
          }}
        />
        {t('config.autoDetectEnv')}
      </label>
      <ErrorBanner error={error} onClose={() => setError(null)} />
      {SECTIONS.map((name) => (
        <details key={name} class="config-details">
          <summary>{sectionTitle(name)}</summary>
          <SectionForm name={name} config={config} onConfig={onConfig} />
        </details>
      ))}
    </section>
  );
}
