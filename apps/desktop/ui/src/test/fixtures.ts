import type { SessionOpened, SessionSummary, WorkspaceSummary } from '../ipc/records';

export const WS: WorkspaceSummary = {
  workspace_id: '00000000-0000-4000-8000-0000000000aa',
  root: '/work/proj',
  name: 'proj',
  exists: true,
  pinned: false,
  sort_order: 0,
  hidden: false,
  session_count: 2,
  kind: 'coding',
  managed: false,
};

export function session(id: string, title: string, last: string): SessionSummary {
  return {
    session_id: id,
    workspace_id: WS.workspace_id,
    agent_paths: [],
    title,
    created_at: '2026-01-01T00:00:00Z',
    updated_at: last,
    last_message_at: last,
    turn_count: 3,
  };
}

export function opened(s: SessionSummary): SessionOpened {
  return {
    session: s,
    workspace: WS,
    exec_cwd: WS.root,
    model: { model_ref: 'p:m', source: 'default', models_configured: true, has_usable_credential: true },
    edit_protection: 'active',
  };
}
