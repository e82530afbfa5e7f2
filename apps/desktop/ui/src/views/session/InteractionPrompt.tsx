import { useState } from 'preact/hooks';
import type { FieldValue, Form, FormField, GrantScope, InteractionDecision } from '../../ipc/records';
import type { InteractionItem } from '../../transcript/items';
import { answerInteraction } from '../../ipc/commands/turns';
import { HiddenWarning, RevealedText } from './RevealedText';
import { t } from '../../i18n';
import { fixedText } from '../../i18n/remoteReasons';
import { ErrorBanner } from '../common/ErrorBanner';
import { askReason, callAction } from './permissionText';

function decisionText(d: InteractionDecision): string {
  switch (d.type) {
    case 'allow':
      return t('prompt.allowed', { scope: t(`prompt.scope.${d.scope}`) });
    case 'deny':
      return d.reason ? `${t('prompt.denied')}: ${d.reason}` : t('prompt.denied');
    case 'submitted':
      return t('prompt.answered');
    default:
      return t('prompt.cancelled');
  }
}

// Every scope the engine offers, each saying what it covers.
function ScopeButtons({ scopes, onDecide, busy }: { scopes: GrantScope[]; onDecide: (d: InteractionDecision) => void; busy: boolean }) {
  const [reason, setReason] = useState('');
  return (
    <div class="prompt-actions">
      <div class="scopes">
        {scopes.map((scope) => (
          <button
            key={scope}
            type="button"
            class={scope === 'once' ? 'primary scope' : 'scope'}
            data-scope={scope}
            disabled={busy}
            aria-describedby={`scope-desc-${scope}`}
            title={t(`prompt.scopeDesc.${scope}`)}
            onClick={() => onDecide({ type: 'allow', scope })}
          >
            <span class="scope-label">{t(`prompt.allowScope.${scope}`)}</span>
            <span class="scope-desc" id={`scope-desc-${scope}`}>
              {t(`prompt.scopeDesc.${scope}`)}
            </span>
          </button>
        ))}
      </div>
      <input
        value={reason}
        placeholder={t('prompt.denyReason')}
        aria-label={t('prompt.denyReason')}
        onInput={(e) => setReason(e.currentTarget.value)}
      />
      <button
        type="button"
        class="danger"
        disabled={busy}
        onClick={() => onDecide(reason.trim() ? { type: 'deny', reason: reason.trim() } : { type: 'deny' })}
      >
        {t('prompt.deny')}
      </button>
    </div>
  );
}

type Values = Record<string, FieldValue | undefined>;

export function initialValues(form: Form): Values {
  const out: Values = {};
  for (const f of form.fields) {
    const c = f.control;
    switch (c.control) {
      case 'input':
      case 'textarea':
      case 'path':
        if (c.default !== undefined) out[f.key] = { kind: 'text', value: c.default };
        break;
      case 'select':
        if (c.default !== undefined) out[f.key] = { kind: 'choice', value: c.default };
        break;
      case 'multi_select':
        out[f.key] = { kind: 'choices', value: c.defaults ?? [] };
        break;
      case 'confirm':
        out[f.key] = { kind: 'bool', value: c.default ?? false };
        break;
      case 'number':
        if (c.default !== undefined) out[f.key] = { kind: 'number', value: c.default };
        break;
    }
  }
  return out;
}

// Only the engine's own questions at a turn's end are worded by the page: a form that a model or a tool server
// wrote holds its author's words, even where they read like one of the engine's texts or keys.
const ENGINE_QUESTIONS = new Set(['后台任务仍在运行', '预算已超']);
const isEngineQuestion = (form: Form) => ENGINE_QUESTIONS.has(form.title) && form.fields.length === 1 && form.fields[0].key === 'action';
const asWritten = (text: string) => text;

interface FieldProps {
  field: FormField;
  value: FieldValue | undefined;
  onChange: (v: FieldValue | undefined) => void;
  own: boolean;
}

