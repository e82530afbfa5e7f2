import { describe, expect, it } from 'vitest';
import type { TranscriptEntry } from '../ipc/records';
import type { StreamEvent, StreamPayload } from '../ipc/stream';
import { addPendingUser, applyEvents, emptyTranscript, endShownTurn, eventsLost, fromEntries, replaceWithEntries, type TranscriptState } from './reducer';

const T = 'turn-1';
let seq = 0;
function ev(payload: StreamPayload, turn = T, at?: number): StreamEvent {
  seq = at ?? seq + 1;
  return { seq, session_id: 's', turn_id: turn, agent: { name: 'main' }, payload };
}
const stats = {
  rounds: 1,
  tools: { total: 1, succeeded: 1, failed: 0, denied: 0, timed_out: 0, cancelled: 0 },
  usage: { input: 10, output: 5 },
  duration_ms: 7,
  interaction_wait_ms: 0,
  interactions: 0,
  compactions: 0,
};

function entry(id: string, body: TranscriptEntry['body'], turn = T): TranscriptEntry {
  return { entry_id: id, turn_id: turn, turn_seq: 1, at: '2026-01-01T00:00:00Z', body };
}

describe('live turn events', () => {
  it('builds text, reasoning and a tool card from a whole turn', () => {
    seq = 0;
    const events = [
      ev({ type: 'turn_start', model: { provider_id: 'p', model_id: 'm', display_name: 'M' } }),
      ev({ type: 'block_start', block_id: 'r1', index: 0, kind: 'reasoning' }),
      ev({ type: 'block_delta', block_id: 'r1', delta: 'think' }),
      ev({ type: 'block_end', block_id: 'r1', block: { type: 'reasoning', text: 'think' } }),
      ev({ type: 'block_start', block_id: 'b1', index: 1, kind: 'text' }),
      ev({ type: 'block_delta', block_id: 'b1', delta: 'Hel' }),
      ev({ type: 'block_delta', block_id: 'b1', delta: 'lo' }),
      ev({ type: 'block_start', block_id: 'c1', index: 2, kind: 'tool_call' }),
      ev({ type: 'tool_detected', block_id: 'c1', call_index: 0, name: 'shell' }),
      ev({ type: 'block_end', block_id: 'c1', block: { type: 'tool_call', calls: [{ call_id: 'call-1', name: 'shell', args: '{"cmd":"ls"}' }] } }),
      ev({ type: 'tool_exec_start', call_id: 'call-1', name: 'shell' }),
      ev({ type: 'tool_output_delta', call_id: 'call-1', stream: 'stdout', chunk: 'a.txt\n' }),
      ev({ type: 'tool_exec_end', call_id: 'call-1', status: 'completed', display: [{ kind: 'diff', path: 'a.txt', stat: { added: 1, removed: 0 } }], duration_ms: 3 }),
      ev({ type: 'usage', round_id: 'r', round: { input: 1, output: 1 }, turn: { input: 10, output: 5 }, session: { input: 10, output: 5 }, context: { used: 100, window: 1000 } }),
      ev({ type: 'turn_end', status: 'completed', stats }),
    ];
    const mid = applyEvents(emptyTranscript(), events.slice(0, 7));
    expect(mid.items.map((i) => i.kind)).toEqual(['reasoning', 'text']);
    expect(mid.items[1]).toMatchObject({ text: 'Hello', streaming: true });
    expect(mid.liveTurnId).toBe(T);

    const s = applyEvents(mid, events.slice(7));
    expect(s.items.map((i) => i.kind)).toEqual(['reasoning', 'text', 'tool', 'turn_end']);
    expect(s.items[1]).toMatchObject({ streaming: false });
    expect(s.items[2]).toMatchObject({ callId: 'call-1', name: 'shell', status: 'completed', output: 'a.txt\n', durationMs: 3, running: false });
    expect((s.items[2] as { args: string }).args).toBe('{"cmd":"ls"}');
    expect(s.usage.get(T)?.contextUsed).toBe(100);
    expect(s.liveTurnId).toBeNull();
  });

  it('ignores events it has already applied and keeps untouched rows identical', () => {
    seq = 0;
    const first = [
      ev({ type: 'block_start', block_id: 'a', index: 0, kind: 'text' }),
      ev({ type: 'block_delta', block_id: 'a', delta: 'x' }),
      ev({ type: 'block_start', block_id: 'b', index: 1, kind: 'text' }),
    ];
    const s1 = applyEvents(emptyTranscript(), first);
    const s2 = applyEvents(s1, [...first, ev({ type: 'block_delta', block_id: 'b', delta: 'y' })]);
    expect(s2.items.map((i) => (i as { text: string }).text)).toEqual(['x', 'y']);
    expect(s2.items[0]).toBe(s1.items[0]);
  });

  it('joins a batch of deltas into one copy of each row and leaves the states before it as they were', () => {
    seq = 0;
    const delta = (block: string, text: string) => ev({ type: 'block_delta', block_id: block, delta: text });
    const s1 = applyEvents(emptyTranscript(), [
      ev({ type: 'block_start', block_id: 'a', index: 0, kind: 'text' }),
      ev({ type: 'block_start', block_id: 'r', index: 1, kind: 'reasoning' }),
      delta('a', 'x'),
    ]);
    const s2 = applyEvents(s1, [delta('a', '1'), delta('r', 'p'), delta('a', '2'), delta('r', 'q'), delta('a', '3')]);
    const s3 = applyEvents(s2, [delta('a', '4'), delta('a', '5')]);
    const texts = (s: typeof s1) => s.items.map((i) => (i as { text: string }).text);
    expect([texts(s1), texts(s2), texts(s3)]).toEqual([
      ['x', ''],
      ['x123', 'pq'],
      ['x12345', 'pq'],
    ]);
    expect(s3.items[1]).toBe(s2.items[1]);
  });

  it('replaces stored rows of a turn that is replayed from its start', () => {
    seq = 0;
    const stored = fromEntries([
      entry('u', { type: 'user', parts: [{ type: 'text', text: 'hi' }] }),
      entry('t', { type: 'text', text: 'partial' }),
    ]);
    const s = applyEvents(stored, [
      ev({ type: 'turn_start', model: { provider_id: 'p', model_id: 'm', display_name: 'M' } }),
      ev({ type: 'block_end', block_id: 'b', block: { type: 'text', text: 'partial and more' } }),
    ]);
    expect(s.items.map((i) => i.kind)).toEqual(['user', 'text']);
    expect(s.items[1]).toMatchObject({ text: 'partial and more' });
  });

  it('shows interactions, notices and errors with their incident id', () => {
    seq = 0;
    const s = applyEvents(emptyTranscript(), [
      ev({ type: 'interaction_required', interaction_id: 'i1', body: { type: 'permission', tool: 'shell', args_preview: 'rm x', reason: 'writes', offered_scopes: ['once', 'session'] } }),
      ev({ type: 'interaction_resolved', interaction_id: 'i1', decision: { type: 'allow', scope: 'once' } }),
      ev({ type: 'notice', level: 'warn', code: 'c', message: { key: 'k', fallback: '注意' } }),
      ev({ type: 'error', error: { code: 'internal', category: 'internal', message: { key: 'error.internal', fallback: 'boom' }, retry: { kind: 'never' }, details: {}, incident_id: 'inc-1' } }),
    ]);
    expect(s.items[0]).toMatchObject({ kind: 'interaction', decision: { type: 'allow', scope: 'once' } });
    expect(s.items[1]).toMatchObject({ kind: 'notice', level: 'warn' });
    expect(s.items[2]).toMatchObject({ kind: 'error', error: { incident_id: 'inc-1' } });
  });

  it('shows delivered mailbox messages once, above the answer they start', () => {
    seq = 0;
    const model = { provider_id: 'p', model_id: 'm', display_name: 'M' };
    const sent = new Map([
      ['q1', [{ type: 'text' as const, text: 'first queued' }]],
      ['q2', [{ type: 'text' as const, text: 'second queued' }]],
      ['s1', [{ type: 'text' as const, text: 'steer' }]],
      ['s2', [{ type: 'text' as const, text: 'steer without text' }]],
    ]);
    const s = applyEvents(
      emptyTranscript(),
      [
        ev({ type: 'turn_start', model }, 'turn-2'),
        ev({ type: 'mailbox_consumed', submission_ids: ['q1', 'q2'], via: 'turn' }, 'turn-2'),
        ev({ type: 'block_start', block_id: 'b1', index: 0, kind: 'text' }, 'turn-2'),
        ev({ type: 'steering_injected', entry_id: 'e9', submission_id: 's1', content: { kind: 'user', text: 'steer' } }, 'turn-2'),
        ev({ type: 'steering_injected', entry_id: 'e10', submission_id: 's2' }, 'turn-2'),
        ev({ type: 'mailbox_consumed', submission_ids: ['s1', 's2'], via: 'steer' }, 'turn-2'),
      ],
      sent,
    );
    const users = s.items.filter((it) => it.kind === 'user');
    expect(users.map((u) => (u.kind === 'user' ? [u.parts.map((p) => (p.type === 'text' ? p.text : '')), u.steering] : null))).toEqual([
      [['first queued', 'second queued'], false],
      [['steer'], true],
      [['steer without text'], true],
    ]);
    expect(s.items[0].kind).toBe('user');
  });

  it('marks running rows finished when the turn ends without their end events', () => {
    seq = 0;
    const s = applyEvents(emptyTranscript(), [
      ev({ type: 'block_start', block_id: 'a', index: 0, kind: 'text' }),
      ev({ type: 'tool_exec_start', call_id: 'c', name: 'shell' }),
      ev({ type: 'turn_end', status: 'cancelled', stats }),
    ]);
    expect(s.items[0]).toMatchObject({ streaming: false });
    expect(s.items[1]).toMatchObject({ running: false });
  });
});

