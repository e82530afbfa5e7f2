import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, settle, unmountAll, useStartingEngine } from '../test/harness';
import { WS } from '../test/fixtures';
import { loadRenderer } from '../markdown/lazy';
import { App } from './App';

vi.mock('../markdown/lazy', async (original) => ({
  ...(await original<typeof import('../markdown/lazy')>()),
  loadRenderer: vi.fn(() => new Promise(() => undefined)),
}));

afterEach(unmountAll);

const engine = (workspaces: unknown[], prefs: () => unknown) => useStartingEngine(prefs, workspaces, 'en_US.UTF-8');

describe('the markdown renderer at start', () => {
  it('is fetched only once the window has drawn what it waited for', async () => {
    let answer: (v: unknown) => void = () => undefined;
    engine([WS], () => new Promise((r) => (answer = r)));
    const root = mount(<App />);
    await settle();
    expect(root.textContent).toBe('');
    expect(loadRenderer).not.toHaveBeenCalled();
    answer({ theme: 'light', locale: 'en-US', onboardingCompleted: false });
    await settle();
    expect(root.querySelector('.tabs')).not.toBeNull();
    expect(loadRenderer).toHaveBeenCalledTimes(1);
  });

  it('is not fetched while no folder is open', async () => {
    vi.mocked(loadRenderer).mockClear();
    engine([], () => ({ theme: 'light', locale: 'en-US', onboardingCompleted: true }));
    const root = mount(<App />);
    await settle();
    expect(root.querySelector('.tabs')).not.toBeNull();
    expect(loadRenderer).not.toHaveBeenCalled();
  });
});
