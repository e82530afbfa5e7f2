import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { byText, click, key, mount, settleAfter, type, unmountAll, useMock } from '../../test/harness';
import { WS, opened, session } from '../../test/fixtures';
import type { MockBridge } from '../../ipc/mock';
import type { StreamPayload } from '../../ipc/stream';
import { SessionView } from './SessionView';
import { MAX_INTERVAL_MS } from './updatePacer';
import { NOTIFY_EVENT, fileOpener } from '../common/notify';

// Stream updates are spaced by the view's pacer; a loaded machine's slow frames stretch the spacing.
const settle = () => settleAfter(MAX_INTERVAL_MS);

afterEach(unmountAll);

const S = session('00000000-0000-4000-8000-000000000001', 'chat', '2026-01-01T00:00:00Z');
const TURN = '00000000-0000-4000-8000-0000000000t1';

function setup(extra: Parameters<typeof useMock>[0] = {}) {
  const mock = useMock({
    session_open: () => opened(S),
    session_transcript: () => ({
      items: [{ entry_id: 'e1', turn_id: 'old', turn_seq: 1, at: '', body: { type: 'user', parts: [{ type: 'text', text: 'earlier question' }] } }],
      total: 1,
    }),
    subscribe_turns: () => null,
    unsubscribe: () => null,
    control: () => null,
    submit: (a) => ({ status: 'accepted', submission_id: (a.submission as { submission_id: string }).submission_id }),
    ...extra,
  });
  return mock;
}

function pusher(mock: MockBridge) {
  const channel = mock.channelOf(mock.callsOf('subscribe_turns')[0].args);
  let seq = 0;
  return (payload: StreamPayload) =>
    mock.push(channel, { kind: 'event', event: { seq: ++seq, session_id: S.session_id, turn_id: TURN, agent: { name: 'main' }, payload } });
}

