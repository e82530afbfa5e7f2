import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, settle, unmountAll, useMock } from '../test/harness';
import { WS } from '../test/fixtures';
import { loadRenderer } from '../markdown/lazy';
import { App } from './App';

vi.mock('../markdown/lazy', async (original) => ({
  ...(await original<typeof import('../markdown/lazy')>()),
  loadRenderer: vi.fn(() => new Promise(() => undefined)),
}));

afterEach(unmountAll);

describe('the markdown renderer at start', () => {
  it('is fetched only once the window has drawn what it waited for', async () => {
    let answer: (v: unknown) => void = () => undefined;
    useMock({
      desktop_backend_info: () => ({ mode: 'local', url: null, error: null, locale: 'en_US.UTF-8' }),
      desktop_prefs: () => new Promise((r) => (answer = r)),
      workspace_list: () => [WS],
      session_list: () => ({ items: [], total: 0 }),
      subscribe_notices: () => null,
      unsubscribe: () => null,
      config_get: () => ({ providers: [], settings: {}, llm_roles: {}, global_path: '', models_path: '', warnings: [], revision: 1 }),
      config_catalog: () => ({ providers: [] }),
      credential_list: () => [],
      runtime_task_list: () => ({ active: [], stopped: [], stopped_total: 0 }),
      task_job_list: () => [],
    });
    const root = mount(<App />);
    await settle();
    expect(root.textContent).toBe('');
    expect(loadRenderer).not.toHaveBeenCalled();
    answer({ theme: 'light', locale: 'en-US', onboardingCompleted: false });
    await settle();
    expect(root.querySelector('.tabs')).not.toBeNull();
    expect(loadRenderer).toHaveBeenCalledTimes(1);
  });
});
