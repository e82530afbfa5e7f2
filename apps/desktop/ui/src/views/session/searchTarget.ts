import type { TranscriptEntry, TranscriptEntryKind } from '../../ipc/records';

// Where a search hit points: a turn of the session and the words it found there.
export interface SearchTarget {
  sessionId: string;
  turnSeq: number;
  kind: TranscriptEntryKind;
  snippet: string;
  token: number;
}

// Marks and cuts aside, the words of a snippet or a stored text.
const plain = (text: string) => text.replace(/\*\*|__|`+/g, '').replace(/\s+/g, ' ');

function bodyText(e: TranscriptEntry): string {
  const b = e.body;
  if (b.type === 'user' || b.type === 'steering') return b.parts.flatMap((p) => (p.type === 'text' ? [p.text] : [])).join(' ');
  if (b.type === 'text' || b.type === 'reasoning') return b.text;
  return '';
}

// How many turns, newest first, a read must take to reach the target's turn.
export function turnsToReach(entries: TranscriptEntry[], target: SearchTarget, least: number): number {
  const newest = entries.reduce((m, e) => Math.max(m, e.turn_seq), 0);
  return Math.max(least, newest - target.turnSeq + 1);
}

// The key of the row that holds the match: the row of the turn whose words hold the snippet's longest piece,
// else the turn's first row; none when the entries do not hold the turn.
export function targetRowKey(entries: TranscriptEntry[], target: SearchTarget): string | null {
  const turn = entries.filter((e) => e.turn_seq === target.turnSeq);
  const shown = turn.filter((e) => bodyText(e) !== '' || e.body.type === 'notice');
  if (shown.length === 0) return null;
  const piece = plain(target.snippet)
    .split('…')
    .map((w) => w.trim())
    .sort((a, b) => b.length - a.length)[0];
  const hit = piece ? shown.find((e) => plain(bodyText(e)).includes(piece)) : undefined;
  return `e:${(hit ?? shown[0]).entry_id}`;
}