describe('session view', () => {
  it('opens at a search hit in a turn older than the first page, with that row in view', async () => {
    // Thirty turns, two rows each; a read takes the newest `limit` turns.
    const entries = Array.from({ length: 30 }, (_, i) => [
      { entry_id: `u${i + 1}`, turn_id: `t${i + 1}`, turn_seq: i + 1, at: '', body: { type: 'user', parts: [{ type: 'text', text: `question ${i + 1}` }] } },
      { entry_id: `a${i + 1}`, turn_id: `t${i + 1}`, turn_seq: i + 1, at: '', body: { type: 'text', text: `answer ${i + 1} with the **needle** here` } },
    ]).flat();
    const mock = setup({
      session_transcript: (a) => {
        const limit = (a.req as { limit: number }).limit;
        return { items: entries.filter((e) => e.turn_seq > 30 - limit), total: 30 };
      },
    });
    const target = { sessionId: S.session_id, turnSeq: 3, kind: 'text' as const, snippet: '…3 with the needle…', token: 1 };
    const root = mount(<SessionView workspace={WS} sessionId={S.session_id} models={[]} onSessionStarted={() => undefined} target={target} />);
    await settle();
    const limits = mock.callsOf('session_transcript').map((c) => (c.args.req as { limit: number }).limit);
    expect(Math.max(...limits)).toBeGreaterThanOrEqual(28);
    const rows = [...root.querySelectorAll<HTMLElement>('.vrow')].map((r) => r.dataset.key);
    expect(rows).toContain('e:a3');
  });

  it('shows the stored transcript, then streams a turn into it', async () => {
    const mock = setup();
    const root = mount(<SessionView workspace={WS} sessionId={S.session_id} models={[]} onSessionStarted={() => undefined} />);
    await settle();
    expect(mock.callsOf('session_transcript')[0].args).toEqual({ req: { session_id: S.session_id, limit: 20 } });
    expect(root.textContent).toContain('earlier question');

    const push = pusher(mock);
    push({ type: 'turn_start', model: { provider_id: 'p', model_id: 'm', display_name: 'M' } });
    push({ type: 'block_start', block_id: 'b', index: 0, kind: 'text' });
    push({ type: 'block_delta', block_id: 'b', delta: 'Hello **wor' });
    await settle();
    expect(root.querySelector('.msg.assistant.streaming')?.textContent).toContain('Hello');
    expect(byText(root, 'button', 'Stop')).toBeTruthy();

    push({ type: 'block_delta', block_id: 'b', delta: 'ld**' });
    push({ type: 'tool_exec_start', call_id: 'c', name: 'edit' });
    push({ type: 'tool_exec_end', call_id: 'c', status: 'completed', display: [{ kind: 'diff', path: 'src/a.ts', stat: { added: 3, removed: 1 } }] });
    push({ type: 'error', error: { code: 'internal', category: 'internal', message: { key: 'error.internal', args: {}, fallback: '内部错误' }, retry: { kind: 'never' }, details: {}, incident_id: 'inc-7' } });
    await settle();
    expect(root.querySelector('.msg.assistant strong')?.textContent).toBe('world');
    expect(root.querySelector('.card-diff .path')?.textContent).toBe('src/a.ts');
    expect(root.textContent).toContain('Incident inc-7');

    click(byText(root, 'button', 'Stop'));
    await settle();
    expect(mock.callsOf('control')[0].args).toEqual({ command: { command: 'cancel_turn', turn_id: TURN } });
  });

  it('answers a permission question once, always or with a denial', async () => {
    const mock = setup();
    const root = mount(<SessionView workspace={WS} sessionId={S.session_id} models={[]} onSessionStarted={() => undefined} />);
    await settle();
    const push = pusher(mock);
    push({
      type: 'interaction_required',
      interaction_id: 'i1',
      body: {
        type: 'permission',
        tool: 'shell',
        args_preview: '{"command":"rm -rf build"}',
        reason: 'no rule matched; using default ask; model review blocked: it deletes the build',
        offered_scopes: ['once', 'turn', 'session', 'workspace', 'global'],
        grant_preview: 'rm -rf build',
      },
    });
    await settle();
    const dialog = root.querySelector('[role=alertdialog]');
    expect(dialog?.querySelector('.prompt-target')?.textContent).toBe('rm -rf build');
    expect(dialog?.querySelector('.prompt-why')?.textContent).toContain('No rule of your permission policy');
    expect(dialog?.querySelector('.prompt-review')?.textContent).toBe('The reviewing model advised against it: it deletes the build');
    // Every offered scope, each with words for what it covers.
    const scopes = [...root.querySelectorAll<HTMLElement>('button.scope')];
    expect(scopes.map((b) => b.dataset.scope)).toEqual(['once', 'turn', 'session', 'workspace', 'global']);
    expect(scopes.every((b) => (b.querySelector('.scope-desc')?.textContent ?? '').length > 10)).toBe(true);
    expect(scopes[1].textContent).toContain('same arguments');
    click(byText(root, 'button', /^Allow in this session/));
    await settle();
    expect(mock.callsOf('control')[0].args).toEqual({
      command: { command: 'answer_interaction', interaction_id: 'i1', decision: { type: 'allow', scope: 'session' } },
    });
    push({ type: 'interaction_resolved', interaction_id: 'i1', decision: { type: 'allow', scope: 'session' } });
    await settle();
    expect(root.querySelector('[role=alertdialog]')).toBeNull();
    expect(root.querySelector('.decision')?.textContent).toBe('Allowed (this session)');
  });

  it('answers a form with typed values', async () => {
    const mock = setup();
    const root = mount(<SessionView workspace={WS} sessionId={S.session_id} models={[]} onSessionStarted={() => undefined} />);
    await settle();
    pusher(mock)({
      type: 'interaction_required',
      interaction_id: 'f1',
      body: {
        type: 'form',
        title: 'Deploy?',
        fields: [
          { key: 'env', label: 'Env', required: true, control: { control: 'select', options: [{ value: 'prod', label: 'Prod' }, { value: 'dev', label: 'Dev' }] } },
          { key: 'n', label: 'Count', control: { control: 'number', default: 2, integer: true } },
          { key: 'ok', label: 'Sure', control: { control: 'confirm' } },
        ],
      },
    });
    await settle();
    const submit = byText(root, 'button', 'Submit') as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    click(byText(root, 'label', 'Dev').querySelector('input')!);
    click(submit);
    await settle();
    expect(mock.callsOf('control')[0].args).toEqual({
      command: {
        command: 'answer_interaction',
        interaction_id: 'f1',
        decision: { type: 'submitted', values: { env: { kind: 'choice', value: 'dev' }, n: { kind: 'number', value: 2 }, ok: { kind: 'bool', value: false } } },
      },
    });
  });

  it('sends with Enter, steers while a turn runs, and shows a refusal', async () => {
    const mock = setup();
    const root = mount(<SessionView workspace={WS} sessionId={S.session_id} models={[{ ref: 'p:m', label: 'M' }]} onSessionStarted={() => undefined} />);
    await settle();
    const box = root.querySelector<HTMLTextAreaElement>('textarea')!;
    type(box, 'first line');
    key(box, 'Enter', { shiftKey: true });
    expect(mock.callsOf('submit')).toHaveLength(0);
    key(box, 'Enter');
    await settle();
    const sent = mock.callsOf('submit')[0].args.submission as Record<string, unknown>;
    expect(sent).toMatchObject({ session_id: S.session_id, parts: [{ type: 'text', text: 'first line' }], delivery: 'queue' });
    expect(root.querySelector('.msg.user.pending')?.textContent).toContain('first line');
    expect(box.value).toBe('');

    pusher(mock)({ type: 'turn_start', model: { provider_id: 'p', model_id: 'm', display_name: 'M' } });
    await settle();
    type(box, 'change course');
    key(box, 'Enter');
    await settle();
    expect((mock.callsOf('submit')[1].args.submission as { delivery: string }).delivery).toBe('steer');

    mock.on('submit', () => ({ status: 'rejected', reason: 'session busy' }));
    type(box, 'again');
    click(byText(root, 'button', 'Queue'));
    await settle();
    expect(root.querySelector('[role=alert]')?.textContent).toContain('Not sent: session busy');
    expect(box.value).toBe('again');
  });

  it('leaves a message the engine took after the user turned to another session out of that session', async () => {
    // A slow engine: the send is answered only once the other session is shown.
    const other = session('00000000-0000-4000-8000-000000000002', 'other', '2026-01-01T00:00:00Z');
    let accept = () => undefined as void;
    const mock = setup({
      session_open: (a) => opened((a.req as { session_id: string }).session_id === other.session_id ? other : S),
      session_transcript: () => ({ items: [], total: 0 }),
      submit: (a) =>
        new Promise((done) => (accept = () => done({ status: 'accepted', submission_id: (a.submission as { submission_id: string }).submission_id }))),
    });
    const view = (id: string) => <SessionView workspace={WS} sessionId={id} models={[]} onSessionStarted={() => undefined} />;
    const root = mount(view(S.session_id));
    await settle();
    const box = root.querySelector<HTMLTextAreaElement>('textarea')!;
    type(box, 'meant for chat');
    key(box, 'Enter');
    await settle();
    const { render } = await import('preact');
    render(view(other.session_id), root);
    await settle();
    accept();
    await settle();
    expect(mock.callsOf('submit')).toHaveLength(1);
    expect(root.querySelector('.msg.user')).toBeNull();
    expect(root.textContent).not.toContain('meant for chat');
  });

  it('draws stored turn ends with their figures, but not the empty ones of a turn a crash cut off', async () => {
    const end = (turn: string, status: string, ms: number) => ({
      entry_id: `end:${turn}`,
      turn_id: turn,
      turn_seq: 1,
      at: '',
      body: { type: 'notice', level: 'warn', code: 'turn_end', message: { key: 'notice.turn_end', fallback: 'x', args: { status, input_tokens: 0, output_tokens: 0, duration_ms: ms } } },
    });
    setup({ session_transcript: () => ({ items: [end('t1', 'interrupted', 0), end('t2', 'interrupted', 900), end('t3', 'cancelled', 0)], total: 3 }) });
    const root = mount(<SessionView workspace={WS} sessionId={S.session_id} models={[]} onSessionStarted={() => undefined} />);
    await settle();
    const ends = [...root.querySelectorAll('.turn-end')].map((e) => [...e.children].map((c) => c.textContent));
    expect(ends).toEqual([['incomplete (interrupted)'], ['incomplete (interrupted)', '0 in · 0 out', '900 ms'], ['cancelled', '0 in · 0 out', '0 ms']]);
  });

  it('reads the transcript again when events were lost', async () => {
    const mock = setup();
    const root = mount(<SessionView workspace={WS} sessionId={S.session_id} models={[]} onSessionStarted={() => undefined} />);
    await settle();
    const channel = mock.channelOf(mock.callsOf('subscribe_turns')[0].args);
    mock.push(channel, { kind: 'subscription_lost', skipped: 4 });
    await settle();
    expect(mock.callsOf('session_transcript')).toHaveLength(2);
    expect(root.textContent).toContain('Some events were missed');
  });

  // The feed's loss makes the view read the store again; the read lands late, after events it does not hold.
  it.each([
    { name: 'keeps a turn that started after the loss, as it streams on', before: false, shown: 'Crashing slowly' },
    { name: 'takes the read for a turn that started before the loss', before: true, shown: 'stored answer' },
  ])('$name', async ({ before, shown }) => {
    let land = () => undefined as void;
    const stored = [
      { entry_id: 'u', turn_id: TURN, turn_seq: 1, at: '', body: { type: 'user', parts: [{ type: 'text', text: 'crash twice' }] } },
      ...(before ? [{ entry_id: 'a', turn_id: TURN, turn_seq: 1, at: '', body: { type: 'text', text: 'stored answer' } }] : []),
    ];
    const mock = setup({
      session_transcript: (_a, m) =>
        m.callsOf('session_transcript').length === 1
          ? { items: [], total: 0 }
          : new Promise((done) => (land = () => done({ items: stored, total: 1 }))),
    });
    const root = mount(<SessionView workspace={WS} sessionId={S.session_id} models={[]} onSessionStarted={() => undefined} />);
    await settle();
    const channel = mock.channelOf(mock.callsOf('subscribe_turns')[0].args);
    const push = pusher(mock);
    const turn = () => {
      push({ type: 'turn_start', model: { provider_id: 'p', model_id: 'm', display_name: 'M' } });
      push({ type: 'block_start', block_id: 'b', index: 0, kind: 'text' });
      push({ type: 'block_delta', block_id: 'b', delta: 'Crashing' });
    };
    if (before) turn();
    mock.push(channel, { kind: 'subscription_lost', skipped: 1 });
    if (!before) turn();
    await settle();
    land();
    await settle();
    if (!before) push({ type: 'block_delta', block_id: 'b', delta: ' slowly' });
    await settle();
    expect(root.querySelector('.msg.user')?.textContent).toContain('crash twice');
    expect([...root.querySelectorAll('.msg.assistant')].map((m) => m.textContent)).toEqual([expect.stringContaining(shown)]);
  });

  it('unsubscribes when the session is left', async () => {
    const mock = setup();
    const root = mount(<SessionView workspace={WS} sessionId={S.session_id} models={[]} onSessionStarted={() => undefined} />);
    await settle();
    const { render } = await import('preact');
    render(null, root);
    await settle();
    expect(mock.callsOf('unsubscribe')).toHaveLength(1);
    expect(mock.openChannels()).toEqual([]);
  });
});

