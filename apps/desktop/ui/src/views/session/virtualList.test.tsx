import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { mount, settle, unmountAll, useMock } from '../../test/harness';
import { VirtualList, tailFor } from './VirtualList';

// jsdom lays nothing out: the list's box is given a height, a content height from its spacers and
// rows, and a scroll position that sticks.
const saved: [string, PropertyDescriptor | undefined][] = [];
let listHeight = 600;
beforeEach(() => {
  listHeight = 600;
  // A row is as tall as its content says, else 50 px.
  const px = (el: Element): number => {
    const own = parseFloat((el as HTMLElement).style.height || '0');
    if (own || !el.classList.contains('vrow')) return own;
    return (el.firstElementChild ? px(el.firstElementChild) : 0) || 50;
  };
  const stub = (name: string, desc: PropertyDescriptor) => {
    saved.push([name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)]);
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, ...desc });
  };
  type Box = HTMLElement & { __top?: number };
  stub('clientHeight', { get(this: Box) { return this.classList.contains('virtual-list') ? listHeight : 0; } });
  stub('scrollHeight', { get(this: Box) { return [...this.children].reduce((n, c) => n + px(c), 0); } });
  stub('scrollTop', {
    get(this: Box) { return this.__top ?? 0; },
    set(this: Box, v: number) { this.__top = Math.max(0, Math.min(v, this.scrollHeight - this.clientHeight)); },
  });
});
afterEach(() => {
  for (const [name, desc] of saved.splice(0)) {
    if (desc) Object.defineProperty(HTMLElement.prototype, name, desc);
    else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  }
  unmountAll();
});

