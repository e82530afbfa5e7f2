import { invoke, openChannel } from '../bridge';
import { decodeSubscriptionMessage, type StateNotice, type StreamEvent, type SubscriptionMessage } from '../stream';
import { newId } from './ids';

export interface Subscription {
  readonly id: string;
  close(): Promise<void>;
}

async function subscribe<T>(
  command: 'subscribe_turns' | 'subscribe_notices',
  extra: Record<string, unknown>,
  onMessage: (message: SubscriptionMessage<T>) => void,
): Promise<Subscription> {
  const subscriptionId = newId(command === 'subscribe_turns' ? 'turns-' : 'notices-');
  let open = true;
  const channel = openChannel((raw) => {
    if (!open) return;
    const message = decodeSubscriptionMessage<T>(raw);
    if (message) onMessage(message);
  });
  try {
    await invoke<null>(command, { subscriptionId, ...extra, onEvent: channel });
  } catch (e) {
    open = false;
    channel.close();
    throw e;
  }
  return {
    id: subscriptionId,
    async close() {
      if (!open) return;
      open = false;
      channel.close();
      await invoke<null>('unsubscribe', { subscriptionId }).catch(() => null);
    },
  };
}

export const subscribeTurns = (sessionId: string, onMessage: (m: SubscriptionMessage<StreamEvent>) => void) =>
  subscribe<StreamEvent>('subscribe_turns', { sessionId }, onMessage);

export const subscribeNotices = (onMessage: (m: SubscriptionMessage<StateNotice>) => void) =>
  subscribe<StateNotice>('subscribe_notices', {}, onMessage);
