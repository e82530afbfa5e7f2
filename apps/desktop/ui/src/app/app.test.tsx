import { afterEach, describe, expect, it } from 'vitest';
import { mount, settle, unmountAll, useMock } from '../test/harness';
import { WS } from '../test/fixtures';
import { App } from './App';

afterEach(unmountAll);

function engine(prefs: () => unknown, locale: string | null) {
  return useMock({
    desktop_backend_info: () => ({ mode: 'local', url: null, error: null, locale }),
    desktop_prefs: prefs,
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
}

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
