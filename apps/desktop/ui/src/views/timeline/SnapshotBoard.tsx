import type { CheckpointStatus, SnapshotState } from '../../ipc/stream';
import { t } from '../../i18n';

function size(bytes: number): string {
  if (bytes >= 1 << 30) return `${(bytes / (1 << 30)).toFixed(1)} GiB`;
  if (bytes >= 1 << 20) return `${(bytes / (1 << 20)).toFixed(1)} MiB`;
  if (bytes >= 1 << 10) return `${(bytes / (1 << 10)).toFixed(1)} KiB`;
  return `${bytes} B`;
}

export function snapshotText(s: SnapshotState): string {
  switch (s.state) {
    case 'started':
      return t('board.started');
    case 'progress':
      return t('board.progress', { n: s.files, size: size(s.bytes) });
    case 'ready': {
      const parts = [s.unchanged ? t('board.unchanged') : t('board.ready', { n: s.files, size: size(s.bytes), ms: s.ms })];
      if (s.skipped > 0) parts.push(t('board.skipped', { n: s.skipped }));
      return parts.join(' · ');
    }
    case 'cancelled':
      return t('board.cancelled');
    case 'failed':
      return t('board.failed', { message: s.message });
    case 'disabled':
      return t('board.disabled');
  }
}

// The latest snapshot of each folder of the workspace, as the engine's board reports it.
export function latestOfWorkspace(board: Map<string, CheckpointStatus>, workspaceId: string): CheckpointStatus[] {
  const latest = new Map<string, CheckpointStatus>();
  for (const entry of [...board.values()].sort((a, b) => a.key.localeCompare(b.key))) {
    if (entry.label.startsWith(`${workspaceId} `)) latest.set(entry.label, entry);
  }
  return [...latest.values()];
}

export function SnapshotBoard({ board, workspaceId }: { board: Map<string, CheckpointStatus>; workspaceId: string }) {
  const shown = latestOfWorkspace(board, workspaceId);
  if (shown.length === 0) return null;
  return (
    <section class="snapshot-board" aria-label={t('board.title')}>
      <strong>{t('board.title')}</strong>
      <ul>
        {shown.map((e) => (
          <li key={e.key} class={`snapshot state-${e.status.state}`}>
            <span class="folder" dir="ltr">
              {e.label.slice(workspaceId.length + 1)}
            </span>
            <span class="status">{snapshotText(e.status)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}
