import { afterEach, describe, expect, it } from 'vitest';
import { byText, click, mount, settle, unmountAll, useMock } from '../../test/harness';
import { WS } from '../../test/fixtures';
import { TimelineView } from './TimelineView';

afterEach(unmountAll);

const SID = '00000000-0000-4000-8000-000000000001';
const TID = '00000000-0000-4000-8000-0000000000f1';
const restored = { written: ['a.txt'], deleted: [], kept: [], delete_failed: [] };

function setup(undoImpl: (a: Record<string, unknown>) => unknown) {
  return useMock({
    checkpoint_list: () => ({
      entries: [{ checkpoint_id: 'cp1', created_at: '2026-01-01T00:00:00Z', trigger: 'turn_end', change_count: 1, on_current_branch: true }],
      total: 1,
      other_branches: 0,
    }),
    undo_state: () => ({ undoable_turn: TID, can_redo: false }),
    undo: undoImpl,
    checkpoint_changes: () => ({ checkpoint_id: 'cp1', files: [{ path: 'a.txt', change: 'modified', added_lines: 1, removed_lines: 0 }], file_count: 1 }),
    checkpoint_diff: () => ({ path: 'a.txt', unified: '--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-old\n+new' }),
    checkpoint_restore_file: () => restored,
  });
}

describe('timeline', () => {
  it('undoes the last turn, asking before it overwrites files changed since', async () => {
    const mock = setup((a) => {
      if (!(a.req as { force?: boolean }).force)
        throw { code: 'revision_files_changed', category: 'conflict', message: { key: 'error.revision_files_changed', args: {}, fallback: '这些文件在之后被改过：' }, retry: { kind: 'never' }, details: { paths: ['a.txt'] } };
      return restored;
    });
    const root = mount(<TimelineView workspace={WS} sessionId={SID} />);
    await settle();
    click(byText(root, 'button', 'Undo last turn'));
    await settle();
    expect(root.querySelector('.dialog')?.textContent).toContain('a.txt');
    click(root.querySelector<HTMLElement>('.dialog button.danger')!);
    await settle();
    expect(mock.callsOf('undo').map((c) => c.args)).toEqual([
      { req: { session_id: SID, turn_id: TID, force: false } },
      { req: { session_id: SID, turn_id: TID, force: true } },
    ]);
    expect(root.textContent).toContain('Written: a.txt');
  });

  it('leaves the files alone when the user declines', async () => {
    const mock = setup(() => {
      throw { code: 'revision_files_changed', category: 'conflict', message: { key: 'k', args: {}, fallback: 'x' }, retry: { kind: 'never' }, details: { paths: ['a.txt'] } };
    });
    const root = mount(<TimelineView workspace={WS} sessionId={SID} />);
    await settle();
    click(byText(root, 'button', 'Undo last turn'));
    await settle();
    click(byText(root, '.dialog button', 'Cancel'));
    await settle();
    expect(mock.callsOf('undo')).toHaveLength(1);
  });

  it('shows a checkpoint diff and restores one file', async () => {
    const mock = setup(() => restored);
    const root = mount(<TimelineView workspace={WS} sessionId={null} />);
    await settle();
    click(byText(root, 'button', /turn end/));
    await settle();
    click(byText(root, '.changes button.item', /a\.txt/));
    await settle();
    expect(root.querySelector('.diff .add')?.textContent).toContain('+new');
    click(byText(root, 'button', 'Restore this file'));
    await settle();
    expect(mock.callsOf('checkpoint_restore_file')[0].args).toEqual({ req: { workspace_id: WS.workspace_id, checkpoint_id: 'cp1', path: 'a.txt' } });
  });
});
