import { useEffect, useState } from 'preact/hooks';
import type { SessionSearchHit, SessionSummary, WorkspaceSummary } from '../../ipc/records';
import { sessionDelete, sessionRename, sessionSearch } from '../../ipc/commands/sessions';
import { shownTitle, titleParts } from '../common/sessionTitle';
import { forkSession } from '../../ipc/commands/turns';
import { byId } from '../../ipc/commands/workspaces';
import { t } from '../../i18n';
import { ConfirmDialog } from '../common/ConfirmDialog';
import { ForkIcon, PencilIcon, TrashIcon } from '../common/icons';
import { ErrorBanner } from '../common/ErrorBanner';

interface Props {
  workspace: WorkspaceSummary;
  sessions: SessionSummary[];
  selectedId: string | null;
  // With the search hit it was chosen from, when it was.
  onSelect: (sessionId: string | null, hit?: SessionSearchHit) => void;
  onChanged: () => void;
}

// Most recent activity first.
export function byActivity(a: SessionSummary, b: SessionSummary): number {
  const at = (s: SessionSummary) => s.last_message_at ?? s.updated_at ?? s.created_at;
  return at(b).localeCompare(at(a));
}

function SessionName({ title }: { title: string | null | undefined }) {
  const { name, fork } = titleParts(title);
  return (
    <>
      <span class="name">{name}</span>
      {fork && <span class="fork-mark">{fork}</span>}
    </>
  );
}

// A snippet is cut from the stored text, markdown included: its emphasis and code marks are not shown raw.
export const plainSnippet = (text: string) => text.replace(/\*\*|__|`+/g, '');

export function SessionList({ workspace, sessions, selectedId, onSelect, onChanged }: Props) {
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<SessionSearchHit[] | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const [error, setError] = useState<unknown>(null);

  useEffect(() => {
    const q = query.trim();
    if (!q) {
      setHits(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      sessionSearch(q, byId(workspace.workspace_id), 50)
        .then((h) => live && setHits(h))
        .catch((e) => live && setError(e));
    }, 200);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, workspace.workspace_id]);

  const act = async (work: () => Promise<unknown>) => {
    setError(null);
    try {
      await work();
      onChanged();
    } catch (e) {
      setError(e);
    }
  };

  const rename = (s: SessionSummary) =>
    act(async () => {
      const next = title.trim();
      setEditing(null);
      if (next && next !== s.title) await sessionRename(s.session_id, next);
    });

  const [deleting, setDeleting] = useState<SessionSummary | null>(null);
  const remove = (s: SessionSummary) => setDeleting(s);
  const reallyRemove = (s: SessionSummary) =>
    act(async () => {
      await sessionDelete(s.session_id);
      if (s.session_id === selectedId) onSelect(null);
    });

  const fork = (s: SessionSummary) => act(() => forkSession(s.session_id, s.turn_count));

  const sorted = [...sessions].sort(byActivity);

  return (
    <section class="sessions" aria-label={t('sidebar.sessions')}>
      <div class="row">
        <h2>{t('sidebar.sessions')}</h2>
        <button type="button" class="small" onClick={() => onSelect(null)}>
          {t('sidebar.newSession')}
        </button>
      </div>
      <input
        type="search"
        value={query}
        onInput={(e) => setQuery(e.currentTarget.value)}
        placeholder={t('sidebar.search')}
        aria-label={t('sidebar.search')}
      />
      <ErrorBanner error={error} onClose={() => setError(null)} />
      {hits ? (
        hits.length === 0 ? (
          <p class="muted">{t('sidebar.noHits')}</p>
        ) : (
          <ul class="list hits">
            {hits.map((h, i) => (
              <li key={`${h.session.session_id}:${i}`}>
                <button type="button" class="item" onClick={() => onSelect(h.session.session_id, h)}>
                  <SessionName title={h.session.title} />
                  <span class="snippet">{plainSnippet(h.snippet)}</span>
                </button>
              </li>
            ))}
          </ul>
        )
      ) : sorted.length === 0 ? (
        <p class="muted">{t('sidebar.noSessions')}</p>
      ) : (
        <ul class="list" aria-label={t('sidebar.sessions')}>
          {sorted.map((s) => (
            <li key={s.session_id} class="session-row">
              {editing === s.session_id ? (
                <form
                  onSubmit={(e) => {
                    e.preventDefault();
                    void rename(s);
                  }}
                >
                  <input
                    value={title}
                    autoFocus
                    aria-label={t('sidebar.rename')}
                    onInput={(e) => setTitle(e.currentTarget.value)}
                    onKeyDown={(e) => e.key === 'Escape' && setEditing(null)}
                    onBlur={() => void rename(s)}
                  />
                </form>
              ) : (
                <button
                  type="button"
                    aria-current={s.session_id === selectedId ? "true" : undefined}
                  class={s.session_id === selectedId ? 'item selected' : 'item'}
                  onClick={() => onSelect(s.session_id)}
                  onKeyDown={(e) => {
                    if (e.key === 'F2') {
                      setTitle(s.title ?? '');
                      setEditing(s.session_id);
                    } else if (e.key === 'Delete') void remove(s);
                  }}
                >
                  <SessionName title={s.title} />
                  {s.live_turn_id && <span class="badge live">{t('sidebar.live')}</span>}
                  <span class="meta">{t('sidebar.turns', { n: s.turn_count })}</span>
                </button>
              )}
              <span class="actions">
                <button
                  type="button"
                  class="icon"
                  title={t('sidebar.rename')}
                  aria-label={t('sidebar.rename')}
                  onClick={() => {
                    setTitle(s.title ?? '');
                    setEditing(s.session_id);
                  }}
                >
                  <PencilIcon />
                </button>
                <button type="button" class="icon" title={t('sidebar.fork')} aria-label={t('sidebar.fork')} onClick={() => void fork(s)}>
                  <ForkIcon />
                </button>
                <button type="button" class="icon" title={t('sidebar.delete')} aria-label={t('sidebar.delete')} onClick={() => void remove(s)}>
                  <TrashIcon />
                </button>
              </span>
            </li>
          ))}
        </ul>
      )}
      {deleting && (
        <ConfirmDialog<boolean>
          title={t('sidebar.confirmDelete')}
          choices={[
            { value: true, label: t('sidebar.delete'), kind: 'danger' },
            { value: false, label: t('common.cancel') },
          ]}
          onAnswer={(yes) => {
            const s = deleting;
            setDeleting(null);
            if (yes) void reallyRemove(s);
          }}
        >
          <p class="dialog-subject">{shownTitle(deleting.title)}</p>
        </ConfirmDialog>
      )}
    </section>
  );
}
