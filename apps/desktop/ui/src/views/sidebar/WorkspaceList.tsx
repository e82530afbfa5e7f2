import { useState } from 'preact/hooks';
import type { WorkspaceSummary } from '../../ipc/records';
import { folderName, workspaceCreateChat, workspaceResolve } from '../../ipc/commands/workspaces';
import { pickFiles } from '../../ipc/commands/desktop';
import { t } from '../../i18n';
import { ErrorBanner } from '../common/ErrorBanner';

interface Props {
  workspaces: WorkspaceSummary[];
  selectedId: string | null;
  onSelect: (ws: WorkspaceSummary) => void;
  onOpened: (ws: WorkspaceSummary) => void;
  // No engine answers: the list is not "empty yet", and no invitation to open a folder is given.
  engineAbsent?: boolean;
}

export function WorkspaceList({ workspaces, selectedId, onSelect, onOpened, engineAbsent = false }: Props) {
  const [path, setPath] = useState('');
  const [error, setError] = useState<unknown>(null);
  const [busy, setBusy] = useState(false);

  const open = async (root: string) => {
    const trimmed = root.trim();
    if (!trimmed) return;
    setBusy(true);
    setError(null);
    try {
      onOpened(await workspaceResolve(trimmed, folderName(trimmed), 'coding'));
      setPath('');
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };

  const pick = async () => {
    setError(null);
    try {
      const picked = await pickFiles({ directory: true, multiple: false });
      if (picked.length > 0) await open(picked[0].path);
    } catch (e) {
      setError(e);
    }
  };

  const newChat = async () => {
    const name = path.trim();
    if (!name) return;
    setError(null);
    try {
      onOpened(await workspaceCreateChat(name));
      setPath('');
    } catch (e) {
      setError(e);
    }
  };

  const sorted = [...workspaces].sort(
    (a, b) => Number(b.pinned) - Number(a.pinned) || (b.last_opened_at ?? '').localeCompare(a.last_opened_at ?? ''),
  );

  return (
    <section class="workspaces" aria-label={t('sidebar.workspaces')}>
      <h2>{t('sidebar.workspaces')}</h2>
      <button type="button" class="primary wide" onClick={pick} disabled={busy}>
        {t('sidebar.openFolder')}
      </button>
      <form
        class="row"
        onSubmit={(e) => {
          e.preventDefault();
          void open(path);
        }}
      >
        <input
          value={path}
          onInput={(e) => setPath(e.currentTarget.value)}
          placeholder={t('sidebar.pathPlaceholder')}
          aria-label={t('sidebar.pathPlaceholder')}
        />
        <button type="submit" disabled={busy || !path.trim()}>
          {t('sidebar.openPath')}
        </button>
        <button type="button" onClick={newChat} disabled={busy || !path.trim()} title={t('sidebar.newChat')}>
          +
        </button>
      </form>
      <ErrorBanner error={error} onClose={() => setError(null)} />
      {sorted.length === 0 ? (
        !engineAbsent && <p class="muted">{t('sidebar.noWorkspaces')}</p>
      ) : (
        <ul class="list" aria-label={t('sidebar.workspaces')}>
          {sorted.map((ws) => (
            <li key={ws.workspace_id}>
              <button
                type="button"
                aria-current={ws.workspace_id === selectedId ? "true" : undefined}
                class={ws.workspace_id === selectedId ? 'item selected' : 'item'}
                onClick={() => onSelect(ws)}
                title={ws.root}
              >
                <span class="name">{ws.name}</span>
                {!ws.exists && ws.kind !== 'chat' && <span class="badge warn">{t('sidebar.missing')}</span>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