function Field({ field, value, onChange, own }: FieldProps) {
  const words = own ? fixedText : asWritten;
  const c = field.control;
  const id = `field-${field.key}`;
  const text = value && (value.kind === 'text' || value.kind === 'choice') ? value.value : '';
  let input;
  switch (c.control) {
    case 'input':
    case 'path':
      input = (
        <input
          id={id}
          value={text}
          placeholder={c.control === 'input' ? c.placeholder : undefined}
          maxLength={c.control === 'input' ? c.max_len : undefined}
          onInput={(e) => onChange(e.currentTarget.value ? { kind: 'text', value: e.currentTarget.value } : undefined)}
        />
      );
      break;
    case 'textarea':
      input = (
        <textarea
          id={id}
          value={text}
          rows={c.rows ?? 3}
          placeholder={c.placeholder}
          maxLength={c.max_len}
          onInput={(e) => onChange(e.currentTarget.value ? { kind: 'text', value: e.currentTarget.value } : undefined)}
        />
      );
      break;
    case 'select':
      input = (
        <div role="radiogroup" aria-labelledby={`${id}-label`} class="choices">
          {c.options.map((o) => (
            <label key={o.value} title={o.description}>
              <input type="radio" name={id} checked={text === o.value} onChange={() => onChange({ kind: 'choice', value: o.value })} />
              {o.label ? words(o.label) : o.value}
            </label>
          ))}
          {c.free_text && (
            <input
              value={c.options.some((o) => o.value === text) ? '' : text}
              aria-label={field.label}
              onInput={(e) => onChange(e.currentTarget.value ? { kind: 'text', value: e.currentTarget.value } : undefined)}
            />
          )}
        </div>
      );
      break;
    case 'multi_select': {
      const chosen = value?.kind === 'choices' ? value.value : [];
      input = (
        <div class="choices" role="group" aria-labelledby={`${id}-label`}>
          {c.options.map((o) => (
            <label key={o.value} title={o.description}>
              <input
                type="checkbox"
                checked={chosen.includes(o.value)}
                onChange={(e) =>
                  onChange({
                    kind: 'choices',
                    value: e.currentTarget.checked ? [...chosen, o.value] : chosen.filter((v) => v !== o.value),
                  })
                }
              />
              {o.label ? words(o.label) : o.value}
            </label>
          ))}
        </div>
      );
      break;
    }
    case 'confirm':
      input = (
        <input
          id={id}
          type="checkbox"
          checked={value?.kind === 'bool' ? value.value : false}
          onChange={(e) => onChange({ kind: 'bool', value: e.currentTarget.checked })}
        />
      );
      break;
    case 'number':
      input = (
        <input
          id={id}
          type="number"
          min={c.min}
          max={c.max}
          step={c.integer ? 1 : 'any'}
          value={value?.kind === 'number' ? String(value.value) : ''}
          onInput={(e) => {
            const n = e.currentTarget.valueAsNumber;
            onChange(Number.isFinite(n) ? { kind: 'number', value: n } : undefined);
          }}
        />
      );
      break;
  }
  return (
    <div class="field">
      <label id={`${id}-label`} for={id}>
        {field.label ? words(field.label) : own ? t('prompt.action') : field.key}
        {field.required && <span class="required" title={t('prompt.required')}> *</span>}
      </label>
      {input}
      {field.help && <small class="muted">{field.help}</small>}
    </div>
  );
}

function FormPrompt({ form, busy, onDecide }: { form: Form; busy: boolean; onDecide: (d: InteractionDecision) => void }) {
  const [values, setValues] = useState<Values>(() => initialValues(form));
  const missing = form.fields.some((f) => f.required && values[f.key] === undefined);
  const own = isEngineQuestion(form);
  const submit = (e: Event) => {
    e.preventDefault();
    const answer: Record<string, FieldValue> = {};
    for (const [k, v] of Object.entries(values)) if (v !== undefined) answer[k] = v;
    onDecide({ type: 'submitted', values: answer });
  };
  return (
    <form class="prompt-form" onSubmit={submit}>
      {form.message && <p class="form-message">{own ? fixedText(form.message) : form.message}</p>}
      {form.fields.map((f) => (
        <Field key={f.key} field={f} own={own} value={values[f.key]} onChange={(v) => setValues({ ...values, [f.key]: v })} />
      ))}
      <div class="prompt-actions">
        <button type="submit" class="primary" disabled={busy || missing}>
          {form.submit_label || t('prompt.submit')}
        </button>
        <button type="button" disabled={busy} onClick={() => onDecide({ type: 'cancelled' })}>
          {form.cancel_label || t('prompt.cancel')}
        </button>
      </div>
    </form>
  );
}

