import { useEffect, useId, useRef } from 'preact/hooks';
import type { ComponentChildren } from 'preact';

export interface DialogChoice<T> {
  value: T;
  label: string;
  kind?: 'primary' | 'danger';
}

// The boxes shown, the latest last.
const open: symbol[] = [];

// The page's own question: a modal box with the choices given. The first choice that is not dangerous takes the
// focus, so an Enter meant for what opened the box (or a key held down) cannot answer a destructive question;
// Tab stays inside the box; Escape or the backdrop answer null.
export function ConfirmDialog<T>({
  title,
  children,
  choices,
  onAnswer,
}: {
  title: string;
  children?: ComponentChildren;
  choices: DialogChoice<T>[];
  onAnswer: (value: T | null) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const first = useRef<HTMLButtonElement>(null);
  const pressed = useRef(false);
  const titleId = useId();
  const focused = Math.max(0, choices.findIndex((c) => c.kind !== 'danger'));
  // The focus goes back to what had it once the box is answered: else a keyboard's place is lost to the page's top.
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    first.current?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);
  // The box's own keys, wherever the focus went (a click on its text leaves it on the page behind).
  const answer = useRef(onAnswer);
  answer.current = onAnswer;
  useEffect(() => {
    const me = Symbol('dialog');
    open.push(me);
    const onKey = (e: KeyboardEvent) => {
      const el = box.current;
      // Of two boxes at once only the one on top answers.
      if (!el || open[open.length - 1] !== me) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        answer.current(null);
      } else if (e.key === 'Tab') {
        trapTab(el, e);
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      open.splice(open.indexOf(me), 1);
    };
  }, []);
  return (
    <div
      class="dialog-backdrop"
      onMouseDown={(e) => (pressed.current = e.target === e.currentTarget)}
      onClick={(e) => {
        // Only a click of its own on the backdrop: not the second of a double click on what opened the box,
        // nor the end of a drag that began inside it.
        if (e.target === e.currentTarget && pressed.current && e.detail <= 1) onAnswer(null);
        pressed.current = false;
      }}
    >
      <div class="dialog" ref={box} role="alertdialog" aria-modal="true" aria-labelledby={titleId}>
        <h2 id={titleId}>{title}</h2>
        {children}
        <div class="dialog-actions">
          {choices.map((c, i) => (
            <button key={c.label} ref={i === focused ? first : undefined} type="button" class={c.kind ?? ''} onClick={() => onAnswer(c.value)}>
              {c.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

// Tab and Shift+Tab go round the box's own controls.
function trapTab(box: HTMLElement, e: KeyboardEvent): void {
  const controls = [...box.querySelectorAll<HTMLElement>('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])')].filter(
    (c) => !(c as HTMLButtonElement).disabled,
  );
  if (controls.length === 0) return;
  const at = controls.indexOf(document.activeElement as HTMLElement);
  const next = at < 0 ? 0 : (at + (e.shiftKey ? -1 : 1) + controls.length) % controls.length;
  e.preventDefault();
  controls[next].focus();
}
