import { useState } from 'preact/hooks';
import { mcpImport, mcpUpsert, type McpUpsertReq } from '../../ipc/commands/extensions';
import { t } from '../../i18n';

// Adds an MCP server, or changes one when its id is given again: a command the engine starts, or an HTTP
// address; a bearer token goes to the vault, never into the configuration file. Servers in another
// program's configuration file come in by its path.
export function McpServerForm({ onDone, onError }: { onDone: () => void; onError: (e: unknown) => void }) {
  const empty = { id: '', label: '', kind: 'stdio' as 'stdio' | 'http', command: '', args: '', url: '', token: '' };
  const [draft, setDraft] = useState(empty);
  const [path, setPath] = useState('');
  const [busy, setBusy] = useState(false);
  const set = (k: keyof typeof empty, v: string) => setDraft({ ...draft, [k]: v });

  const submit = (e: Event) => {
    e.preventDefault();
    const req: McpUpsertReq = {
      id: draft.id.trim(),
      ...(draft.label.trim() ? { label: draft.label.trim() } : {}),
      transport:
        draft.kind === 'stdio'
          ? { kind: 'stdio', command: draft.command.trim(), args: draft.args.split('\n').map((a) => a.trim()).filter(Boolean) }
          : { kind: 'http', url: draft.url.trim() },
      auth: draft.token.trim() ? { kind: 'bearer' } : { kind: 'none' },
      ...(draft.token.trim() ? { credential: draft.token.trim() } : {}),
    };
    setBusy(true);
    mcpUpsert(req)
      .then(() => {
        setDraft(empty);
        onDone();
      })
      .catch(onError)
      .finally(() => setBusy(false));
  };

  const ready = draft.id.trim() && (draft.kind === 'stdio' ? draft.command.trim() : draft.url.trim());
  return (
    <div class="mcp-forms">
      <form class="add-mcp" onSubmit={submit}>
        <h3>{t('mcp.add')}</h3>
        <label class="field">
          {t('mcp.id')}
          <input name="id" value={draft.id} onInput={(e) => set('id', e.currentTarget.value)} />
        </label>
        <label class="field">
          {t('mcp.label')}
          <input name="label" value={draft.label} onInput={(e) => set('label', e.currentTarget.value)} />
        </label>
        <div class="row" role="radiogroup" aria-label={t('mcp.transport')}>
          <label>
            <input type="radio" name="mcp-kind" checked={draft.kind === 'stdio'} onChange={() => set('kind', 'stdio')} />
            {t('mcp.stdio')}
          </label>
          <label>
            <input type="radio" name="mcp-kind" checked={draft.kind === 'http'} onChange={() => set('kind', 'http')} />
            {t('mcp.http')}
          </label>
        </div>
        {draft.kind === 'stdio' ? (
          <>
            <label class="field">
              {t('mcp.command')}
              <input name="command" value={draft.command} onInput={(e) => set('command', e.currentTarget.value)} />
            </label>
            <label class="field">
              {t('mcp.args')}
              <textarea name="args" rows={2} value={draft.args} onInput={(e) => set('args', e.currentTarget.value)} />
            </label>
          </>
        ) : (
          <label class="field">
            {t('mcp.url')}
            <input name="url" value={draft.url} onInput={(e) => set('url', e.currentTarget.value)} />
          </label>
        )}
        <label class="field">
          {t('mcp.token')}
          <input name="token" type="password" autoComplete="off" value={draft.token} onInput={(e) => set('token', e.currentTarget.value)} />
        </label>
        <button type="submit" class="primary" disabled={busy || !ready}>
          {t('mcp.save')}
        </button>
      </form>
      <form
        class="import-mcp"
        onSubmit={(e) => {
          e.preventDefault();
          setBusy(true);
          mcpImport(path.trim(), false)
            .then(() => {
              setPath('');
              onDone();
            })
            .catch(onError)
            .finally(() => setBusy(false));
        }}
      >
        <label class="field">
          {t('mcp.importPath')}
          <input name="path" value={path} onInput={(e) => setPath(e.currentTarget.value)} />
        </label>
        <button type="submit" disabled={busy || !path.trim()}>
          {t('mcp.import')}
        </button>
      </form>
    </div>
  );
}
