import { decodeRejection } from './errors';
import { noteAnswer, noteFailure } from './connection';

// What the desktop program injects as `window.vantro`.
export interface NativeChannel {
  readonly id: number;
  close(): void;
  toJSON(): { __channel: number };
}

export interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  Channel: new (onMessage: (message: unknown) => void) => NativeChannel;
}

declare global {
  interface Window {
    vantro?: NativeBridge;
  }
}

let current: NativeBridge | null = null;

// Tests and the dev server put a mock in place; the program's page uses the injected one.
export function setBridge(bridge: NativeBridge | null): void {
  current = bridge;
}

export function bridge(): NativeBridge {
  const b = current ?? (typeof window !== 'undefined' ? window.vantro : undefined);
  if (!b) throw new Error('vantro bridge is not available');
  return b;
}

export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  let b: NativeBridge;
  try {
    b = bridge();
  } catch (e) {
    throw decodeRejection(command, e);
  }
  let reply: T;
  try {
    reply = (await b.invoke(command, args)) as T;
  } catch (e) {
    const error = decodeRejection(command, e);
    noteFailure(command, error);
    throw error;
  }
  noteAnswer(command);
  return reply;
}

// Channel messages arrive as parsed JSON or as text, depending on the program's side; both are accepted.
export function openChannel(onMessage: (message: unknown) => void): NativeChannel {
  const Channel = bridge().Channel;
  return new Channel((raw: unknown) => {
    let message = raw;
    if (typeof raw === 'string') {
      try {
        message = JSON.parse(raw);
      } catch {
        return;
      }
    }
    onMessage(message);
  });
}
