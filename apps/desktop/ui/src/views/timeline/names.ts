import { HIDDEN } from '../session/RevealedText';

// File names joined into one line of a message. A name that could read as more than one name, or as none
// (it holds a separator, a quote or a line break, has space at an end, or is empty or the dash that means
// none), is quoted with its quotes and control characters escaped, so that every name reads as one. A
// character that draws nothing or turns the text's direction is escaped too: unescaped, a right-to-left
// override in one name reverses the names after it.
const AMBIGUOUS = /[,;，；、"\u0000-\u001f\u007f\u2028\u2029]/;
const UNSEEN = new RegExp(`${HIDDEN.source}|[\\u2028\\u2029]`, 'gu');

const hex = (c: string) => {
  const point = c.codePointAt(0)!;
  return point > 0xffff ? `\\u{${point.toString(16)}}` : `\\u${point.toString(16).padStart(4, '0')}`;
};
const quoted = (n: string) => JSON.stringify(n).replace(UNSEEN, hex);

export function nameList(names: readonly string[]): string {
  return names
    .map((n) => (AMBIGUOUS.test(n) || n.search(UNSEEN) >= 0 || n !== n.trim() || n === '' || n === '–' ? quoted(n) : n))
    .join(', ');
}
