import { afterEach, describe, expect, it } from 'vitest';
import { mount, settle, settleAfter, unmountAll, useMock, useStartingEngine } from '../test/harness';
import { WS, opened } from '../test/fixtures';
import { MAX_INTERVAL_MS } from '../views/session/updatePacer';
import { App } from './App';
import { askStartReads } from './startReads';

afterEach(unmountAll);

const engine = (prefs: () => unknown, locale: string | null) => useStartingEngine(prefs, [WS], locale);

describe('the first frames of the window', () => {
  it('draws nothing until the preferences are read, then speaks their language', async () => {
    let answer: (v: unknown) => void = () => undefined;
    engine(() => new Promise((r) => (answer = r)), 'de_DE.UTF-8');
    const root = mount(<App />);
    await settle();
    expect(root.textContent).toBe('');
    answer({ theme: 'light', locale: 'zh-CN', onboardingCompleted: false });
    await settle();
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(root.querySelector('.tabs')?.textContent).toContain('会话');
  });

  it.each([
    ['en_GB.UTF-8', 'en-US'],
    ['zh_TW.UTF-8', 'zh-CN'],
    ['C.UTF-8', 'zh-CN'],
    [null, 'zh-CN'],
  ])('takes the session language %s until the user chooses', async (system, expected) => {
    engine(() => ({ theme: 'light', locale: '', onboardingCompleted: false }), system);
    const root = mount(<App />);
    await settle();
    expect(document.documentElement.lang).toBe(expected);
    // No provider can answer yet: the window leads to setting one up.
    expect(root.querySelector('.first-run .add-provider')).not.toBeNull();
  });
});

describe('the reads asked before the app mounts', () => {
  it('are the ones the first screen waits for, each asked once', async () => {
    let answer: (v: unknown) => void = () => undefined;
    const mock = engine(() => new Promise((r) => (answer = r)), 'en_US.UTF-8');
    askStartReads();
    const root = mount(<App />);
    await settle();
    expect(root.textContent).toBe('');
    answer({ theme: 'light', locale: 'en-US', onboardingCompleted: false });
    await settle();
    expect(root.querySelector('.tabs')?.textContent).toContain('Sessions');
    for (const command of ['desktop_backend_info', 'desktop_prefs', 'desktop_last_session', 'workspace_list']) {
      expect(mock.callsOf(command), command).toHaveLength(1);
    }
  });
});

