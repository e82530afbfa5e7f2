import { afterEach, describe, expect, it } from 'vitest';
import { byText, click, mount, settle, unmountAll, useMock } from '../../test/harness';
import { WS } from '../../test/fixtures';
import { setLocale } from '../../i18n';
import { TimelineView, restoredLines } from './TimelineView';

afterEach(unmountAll);

const SID = '00000000-0000-4000-8000-000000000001';
const TID = '00000000-0000-4000-8000-0000000000f1';
// A later turn that changed nothing, and an earlier one already undone.
const QUIET = '00000000-0000-4000-8000-0000000000f2';
const UNDONE = '00000000-0000-4000-8000-0000000000f0';
const userEntry = (turn: string, seq: number, text: string) => ({
  entry_id: `e${seq}`,
  turn_id: turn,
  turn_seq: seq,
  at: '2026-01-01T00:00:00Z',
  body: { type: 'user', parts: [{ type: 'text', text }] },
});
const restored = { written: ['a.txt'], deleted: [], kept: [], delete_failed: [] };

function setup(undoImpl: (a: Record<string, unknown>) => unknown, change = 'modified') {
  return useMock({
    checkpoint_list: () => ({
      entries: [{ checkpoint_id: 'cp1', created_at: '2026-01-01T00:00:00Z', trigger: 'turn_end', change_count: 1, turn_id: TID, on_current_branch: true }],
      total: 1,
      other_branches: 0,
    }),
    undo_state: () => ({ undoable_turn: QUIET, can_redo: true, undone_turns: [UNDONE] }),
    session_transcript: () => ({ items: [userEntry(UNDONE, 1, 'first change'), userEntry(TID, 2, 'fix the bug'), userEntry(QUIET, 3, 'only a question')], total: 3 }),
    turn_changes: (a) => ({
      turn_id: a.turnId,
      files: a.turnId === QUIET ? [] : [{ path: 'a.txt', change, added_lines: 1, removed_lines: 0 }],
      settled: true,
    }),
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
    // Undo passes over the turn that changed nothing and the one already undone.
    click(byText(root, 'button', 'Undo: fix the bug'));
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
    click(byText(root, 'button', 'Undo: fix the bug'));
    await settle();
    click(byText(root, '.dialog button', 'Cancel'));
    await settle();
    expect(mock.callsOf('undo')).toHaveLength(1);
    // Declined from the turn's own way back as well: nothing was undone, so no account of it.
    click(byText(root, '.turns button.back', 'Go back to before this turn'));
    await settle();
    click(byText(root, '.dialog button', 'Undo'));
    await settle();
    click(byText(root, '.dialog button', 'Cancel'));
    await settle();
    expect(mock.callsOf('undo')).toHaveLength(2);
    expect(root.querySelector('.notice.restored')).toBeNull();
  });

  it('asks whether the file a turn created goes too, and deletes it only when told', async () => {
    for (const [choice, sent] of [
      ['Undo and delete those files', [{ delete_added: true, force: false }]],
      ['Undo, keep those files', [{ delete_added: false, force: false }]],
      ['Cancel', []],
    ] as const) {
      const mock = setup(() => restored, 'added');
      const root = mount(<TimelineView workspace={WS} sessionId={SID} />);
      await settle();
      click(byText(root, 'button', 'Undo: fix the bug'));
      await settle();
      expect(root.querySelector('.dialog')?.textContent).toContain('a.txt');
      click(byText(root, '.dialog button', choice));
      await settle();
      expect(mock.callsOf('undo').map((c) => c.args)).toEqual(sent.map((o) => ({ req: { session_id: SID, turn_id: TID, ...o } })));
      unmountAll();
    }
  });

  it('marks the undone turn, offers no way back from it and names checkpoints by their turn', async () => {
    setup(() => restored);
    const root = mount(<TimelineView workspace={WS} sessionId={SID} />);
    await settle();
    const turns = [...root.querySelectorAll('.turns .turn')].map((li) => [li.querySelector('.name')?.textContent, li.classList.contains('undone'), !!li.querySelector('button.back')]);
    expect(turns).toEqual([
      ['fix the bug', false, true],
      ['first change', true, false],
    ]);
    expect(root.querySelector('.checkpoints .name')?.textContent).toBe('turn end: fix the bug');
  });

  it('lists the files an undo kept as they were, after keeping what a turn created', async () => {
    const mock = setup(() => ({ written: [], deleted: [], kept: ['a.txt'], delete_failed: [] }), 'added');
    const root = mount(<TimelineView workspace={WS} sessionId={SID} />);
    await settle();
    click(byText(root, '.turns button.back', 'Go back to before this turn'));
    await settle();
    click(byText(root, '.dialog button', 'Undo, keep those files'));
    await settle();
    expect(mock.callsOf('undo')).toHaveLength(1);
    expect([...root.querySelectorAll('.notice.restored span')].map((l) => l.textContent)).toEqual(['Written: –; deleted: –', '1 file kept as it is: a.txt']);
  });

  it.each([
    ['en-US', [{ kept: ['a.txt'] }], ['Written: –; deleted: –', '1 file kept as it is: a.txt']],
    ['en-US', [{ written: ['b.txt'], kept: ['a.txt'] }, { kept: ['c.txt', 'a.txt'], delete_failed: ['d', 'e'] }], ['Written: b.txt; deleted: –', '2 files kept as they are: a.txt, c.txt', '2 files could not be deleted: d, e']],
    ['en-US', [{ delete_failed: ['d'] }], ['Written: –; deleted: –', '1 file could not be deleted: d']],
    ['zh-CN', [{ deleted: ['x'], kept: ['a.txt'] }], ['已写入：–；已删除：x', '保留原样的 1 个文件：a.txt']],
    // A name that holds the separator, a quote or a line break, or could read as none, still reads as one name.
    ['en-US', [{ written: ['a, b.txt', 'c.txt'], deleted: ['say "hi"', '–'] }], ['Written: "a, b.txt", c.txt; deleted: "say \\"hi\\"", "–"']],
    ['en-US', [{ kept: ['two\nlines', ' lead'], delete_failed: ['x; deleted: y'] }], ['Written: –; deleted: –', '2 files kept as they are: "two\\nlines", " lead"', '1 file could not be deleted: "x; deleted: y"']],
    ['zh-CN', [{ written: ['甲，乙.md', '丙.md'] }], ['已写入："甲，乙.md", 丙.md；已删除：–']],
    // A direction override or an invisible mark in one name would reorder or hide what follows it.
    ['en-US', [{ written: ['invoice\u202etxt.exe', 'b.txt'], deleted: ['zero\u200bwidth', 'para\u2028graph', 'del\u007f'] }], ['Written: "invoice\\u202etxt.exe", b.txt; deleted: "zero\\u200bwidth", "para\\u2028graph", "del\\u007f"']],
    // A character past the first plane is escaped by its whole code point, not read as four digits and a fifth.
    ['en-US', [{ written: ['notes\u{E0041}.md'] }], ['Written: "notes\\u{e0041}.md"; deleted: –']],
  ])('says in %s what the undos wrote, deleted, kept and could not delete', (locale, results, lines) => {
    setLocale(locale as 'en-US' | 'zh-CN');
    try {
      expect(restoredLines(results.map((r) => ({ written: [], deleted: [], kept: [], ...r })))).toEqual(lines);
    } finally {
      setLocale('en-US');
    }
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