describe('stored transcript', () => {
  it('joins tool calls with their results and interactions with their answers', () => {
    const s = fromEntries([
      entry('1', { type: 'tool_call', calls: [{ call_id: 'c1', name: 'edit', args: '{"path":"a"}' }, { call_id: 'c2', name: 'shell', args: '{}' }] }),
      entry('2', { type: 'tool_result', call_id: 'c1', name: 'edit', status: 'completed', summary: 'ok', display: [] }),
      entry('3', { type: 'interaction_request', interaction_id: 'i', body: { type: 'env_passthrough', skill: 's', vars: ['A'], offered_scopes: ['once'] } }),
      entry('4', { type: 'interaction_response', interaction_id: 'i', decision: { type: 'deny' } }),
      entry('5', { type: 'tool_result', call_id: 'c2', name: 'shell', status: 'denied', summary: '', display: [] }),
    ]);
    expect(s.items.map((i) => i.kind)).toEqual(['tool', 'tool', 'interaction']);
    expect(s.items[0]).toMatchObject({ name: 'edit', status: 'completed', args: '{"path":"a"}' });
    expect(s.items[1]).toMatchObject({ status: 'denied' });
    expect(s.items[2]).toMatchObject({ decision: { type: 'deny' } });
  });

  it('lets the echo of a message give way to the stored message when its turn starts', () => {
    seq = 0;
    const start = ev({ type: 'turn_start', model: { provider_id: 'p', model_id: 'm', display_name: 'M' } });
    const echo = addPendingUser(emptyTranscript(), 'sub-1', [{ type: 'text', text: 'hello' }]);
    const kept = applyEvents(echo, [start]);
    expect(kept.items).toMatchObject([{ key: 's:sub-1', pending: false, turnId: T }]);

    const stored = replaceWithEntries(echo, [entry('u', { type: 'user', parts: [{ type: 'text', text: 'hello' }] })]);
    const replaced = applyEvents(stored, [start]);
    expect(replaced.items.map((i) => i.key)).toEqual(['e:u']);
  });

  it('drops the echo when a re-read already holds its message, though no turn start was seen', () => {
    // A session created by the first message is subscribed to after its turn started.
    let s = addPendingUser(emptyTranscript(), 'sub-1', [{ type: 'text', text: 'hello' }]);
    s = addPendingUser(s, 'sub-2', [{ type: 'text', text: 'hello' }]);
    const reread = replaceWithEntries(s, [
      entry('u', { type: 'user', parts: [{ type: 'text', text: 'hello' }] }),
      entry('a', { type: 'text', text: 'hi' }),
    ]);
    // The second, identical message is not stored yet: its echo stays.
    expect(reread.items.map((i) => i.key)).toEqual(['e:u', 'e:a', 's:sub-2']);
  });

  it('draws the turn ends the engine read back, and an end the feed told keeps its own figures', () => {
    const end = (turn: string, status: string) =>
      entry(`end:${turn}`, {
        type: 'notice',
        level: 'warn',
        code: 'turn_end',
        message: { key: 'notice.turn_end', fallback: 'x', args: { status, input_tokens: 12, output_tokens: 3, duration_ms: 4200 } },
      }, turn);
    const rows = fromEntries([end('t1', 'failed'), end('t2', 'interrupted'), end('t3', 'cancelled')]).items;
    expect(rows.map((r) => r.kind)).toEqual(['turn_end', 'turn_end', 'turn_end']);
    expect(rows.map((r) => (r.kind === 'turn_end' ? r.status : null))).toEqual(['failed', { incomplete: 'interrupted' }, 'cancelled']);
    expect(rows[0]).toMatchObject({ key: 'end:t1', stats: { usage: { input: 12, output: 3 }, duration_ms: 4200 } });

    seq = 0;
    const live = applyEvents(emptyTranscript(), [
      ev({ type: 'turn_start', model: { provider_id: 'p', model_id: 'm', display_name: 'M' } }, 't1'),
      ev({ type: 'turn_end', status: 'completed', stats }, 't1'),
    ]);
    const reread = replaceWithEntries(live, [entry('u', { type: 'user', parts: [] }, 't1'), end('t1', 'completed')]);
    expect(reread.items.map((i) => i.key)).toEqual(['e:u', 'end:t1']);
    expect(reread.items[1]).toMatchObject({ stats: { duration_ms: 7 } });
  });

  it('keeps the echo of a message not yet stored across a re-read', () => {
    const s = addPendingUser(emptyTranscript(), 'sub-1', [{ type: 'text', text: 'hello' }]);
    const reread = replaceWithEntries(s, [entry('a', { type: 'text', text: 'old' })]);
    expect(reread.items.map((i) => i.key)).toEqual(['e:a', 's:sub-1']);
  });
});

