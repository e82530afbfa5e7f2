import { useEffect, useState } from 'preact/hooks';
import type { ChangedFile, FileDiff, RestoreResult } from '../../ipc/records';
import { sessionTranscript } from '../../ipc/commands/sessions';
import { turnChanges, turnDiff, undo } from '../../ipc/commands/timeline';
import { t } from '../../i18n';
import { ErrorBanner } from '../common/ErrorBanner';
import { DiffText } from '../session/DiffText';
import { RevealedText } from '../session/RevealedText';
import { withForce } from './force';
import { pendingUndo, UndoQuestion, type PendingUndo } from './UndoQuestion';

// The turns of a session that changed files, newest first: each with the user's message, its files (added,
// modified, deleted) and their diffs, and a way back to before it in one step.
export interface TurnRow {
  turnId: string;
  seq: number;
  message: string;
  files: ChangedFile[];
}

const TURNS = 50;

async function readTurns(sessionId: string): Promise<TurnRow[]> {
  const page = await sessionTranscript(sessionId, { limit: TURNS });
  const byTurn = new Map<string, TurnRow>();
  for (const e of page.items) {
    const row = byTurn.get(e.turn_id) ?? { turnId: e.turn_id, seq: e.turn_seq, message: '', files: [] };
    if (!row.message && e.body.type === 'user') row.message = e.body.parts.flatMap((p) => (p.type === 'text' ? [p.text] : [])).join(' ');
    byTurn.set(e.turn_id, row);
  }
  const rows = [...byTurn.values()].sort((a, b) => b.seq - a.seq);
  await Promise.all(rows.map(async (r) => (r.files = (await turnChanges(sessionId, r.turnId)).files)));
  return rows;
}

const changeWord = (c: ChangedFile['change']) => t(`timeline.change.${c === 'removed' ? 'deleted' : c === 'added' ? 'added' : 'modified'}`);

interface Props {
  sessionId: string;
  revision: number;
  // Turns already undone: marked, and not undone again.
  undone: ReadonlySet<string>;
  onTurns: (rows: TurnRow[]) => void;
  onDone: (r: RestoreResult[]) => void;
  // Asked before files changed since a turn are overwritten; see withForce.
  askForce: (paths: string) => Promise<boolean>;
}

export function TurnList({ sessionId, revision, undone, onTurns, onDone, askForce }: Props) {
  const [turns, setTurns] = useState<TurnRow[] | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [diff, setDiff] = useState<FileDiff | null>(null);
  const [pending, setPending] = useState<PendingUndo | null>(null);
  const [error, setError] = useState<unknown>(null);

  useEffect(() => {
    let live = true;
    readTurns(sessionId)
      .then((r) => {
        if (!live) return;
        setTurns(r);
        onTurns(r);
      })
      .catch((e) => live && setError(e));
    return () => {
      live = false;
    };
  }, [sessionId, revision]);

  // Back to before `turn`: it and every later turn are undone, newest first.
  const ask = (index: number) => {
    setPending(pendingUndo((turns ?? []).slice(0, index + 1).filter((r) => r.files.length > 0 && !undone.has(r.turnId))));
  };

  const run = async (p: PendingUndo, deleteAdded: boolean) => {
    setPending(null);
    setError(null);
    try {
      const results: RestoreResult[] = [];
      for (const r of p.turns) {
        const done = await withForce((force) => undo(sessionId, r.turnId, { delete_added: deleteAdded, force }), askForce);
        if (!done) break;
        results.push(done);
      }
      onDone(results);
    } catch (e) {
      setError(e);
    }
  };

  const shown = (turns ?? []).filter((r) => r.files.length > 0);
  return (
    <section class="turns" aria-labelledby="turns-title">
      <h2 id="turns-title">{t('timeline.turns')}</h2>
      <ErrorBanner error={error} onClose={() => setError(null)} />
      {turns && shown.length === 0 && <p class="muted">{t('timeline.noTurns')}</p>}
      <ol class="list">
        {shown.map((r) => (
          <li key={r.turnId} class={undone.has(r.turnId) ? 'turn undone' : 'turn'}>
            <div class="row">
              <button type="button" class="item" aria-expanded={open === r.turnId} onClick={() => setOpen(open === r.turnId ? null : r.turnId)}>
                <span class="name">{r.message || t('timeline.noMessage')}</span>
                <span class="meta">{r.files.length === 1 ? t('timeline.file') : t('timeline.files', { n: r.files.length })}</span>
              </button>
              {undone.has(r.turnId) ? (
                <span class="badge">{t('timeline.undone')}</span>
              ) : (
                <button type="button" class="small back" onClick={() => ask(turns!.indexOf(r))}>
                  {t('timeline.backTo')}
                </button>
              )}
            </div>
            {open === r.turnId && (
              <ul class="list files">
                {r.files.map((f) => (
                  <li key={f.path}>
                    <button type="button" class="item" onClick={() => turnDiff(sessionId, r.turnId, f.path).then(setDiff).catch(setError)}>
                      <span class={`badge ${f.change}`}>{changeWord(f.change)}</span> <RevealedText text={f.path} />
                      {f.added_lines != null && <span class="add"> +{f.added_lines}</span>}
                      {f.removed_lines != null && <span class="del"> −{f.removed_lines}</span>}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </li>
        ))}
      </ol>
      {diff && (
        <div class="diff-view">
          <h3>
            <RevealedText text={diff.path} />
          </h3>
          {diff.unified ? <DiffText text={diff.unified} /> : <p class="muted">{t('timeline.noDiff')}</p>}
        </div>
      )}
      {pending && <UndoQuestion pending={pending} onAnswer={(deleteAdded) => (deleteAdded === null ? setPending(null) : void run(pending, deleteAdded))} />}
    </section>
  );
}
