import { afterEach, describe, expect, it } from 'vitest';
import { invoke, setBridge } from './bridge';
import { CommandError } from './errors';
import { MockBridge } from './mock';
import { subscribeTurns } from './commands/subscriptions';
import { redo } from './commands/timeline';
import type { StreamEvent, SubscriptionMessage } from './stream';

const apiError = {
  code: 'session_not_found',
  category: 'not_found',
  message: { key: 'error.session_not_found', args: {}, fallback: '会话不存在' },
  retry: { kind: 'never' },
  details: {},
  incident_id: 'inc-42',
};

afterEach(() => setBridge(null));

describe('invoke', () => {
  it('resolves with the reply and sends the args as given', async () => {
    const mock = new MockBridge({ redo: () => ({ written: ['a'], deleted: [], kept: [], delete_failed: [] }) });
    setBridge(mock);
    const reply = await redo('11111111-1111-1111-1111-111111111111', { force: true });
    expect(reply.written).toEqual(['a']);
    expect(mock.calls[0]).toEqual({
      command: 'redo',
      args: { sessionId: '11111111-1111-1111-1111-111111111111', req: { force: true } },
    });
  });

  it.each([
    ['an engine envelope', apiError, '会话不存在', 'session_not_found', 'inc-42'],
    ['an argument text', 'invalid args `sessionId` for command `session_open`: bad', 'invalid args `sessionId` for command `session_open`: bad', null, null],
    ['an unknown command', undefined, 'Command nope not found', null, null],
  ])('rejects with %s as a CommandError', async (_name, thrown, text, code, incident) => {
    const mock = new MockBridge();
    if (thrown !== undefined) mock.on('nope', () => { throw thrown; });
    setBridge(mock);
    const err = (await invoke('nope').catch((e) => e)) as CommandError;
    expect(err).toBeInstanceOf(CommandError);
    expect(err.message).toBe(text);
    expect(err.code).toBe(code);
    expect(err.incidentId).toBe(incident);
  });

  it('rejects clearly when no bridge is present', async () => {
    const err = (await invoke('desktop_prefs').catch((e) => e)) as CommandError;
    expect(err).toBeInstanceOf(CommandError);
    expect(err.message).toMatch(/bridge/);
  });
});

describe('turn subscriptions', () => {
  it('passes the channel as {__channel} and decodes its messages', async () => {
    const mock = new MockBridge({ subscribe_turns: () => null, unsubscribe: () => null });
    setBridge(mock);
    const got: SubscriptionMessage<StreamEvent>[] = [];
    const sub = await subscribeTurns('s1', (m) => got.push(m));
    const call = mock.callsOf('subscribe_turns')[0];
    expect(call.args.sessionId).toBe('s1');
    expect(call.args.subscriptionId).toBe(sub.id);
    const channel = mock.channelOf(call.args);

    mock.push(channel, { kind: 'snapshot', active: true });
    mock.push(channel, { kind: 'subscription_lost', skipped: 3 });
    mock.push(channel, { kind: 'mystery' });
    mock.push(channel, { kind: 'event', event: { seq: 1, session_id: 's1', turn_id: 't', agent: { name: 'main' }, payload: { type: 'block_delta', block_id: 'b', delta: 'x' } } });
    expect(got.map((m) => m.kind)).toEqual(['snapshot', 'subscription_lost', 'event']);

    await sub.close();
    expect(mock.callsOf('unsubscribe')[0].args).toEqual({ subscriptionId: sub.id });
    expect(mock.openChannels()).not.toContain(channel);
    expect(mock.push(channel, { kind: 'snapshot', active: false })).toBe(false);
  });

  it('closes the channel when subscribing fails', async () => {
    const mock = new MockBridge({ subscribe_turns: () => { throw 'daemon 事件流返回 HTTP 503'; } });
    setBridge(mock);
    const err = await subscribeTurns('s1', () => undefined).catch((e) => e);
    expect(err.message).toBe('daemon 事件流返回 HTTP 503');
    expect(mock.openChannels()).toEqual([]);
  });
});
