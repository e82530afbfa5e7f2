import { useEffect, useState } from 'preact/hooks';
import { NOTIFY_EVENT } from './notify';

const SHOWN_MS = 6000;

export function Toasts() {
  const [items, setItems] = useState<Array<{ id: number; text: string }>>([]);
  useEffect(() => {
    let next = 0;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const on = (e: Event) => {
      const text = (e as CustomEvent<string>).detail;
      const id = ++next;
      setItems((list) => [...list.slice(-2), { id, text }]);
      const timer = setTimeout(() => {
        timers.delete(timer);
        setItems((list) => list.filter((x) => x.id !== id));
      }, SHOWN_MS);
      timers.add(timer);
    };
    window.addEventListener(NOTIFY_EVENT, on);
    return () => {
      window.removeEventListener(NOTIFY_EVENT, on);
      timers.forEach(clearTimeout);
    };
  }, []);
  return (
    <div class="toasts" role="status" aria-live="polite">
      {items.map((x) => (
        <div key={x.id} class="toast">
          {x.text}
        </div>
      ))}
    </div>
  );
}
