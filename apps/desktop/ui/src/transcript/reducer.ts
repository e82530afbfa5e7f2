import type { Json, TranscriptEntry, TranscriptPart, TurnStats, TurnStatus } from '../ipc/records';
import type { StreamEvent } from '../ipc/stream';
import { appendOutput, type Item, type ToolItem, type TurnEndItem, type TurnUsage, type UserItem } from './items';

export interface TranscriptState {
  items: Item[];
  index: Map<string, number>; // item key -> position
  callKeys: Map<string, string>; // tool call id -> item key
  lastSeq: Map<string, number>; // turn id -> last applied event number
  usage: Map<string, TurnUsage>; // turn id -> latest usage
  liveTurnId: string | null;
  // The newest turn of the main agent the feed brought whole: its start and every event since, none lost. Its
  // rows are as new as any read of the store, which may have been taken before its latest events.
  wholeTurn: string | null;
  // Events were lost: what is shown may be stale until the transcript is read again.
  stale: boolean;
}

export function emptyTranscript(): TranscriptState {
  return {
    items: [],
    index: new Map(),
    callKeys: new Map(),
    lastSeq: new Map(),
    usage: new Map(),
    liveTurnId: null,
    wholeTurn: null,
    stale: false,
  };
}

// A batch of changes copies a container only when it first writes to it, so a frame of text deltas
// copies the row array once and leaves the key maps alone; untouched items keep their identity.
class Draft {
  private ownItems = false;
  private ownIndex = false;
  private ownCalls = false;
  items: Item[];
  index: Map<string, number>;
  callKeys: Map<string, string>;
  lastSeq: Map<string, number>;
  usage: Map<string, TurnUsage>;
  liveTurnId: string | null;
  wholeTurn: string | null;
  stale: boolean;

  constructor(s: TranscriptState) {
    this.items = s.items;
    this.index = s.index;
    this.callKeys = s.callKeys;
    this.lastSeq = new Map(s.lastSeq);
    this.usage = new Map(s.usage);
    this.liveTurnId = s.liveTurnId;
    this.wholeTurn = s.wholeTurn;
    this.stale = s.stale;
  }

  private writableItems(): Item[] {
    if (!this.ownItems) {
      this.items = this.items.slice();
      this.ownItems = true;
    }
    return this.items;
  }

  private writableIndex(): Map<string, number> {
    if (!this.ownIndex) {
      this.index = new Map(this.index);
      this.ownIndex = true;
    }
    return this.index;
  }

  setCall(callId: string, key: string): void {
    if (!this.ownCalls) {
      this.callKeys = new Map(this.callKeys);
      this.ownCalls = true;
    }
    this.callKeys.set(callId, key);
  }

  get(key: string): Item | undefined {
    const i = this.index.get(key);
    return i === undefined ? undefined : this.items[i];
  }

  add(item: Item): void {
    const existing = this.index.get(item.key);
    if (existing !== undefined) {
      this.writableItems()[existing] = item;
      return;
    }
    this.writableIndex().set(item.key, this.items.length);
    this.writableItems().push(item);
  }

  // Text deltas come many to a batch: the first copies the row, the rest extend that copy, which nothing
  // outside this batch has seen yet.
  private grown = new Set<Item>();

  appendText(key: string, delta: string): void {
    const i = this.index.get(key);
    if (i === undefined) return;
    const it = this.items[i];
    if (it.kind !== 'text' && it.kind !== 'reasoning') return;
    if (this.grown.has(it)) {
      it.text += delta;
      return;
    }
    const copy = { ...it, text: it.text + delta };
    this.grown.add(copy);
    this.writableItems()[i] = copy;
  }

  update<T extends Item>(key: string, change: (item: T) => T): void {
    const i = this.index.get(key);
    if (i === undefined) return;
    this.writableItems()[i] = change(this.items[i] as T);
  }

  replaceAll(items: Item[]): void {
    this.items = items;
    this.ownItems = true;
    this.reindex();
  }

