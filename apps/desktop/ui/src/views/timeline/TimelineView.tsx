import { useEffect, useState } from 'preact/hooks';
import type { CheckpointChanges, CheckpointEntry, FileDiff, RestoreResult, UndoStateView, WorkspaceSummary } from '../../ipc/records';
import {
  checkpointChanges,
  checkpointDiff,
  checkpointList,
  checkpointRestoreFile,
  checkpointTake,
  redo,
  undo,
  undoState,
  type DiffReference,
} from '../../ipc/commands/timeline';
import { t } from '../../i18n';
import { ErrorBanner } from '../common/ErrorBanner';
import { ConfirmDialog } from '../common/ConfirmDialog';
import { DiffText } from '../session/DiffText';
import { RevealedText } from '../session/RevealedText';
import { TurnList, type TurnRow } from './TurnList';
import { withForce } from './force';
import { nameList } from './names';
import { SnapshotBoard } from './SnapshotBoard';
import { pendingUndo, UndoQuestion, type PendingUndo } from './UndoQuestion';
import type { CheckpointStatus } from '../../ipc/stream';

// The engine names some checkpoints itself, in its own language.
const ENGINE_LABELS: Record<string, 'timeline.label.open' | 'timeline.label.undo' | 'timeline.label.redo'> = {
  打开工作区: 'timeline.label.open',
  撤销: 'timeline.label.undo',
  重做: 'timeline.label.redo',
};
const labelText = (label: string) => (label in ENGINE_LABELS ? t(ENGINE_LABELS[label]) : label);

interface Props {
  workspace: WorkspaceSummary;
  sessionId: string | null;
  board?: Map<string, CheckpointStatus>;
}


// What an undo or restore did, a line each: written and deleted, then the files it left as they were and
// those it could not delete, when there are any.
export function restoredLines(results: RestoreResult[]): string[] {
  const all = (pick: (r: RestoreResult) => string[] | undefined) => [...new Set(results.flatMap((r) => pick(r) ?? []))];
  const [written, deleted, kept, failed] = [all((r) => r.written), all((r) => r.deleted), all((r) => r.kept), all((r) => r.delete_failed)];
  const lines = [t('timeline.restored', { written: nameList(written) || '–', deleted: nameList(deleted) || '–' })];
  if (kept.length > 0) lines.push(t('timeline.kept', { n: kept.length, paths: nameList(kept) }));
  if (failed.length > 0) lines.push(t('timeline.deleteFailed', { n: failed.length, paths: nameList(failed) }));
  return lines;
}

// The turn the Undo button takes back: the newest that changed files and is not undone already. Turns that
// changed nothing have nothing to take back.
function undoTarget(rows: TurnRow[], undone: ReadonlySet<string>): TurnRow | null {
  return rows.find((r) => r.files.length > 0 && !undone.has(r.turnId)) ?? null;
}

export const filesText = (n: number) => (n === 1 ? t('timeline.file') : t('timeline.files', { n }));

const short = (text: string) => (text.length > 60 ? `${text.slice(0, 60)}…` : text);

