import { setBridge } from './bridge';
import { MockBridge } from './mock';
import type { SessionSummary, WorkspaceSummary } from './records';

// A small engine in memory for `npm run dev`: one workspace, its sessions, and turns that stream
// a canned answer with a tool card, so the views can be worked on without the program.
// Ten seconds of streamed prose with code and math, for watching responsiveness while text arrives.
function stressText(): string {
  const parts: string[] = [];
  for (let p = 0; p < 40; p++) {
    parts.push(`Paragraph ${p}: the quick brown fox jumps over the lazy dog while $a_${p}^2 + b^2 = c^2$ holds.`);
    if (p % 8 === 3) parts.push('```python\nfor i in range(10):\n    print(i * i)\n```');
  }
  return parts.join('\n\n').repeat(2);
}

export function installDevMock(): MockBridge {
  const ws: WorkspaceSummary = {
    workspace_id: '00000000-0000-4000-8000-000000000001',
    root: '/home/dev/project',
    name: 'project',
    exists: true,
    pinned: false,
    sort_order: 0,
    hidden: false,
    session_count: 0,
    kind: 'coding',
    managed: false,
  };
  const sessions: SessionSummary[] = [];
  const subs = new Map<string, { channel: number; session: string }>();
  let n = 0;
  const now = () => new Date().toISOString();

  const stream = (mock: MockBridge, sessionId: string, text: string) => {
    const turn = `turn-${++n}`;
    let seq = 0;
    const send = (payload: unknown) => {
      for (const s of subs.values())
        if (s.session === sessionId)
          mock.push(s.channel, { kind: 'event', event: { seq: ++seq, session_id: sessionId, turn_id: turn, agent: { name: 'main' }, payload } });
    };
    const answer = text.trim() === 'stress' ? stressText() : `You said: **${text}**\n\nHere is some code:\n\n\`\`\`ts\nconst x: number = 42;\n\`\`\`\n\nand math $e^{i\\pi} + 1 = 0$.`;
    send({ type: 'turn_start', model: { provider_id: 'dev', model_id: 'echo', display_name: 'Echo' } });
    send({ type: 'block_start', block_id: `b${n}`, index: 0, kind: 'text' });
    // About 200 tokens a second: one four-character token every 5 ms, sent in 20 ms ticks.
    let i = 0;
    const timer = setInterval(() => {
      if (i < answer.length) {
        send({ type: 'block_delta', block_id: `b${n}`, delta: answer.slice(i, i + 16) });
        i += 16;
        return;
      }
      clearInterval(timer);
      send({ type: 'block_end', block_id: `b${n}`, block: { type: 'text', text: answer } });
      send({ type: 'tool_exec_start', call_id: `c${n}`, name: 'edit' });
      send({ type: 'tool_exec_end', call_id: `c${n}`, status: 'completed', display: [{ kind: 'diff', path: 'src/a.ts', stat: { added: 2, removed: 1 }, change: 'modified' }], duration_ms: 12 });
      const stats = { rounds: 1, tools: { total: 1, succeeded: 1, failed: 0, denied: 0, timed_out: 0, cancelled: 0 }, usage: { input: 120, output: 60 }, duration_ms: 900, interaction_wait_ms: 0, interactions: 0, compactions: 0 };
      send({ type: 'usage', round_id: 'r', round: stats.usage, turn: stats.usage, session: stats.usage, context: { used: 180, window: 128000 } });
      send({ type: 'turn_end', status: 'completed', stats });
    }, 20);
  };

  const mock = new MockBridge({
    desktop_backend_info: () => ({ mode: 'local', url: null, error: null }),
    desktop_prefs: () => ({ theme: 'system', locale: 'zh-CN', onboardingCompleted: true }),
    save_desktop_prefs: () => null,
    desktop_window_theme: () => null,
    desktop_app_info: () => ({ version: '0.0.0-dev' }),
    workspace_list: () => [ws],
    workspace_resolve: (a) => ({ ...ws, root: String(a.root), name: String(a.name) }),
    session_list: () => ({ items: sessions, total: sessions.length }),
    session_search: () => [],
    session_open: (a) => {
      const req = a.req as { session_id?: string };
      let s = sessions.find((x) => x.session_id === req.session_id);
      if (!s) {
        s = { session_id: `00000000-0000-4000-8000-${String(sessions.length + 2).padStart(12, '0')}`, workspace_id: ws.workspace_id, agent_paths: [], created_at: now(), updated_at: now(), turn_count: 0 };
        sessions.push(s);
      }
      return { session: s, workspace: ws, exec_cwd: ws.root, pending_submissions: [], model: { model_ref: 'dev:echo', source: 'default', models_configured: true, has_usable_credential: true }, edit_protection: 'active' };
    },
    session_rename: (a) => {
      const req = a.req as { session_id: string; title: string };
      const s = sessions.find((x) => x.session_id === req.session_id);
      if (s) s.title = req.title;
      return s;
    },
    session_delete: (a) => {
      const i = sessions.findIndex((x) => x.session_id === a.sessionId);
      if (i >= 0) sessions.splice(i, 1);
      return null;
    },
    session_transcript: () => ({ items: [], total: 0 }),
    subscribe_turns: (a, m) => {
      subs.set(String(a.subscriptionId), { channel: m.channelOf(a), session: String(a.sessionId) });
      m.push(m.channelOf(a), { kind: 'snapshot', active: false });
      return null;
    },
    subscribe_notices: () => null,
    unsubscribe: (a) => {
      subs.delete(String(a.subscriptionId));
      return null;
    },
    submit: (a, m) => {
      const s = a.submission as { submission_id: string; session_id: string; parts: { type: string; text?: string }[] };
      setTimeout(() => stream(m, s.session_id, s.parts.map((p) => p.text ?? '').join(" ")), 400);
      return { status: 'accepted', submission_id: s.submission_id };
    },
    control: () => null,
    config_get: () => ({
      providers: [{ provider_id: 'dev', has_credential: true, credential_refs: [], origin: 'user', models: [{ model_id: 'echo', wire_model: 'echo', display_name: 'Echo', context_window: 128000 }] }],
      default_model: 'dev:echo',
      settings: {},
      llm_roles: {},
      global_path: '',
      models_path: '',
      warnings: [],
      revision: 1,
    }),
    credential_list: () => [{ provider_id: 'dev', present: true, source: 'keyring', candidates: [] }],
    checkpoint_list: () => ({ entries: [], total: 0, other_branches: 0 }),
    undo_state: () => ({ can_redo: false }),
    pick_files: () => [],
    pick_attachments: () => [],
  });
  setBridge(mock);
  return mock;
}
