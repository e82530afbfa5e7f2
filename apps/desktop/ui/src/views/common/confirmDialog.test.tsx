import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { useState } from 'preact/hooks';
import { mount, unmountAll } from '../../test/harness';
import { ConfirmDialog } from './ConfirmDialog';

afterEach(unmountAll);

const key = (k: string, shiftKey = false) =>
  act(() => void (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true })));

// The box with its answers pushed onto `answers`.
function ask(title: string, answers: { push: (v: unknown) => unknown }) {
  return (
    <ConfirmDialog<boolean>
      title={title}
      choices={[
        { value: true, label: 'Remove', kind: 'danger' },
        { value: false, label: 'Cancel' },
      ]}
      onAnswer={(v) => answers.push(v)}
    >
      <input class="extra" />
    </ConfirmDialog>
  );
}

describe("the page's own dialog", () => {
  it('focuses the safe choice, keeps Tab inside and answers Escape wherever the focus went', () => {
    const answers: unknown[] = [];
    const root = mount(
      <>
        <button class="behind">behind</button>
        {ask('Remove it?', answers)}
      </>,
    );
    expect(document.activeElement?.textContent).toBe('Cancel');
    const seen: string[] = [];
    for (let i = 0; i < 4; i++) {
      key('Tab');
      seen.push((document.activeElement as HTMLElement).className || document.activeElement!.textContent!);
    }
    expect(seen).toEqual(['extra', 'danger', 'Cancel', 'extra']);
    key('Tab', true);
    expect(document.activeElement?.textContent).toBe('Cancel');
    expect(root.querySelector('.behind')).not.toBe(document.activeElement);
    // A click on the box's text leaves the focus on the page behind it.
    (document.activeElement as HTMLElement).blur();
    key('Escape');
    expect(answers).toEqual([null]);
  });

  it('of two at once, answers Escape in the one on top and names each by its own title', () => {
    const under: unknown[] = [];
    const over: unknown[] = [];
    const root = mount(
      <>
        {ask('first', under)}
        {ask('second', over)}
      </>,
    );
    key('Escape');
    expect(over).toEqual([null]);
    expect(under).toEqual([]);
    const dialogs = [...root.querySelectorAll('.dialog')];
    const titles = dialogs.map((d) => document.getElementById(d.getAttribute('aria-labelledby')!)?.textContent);
    expect(titles).toEqual(['first', 'second']);
  });

  it('takes only a click of its own on the backdrop for no', () => {
    const answers: unknown[] = [];
    const root = mount(ask('Remove it?', answers));
    const backdrop = root.querySelector<HTMLElement>('.dialog-backdrop')!;
    const mouse = (el: Element, type: string, detail = 1) =>
      act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, detail })));
    // The second click of a double click on what opened the box.
    mouse(backdrop, 'mousedown', 2);
    mouse(backdrop, 'click', 2);
    // A selection dragged from the title out onto the backdrop.
    mouse(root.querySelector('h2')!, 'mousedown');
    mouse(backdrop, 'click');
    expect(answers).toEqual([]);
    mouse(backdrop, 'mousedown');
    mouse(backdrop, 'click');
    expect(answers).toEqual([null]);
  });

  it('gives the focus back to what opened it once answered', () => {
    function Opener() {
      const [asking, setAsking] = useState(false);
      return (
        <>
          <button class="opener" onClick={() => setAsking(true)}>Remove…</button>
          {asking && ask('Remove it?', { push: () => setAsking(false) })}
        </>
      );
    }
    const root = mount(<Opener />);
    const opener = root.querySelector<HTMLButtonElement>('.opener')!;
    opener.focus();
    act(() => opener.click());
    expect(document.activeElement?.textContent).toBe('Cancel');
    act(() => (document.activeElement as HTMLButtonElement).click());
    expect(root.querySelector('.dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
