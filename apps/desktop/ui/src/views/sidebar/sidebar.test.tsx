import { afterEach, describe, expect, it, vi } from 'vitest';
import { byText, click, key, mount, settle, type, unmountAll, useMock } from '../../test/harness';
import { WS, session } from '../../test/fixtures';
import { WorkspaceList } from './WorkspaceList';
import { SessionList } from './SessionList';

afterEach(unmountAll);

describe('workspace list', () => {
  it('opens a typed folder path as a coding workspace named after the folder', async () => {
    const mock = useMock({ workspace_resolve: (a) => ({ ...WS, root: a.root, name: a.name }) });
    const opened = vi.fn();
    const root = mount(<WorkspaceList workspaces={[]} selectedId={null} onSelect={() => undefined} onOpened={opened} />);
    type(root.querySelector('input')!, '/home/me/code/app/');
    click(byText(root, 'button', 'Open path'));
    await settle();
    expect(mock.callsOf('workspace_resolve')[0].args).toEqual({ root: '/home/me/code/app/', name: 'app', kind: 'coding' });
    expect(opened).toHaveBeenCalledWith(expect.objectContaining({ name: 'app' }));
  });

  it('opens the folder chosen in the picker and shows a refusal as sent', async () => {
    const mock = useMock({
      pick_files: () => [{ path: 'C:\\src\\x', name: 'x', isImage: false }],
      workspace_resolve: () => {
        throw { code: 'workspace_root_invalid', category: 'invalid_argument', message: { key: 'error.workspace_root_invalid', args: {}, fallback: '目录不可用' }, retry: { kind: 'never' }, details: {} };
      },
    });
    const root = mount(<WorkspaceList workspaces={[]} selectedId={null} onSelect={() => undefined} onOpened={() => undefined} />);
    click(byText(root, 'button', 'Open folder…'));
    await settle();
    expect(mock.callsOf('pick_files')[0].args).toEqual({ request: { directory: true, multiple: false } });
    expect(mock.callsOf('workspace_resolve')[0].args).toMatchObject({ root: 'C:\\src\\x', name: 'x' });
    expect(root.querySelector('[role=alert]')?.textContent).toContain('目录不可用');
  });
});

describe('session list', () => {
  const a = session('00000000-0000-4000-8000-000000000001', 'older', '2026-01-01T00:00:00Z');
  const b = session('00000000-0000-4000-8000-000000000002', 'newer', '2026-02-01T00:00:00Z');

  it("shows a fork's suffix in the page's words beside its name, and renames from the stored title", () => {
    useMock({});
    const fork = session('00000000-0000-4000-8000-000000000003', 'plan（分叉）', '2026-03-01T00:00:00Z');
    const root = mount(<SessionList workspace={WS} sessions={[fork, a]} selectedId={null} onSelect={() => undefined} onChanged={() => undefined} />);
    const row = root.querySelector('button.item')!;
    expect(row.querySelector('.name')?.textContent).toBe('plan');
    expect(row.querySelector('.fork-mark')?.textContent).toBe('(fork)');
    expect(root.textContent).not.toContain('分叉');
    key(row as HTMLElement, 'F2');
    expect(root.querySelector<HTMLInputElement>('.session-row form input')!.value).toBe('plan（分叉）');
  });

  it('lists by latest activity and renames, forks and deletes', async () => {
    const mock = useMock({ session_rename: () => b, session_delete: () => null, control: () => null });
    const changed = vi.fn();
    const root = mount(<SessionList workspace={WS} sessions={[a, b]} selectedId={null} onSelect={() => undefined} onChanged={changed} />);
    const names = [...root.querySelectorAll('button.item .name')].map((n) => n.textContent);
    expect(names).toEqual(['newer', 'older']);

    key(byText(root, 'button.item', /newer/), 'F2');
    const input = root.querySelector<HTMLInputElement>('.session-row form input')!;
    type(input, 'renamed');
    input.form!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await settle();
    expect(mock.callsOf('session_rename')[0].args).toEqual({ req: { session_id: b.session_id, title: 'renamed' } });

    click(root.querySelectorAll<HTMLElement>('button[aria-label=Fork]')[1]);
    await settle();
    expect(mock.callsOf('control')[0].args).toEqual({ command: { command: 'fork', session_id: a.session_id, keep_through_turn: 3 } });

    click(root.querySelectorAll<HTMLElement>('button[aria-label=Delete]')[0]);
    await settle();
    // The page's own question, naming the session.
    expect(root.querySelector('.dialog')?.textContent).toContain(b.title);
    click(root.querySelector<HTMLElement>('.dialog button.danger')!);
    await settle();
    expect(mock.callsOf('session_delete')[0].args).toEqual({ sessionId: b.session_id });
    expect(changed).toHaveBeenCalled();
  });

  it('searches the workspace and shows hits with their snippet', async () => {
    const mock = useMock({ session_search: () => [{ session: a, turn_seq: 1, kind: 'user', at: '', snippet: '…found **the** `bug`' }] });
    const root = mount(<SessionList workspace={WS} sessions={[a, b]} selectedId={null} onSelect={() => undefined} onChanged={() => undefined} />);
    type(root.querySelector<HTMLInputElement>('input[type=search]')!, 'bug');
    await settle(250);
    expect(mock.callsOf('session_search')[0].args).toEqual({
      req: { query: 'bug', workspace: { by: 'id', workspace_id: WS.workspace_id }, limit: 50 },
    });
    expect(root.querySelector('.hits .snippet')?.textContent).toBe('…found the bug');
  });
});