describe('what the window keeps in step with the engine', () => {
  const session = (live: boolean) => ({
    session_id: 's1',
    workspace_id: WS.workspace_id,
    agent_paths: [],
    title: 'a turn that ends',
    created_at: '2026-01-01T00:00:00Z',
    updated_at: '2026-01-01T00:00:00Z',
    turn_count: 1,
    ...(live ? { live_turn_id: 't1' } : {}),
  });

  it('shows a turn that ended before the notices were subscribed as ended', async () => {
    let ended = false;
    let open: (v: unknown) => void = () => undefined;
    const mock = engine(() => ({ theme: 'light', locale: 'en-US', onboardingCompleted: true }), 'en_US.UTF-8');
    mock.on('session_list', () => ({ items: [session(!ended)], total: 1 }));
    mock.on('subscribe_notices', () => new Promise((r) => (open = r)));
    const root = mount(<App />);
    await settle();
    expect(root.querySelector('.sessions .badge.live')).not.toBeNull();
    // The turn ends while the subscription is still being opened: its notice reaches no one.
    ended = true;
    open(null);
    await settle();
    expect(root.querySelector('.sessions .badge.live')).toBeNull();
  });

  it('follows the open session\'s turn start and end as its transcript shows them, before the list is read again', async () => {
    const stats = { rounds: 1, tools: { total: 0, succeeded: 0, failed: 0, denied: 0, timed_out: 0, cancelled: 0 }, usage: { input: 1, output: 1 }, duration_ms: 5, interaction_wait_ms: 0, interactions: 0, compactions: 0 };
    const mock = engine(() => ({ theme: 'light', locale: 'en-US', onboardingCompleted: true }), 'en_US.UTF-8');
    // The list was read while the turn ran, and is not read again in this test.
    mock.on('session_list', () => ({ items: [session(true)], total: 1 }));
    mock.on('desktop_last_session', () => ({ workspace_id: WS.workspace_id, session_id: 's1' }));
    mock.on('config_get', () => ({ providers: [{ id: 'p', has_credential: true, models: [{ id: 'm' }] }], settings: {}, llm_roles: {}, global_path: '', models_path: '', warnings: [], revision: 1 }));
    mock.on('session_open', () => ({ ...opened(session(true) as never), turn: { turn_id: 't1', session_id: 's1', phase: 'running', started_at: '', stats } }));
    mock.on('session_transcript', () => ({ items: [{ entry_id: 'e1', turn_id: 't1', turn_seq: 1, at: '', body: { type: 'user', parts: [{ type: 'text', text: 'go' }] } }], total: 1 }));
    mock.on('subscribe_turns', () => null);
    mock.on('undo_state', () => ({ can_redo: false }));
    const root = mount(<App />);
    await settleAfter(MAX_INTERVAL_MS);
    expect(root.querySelector('.sessions .badge.live')).not.toBeNull();
    const reads = mock.callsOf('session_list').length;
    const channel = mock.channelOf(mock.callsOf('subscribe_turns')[0].args);
    const push = (seq: number, turn: string, payload: unknown) =>
      mock.push(channel, { kind: 'event', event: { seq, session_id: 's1', turn_id: turn, agent: { name: 'main' }, payload } });
    push(1, 't1', { type: 'turn_end', status: 'completed', stats });
    await settleAfter(MAX_INTERVAL_MS);
    expect(root.querySelector('.turn-end')).not.toBeNull();
    expect(root.querySelector('.sessions .badge.live')).toBeNull();
    push(2, 't2', { type: 'turn_start', model: { provider_id: 'p', model_id: 'm', display_name: 'M' } });
    await settleAfter(MAX_INTERVAL_MS);
    expect(root.querySelector('.sessions .badge.live')).not.toBeNull();
    expect(mock.callsOf('session_list').length).toBe(reads);
  });

  it('shows only the latest read of the sessions, whichever answers last', async () => {
    const answers: Array<{ ok: (v: unknown) => void; fail: (e: unknown) => void }> = [];
    const mock = engine(() => ({ theme: 'light', locale: 'en-US', onboardingCompleted: true }), 'en_US.UTF-8');
    let open: (v: unknown) => void = () => undefined;
    mock.on('session_list', () => new Promise((ok, fail) => answers.push({ ok, fail })));
    mock.on('subscribe_notices', () => new Promise((r) => (open = r)));
    const root = mount(<App />);
    await settle();
    open(null);
    await settle();
    // The read at start and the one once the notices are subscribed are both out.
    expect(answers.length).toBe(2);
    answers[1].ok({ items: [session(false)], total: 1 });
    await settle();
    answers[0].fail({ code: 'store', message: { key: 'x', fallback: 'the older read failed', args: {} } });
    await settle();
    expect(root.querySelector('.sessions')?.textContent).toContain('a turn that ends');
    expect(root.querySelector('.sessions .badge.live')).toBeNull();
    expect(root.textContent).not.toContain('the older read failed');
  });

  it("words failed reads of the daemon in the window's language, and lets every such banner go once a read works", async () => {
    let down = true;
    const unreachable = (step: string) => ({
      code: 'daemon_unavailable',
      category: 'unavailable',
      message: { key: 'error.daemon_unavailable', args: { step, detail: 'SSL_ERROR_SYSCALL' }, fallback: `远程 daemon ${step} 失败：SSL_ERROR_SYSCALL` },
      retry: { kind: 'never' },
      details: {},
    });
    const mock = engine(() => ({ theme: 'light', locale: 'en-US', onboardingCompleted: true }), 'en_US.UTF-8');
    mock.on('session_list', () => {
      if (down) throw unreachable('session_list');
      return { items: [session(false)], total: 1 };
    });
    mock.on('runtime_task_list', () => {
      if (down) throw unreachable('runtime_task_list');
      return { active: [], stopped: [], stopped_total: 0 };
    });
    const root = mount(<App />);
    await settle();
    const banners = () => [...root.querySelectorAll('.error-banner')].map((b) => b.textContent);
    expect(banners()).toEqual(
      expect.arrayContaining([expect.stringContaining('The call session_list to the remote daemon failed: SSL_ERROR_SYSCALL'), expect.stringContaining('The call runtime_task_list')]),
    );
    expect(root.textContent).not.toMatch(/[\u4e00-\u9fff]/);
    // Nothing else is asked of the daemon meanwhile: the window itself reads again until it answers.
    down = false;
    await settleAfter(1500);
    expect(banners()).toEqual([]);
    expect(root.querySelector('.sessions')?.textContent).toContain('a turn that ends');
  });

  it("shows a newly chosen workspace with none of the previous one's sessions while its read fails, and its own once it works", async () => {
    const other = { ...WS, workspace_id: '00000000-0000-4000-8000-0000000000bb', root: '/work/other', name: 'other' };
    let down = false;
    const mock = useStartingEngine(() => ({ theme: 'light', locale: 'en-US', onboardingCompleted: true }), [WS, other], 'en_US.UTF-8');
    mock.on('session_list', (args) => {
      const id = (args.req as { workspace: { workspace_id: string } }).workspace.workspace_id;
      if (id === other.workspace_id && down) {
        throw {
          code: 'daemon_unavailable',
          category: 'unavailable',
          message: { key: 'error.daemon_unavailable', args: { step: 'session_list', detail: 'SSL_ERROR_SYSCALL' }, fallback: '远程 daemon session_list 失败：SSL_ERROR_SYSCALL' },
          retry: { kind: 'never' },
          details: {},
        };
      }
      const item = id === WS.workspace_id ? session(false) : { ...session(false), session_id: 's2', workspace_id: id, title: 'the other folder' };
      return { items: [item], total: 1 };
    });
    const root = mount(<App />);
    await settle();
    const sidebar = () => root.querySelector('.sessions')?.textContent ?? '';
    expect(sidebar()).toContain('a turn that ends');
    down = true;
    const pick = (name: string) =>
      [...root.querySelectorAll<HTMLElement>('.workspaces .item')].find((i) => i.querySelector('.name')?.textContent === name)!.click();
    pick('other');
    await settle();
    expect(root.querySelector('.workspaces .item.selected .name')?.textContent).toBe('other');
    expect(sidebar()).not.toContain('a turn that ends');
    expect(sidebar()).toContain('No sessions');
    expect(root.querySelector('.main .error-banner')?.textContent).toContain('The call session_list to the remote daemon failed');
    down = false;
    await settleAfter(1500);
    expect(sidebar()).toContain('the other folder');
    expect(root.querySelector('.error-banner')).toBeNull();
  });

  it('shows the board of workspace snapshots in the timeline, latest per folder', async () => {
    const mock = engine(() => ({ theme: 'light', locale: 'en-US', onboardingCompleted: true }), 'en_US.UTF-8');
    mock.on('checkpoint_list', () => ({ entries: [], total: 0 }));
    mock.on('config_get', () => ({ providers: [{ id: 'p', has_credential: true, models: [{ id: 'm' }] }], settings: {}, llm_roles: {}, global_path: '', models_path: '', warnings: [], revision: 1 }));
    const root = mount(<App />);
    await settle();
    const channel = mock.channelOf(mock.callsOf('subscribe_notices')[0].args);
    const label = `${WS.workspace_id} /home/u/project`;
    mock.push(channel, { kind: 'checkpoint_status', key: '01', label, status: { state: 'started' } });
    mock.push(channel, { kind: 'checkpoint_status', key: '01', label, status: { state: 'progress', files: 200, bytes: 4096 } });
    mock.push(channel, { kind: 'checkpoint_status', key: '02', label, status: { state: 'failed', message: 'disk full' } });
    mock.push(channel, { kind: 'checkpoint_status', key: '03', label: 'other-ws /elsewhere', status: { state: 'started' } });
    await settle();
    (root.querySelectorAll<HTMLButtonElement>('.tabs button')[1]).click();
    await settle();
    const rows = [...root.querySelectorAll('.snapshot-board li')].map((l) => l.textContent);
    expect(rows).toEqual(['/home/u/projectfailed: disk full']);
  });
});

