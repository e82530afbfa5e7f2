import axe from 'axe-core';
import { afterEach, describe, expect, it } from 'vitest';
import { click, mount, settle, unmountAll, useMock, byText } from '../test/harness';
import { WS, opened, session } from '../test/fixtures';
import { App } from './App';

afterEach(unmountAll);

const S = session('00000000-0000-4000-8000-000000000001', 'chat', '2026-01-01T00:00:00Z');

function engine() {
  return useMock({
    desktop_backend_info: () => ({ mode: 'local', url: null, error: null }),
    desktop_prefs: () => ({ theme: 'light', locale: 'en-US', onboardingCompleted: true }),
    desktop_app_info: () => ({ version: '1.0.0' }),
    workspace_list: () => [WS],
    session_list: () => ({ items: [S], total: 1 }),
    session_open: () => opened(S),
    session_transcript: () => ({
      items: [
        { entry_id: 'a', turn_id: 't', turn_seq: 1, at: '', body: { type: 'user', parts: [{ type: 'text', text: 'hi' }] } },
        { entry_id: 'b', turn_id: 't', turn_seq: 1, at: '', body: { type: 'text', text: 'hello **there**' } },
        { entry_id: 'c', turn_id: 't', turn_seq: 1, at: '', body: { type: 'tool_call', calls: [{ call_id: 'c1', name: 'shell', args: '{}' }] } },
        { entry_id: 'd', turn_id: 't', turn_seq: 1, at: '', body: { type: 'interaction_request', interaction_id: 'i', body: { type: 'permission', tool: 'shell', args_preview: 'ls', reason: 'r', offered_scopes: ['once', 'session'] } } },
      ],
      total: 1,
    }),
    subscribe_turns: () => null,
    subscribe_notices: () => null,
    unsubscribe: () => null,
    config_get: () => ({ providers: [{ provider_id: 'p', has_credential: true, credential_refs: [], origin: 'builtin', models: [{ model_id: 'm', wire_model: 'm', display_name: 'M', context_window: 1 }] }], settings: {}, llm_roles: {}, global_path: '', models_path: '', warnings: [], revision: 1 }),
    credential_list: () => [],
    runtime_task_list: () => ({ active: [], stopped: [], stopped_total: 0 }),
    task_job_list: () => [],
    checkpoint_list: () => ({ entries: [{ checkpoint_id: 'cp', created_at: '2026-01-01T00:00:00Z', trigger: 'manual', on_current_branch: true }], total: 1, other_branches: 0 }),
    undo_state: () => ({ can_redo: false }),
    usage_summary: () => ({ tokens: { input: 1, output: 1 }, calls: 1, sessions: 1, turns: 1, by_model: [], by_day: [] }),
    usage_quotas: () => [],
    memory_list: () => [],
  });
}

async function serious(root: HTMLElement): Promise<string[]> {
  // jsdom computes no colours, so contrast is checked in the browser suite instead.
  const result = await axe.run(root, { rules: { 'color-contrast': { enabled: false } } });
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

describe('accessibility of the main views', () => {
  it('has no serious violation in the session, timeline and settings views', async () => {
    engine();
    const root = mount(<App />);
    await settle();
    click(byText(root, 'button.item', /chat/));
    await settle();
    expect(root.querySelector('.composer')).not.toBeNull();
    expect(await serious(root)).toEqual([]);

    click(byText(root, '[role=tab]', 'Timeline'));
    await settle();
    expect(await serious(root)).toEqual([]);

    click(byText(root, '[role=tab]', 'Settings'));
    await settle();
    expect(await serious(root)).toEqual([]);
  });
});