describe('a turn the feed lost track of', () => {
  it('ends a running turn shown from outside the feed, once, and a later read of the store keeps the end', () => {
    seq = 0;
    const live = applyEvents(emptyTranscript(), [
      ev({ type: 'turn_start', model: { provider_id: 'p', model_id: 'm', display_name: 'M' } }),
      ev({ type: 'block_start', block_id: 'b1', index: 0, kind: 'text' }),
      ev({ type: 'block_delta', block_id: 'b1', delta: 'Count' }),
    ]);
    expect(live.liveTurnId).toBe(T);
    const ended = endShownTurn(live, T, { status: { incomplete: 'interrupted' } });
    expect(ended.liveTurnId).toBeNull();
    expect(ended.items.map((i) => i.kind)).toEqual(['text', 'turn_end']);
    expect(ended.items[0]).toMatchObject({ streaming: false });
    expect(ended.items[1]).toMatchObject({ status: { incomplete: 'interrupted' }, stats: null });
    expect(endShownTurn(ended, T, { status: 'completed', stats }).items[1]).toBe(ended.items[1]);

    const stored = [
      entry('u1', { type: 'user', parts: [{ type: 'text', text: 'count' }] }),
      entry('a1', { type: 'text', text: 'Count' }),
      entry('u2', { type: 'user', parts: [{ type: 'text', text: 'next' }] }, 'turn-2'),
    ];
    const reread = replaceWithEntries(ended, stored);
    expect(reread.items.map((i) => `${i.kind}:${i.turnId}`)).toEqual([
      `user:${T}`,
      `text:${T}`,
      `turn_end:${T}`,
      'user:turn-2',
    ]);
    // A turn that is no longer stored (rewound) takes its end with it.
    expect(replaceWithEntries(ended, [stored[2]]).items.map((i) => i.kind)).toEqual(['user']);
  });
});