describe('a window without an engine', () => {
  it('says why once, in its own words, without a banner for every read that failed for it', async () => {
    useMock({
      desktop_backend_info: () => ({ mode: 'unavailable', url: 'https://10.0.0.2:7843', error: 'daemon 配对连接失败：SSL peer certificate was not OK', locale: 'en_US.UTF-8' }),
      desktop_prefs: () => ({ theme: 'light', locale: '', onboardingCompleted: true }),
      workspace_list: () => {
        throw { code: 'engine_not_wired', category: 'not_wired', message: { key: 'error.engineNotWired', args: {}, fallback: 'This engine operation is not available' } };
      },
      config_get: () => {
        throw { code: 'engine_not_wired', category: 'not_wired', message: { key: 'error.engineNotWired', args: {}, fallback: 'This engine operation is not available' } };
      },
      subscribe_notices: () => null,
      unsubscribe: () => null,
    });
    const root = mount(<App />);
    await settle();
    const notice = root.querySelector('.main .notice.warn')?.textContent ?? '';
    expect(notice).toMatch(/^The engine is unavailable: pairing with the daemon failed: SSL peer certificate was not OK\. Check/);
    expect(root.textContent).not.toMatch(/[\u4e00-\u9fff]/);
    expect(root.querySelector('.error-banner')).toBeNull();
    expect(root.textContent).not.toContain('Open a folder to start');
    expect(notice).toContain('restart this program');
    // Settings: the one notice, and no section of what the engine keeps with a banner of its own.
    (root.querySelectorAll<HTMLButtonElement>('.tabs button')[2]).click();
    await settle();
    expect(root.querySelector('.settings-view')).not.toBeNull();
    expect(root.querySelectorAll('.notice.warn, .error-banner').length).toBe(1);
    expect(root.querySelector('#providers-title')).toBeNull();
    expect(root.querySelector('.engine-settings-absent')?.textContent).toMatch(/^Providers, permissions/);
    expect(root.querySelector('#remote-title')?.parentElement?.textContent).not.toMatch(/[\u4e00-\u9fff]/);
  });
});
