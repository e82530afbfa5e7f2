import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { taskEnd, taskStart } from '../../perf/taskTiming';

interface Props<T> {
  items: T[];
  keyOf: (item: T) => string;
  render: (item: T) => ComponentChildren;
  estimate?: number;
  overscan?: number;
  header?: ComponentChildren;
  label?: string;
  busy?: boolean;
  // A new value brings the end of the list into view and follows it again (a message was just sent).
  toEnd?: number;
  // A new token brings the row of this key to the top of the view and stops following the end.
  reveal?: { key: string; token: number } | null;
}

const FOCUSABLE = 'a[href], button:not([disabled]), summary, input, select, textarea, [tabindex]:not([tabindex="-1"])';

// Room kept below the last row. While the view follows the end, a row growing into it shows without a
// scroll: in a window drawn without a GPU every scroll repaints the whole list, a grown row only itself.
export const tailFor = (viewport: number) => Math.min(160, Math.round(viewport / 4));

// Renders only the rows near the viewport. Row heights are measured once shown and kept by key;
// while the view sits at the bottom it follows the end as rows grow, and a row above the viewport that
// changes height moves the scroll position with it, so what is on screen does not jump.
export function VirtualList<T>({ items, keyOf, render, estimate = 80, overscan = 600, header, label, busy, toEnd, reveal }: Props<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const heights = useRef(new Map<string, number>());
  const atBottom = useRef(true);
  const [, setVersion] = useState(0);
  const [viewport, setViewport] = useState(800);
  const observer = useRef<ResizeObserver | null>(null);
  const pending = useRef(false);
  // The scroll position as last set or reported: reading it from the element would lay the page out in
  // the render.
  const scrolled = useRef(0);
  // The list's height when its position was last looked at: a move that came with a new height is the
  // window's doing (a resize, a zoom), not the user's.
  const seenHeight = useRef(0);
  const scrollTo = (el: HTMLElement, top: number) => {
    el.scrollTop = top;
    scrolled.current = el.scrollTop;
  };
  const tail = tailFor(viewport);
  const tailRef = useRef(tail);
  tailRef.current = tail;
  const follow = useFollowEnd(scroller, atBottom, scrolled, seenHeight, tailRef, scrollTo);

  const keys = useMemo(() => items.map(keyOf), [items, keyOf]);

  // Plain prefix sums each render: cheap next to rendering, and always current with the measured heights.
  const offsets = new Array<number>(keys.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < keys.length; i++) offsets[i + 1] = offsets[i] + (heights.current.get(keys[i]) ?? estimate);

  const total = offsets[keys.length];
  let first = 0;
  let lo = 0;
  let hi = keys.length;
  // A position past the end (the list just got shorter, or estimates were too high) shows the last rows,
  // never an empty window.
  const position = Math.min(scrolled.current, Math.max(0, total + tail - viewport));
  const top = Math.max(0, position - overscan);
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= top) lo = mid + 1;
    else hi = mid;
  }
  first = lo;
  let last = first;
  const bottom = position + viewport + overscan;
  while (last < keys.length && offsets[last] < bottom) last++;

  // A shown row that grows needs no new render: the spacers depend only on rows that are not shown.
  // Only a first measurement (the estimate replaced) re-renders, to place the window right.
  const measure = useCallback((entries: ResizeObserverEntry[]) => {
    const start = taskStart();
    const el = scroller.current;
    let shiftAbove = 0;
    let first = false;
    for (const entry of entries) {
      const node = entry.target as HTMLElement;
      // A row taken out of the window reports no size; it keeps the height it was last shown at.
      if (!node.isConnected) {
        observer.current?.unobserve(node);
        continue;
      }
      const key = node.dataset.key;
      if (!key) continue;
      const h = Math.ceil(node.getBoundingClientRect().height);
      const old = heights.current.get(key);
      if (old === h) continue;
      heights.current.set(key, h);
      if (old === undefined) first = true;
      else if (el && node.offsetTop + old <= el.scrollTop) shiftAbove += h - old;
    }
    if (el) {
      if (atBottom.current) follow();
      else if (shiftAbove !== 0) scrollTo(el, el.scrollTop + shiftAbove);
    }
    if (first && !pending.current) {
      pending.current = true;
      requestAnimationFrame(() => {
        pending.current = false;
        setVersion((v) => v + 1);
      });
    }
    taskEnd(start, 'list-measure');
  }, []);

  useEffect(() => {
    if (typeof ResizeObserver === 'undefined') return;
    observer.current = new ResizeObserver(measure);
    return () => observer.current?.disconnect();
  }, [measure]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const onResize = () => setViewport(el.clientHeight || 800);
    onResize();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(onResize);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // Reading scrollHeight lays the page out there and then. A shown row that only grew (the streaming answer)
  // is kept at the bottom by the resize observer after the browser's own layout, so the render lays out only
  // when rows or spacers changed.
  const shape = `${keys.length}:${first}:${last}:${offsets[first]}:${total - offsets[last]}:${tail}`;
  const laidOut = useRef('');
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || !atBottom.current) return;
    if (observer.current && laidOut.current === shape) return;
    laidOut.current = shape;
    follow();
  });

  const rowRef = useCallback((node: HTMLElement | null) => {
    if (node && observer.current) observer.current.observe(node);
  }, []);

  // Scrolling re-renders only when it brings other rows into range.
  const range = useRef({ first: 0, last: 0, offsets: [0] as number[] });
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    // The event of the list's own scroll says nothing of where the user wants to be.
    if (el.scrollTop !== scrolled.current) {
      atBottom.current = staysAtEnd(el, scrolled.current, seenHeight);
      scrolled.current = el.scrollTop;
    }
    const { first: f, last: l, offsets: o } = range.current;
    const lo = Math.max(0, el.scrollTop - overscan);
    const hi = el.scrollTop + el.clientHeight + overscan;
    const needTop = f > 0 && o[f] > lo;
    const needBottom = l < o.length - 1 && o[l] < hi;
    const excess = o[Math.min(f + 1, o.length - 1)] < lo || (l > f && o[l - 1] > hi);
    if (needTop || needBottom || excess) setVersion((v) => v + 1);
  };

  useEffect(() => {
    const el = scroller.current;
    if (toEnd === undefined || !el) return;
    atBottom.current = true;
    scrollTo(el, el.scrollHeight);
  }, [toEnd]);

  // The row's place is known only once it is drawn: first to where its estimate puts it, which draws it, then
  // to where it is.
  useEffect(() => {
    const el = scroller.current;
    if (!reveal || !el) return;
    const at = range.current.offsets[keys.indexOf(reveal.key)];
    if (at === undefined) return;
    atBottom.current = false;
    scrollTo(el, at);
    const frame = requestAnimationFrame(() => {
      const row = [...el.querySelectorAll<HTMLElement>('.vrow')].find((r) => r.dataset.key === reveal.key);
      if (row) scrollTo(el, Math.max(0, el.scrollTop + row.getBoundingClientRect().top - el.getBoundingClientRect().top - 8));
      setVersion((v) => v + 1);
    });
    return () => cancelAnimationFrame(frame);
  }, [reveal?.token]);

  // Tab from the list itself goes to the first thing in view, not to a row rendered above it (which the
  // browser would scroll to, throwing the reader back).
  const onKeyDown = (e: KeyboardEvent) => {
    const el = scroller.current;
    if (e.key !== 'Tab' || e.shiftKey || !el || e.target !== el) return;
    const top = el.getBoundingClientRect().top;
    // Nothing to stop at from here down: the focus leaves the list for what follows it.
    const next =
      [...el.querySelectorAll<HTMLElement>(FOCUSABLE)].find((c) => c.getBoundingClientRect().bottom > top + 1) ??
      [...document.querySelectorAll<HTMLElement>(FOCUSABLE)].find(
        (c) => !el.contains(c) && el.compareDocumentPosition(c) & Node.DOCUMENT_POSITION_FOLLOWING,
      );
    if (!next) return;
    e.preventDefault();
    const keep = el.scrollTop;
    next.focus({ preventScroll: el.contains(next) });
    if (el.scrollTop !== keep) scrollTo(el, keep);
  };

  range.current = { first, last, offsets };
  const rows: ComponentChildren[] = [];
  for (let i = first; i < last; i++) {
    rows.push(
      <div key={keys[i]} data-key={keys[i]} ref={rowRef} class="vrow">
        {render(items[i])}
      </div>,
    );
  }

  return (
    <div
      class="virtual-list"
      ref={scroller}
      onScroll={onScroll}
      onKeyDown={onKeyDown}
      role="region"
      aria-label={label}
      aria-busy={busy}
      tabIndex={0}
    >
      {header}
      <div style={{ height: `${offsets[first]}px` }} aria-hidden="true" />
      {rows}
      <div style={{ height: `${Math.max(0, total - offsets[last]) + tail}px` }} aria-hidden="true" />
    </div>
  );
}