describe('a read of the store that lands after live events', () => {
  // The turn sent as "go" streams while the store, read meanwhile, holds only its message.
  const model = { provider_id: 'p', model_id: 'm', display_name: 'M' };
  const asked = entry('u', { type: 'user', parts: [{ type: 'text', text: 'go' }] });
  const streamed = () => {
    seq = 0;
    return [
      ev({ type: 'turn_start', model }),
      ev({ type: 'block_start', block_id: 'b', index: 0, kind: 'text' }),
      ev({ type: 'block_delta', block_id: 'b', delta: 'Crash' }),
    ];
  };
  const echo = () => addPendingUser(emptyTranscript(), 'sub', [{ type: 'text', text: 'go' }]);
  const keys = (s: TranscriptState) => s.items.map((i) => i.key);
  const cases: { name: string; feed: (s: TranscriptState) => TranscriptState; read: TranscriptEntry[]; rows: string[] }[] = [
    {
      name: 'keeps what the feed streamed, under the stored message',
      feed: (s) => applyEvents(s, streamed()),
      read: [asked],
      rows: ['e:u', 'b:b'],
    },
    {
      name: 'keeps a turn the feed saw end though the read holds none of its answer',
      feed: (s) => applyEvents(s, [...streamed(), ev({ type: 'turn_end', status: 'completed', stats })]),
      read: [asked],
      rows: ['e:u', 'b:b', `end:${T}`],
    },
    {
      name: 'keeps a turn the feed followed whole through the turn of a sub-agent',
      feed: (s) =>
        applyEvents(s, [
          ...streamed(),
          { ...ev({ type: 'turn_start', model }, 'child'), agent: { name: 'sub', agent_id: 'a2', parent_agent_id: 'a1' } },
          ev({ type: 'block_delta', block_id: 'b', delta: 'ing' }, T, 4),
        ]),
      read: [asked],
      rows: ['e:u', 'b:b'],
    },
    {
      name: 'takes the read after the feed said it lost events',
      feed: (s) => eventsLost(applyEvents(s, streamed())),
      read: [asked, entry('a', { type: 'text', text: 'Crash and more' })],
      rows: ['e:u', 'e:a'],
    },
    {
      name: 'takes the read once an event of the turn was skipped',
      feed: (s) => applyEvents(applyEvents(s, streamed()), [ev({ type: 'block_delta', block_id: 'b', delta: '!' }, T, 9)]),
      read: [asked, entry('a', { type: 'text', text: 'Crash and more' })],
      rows: ['e:u', 'e:a'],
    },
    {
      name: 'lets an ended turn the store no longer holds go',
      feed: (s) => applyEvents(s, [...streamed(), ev({ type: 'turn_end', status: 'completed', stats })]),
      read: [entry('o', { type: 'user', parts: [{ type: 'text', text: 'older' }] }, 'turn-0')],
      rows: ['e:o'],
    },
  ];
  it.each(cases)('$name', ({ feed, read, rows }) => {
    expect(keys(replaceWithEntries(feed(echo()), read))).toEqual(rows);
  });

  it('goes on streaming into the kept rows, and a tool card found before the read stays one card', () => {
    seq = 0;
    const live = applyEvents(echo(), [
      ev({ type: 'turn_start', model }),
      ev({ type: 'block_start', block_id: 'c', index: 0, kind: 'tool_call' }),
      ev({ type: 'tool_detected', block_id: 'c', call_index: 0, name: 'shell' }),
      ev({ type: 'block_end', block_id: 'c', block: { type: 'tool_call', calls: [{ call_id: 'call-1', name: 'shell', args: '{}' }] } }),
      ev({ type: 'block_start', block_id: 'b', index: 1, kind: 'text' }),
      ev({ type: 'block_delta', block_id: 'b', delta: 'Crash' }),
    ]);
    const read = replaceWithEntries(live, [asked, entry('c', { type: 'tool_call', calls: [{ call_id: 'call-1', name: 'shell', args: '{}' }] })]);
    const s = applyEvents(read, [
      ev({ type: 'tool_exec_end', call_id: 'call-1', status: 'completed' }),
      ev({ type: 'block_delta', block_id: 'b', delta: 'ing' }),
    ]);
    expect(keys(s)).toEqual(['e:u', 't:c:0', 'b:b']);
    expect(s.items[1]).toMatchObject({ status: 'completed' });
    expect(s.items[2]).toMatchObject({ text: 'Crashing', streaming: true });
  });
});