  setAt(i: number, item: Item): void {
    this.writableItems()[i] = item;
  }

  // Drops the rows of a turn that a full replay of it will build again.
  dropReplayed(turnId: string): void {
    const kept = this.items.filter((it) => it.turnId !== turnId || (it.kind === 'user' && !it.pending));
    if (kept.length !== this.items.length) this.replaceAll(kept);
  }

  reindex(): void {
    this.index = new Map(this.items.map((it, i) => [it.key, i]));
    this.ownIndex = true;
    for (const [callId, key] of this.callKeys) {
      if (this.index.has(key)) continue;
      if (!this.ownCalls) {
        this.callKeys = new Map(this.callKeys);
        this.ownCalls = true;
      }
      this.callKeys.delete(callId);
    }
  }

  done(): TranscriptState {
    return {
      items: this.items,
      index: this.index,
      callKeys: this.callKeys,
      lastSeq: this.lastSeq,
      usage: this.usage,
      liveTurnId: this.liveTurnId,
      wholeTurn: this.wholeTurn,
      stale: this.stale,
    };
  }
}

function newTool(key: string, turnId: string, callId: string | null, name: string, args = ''): ToolItem {
  return {
    kind: 'tool',
    key,
    turnId,
    callId,
    name,
    args,
    running: false,
    status: null,
    display: [],
    summary: '',
    output: '',
    outputTail: '',
    outputChars: 0,
    durationMs: null,
  };
}

// Whether a question of this turn was answered with the refusal a tool's summary gives.
function userRefused(d: Draft, turnId: string, summary: string): boolean {
  return d.items.some(
    (it) =>
      it.kind === 'interaction' &&
      it.turnId === turnId &&
      it.decision?.type === 'deny' &&
      (it.decision.reason ?? 'refused by the user') === summary,
  );
}

function toolKeyFor(d: Draft, turnId: string, callId: string, name: string): string {
  const known = d.callKeys.get(callId);
  if (known && d.get(known)) return known;
  const key = `t:${callId}`;
  d.setCall(callId, key);
  if (!d.get(key)) d.add(newTool(key, turnId, callId, name));
  return key;
}

// Stored entries of a page, in order, as rows.
export function fromEntries(entries: TranscriptEntry[], base: TranscriptState = emptyTranscript()): TranscriptState {
  const d = new Draft(base);
  for (const e of entries) applyEntry(d, e);
  return d.done();
}

function applyEntry(d: Draft, e: TranscriptEntry): void {
  const b = e.body;
  const key = `e:${e.entry_id}`;
  switch (b.type) {
    case 'user':
    case 'steering':
      d.add({ kind: 'user', key, turnId: e.turn_id, parts: b.parts, steering: b.type === 'steering', pending: false });
      return;
    case 'reasoning':
    case 'text':
      d.add({ kind: b.type, key, turnId: e.turn_id, text: b.text, streaming: false, truncated: !!b.truncated });
      return;
    case 'tool_call':
      for (const call of b.calls) {
        const k = toolKeyFor(d, e.turn_id, call.call_id, call.name);
        d.update<ToolItem>(k, (t) => ({ ...t, name: call.name, args: call.args }));
      }
      return;
    case 'tool_result': {
      const k = toolKeyFor(d, e.turn_id, b.call_id, b.name);
      d.update<ToolItem>(k, (t) => ({
        ...t,
        running: false,
        status: b.status,
        display: b.display ?? [],
        summary: b.summary ?? '',
        durationMs: b.duration_ms ?? null,
        refusedByUser: b.status === 'denied' && userRefused(d, e.turn_id, b.summary ?? ''),
      }));
      return;
    }
    case 'interaction_request':
      d.add({ kind: 'interaction', key: `i:${b.interaction_id}`, turnId: e.turn_id, interactionId: b.interaction_id, body: b.body, decision: null });
      return;
    case 'interaction_response':
      d.update(`i:${b.interaction_id}`, (it) => (it.kind === 'interaction' ? { ...it, decision: b.decision } : it));
      return;
    case 'notice':
      if (b.code === 'turn_end') {
        d.add(storedTurnEnd(e.turn_id, b.message.args ?? {}));
        return;
      }
      d.add({ kind: 'notice', key, turnId: e.turn_id, level: b.level, code: b.code, message: b.message });
      return;
    case 'compaction':
      d.add({ kind: 'compaction', key, turnId: e.turn_id, running: false, reason: b.reason, replaces: b.replaces, summary: b.summary });
      return;
    case 'task_update': {
      const { type: _t, ...update } = b;
      d.add({ kind: 'task_update', key, turnId: e.turn_id, update });
      return;
    }
    default:
      return;
  }
}