// Whether a list that moved from `was` is at its end. Near it counts only when coming down to it or when the
// window moved it: a touchpad or a smooth wheel leaves the end a few pixels at a time, and each step up must
// hold. Right at the end (where a shrinking list puts it too) always counts.
function staysAtEnd(el: HTMLElement, was: number, seenHeight: { current: number }): boolean {
  const below = el.scrollHeight - el.scrollTop - el.clientHeight;
  const resized = el.clientHeight !== seenHeight.current;
  seenHeight.current = el.clientHeight;
  return below < 2 || ((resized || el.scrollTop > was) && below < 24);
}

// Keeps the end of the list in view while the user is there: at most one scroll a frame (a second one is put
// off to the next), none while the end still shows in the room below the last row, and none once the user has
// moved the list, even before the browser has told the list so.
function useFollowEnd(
  scroller: { current: HTMLDivElement | null },
  atBottom: { current: boolean },
  scrolled: { current: number },
  seenHeight: { current: number },
  tail: { current: number },
  scrollTo: (el: HTMLElement, top: number) => void,
): () => void {
  const state = useRef({ thisFrame: false, again: false });
  const follow = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    if (el.scrollTop !== scrolled.current) {
      atBottom.current = staysAtEnd(el, scrolled.current, seenHeight);
      scrolled.current = el.scrollTop;
    }
    if (!atBottom.current) return;
    const s = state.current;
    if (s.thisFrame) {
      s.again = true;
      return;
    }
    if (el.scrollHeight - el.clientHeight - el.scrollTop <= tail.current) return;
    scrollTo(el, el.scrollHeight);
    s.thisFrame = true;
    requestAnimationFrame(() => {
      s.thisFrame = false;
      if (!s.again) return;
      s.again = false;
      follow();
    });
  }, []);
  return follow;
}
