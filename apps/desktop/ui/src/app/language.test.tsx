import { afterEach, describe, expect, it, vi } from 'vitest';
import { h } from 'preact';
import { WS } from '../test/fixtures';

// The page as the program starts it, its English table not fetched yet (the test setup fetched it for the
// modules every other test shares); the table arrives when `arrive` is called.
async function freshPage(failures = 0) {
  let arrive: () => void = () => undefined;
  const arrived = new Promise<void>((r) => (arrive = r));
  vi.doMock('../i18n/en-US', async (original) => {
    await arrived;
    if (failures-- > 0) throw new TypeError('Importing a module script failed.');
    return original();
  });
  // The page preloads its lazy views once it is drawn: the last test's loads finish before the modules are reset
  // (an import cut off by the reset never settles), and this page's are there before it asks.
  await Promise.all([import('../views/settings/SettingsView'), import('../views/timeline/TimelineView')]);
  vi.resetModules();
  await Promise.all([import('../views/settings/SettingsView'), import('../views/timeline/TimelineView')]);
  const harness = await import('../test/harness');
  const { App } = await import('./App');
  return { ...harness, App, arrive };
}

afterEach(async () => {
  (await import('../test/harness')).unmountAll();
  vi.doUnmock('../i18n/en-US');
});

describe('a language whose table the page fetches', () => {
  it('draws nothing until the table is there, then English from the first frame', async () => {
    const { App, arrive, mount, settle, useStartingEngine } = await freshPage();
    useStartingEngine(() => ({ theme: 'light', locale: '', onboardingCompleted: true }), [WS], 'en_GB.UTF-8');
    const root = mount(h(App, {}));
    await settle();
    expect(root.textContent).toBe('');
    arrive();
    await settle();
    expect(document.documentElement.lang).toBe('en-US');
    expect(root.querySelector('.tabs')?.textContent).toContain('Sessions');
  });

  it('draws the window in Chinese when the table cannot be fetched, and fetches it again when English is chosen', async () => {
    const { App, arrive, byText, mount, settle, useStartingEngine } = await freshPage(1);
    useStartingEngine(() => ({ theme: 'light', locale: 'en-US', onboardingCompleted: true }), [WS], 'en_GB.UTF-8');
    const root = mount(h(App, {}));
    arrive();
    await settle();
    expect(document.documentElement.lang).toBe('zh-CN');
    expect(root.querySelector('.tabs')?.textContent).toContain('会话');
    byText(root, '.tabs button', '设置').click();
    await vi.waitFor(async () => {
      await settle();
      expect(root.querySelector('.settings-section select')).not.toBeNull();
    }, 20000);
    const select = root.querySelector<HTMLSelectElement>('.settings-section select')!;
    select.value = 'en-US';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await vi.waitFor(async () => {
      await settle();
      expect(document.documentElement.lang).toBe('en-US');
    });
    expect(root.querySelector('.tabs')?.textContent).toContain('Sessions');
  });

  it.each([
    ['English', ['en-US'], 'en-US', 'Sessions'],
    ['English, then Chinese again before the table came', ['en-US', 'zh-CN'], 'zh-CN', '会话'],
  ])('switches a Chinese window from Settings: %s', async (_, choices, lang, tab) => {
    const { App, arrive, byText, mount, settle, useStartingEngine } = await freshPage();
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
    for (const choice of choices) {
      select.value = choice;
      select.dispatchEvent(new Event('change', { bubbles: true }));
      await settle();
    }
    arrive();
    await settle();
    expect(document.documentElement.lang).toBe(lang);
    expect(root.querySelector('.tabs')?.textContent).toContain(tab);
  });
});