describe('virtual list', () => {
  it('renders a window of a 10,000-row list and moves it when scrolled', async () => {
    useMock();
    const items = Array.from({ length: 10000 }, (_, i) => ({ id: `r${i}` }));
    const root = mount(
      <div style={{ height: '600px' }}>
        <VirtualList items={items} keyOf={(it) => it.id} render={(it) => <p>{it.id}</p>} estimate={50} overscan={200} />
      </div>,
    );
    await settle();
    const rows = () => [...root.querySelectorAll('.vrow')].map((r) => r.getAttribute('data-key'));
    const shown = rows();
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.length).toBeLessThan(100);
    // It opens at the end, where the newest rows are.
    expect(shown).toContain('r9999');

    const list = root.querySelector<HTMLElement>('.virtual-list')!;
    list.scrollTop = 0;
    list.dispatchEvent(new Event('scroll'));
    await settle();
    expect(rows()).toContain('r0');
    expect(rows()).not.toContain('r9999');
  });

  // A browser reports a row taken out of the DOM as having no size; the list used to store that as the
  // row's height, so the content shrank under the scroll position until it showed no row at all.
  it('keeps the height of rows that left the window and never shows an empty window', async () => {
    useMock();
    const observed = new Set<Element>();
    let deliver: (entries: ResizeObserverEntry[]) => void = () => undefined;
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(cb: (entries: ResizeObserverEntry[]) => void) {
          if (cb.name !== 'onResize') deliver = cb;
        }
        observe(el: Element) {
          observed.add(el);
        }
        unobserve(el: Element) {
          observed.delete(el);
        }
        disconnect() {}
      },
    );
    const rect = vi
      .spyOn(HTMLElement.prototype, 'getBoundingClientRect')
      .mockImplementation(function (this: HTMLElement) {
        return { height: this.isConnected && this.classList.contains('vrow') ? 50 : 0 } as DOMRect;
      });
    const flush = () => act(() => deliver([...observed].map((target) => ({ target }) as unknown as ResizeObserverEntry)));
    try {
      const items = Array.from({ length: 10000 }, (_, i) => ({ id: `r${i}` }));
      const view = (list: typeof items) => (
        <div style={{ height: '600px' }}>
          <VirtualList items={list} keyOf={(it) => it.id} render={(it) => <p>{it.id}</p>} estimate={50} overscan={200} />
        </div>
      );
      const root = mount(view(items));
      await settle();
      flush();
      await settle();
      const list = root.querySelector<HTMLElement>('.virtual-list')!;
      const height = list.scrollHeight;
      list.scrollTop = 0;
      list.dispatchEvent(new Event('scroll'));
      await settle();
      flush();
      await settle();
      expect(list.scrollHeight).toBe(height);

      // Far down a long list, the list gets short: the rows still show.
      list.scrollTop = list.scrollHeight;
      list.dispatchEvent(new Event('scroll'));
      await settle();
      act(() => render(view(items.slice(0, 5)), root));
      await settle();
      expect(root.querySelectorAll('.vrow').length).toBe(5);
    } finally {
      rect.mockRestore();
      vi.unstubAllGlobals();
    }
  });
  // Reading scrollHeight in a render lays the page out right then; a streaming row that grows is kept in view
  // by the resize observer instead, after the browser's own layout, and the list scrolls only when the row
  // outgrows the room below it.
  describe('following a growing last row', () => {
    let deliver: (entries: ResizeObserverEntry[]) => void = () => undefined;
    const observed = new Set<Element>();
    const grown = new Map<string, number>();
    let root: HTMLElement;
    let list: HTMLElement;
    const flush = () => act(() => deliver([...observed].map((target) => ({ target }) as unknown as ResizeObserverEntry)));
    const view = (text: string, extra = 0) => (
      <div style={{ height: '600px' }}>
        <VirtualList
          items={[
            ...Array.from({ length: 30 }, (_, i) => ({ id: `r${i}`, text: '' })),
            { id: 'live', text },
            ...Array.from({ length: extra }, (_, i) => ({ id: `x${i}`, text: '' })),
          ]}
          keyOf={(it) => it.id}
          render={(it) => <p style={{ height: `${50 + it.text.length}px` }}>{it.text}</p>}
          estimate={50}
          overscan={5000}
        />
      </div>
    );
    const grow = async (text: string) => {
      act(() => render(view(text), root));
      await settle();
      grown.set('live', 50 + text.length);
      flush();
    };
    // Where the live row ends against the bottom of the viewport: above it or on it, the row shows whole.
    const liveEndBelowView = () => list.scrollHeight - tailFor(600) - (list.scrollTop + list.clientHeight);

    beforeEach(async () => {
      useMock();
      observed.clear();
      grown.clear();
      vi.stubGlobal(
        'ResizeObserver',
        class {
          constructor(cb: (entries: ResizeObserverEntry[]) => void) {
            if (cb.name !== 'onResize') deliver = cb;
          }
          observe(el: Element) {
            observed.add(el);
          }
          unobserve(el: Element) {
            observed.delete(el);
          }
          disconnect() {}
        },
      );
      vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
        return { height: this.classList.contains('vrow') ? (grown.get(this.dataset.key!) ?? 50) : 0 } as DOMRect;
      });
      root = mount(view(''));
      await settle();
      flush();
      await settle();
      list = root.querySelector<HTMLElement>('.virtual-list')!;
    });
    afterEach(() => {
      vi.restoreAllMocks();
      vi.unstubAllGlobals();
    });

    it('keeps the row in view, scrolling once it outgrows the room below, never laying out in the render', async () => {
      const reads = vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get');
      const cases: Array<[string, boolean]> = [
        ['a'.repeat(100), false],
        ['a'.repeat(400), true],
        ['a'.repeat(420), false],
        ['a'.repeat(900), true],
      ];
      for (const [text, scrolls] of cases) {
        const before = list.scrollTop;
        act(() => render(view(text), root));
        await settle();
        expect(reads).not.toHaveBeenCalled();
        grown.set('live', 50 + text.length);
        flush();
        const scrolled = list.scrollTop !== before;
        expect({ length: text.length, scrolled }).toEqual({ length: text.length, scrolled: scrolls });
        expect(liveEndBelowView()).toBeLessThanOrEqual(0);
        await settle();
        reads.mockClear();
      }
      expect(list.scrollTop).toBe(list.scrollHeight - list.clientHeight);
    });

    it('never moves a user who scrolled up, even before the scroll event arrives', async () => {
      await grow('a'.repeat(400));
      list.scrollTop = 100;
      list.dispatchEvent(new Event('scroll'));
      await grow('a'.repeat(800));
      expect(list.scrollTop).toBe(100);

      // Back at the end the list follows again; moved up once more with the event still to come, it stays.
      list.scrollTop = list.scrollHeight;
      list.dispatchEvent(new Event('scroll'));
      await settle();
      await grow('a'.repeat(1200));
      expect(liveEndBelowView()).toBeLessThanOrEqual(0);
      list.scrollTop = 200;
      await grow('a'.repeat(1600));
      expect(list.scrollTop).toBe(200);
      act(() => render(view('a'.repeat(1600), 3), root));
      await settle();
      flush();
      expect(list.scrollTop).toBe(200);
    });

    // A touchpad or a smooth wheel moves a few pixels at a time; each step up must hold against the next update.
    it('lets a user leave the end by a few pixels at a time, and follows again once back at the end', async () => {
      let text = 'a'.repeat(400);
      await grow(text);
      for (const [step, event] of [
        [1, false],
        [10, true],
        [23, false],
      ] as const) {
        list.scrollTop = list.scrollHeight;
        list.dispatchEvent(new Event('scroll'));
        await settle();
        const from = list.scrollTop - step;
        list.scrollTop = from;
        if (event) list.dispatchEvent(new Event('scroll'));
        text += 'a'.repeat(400);
        await grow(text);
        expect({ step, event, top: list.scrollTop }).toEqual({ step, event, top: from });
      }
      list.scrollTop = list.scrollHeight;
      list.dispatchEvent(new Event('scroll'));
      await settle();
      text += 'a'.repeat(400);
      await grow(text);
      expect(liveEndBelowView()).toBeLessThanOrEqual(0);

      // A zoom or a resize that moves the list up a little with its new height is no step of the user's.
      list.scrollTop = list.scrollHeight;
      list.dispatchEvent(new Event('scroll'));
      await settle();
      listHeight = 590;
      list.scrollTop -= 5;
      list.dispatchEvent(new Event('scroll'));
      await grow(text + 'a'.repeat(400));
      expect(list.scrollHeight - list.scrollTop - list.clientHeight).toBeLessThan(24);
    });

    it('scrolls at most once a frame and puts a second scroll off to the next frame', async () => {
      const setter = vi.fn();
      const top = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'scrollTop')!;
      Object.defineProperty(HTMLElement.prototype, 'scrollTop', {
        configurable: true,
        get: top.get,
        set(this: HTMLElement, v: number) {
          setter(v);
          top.set!.call(this, v);
        },
      });
      try {
        await grow('a'.repeat(400));
        await settle();
        setter.mockClear();
        act(() => render(view('a'.repeat(800)), root));
        grown.set('live', 850);
        flush();
        grown.set('live', 1250);
        act(() => render(view('a'.repeat(1200)), root));
        flush();
        expect(setter).toHaveBeenCalledTimes(1);
        await settle();
        expect(setter).toHaveBeenCalledTimes(2);
        expect(liveEndBelowView()).toBeLessThanOrEqual(0);
      } finally {
        Object.defineProperty(HTMLElement.prototype, 'scrollTop', top);
      }
    });
  });
});