// A send whose answer was lost (the connection dropped, the daemon restarted) may have been taken all the same.
describe('sending again after a send whose answer was lost', () => {
  const lost = () => {
    throw 'connection lost';
  };
  const sent = (mock: MockBridge) =>
    mock.callsOf('submit').map((c) => {
      const { submission_id, client_request_id } = c.args.submission as Record<string, string>;
      return { submission_id, client_request_id };
    });
  const select = (root: HTMLElement, label: string, value: string) =>
    act(() => {
      const el = root.querySelector<HTMLSelectElement>(`select[aria-label="${label}"]`)!;
      el.value = value;
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
  const userRows = (root: HTMLElement, text: string) => [...root.querySelectorAll('.msg.user')].filter((m) => m.textContent?.includes(text));
  // The open session shown, the text typed and sent twice.
  const sendTwice = async (text: string) => {
    const root = mount(<SessionView workspace={WS} sessionId={S.session_id} models={[]} onSessionStarted={() => undefined} />);
    await settle();
    const box = root.querySelector<HTMLTextAreaElement>('textarea')!;
    type(box, text);
    key(box, 'Enter');
    await settle();
    key(box, 'Enter');
    await settle();
    return box;
  };

  // The engine holds the first attempt: in the store when it started a turn, or still in the mailbox.
  it.each([
    { name: 'shows a message the engine already stored once', stored: true },
    { name: 'shows a message the engine holds unread once', stored: false },
  ])('$name, under the ids of the lost attempt', async ({ stored }) => {
    const message = { entry_id: 'm', turn_id: 't2', turn_seq: 2, at: '', body: { type: 'user', parts: [{ type: 'text', text: 'are you back' }] } };
    const mock = setup({
      submit: (_a, m) => (m.callsOf('submit').length === 1 ? lost() : { status: 'duplicate', submission_id: 'held' }),
      session_transcript: (_a, m) => ({ items: stored && m.callsOf('session_transcript').length > 1 ? [message] : [], total: 1 }),
    });
    const root = mount(<SessionView workspace={WS} sessionId={S.session_id} models={[]} onSessionStarted={() => undefined} />);
    await settle();
    const box = root.querySelector<HTMLTextAreaElement>('textarea')!;
    type(box, 'are you back');
    key(box, 'Enter');
    await settle();
    expect(root.querySelector('[role=alert]')?.textContent).toContain('connection lost');
    expect(box.value).toBe('are you back');
    key(box, 'Enter');
    await settle();
    const [first, second] = sent(mock);
    expect(second).toEqual(first);
    expect(box.value).toBe('');
    expect(root.querySelector('[role=alert]')).toBeNull();
    const rows = userRows(root, 'are you back');
    expect(rows).toHaveLength(1);
    // A stored message takes its place in the transcript; one still unread waits as sent from here.
    expect(rows[0].classList.contains('pending')).toBe(!stored);
  });

  it('sends a new message once anything about it changed, or the engine answered', async () => {
    const cases: [string, (root: HTMLElement, box: HTMLTextAreaElement) => void][] = [
      ['text changed', (_r, box) => type(box, 'are you back?')],
      ['text changed and back', (_r, box) => (type(box, 'are you'), type(box, 'are you back'))],
      ['thinking', (root) => select(root, 'Thinking', 'on')],
      ['model', (root) => select(root, 'Model', 'p:m')],
    ];
    for (const [name, change] of cases) {
      const mock = setup({ submit: (_a, m) => (m.callsOf('submit').length === 1 ? lost() : { status: 'accepted', submission_id: 'new' }) });
      const root = mount(<SessionView workspace={WS} sessionId={S.session_id} models={[{ ref: 'p:m', label: 'M' }]} onSessionStarted={() => undefined} />);
      await settle();
      const box = root.querySelector<HTMLTextAreaElement>('textarea')!;
      type(box, 'are you back');
      key(box, 'Enter');
      await settle();
      change(root, box);
      await settle();
      key(box, 'Enter');
      await settle();
      const [first, second] = sent(mock);
      expect(second.client_request_id, name).not.toBe(first.client_request_id);
      expect(second.submission_id, name).not.toBe(first.submission_id);
      unmountAll();
    }
  });

  it('gives the text new ids after the engine refused it', async () => {
    const mock = setup({ submit: (_a, m) => (m.callsOf('submit').length === 1 ? { status: 'rejected', reason: 'session busy' } : { status: 'accepted', submission_id: 'two' }) });
    await sendTwice('yes');
    const [a, b] = sent(mock);
    expect(b.client_request_id).not.toBe(a.client_request_id);
  });

  it('forgets the lost attempt once it went', async () => {
    const mock = setup({ submit: (a, m) => (m.callsOf('submit').length === 1 ? lost() : { status: 'accepted', submission_id: (a.submission as { submission_id: string }).submission_id }) });
    const box = await sendTwice('yes');
    expect(box.value).toBe('');
    type(box, 'yes');
    key(box, 'Enter');
    await settle();
    const [a, b, c] = sent(mock);
    expect(b).toEqual(a);
    expect(c.client_request_id).not.toBe(b.client_request_id);
  });

  it('keeps a lost first message of a new session to the session opened for it', async () => {
    const started: string[] = [];
    const mock = setup({ submit: (_a, m) => (m.callsOf('submit').length === 1 ? lost() : { status: 'duplicate', submission_id: 'held' }) });
    const view = (id: string | null) => <SessionView workspace={WS} sessionId={id} models={[]} onSessionStarted={(s) => started.push(s)} />;
    const root = mount(view(null));
    await settle();
    const box = root.querySelector<HTMLTextAreaElement>('textarea')!;
    type(box, 'hello');
    key(box, 'Enter');
    await settle();
    key(box, 'Enter');
    await settle();
    const [first, second] = sent(mock);
    expect(second).toEqual(first);
    expect(mock.callsOf('session_open')).toHaveLength(1);
    expect(started).toEqual([S.session_id]);
    const { render } = await import('preact');
    render(view(S.session_id), root);
    await settle();
    expect(userRows(root, 'hello')).toHaveLength(1);
  });
});

describe('retrying a failed turn', () => {
  it('sends its message once however fast Retry is pressed', async () => {
    const mock = setup();
    const root = mount(<SessionView workspace={WS} sessionId={S.session_id} models={[]} onSessionStarted={() => undefined} />);
    await settle();
    const channel = mock.channelOf(mock.callsOf('subscribe_turns')[0].args);
    const error = { code: 'internal', category: 'internal', message: { key: 'error.internal', args: {}, fallback: '内部错误' }, retry: { kind: 'never' }, details: {} };
    mock.push(channel, { kind: 'event', event: { seq: 1, session_id: S.session_id, turn_id: 'old', agent: { name: 'main' }, payload: { type: 'error', error } } });
    await settle();
    const retry = root.querySelector<HTMLElement>('.turn-error button.retry')!;
    click(retry);
    click(retry);
    await settle();
    click(root.querySelector<HTMLElement>('.turn-error button.retry')!);
    await settle();
    expect(mock.callsOf('submit')).toHaveLength(1);
  });
});

describe('a file named in an answer', () => {
  it.each([
    ['../../etc/passwd.conf', null],
    ['/etc/fonts/fonts.conf', null],
    ['/work/projx/a.md', null],
    ['src/../../b.md', null],
    ['src/../notes.txt', 'notes.txt'],
    ['/work/proj/src/a.ts', 'src/a.ts'],
  ])('%s opens only beneath the workspace', async (path, read) => {
    const mock = setup({ workspace_file_read: () => ({ path: read, content: 'x', bytes: 1, modified_at: '' }) });
    mount(<SessionView workspace={WS} sessionId={S.session_id} models={[]} onSessionStarted={() => undefined} />);
    await settle();
    const said: string[] = [];
    const listen = (e: Event) => said.push((e as CustomEvent<string>).detail);
    window.addEventListener(NOTIFY_EVENT, listen);
    fileOpener()!(path);
    await settle();
    window.removeEventListener(NOTIFY_EVENT, listen);
    const reads = mock.callsOf('workspace_file_read').map((c) => (c.args as { req: { path: string } }).req.path);
    expect(reads).toEqual(read === null ? [] : [read]);
    if (read === null) expect(said).toEqual([`${path} is outside this workspace: it is not opened.`]);
  });
});
