import { render, type ComponentChildren } from 'preact';
import { act } from 'preact/test-utils';
import { setBridge } from '../ipc/bridge';
import { MockBridge, type MockHandler } from '../ipc/mock';
import { setLocale } from '../i18n';

export function mount(node: ComponentChildren): HTMLElement {
  const root = document.createElement('div');
  document.body.appendChild(root);
  act(() => render(node, root));
  return root;
}

export function unmountAll(): void {
  document.body.innerHTML = '';
  setBridge(null);
}

export function useMock(handlers: Record<string, MockHandler> = {}): MockBridge {
  setLocale('en-US');
  const mock = new MockBridge(handlers);
  setBridge(mock);
  return mock;
}

// The engine a starting window talks to, with no session yet: its local backend in `locale`, the preferences and
// workspaces given.
export function useStartingEngine(prefs: MockHandler, workspaces: unknown[], locale: string | null): MockBridge {
  return useMock({
    desktop_backend_info: () => ({ mode: 'local', url: null, error: null, locale }),
    desktop_prefs: prefs,
    workspace_list: () => workspaces,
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

// Lets pending promises, timers and animation frames run, then renders what they changed.
export async function settle(ms = 0): Promise<void> {
  for (let i = 0; i < 4; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, ms));
      await new Promise((r) => requestAnimationFrame(() => r(null)));
    });
  }
}

// Waits through frames until `ms` of frame time has passed, then settles: updates that a view spaces by
// frame time are applied by then, however slow this machine's frames are.
export async function settleAfter(ms: number): Promise<void> {
  let first: number | undefined;
  let last = 0;
  while (first === undefined || last - first < ms) {
    await act(async () => {
      last = await new Promise<number>((r) => requestAnimationFrame(r));
    });
    first ??= last;
  }
  await settle();
}

export function byText(root: ParentNode, selector: string, text: string | RegExp): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>(selector)].find((el) =>
    typeof text === 'string' ? el.textContent?.trim() === text : text.test(el.textContent ?? ''),
  );
  if (!found) throw new Error(`no ${selector} with text ${String(text)}`);
  return found;
}

export function type(el: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  act(() => {
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export function click(el: HTMLElement): void {
  act(() => el.click());
}

export function key(el: HTMLElement, k: string, init: KeyboardEventInit = {}): void {
  act(() => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...init }));
  });
}

// Settles until the condition holds; slow machines load lazy chunks late.
export async function until<T>(probe: () => T | null | undefined, tries = 100): Promise<T> {
  for (let i = 0; i < tries; i++) {
    const v = probe();
    if (v) return v;
    await settle(20);
  }
  throw new Error('condition never held');
}
