// File names joined into one line of a message. A name that could read as more than one name, or as none
// (it holds a separator, a quote or a line break, has space at an end, or is empty or the dash that means
// none), is quoted with its quotes and control characters escaped, so that every name reads as one.
const AMBIGUOUS = /[,;，；、"\u0000-\u001f\u007f]/;

export function nameList(names: readonly string[]): string {
  return names.map((n) => (AMBIGUOUS.test(n) || n !== n.trim() || n === '' || n === '–' ? JSON.stringify(n) : n)).join(', ');
}
