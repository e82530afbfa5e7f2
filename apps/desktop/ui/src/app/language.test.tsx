import { afterEach, describe, expect, it, vi } from 'vitest';
import { h } from 'preact';
import { WS } from '../test/fixtures';

// The page as the program starts it: the English table not fetched yet (the test setup fetched it for the
// modules every other test shares).
async function freshPage() {
  vi.resetModules();
  const harness = await import('../test/harness');
  const { App } = await import('./App');
  return { ...harness, App };
}

let cleanup: (() => void) | null = null;
afterEach(() => {
  cleanup?.();
  cleanup = null;
});

describe('a language whose table the page fetches', () => {
  it('draws nothing until the table is there, then English from the first frame', async () => {
    let fetched: () => void = () => undefined;
    const arrived = new Promise<void>((r) => (fetched = r));
    vi.doMock('../i18n/en-US', async (original) => {
      await arrived;
      return original();
    });
    const { App, mount, settle, unmountAll, useStartingEngine } = await freshPage();
    cleanup = () => (unmountAll(), vi.doUnmock('../i18n/en-US'));
    useStartingEngine(() => ({ theme: 'light', locale: '', onboardingCompleted: true }), [WS], 'en_GB.UTF-8');
    const root = mount(h(App, {}));
    await settle();
    expect(root.textContent).toBe('');
    fetched();
    await settle();
    expect(document.documentElement.lang).toBe('en-US');
    expect(root.querySelector('.tabs')?.textContent).toContain('Sessions');
  });

  it('switches a Chinese window to English from Settings', async () => {
    const { App, byText, mount, settle, unmountAll, useStartingEngine } = await freshPage();
    cleanup = unmountAll;
    useStartingEngine(() => ({ theme: 'light', locale: 'zh-CN', onboardingCompleted: true }), [WS], 'zh_CN.UTF-8');
    const root = mount(h(App, {}));
    await settle();
    byText(root, '.tabs button', '设置').click();
    // The Settings view's own script comes first.
    await vi.waitFor(async () => {
      await settle();
      expect(root.querySelector('.settings-section select')).not.toBeNull();
    }, 20000);
    const select = root.querySelector<HTMLSelectElement>('.settings-section select')!;
    select.value = 'en-US';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(document.documentElement.lang).toBe('en-US');
    expect(root.querySelector('.tabs')?.textContent).toContain('Sessions');
    expect(root.querySelector('#appearance-title')?.textContent).toBe('Appearance');
  });
});