// The engine shortens a call's arguments to this many characters and a closing "…" before asking: the
// question then says that the rest is not shown.
const PREVIEW_CHARS = 300;
const isCutPreview = (preview: string) => [...preview].length === PREVIEW_CHARS + 1 && preview.endsWith('…');

// A lasting grant's form is named, not quoted whole: a long command's would push the answers out of sight.
const GRANT_CHARS = 80;
const shortGrant = (text: string) => ([...text].length > GRANT_CHARS ? `${[...text].slice(0, GRANT_CHARS).join('')}…` : text);

type PermissionAsk = Extract<InteractionItem['body'], { type: 'permission' }>;

function PermissionBody({ body, id }: { body: PermissionAsk; id: string }) {
  const action = callAction(body.tool, body.args_preview);
  const reason = askReason(body.reason);
  const cut = isCutPreview(body.args_preview);
  return (
    <>
      <h3 id={id}>{t('prompt.ask', { tool: body.tool })}</h3>
      <p class="prompt-what">{action.what}</p>
      <HiddenWarning texts={[body.args_preview, body.grant_preview]} />
      <pre class={action.target ? 'prompt-target' : 'output'} dir="ltr">
        <RevealedText text={action.target ?? body.args_preview} />
      </pre>
      {cut && <p class="warn prompt-cut">{t('prompt.argsCut', { n: PREVIEW_CHARS })}</p>}
      <p class="prompt-why">{reason.why}</p>
      {reason.review && <p class="prompt-review">{reason.review}</p>}
      {(body.caveats ?? []).map((c, i) => (
        <p key={i} class="warn">
          {c}
        </p>
      ))}
      {body.grant_preview && (
        <p class="muted">
          {t('prompt.grantForm', { pattern: '' })}
          <code dir="ltr" class="prompt-grant">
            <RevealedText text={shortGrant(body.grant_preview)} />
          </code>
        </p>
      )}
      <details class="prompt-raw">
        <summary>{t('prompt.engineReason')}</summary>
        <p>{body.reason}</p>
        {action.target && (
          <pre class="output" dir="ltr">
            <RevealedText text={body.args_preview} />
          </pre>
        )}
      </details>
    </>
  );
}

export function InteractionPrompt({ item }: { item: InteractionItem }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const body = item.body;
  const decide = async (d: InteractionDecision) => {
    setBusy(true);
    setError(null);
    try {
      await answerInteraction(item.interactionId, d);
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };
  const open = item.decision === null;
  return (
    <div class={open ? 'prompt open' : 'prompt'} role={open ? 'alertdialog' : undefined} aria-labelledby={`prompt-${item.interactionId}`}>
      {body.type === 'permission' && (
        <div class="prompt-body">
          <PermissionBody body={body} id={`prompt-${item.interactionId}`} />
        </div>
      )}
      {body.type === 'permission' && open && <ScopeButtons scopes={body.offered_scopes} busy={busy} onDecide={decide} />}
      {body.type === 'env_passthrough' && (
        <>
          <h3 id={`prompt-${item.interactionId}`}>{t('prompt.env', { skill: body.skill })}</h3>
          <pre class="output">{body.vars.join('\n')}</pre>
          {open && <ScopeButtons scopes={body.offered_scopes} busy={busy} onDecide={decide} />}
        </>
      )}
      {body.type === 'form' && (
        <>
          <h3 id={`prompt-${item.interactionId}`}>{isEngineQuestion(body) ? fixedText(body.title) : body.title}</h3>
          {open && <FormPrompt form={body} busy={busy} onDecide={decide} />}
        </>
      )}
      {item.decision && <p class="decision">{decisionText(item.decision)}</p>}
      <ErrorBanner error={error} onClose={() => setError(null)} />
    </div>
  );
}
