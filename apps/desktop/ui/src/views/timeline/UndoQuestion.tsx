import type { ChangedFile } from '../../ipc/records';
import { t } from '../../i18n';
import { ConfirmDialog } from '../common/ConfirmDialog';
import { nameList } from './names';

// Turns about to be undone, newest first, and the files they created: an undo deletes those only when asked to.
export interface PendingUndo {
  turns: { turnId: string; message: string; files: ChangedFile[] }[];
  added: string[];
}

export function pendingUndo(turns: PendingUndo['turns']): PendingUndo {
  const added = [...new Set(turns.flatMap((r) => r.files.filter((f) => f.change === 'added').map((f) => f.path)))];
  return { turns, added };
}

// Answers whether the created files go too, or null when the user cancels.
export function UndoQuestion({ pending, onAnswer }: { pending: PendingUndo; onAnswer: (deleteAdded: boolean | null) => void }) {
  return (
    <ConfirmDialog<'delete' | 'keep' | 'cancel'>
      title={t('timeline.backQuestion', { n: pending.turns.length })}
      choices={
        pending.added.length > 0
          ? [
              { value: 'delete', label: t('timeline.backDelete'), kind: 'danger' },
              { value: 'keep', label: t('timeline.backKeep') },
              { value: 'cancel', label: t('common.cancel') },
            ]
          : [
              { value: 'keep', label: t('timeline.backGo'), kind: 'primary' },
              { value: 'cancel', label: t('common.cancel') },
            ]
      }
      onAnswer={(v) => onAnswer(v === null || v === 'cancel' ? null : v === 'delete')}
    >
      <ul class="dialog-turns">
        {pending.turns.map((r) => (
          <li key={r.turnId}>{r.message || t('timeline.noMessage')}</li>
        ))}
      </ul>
      {pending.added.length > 0 && (
        <p>
          {t('timeline.addedFiles')} <span class="paths">{nameList(pending.added)}</span>
        </p>
      )}
    </ConfirmDialog>
  );
}
