import { useEffect, useRef } from 'preact/hooks';
import type { ComponentChildren } from 'preact';

export interface DialogChoice<T> {
  value: T;
  label: string;
  kind?: 'primary' | 'danger';
}

// The page's own question: a modal box with the choices given, the first focused; Escape or the backdrop
// answer null.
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
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <div class="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && onAnswer(null)}>
      <div class="dialog" role="alertdialog" aria-modal="true" aria-labelledby="dialog-title" onKeyDown={(e) => e.key === 'Escape' && onAnswer(null)}>
        <h2 id="dialog-title">{title}</h2>
        {children}
        <div class="dialog-actions">
          {choices.map((c, i) => (
            <button key={c.label} ref={i === 0 ? first : undefined} type="button" class={c.kind ?? ''} onClick={() => onAnswer(c.value)}>
              {c.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