// The end the engine read back for a finished turn: how it stopped, its tokens and how long it took.
function storedTurnEnd(turnId: string, args: Record<string, Json>): TurnEndItem {
  const count = (v: Json | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const said = args.status;
  const status: TurnStatus =
    said === 'completed' || said === 'cancelled' || said === 'failed' || said === 'limit_reached'
      ? said
      : { incomplete: 'interrupted' };
  const stats: TurnStats = {
    rounds: 0,
    tools: { total: 0, succeeded: 0, failed: 0, denied: 0, timed_out: 0, cancelled: 0 },
    usage: { input: count(args.input_tokens), output: count(args.output_tokens) },
    duration_ms: count(args.duration_ms),
    interaction_wait_ms: 0,
    interactions: 0,
    compactions: 0,
  };
  return { kind: 'turn_end', key: `end:${turnId}`, turnId, status, reason: null, stats };
}

// Live events of the session's turns, in the order they arrived; an event already applied
// (same turn, number not above the last one) is ignored, so a replay after a reconnect is harmless.
// `sent` holds what the messages waiting in the mailbox say, by submission id: the feed names a delivered
// submission without its text.
export function applyEvents(
  state: TranscriptState,
  events: StreamEvent[],
  sent: ReadonlyMap<string, TranscriptPart[]> = new Map(),
): TranscriptState {
  if (events.length === 0) return state;
  const d = new Draft(state);
  for (const ev of events) {
    const last = d.lastSeq.get(ev.turn_id);
    if (last !== undefined && ev.seq <= last) continue;
    d.lastSeq.set(ev.turn_id, ev.seq);
    followWhole(d, ev, last ?? 0);
    applyEvent(d, ev, sent);
  }
  return d.done();
}

// A sub-agent's turn, whose events the parent's feed carries too, leaves the parent's turn whole.
function followWhole(d: Draft, ev: StreamEvent, last: number): void {
  if (ev.payload.type === 'turn_start') {
    if (!ev.agent.parent_agent_id) d.wholeTurn = ev.turn_id;
  } else if (ev.turn_id === d.wholeTurn && ev.seq !== last + 1) {
    d.wholeTurn = null;
  }
}

// The feed told that it lost events: no turn shown is known whole any more, whatever its numbers say.
export function eventsLost(state: TranscriptState): TranscriptState {
  return state.wholeTurn === null ? state : { ...state, wholeTurn: null };
}

// Delivered submissions that no row shows yet, as one message (the model gets them merged).
function showDelivered(d: Draft, turnId: string, ids: string[], steering: boolean, sent: ReadonlyMap<string, TranscriptPart[]>): void {
  const missing = ids.filter((id) => !d.get(`s:${id}`) && !d.items.some((it) => it.kind === 'user' && it.submissionId === id));
  const parts = missing.flatMap((id) => sent.get(id) ?? []);
  if (parts.length === 0) return;
  d.add({ kind: 'user', key: `s:${missing[0]}`, turnId, parts, steering, pending: false, submissionId: missing[0] });
}

function applyEvent(d: Draft, ev: StreamEvent, sent: ReadonlyMap<string, TranscriptPart[]>): void {
  const p = ev.payload;
  const turnId = ev.turn_id;
  switch (p.type) {
    case 'turn_start':
      settleEcho(d, turnId);
      d.dropReplayed(turnId);
      d.liveTurnId = turnId;
      return;
    case 'turn_end':
      if (d.liveTurnId === turnId) d.liveTurnId = null;
      finishRunning(d, turnId);
      d.add({ kind: 'turn_end', key: `end:${turnId}`, turnId, status: p.status, reason: p.reason ?? null, stats: p.stats });
      return;
    case 'block_start':
      if (p.kind === 'tool_call') return;
      d.add({ kind: p.kind, key: `b:${p.block_id}`, turnId, text: '', streaming: true, truncated: false });
      return;
    case 'block_delta':
      d.appendText(`b:${p.block_id}`, p.delta);
      return;
    case 'block_end': {
      const block = p.block;
      if (block.type === 'tool_call') {
        block.calls.forEach((call, i) => {
          const placeholder = `t:${p.block_id}:${i}`;
          if (d.get(placeholder)) {
            d.setCall(call.call_id, placeholder);
            d.update<ToolItem>(placeholder, (t) => ({ ...t, callId: call.call_id, name: call.name, args: call.args }));
          } else {
            const k = toolKeyFor(d, turnId, call.call_id, call.name);
            d.update<ToolItem>(k, (t) => ({ ...t, args: call.args }));
          }
        });
        return;
      }
      const key = `b:${p.block_id}`;
      const final = { kind: block.type, key, turnId, text: block.text, streaming: false, truncated: !!block.truncated } as const;
      d.add(final);
      return;
    }
    case 'tool_detected': {
      const key = `t:${p.block_id}:${p.call_index}`;
      if (!d.get(key)) d.add(newTool(key, turnId, null, p.name));
      return;
    }
    case 'tool_exec_start': {
      const k = toolKeyFor(d, turnId, p.call_id, p.name);
      d.update<ToolItem>(k, (t) => ({ ...t, running: true }));
      return;
    }
    case 'tool_output_delta': {
      const k = toolKeyFor(d, turnId, p.call_id, '');
      d.update<ToolItem>(k, (t) => ({ ...t, ...appendOutput(t, p.chunk) }));
      return;
    }
    case 'tool_exec_end': {
      const k = toolKeyFor(d, turnId, p.call_id, '');
      d.update<ToolItem>(k, (t) => ({
        ...t,
        running: false,
        status: p.status,
        display: p.display ?? [],
        summary: p.summary ?? '',
        durationMs: p.duration_ms ?? null,
        refusedByUser: p.status === 'denied' && userRefused(d, turnId, p.summary ?? ''),
      }));
      return;
    }
    case 'usage':
      d.usage.set(turnId, {
        usage: p.turn,
        cost: p.cost ?? null,
        contextUsed: p.context.used,
        contextWindow: p.context.window,
      });
      return;
    case 'compaction_start':
      d.add({ kind: 'compaction', key: `c:${turnId}:${ev.seq}`, turnId, running: true, reason: p.reason, replaces: null, summary: '' });
      return;
    case 'compaction_end': {
      const running = [...d.items].reverse().find((it) => it.kind === 'compaction' && it.turnId === turnId && it.running);
      const item = { kind: 'compaction' as const, turnId, running: false, reason: running?.kind === 'compaction' ? running.reason : null, replaces: p.replaces, summary: p.summary };
      if (running) d.update(running.key, () => ({ ...item, key: running.key }));
      else d.add({ ...item, key: `c:${turnId}:${ev.seq}` });
      return;
    }
    case 'steering_injected': {
      const c = p.content;
      if (!c) return;
      if (c.kind === 'user') {
        d.add({
          kind: 'user',
          key: `st:${p.entry_id}`,
          turnId,
          parts: [{ type: 'text', text: c.text }],
          steering: true,
          pending: false,
          submissionId: p.submission_id,
        });
      } else {
        const { kind: _k, ...update } = c;
        d.add({ kind: 'task_update', key: `st:${p.entry_id}`, turnId, update });
      }
      return;
    }
    case 'mailbox_consumed':
      // The consumed submissions are now part of the turn; their local echo is no longer pending.
      for (const id of p.submission_ids) {
        d.update(`s:${id}`, (it) => (it.kind === 'user' ? { ...it, pending: false, turnId } : it));
      }
      showDelivered(d, turnId, p.submission_ids, p.via === 'steer', sent);
      return;
    case 'interaction_required':
      d.add({ kind: 'interaction', key: `i:${p.interaction_id}`, turnId, interactionId: p.interaction_id, body: p.body, decision: null });
      return;
    case 'interaction_resolved':
      d.update(`i:${p.interaction_id}`, (it) => (it.kind === 'interaction' ? { ...it, decision: p.decision } : it));
      return;
    case 'notice':
      d.add({ kind: 'notice', key: `n:${turnId}:${ev.seq}`, turnId, level: p.level, code: p.code, message: p.message });
      return;
    case 'error':
      d.add({ kind: 'error', key: `x:${turnId}:${ev.seq}`, turnId, error: p.error });
      return;
    default:
      return;
  }
}

// The echo of the message that started a turn gives way to the stored message when that has been
// read; otherwise it stays, as part of the turn.
function settleEcho(d: Draft, turnId: string): void {
  const stored = d.items.some((it) => it.turnId === turnId && it.kind === 'user' && !it.pending);
  const next: Item[] = [];
  for (const it of d.items) {
    if (it.kind === 'user' && it.pending && it.turnId === '') {
      if (!stored) next.push({ ...it, pending: false, turnId });
    } else next.push(it);
  }
  if (next.length !== d.items.length || next.some((it, i) => it !== d.items[i])) d.replaceAll(next);
}

// A turn that ended leaves nothing marked as running.
function finishRunning(d: Draft, turnId: string): void {
  d.items.forEach((it, i) => {
    if (it.turnId !== turnId) return;
    if ((it.kind === 'text' || it.kind === 'reasoning') && it.streaming) d.setAt(i, { ...it, streaming: false });
    else if (it.kind === 'tool' && it.running) d.setAt(i, { ...it, running: false });
    else if (it.kind === 'compaction' && it.running) d.setAt(i, { ...it, running: false });
  });
}

// The local echo of a message just sent, shown until the stored transcript holds it.
export function addPendingUser(state: TranscriptState, submissionId: string, parts: TranscriptPart[]): TranscriptState {
  const d = new Draft(state);
  d.add({ kind: 'user', key: `s:${submissionId}`, turnId: '', parts, steering: false, pending: true });
  return d.done();
}

export function markStale(state: TranscriptState): TranscriptState {
  return state.stale ? state : { ...state, stale: true };
}

// What a user message says, to match a local echo with its stored entry.
function partsKey(parts: TranscriptPart[]): string {
  return JSON.stringify(parts.map((p) => (p.type === 'text' ? ['text', p.text] : [p.type])));
}

// A fresh read of the stored transcript replaces what was shown; what the live feed knows about
// the running turn (its last event number and usage) is kept so the feed continues where it was.
export function replaceWithEntries(
  state: TranscriptState,
  entries: TranscriptEntry[],
  keepPending = true,
): TranscriptState {
  const base = emptyTranscript();
  base.lastSeq = new Map(state.lastSeq);
  base.usage = new Map(state.usage);
  base.liveTurnId = state.liveTurnId;
  base.wholeTurn = state.wholeTurn;
  const next = keepWholeTurn(state, keepTurnEnds(state.items, fromEntries(entries, base)));
  // An echo whose message the read already holds goes: its turn started before the feed could say so.
  const stored = next.items.flatMap((it) => (it.kind === 'user' && !it.steering ? [partsKey(it.parts)] : []));
  const pending = keepPending
    ? state.items.filter((it) => {
        if (it.kind !== 'user' || !it.pending) return false;
        const at = stored.indexOf(partsKey(it.parts));
        if (at < 0) return true;
        stored.splice(at, 1);
        return false;
      })
    : [];
  if (pending.length === 0) return next;
  const d = new Draft(next);
  for (const p of pending) d.add(p);
  return d.done();
}

// A turn shown as running that ended where the feed could not say so (the engine that ran it stopped): its
// rows stop running and its end is shown. Without stats when the engine no longer knows the turn.
export function endShownTurn(state: TranscriptState, turnId: string, end: { status: TurnStatus; reason?: string | null; stats?: TurnStats | null }): TranscriptState {
  const d = new Draft(state);
  if (d.liveTurnId === turnId) d.liveTurnId = null;
  finishRunning(d, turnId);
  if (!d.get(`end:${turnId}`))
    d.add({ kind: 'turn_end', key: `end:${turnId}`, turnId, status: end.status, reason: end.reason ?? null, stats: end.stats ?? null });
  return d.done();
}

// The turn ends a read of the stored transcript does not hold, put back after the last row of their turn; an end
// the live feed told keeps its figures over the read's, which cannot know the turn's cost or its waits.
function keepTurnEnds(before: Item[], next: TranscriptState): TranscriptState {
  const told = before.filter((it) => it.kind === 'turn_end' && it.stats !== null && next.index.has(it.key));
  const ends = before.filter((it) => it.kind === 'turn_end' && !next.index.has(it.key));
  if (ends.length === 0 && told.length === 0) return next;
  const items = next.items.slice();
  for (const end of told) items[next.index.get(end.key)!] = end;
  for (const end of ends) {
    let last = -1;
    items.forEach((it, i) => {
      if (it.turnId === end.turnId) last = i;
    });
    if (last >= 0) items.splice(last + 1, 0, end);
  }
  const d = new Draft(next);
  d.replaceAll(items);
  return d.done();
}

// The whole turn keeps the rows the feed built, in place of the read's rows of it: the read may have been
// taken before the turn's latest events, which will not come again. Its messages are the read's where the
// read holds them, as an echo gives way to the stored message.
function keepWholeTurn(state: TranscriptState, next: TranscriptState): TranscriptState {
  const turn = state.wholeTurn;
  if (turn === null) return next;
  const at = next.items.findIndex((it) => it.turnId === turn);
  // An ended turn the store no longer holds was rewound: it goes with the read.
  if (at < 0 && state.liveTurnId !== turn) return next;
  const stored = next.items.filter((it): it is UserItem => it.turnId === turn && it.kind === 'user');
  const rows: Item[] = [];
  for (const it of state.items) {
    if (it.turnId !== turn) continue;
    const same = it.kind === 'user' ? stored.findIndex((s) => sameMessage(s, it)) : -1;
    rows.push(same >= 0 ? stored.splice(same, 1)[0] : it);
  }
  const others = next.items.filter((it) => it.turnId !== turn);
  const from = at < 0 ? others.length : at;
  const d = new Draft(next);
  const kept = new Set(rows.map((it) => it.key));
  for (const [callId, key] of state.callKeys) if (kept.has(key)) d.setCall(callId, key);
  d.replaceAll([...others.slice(0, from), ...stored, ...rows, ...others.slice(from)]);
  return d.done();
}

function sameMessage(a: UserItem, b: UserItem): boolean {
  return a.steering === b.steering && partsKey(a.parts) === partsKey(b.parts);
}

// Older turns read later go in front of what is shown.
export function prependEntries(state: TranscriptState, entries: TranscriptEntry[]): TranscriptState {
  const older = fromEntries(entries);
  const d = new Draft(state);
  const seen = new Set(d.items.map((it) => it.key));
  for (const [c, k] of older.callKeys) if (!d.callKeys.has(c)) d.setCall(c, k);
  d.replaceAll([...older.items.filter((it) => !seen.has(it.key)), ...d.items]);
  return d.done();
}