export function TimelineView({ workspace, sessionId, board }: Props) {
  const wsId = workspace.workspace_id;
  const [entries, setEntries] = useState<CheckpointEntry[]>([]);
  const [undoView, setUndoView] = useState<UndoStateView | null>(null);
  const [selected, setSelected] = useState<CheckpointEntry | null>(null);
  const [changes, setChanges] = useState<CheckpointChanges | null>(null);
  const [reference, setReference] = useState<DiffReference>('previous');
  const [diff, setDiff] = useState<FileDiff | null>(null);
  const [label, setLabel] = useState('');
  const [turnsOnly, setTurnsOnly] = useState(true);
  const [message, setMessage] = useState<string[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [revision, setRevision] = useState(0);
  // The question before overwriting files changed since, in the page's own dialog.
  const [forceAsk, setForceAsk] = useState<{ paths: string; answer: (yes: boolean) => void } | null>(null);
  const askForce = (paths: string) => new Promise<boolean>((answer) => setForceAsk({ paths, answer }));
  const [turnRows, setTurnRows] = useState<TurnRow[]>([]);
  const undone = new Set(undoView?.undone_turns ?? []);
  const target = undoTarget(turnRows, undone);
  const turnWords = new Map(turnRows.map((r) => [r.turnId, r.message]));
  // A checkpoint of a turn is named by the turn's message, so that the list reads as the session went.
  const checkpointName = (c: CheckpointEntry) => {
    if (c.label) return labelText(c.label);
    const words = c.turn_id ? turnWords.get(c.turn_id) : undefined;
    const trigger = t(`timeline.trigger.${c.trigger}`);
    return words ? `${trigger}: ${short(words)}` : trigger;
  };

  const reload = async () => {
    try {
      const list = await checkpointList(wsId, { limit: 200, turn_level_only: turnsOnly });
      setEntries(list.entries);
      setUndoView(sessionId ? await undoState(sessionId) : null);
    } catch (e) {
      setError(e);
    }
  };

  useEffect(() => {
    void reload();
  }, [wsId, sessionId, turnsOnly]);

  useEffect(() => {
    setDiff(null);
    if (!selected) return setChanges(null);
    checkpointChanges(wsId, selected.checkpoint_id, reference).then(setChanges).catch(setError);
  }, [selected, reference, wsId]);

  const act = async (work: () => Promise<RestoreResult | null>) => {
    setError(null);
    setMessage(null);
    try {
      const r = await work();
      if (r) setMessage(restoredLines([r]));
      setRevision((n) => n + 1);
      await reload();
    } catch (e) {
      setError(e);
    }
  };

  // A turn that created files asks first whether they go too: kept, they would stay on disk under an undone turn.
  const [undoAsk, setUndoAsk] = useState<PendingUndo | null>(null);
  const undoNow = (turnId: string, deleteAdded?: boolean) =>
    void act(() => withForce((force) => undo(sessionId!, turnId, deleteAdded === undefined ? { force } : { delete_added: deleteAdded, force }), askForce));
  const undoOne = (row: TurnRow) => {
    const pending = pendingUndo([row]);
    if (pending.added.length > 0) setUndoAsk(pending);
    else undoNow(row.turnId);
  };

  return (
    <section class="timeline-view" aria-label={t('timeline.title')}>
      <h1>{t('timeline.title')}</h1>
      <div class="row">
        {sessionId && (
          <>
            <button
              type="button"
              class="undo-turn"
              disabled={!target}
              onClick={() => target && undoOne(target)}
            >
              {target?.message ? t('timeline.undoTurn', { message: short(target.message) }) : t('timeline.undo')}
            </button>
            <button type="button" disabled={!undoView?.can_redo} onClick={() => void act(() => withForce((force) => redo(sessionId, { force }), askForce))}>
              {t('timeline.redo')}
            </button>
          </>
        )}
        <label>
          <input type="checkbox" checked={turnsOnly} onChange={(e) => setTurnsOnly(e.currentTarget.checked)} />
          {t('timeline.turnsOnly')}
        </label>
        <span class="spacer" />
        <input value={label} placeholder={t('timeline.label')} aria-label={t('timeline.label')} onInput={(e) => setLabel(e.currentTarget.value)} />
        <button
          type="button"
          onClick={() =>
            void act(async () => {
              await checkpointTake(wsId, label.trim() || undefined);
              setLabel('');
              return null;
            })
          }
        >
          {t('timeline.take')}
        </button>
      </div>
      {message && (
        <p class="notice info restored">
          {message.map((line) => (
            <span key={line}>{line}</span>
          ))}
        </p>
      )}
      <ErrorBanner error={error} onClose={() => setError(null)} />
      {board && <SnapshotBoard board={board} workspaceId={wsId} />}
      {sessionId && (
        <TurnList
          sessionId={sessionId}
          revision={revision}
          undone={undone}
          onTurns={setTurnRows}
          askForce={askForce}
          onDone={(results) => {
            // Cancelled at the first question about changed files: nothing was undone, so nothing is said.
            setMessage(results.length > 0 ? restoredLines(results) : null);
            setRevision((n) => n + 1);
            void reload();
          }}
        />
      )}
      {undoAsk && (
        <UndoQuestion
          pending={undoAsk}
          onAnswer={(deleteAdded) => {
            setUndoAsk(null);
            if (deleteAdded !== null) undoNow(undoAsk.turns[0].turnId, deleteAdded);
          }}
        />
      )}
      {forceAsk && (
        <ConfirmDialog<boolean>
          title={t('timeline.forceQuestion', { paths: forceAsk.paths })}
          choices={[
            { value: true, label: t('timeline.forceGo'), kind: 'danger' },
            { value: false, label: t('common.cancel') },
          ]}
          onAnswer={(yes) => {
            forceAsk.answer(yes === true);
            setForceAsk(null);
          }}
        />
      )}
      <div class={selected && changes ? 'timeline-body' : 'timeline-body single'}>
        <ul class="list checkpoints" aria-label={t('timeline.title')}>
          {entries.length === 0 && <li class="muted">{t('timeline.none')}</li>}
          {entries.map((c) => (
            <li key={c.checkpoint_id}>
              <button
                type="button"
                class={selected?.checkpoint_id === c.checkpoint_id ? 'item selected' : 'item'}
                aria-pressed={selected?.checkpoint_id === c.checkpoint_id}
                onClick={() => setSelected(c)}
              >
                <span class="name">{checkpointName(c)}</span>
                <span class="meta">
                  <span>{new Date(c.created_at).toLocaleString()}</span>
                  {c.tool_name && <span>{` · ${c.tool_name}`}</span>}
                  {!!c.change_count && <span>{` · ${filesText(c.change_count)}`}</span>}
                </span>
              </button>
            </li>
          ))}
        </ul>
        {selected && changes && (
          <div class="changes">
            <div class="row">
              <label>
                <input type="radio" name="ref" checked={reference === 'previous'} onChange={() => setReference('previous')} />
                {t('timeline.comparePrevious')}
              </label>
              <label>
                <input type="radio" name="ref" checked={reference === 'live'} onChange={() => setReference('live')} />
                {t('timeline.compareLive')}
              </label>
            </div>
            <ul class="list">
              {changes.files.map((f) => (
                <li key={f.path} class="row">
                  <button
                    type="button"
                    class="item"
                    onClick={() => checkpointDiff(wsId, selected.checkpoint_id, f.path, reference).then(setDiff).catch(setError)}
                  >
                    <span class={`badge ${f.change}`}>{f.change}</span> <RevealedText text={f.path} />
                    {f.added_lines != null && <span class="add"> +{f.added_lines}</span>}
                    {f.removed_lines != null && <span class="del"> −{f.removed_lines}</span>}
                  </button>
                  <button
                    type="button"
                    class="small"
                    onClick={() => void act(() => checkpointRestoreFile(wsId, selected.checkpoint_id, f.path))}
                  >
                    {t('timeline.restoreFile')}
                  </button>
                </li>
              ))}
            </ul>
            {diff && (
              <div class="diff-view">
                <h3>
                  <RevealedText text={diff.path} />
                </h3>
                <DiffText text={diff.unified} />
              </div>
            )}
          </div>
        )}
      </div>
    </section>
  );
}
