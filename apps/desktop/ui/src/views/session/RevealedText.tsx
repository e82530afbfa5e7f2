import { t } from '../../i18n';

// Characters that draw nothing or reorder what follows (every default-ignorable one: bidirectional controls,
// zero-width marks, the soft hyphen, variation selectors, tag characters; control characters other than tab and
// line feed), and the line and paragraph separators, which the page breaks a line at where a shell sees none: in
// a command the user is asked about they would make what is read differ from what runs, so each is shown by its
// code point instead.
export const HIDDEN = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u2028\u2029\ufff9-\ufffb\p{Default_Ignorable_Code_Point}]/gu;

export const hasHidden = (text: string) => text.search(HIDDEN) >= 0;

const codePoint = (c: string) => `U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}`;

export function RevealedText({ text }: { text: string }) {
  const parts: (string | preact.JSX.Element)[] = [];
  let at = 0;
  for (const m of text.matchAll(HIDDEN)) {
    if (m.index > at) parts.push(text.slice(at, m.index));
    parts.push(
      <span key={m.index} class="hidden-char">
        {`⟨${codePoint(m[0])}⟩`}
      </span>,
    );
    at = m.index + m[0].length;
  }
  if (at < text.length) parts.push(text.slice(at));
  return <>{parts}</>;
}

// Said once above the call when any of its texts holds such characters.
export function HiddenWarning({ texts }: { texts: (string | null | undefined)[] }) {
  if (!texts.some((s) => s && hasHidden(s))) return null;
  return <p class="warn hidden-warning">{t('prompt.hiddenChars')}</p>;
}

// Terminal control sequences (colours, cursor moves, window titles) in what a command printed: the page has
// no terminal to obey them, and shown raw they are boxes and brackets around the text.
const TERMINAL_SEQUENCE = /\u001b\[[0-?]*[ -/]*[@-~]|\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\)|\u001b[@-Z\\-_]/g;

export const withoutTerminalSequences = (text: string) => (text.includes('\u001b') ? text.replace(TERMINAL_SEQUENCE, '') : text);
