import type { NativeBridge, NativeChannel } from './bridge';

export type MockHandler = (args: Record<string, unknown>, mock: MockBridge) => unknown;

// A bridge that answers from handlers in memory, for tests and the dev server. A handler that throws
// rejects the invoke with what it threw (an ApiError object or a text), as the program does.
export class MockBridge implements NativeBridge {
  readonly calls: { command: string; args: Record<string, unknown> }[] = [];
  private readonly handlers = new Map<string, MockHandler>();
  private readonly channels = new Map<number, (message: unknown) => void>();
  private nextChannel = 1;
  readonly Channel: NativeBridge['Channel'];

  constructor(handlers: Record<string, MockHandler> = {}) {
    for (const [name, h] of Object.entries(handlers)) this.handlers.set(name, h);
    const channels = this.channels;
    const self = this;
    this.Channel = class implements NativeChannel {
      readonly id: number;
      constructor(onMessage: (message: unknown) => void) {
        this.id = self.nextChannel++;
        channels.set(this.id, onMessage);
      }
      close() {
        channels.delete(this.id);
      }
      toJSON() {
        return { __channel: this.id };
      }
    };
  }

  on(command: string, handler: MockHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  async invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    // Arguments cross the bridge as JSON, so channels become {"__channel": id} here as well.
    const wire = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    this.calls.push({ command, args: wire });
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    const reply = await handler(wire, this);
    return reply === undefined ? null : reply;
  }

  // Pushes one message as the program does: compact JSON text.
  push(channelId: number, message: unknown): boolean {
    const sink = this.channels.get(channelId);
    if (!sink) return false;
    sink(JSON.stringify(message));
    return true;
  }

  channelOf(args: Record<string, unknown>, key = 'onEvent'): number {
    const value = args[key] as { __channel?: number } | undefined;
    if (!value || typeof value.__channel !== 'number') throw new Error(`no channel under ${key}`);
    return value.__channel;
  }

  openChannels(): number[] {
    return [...this.channels.keys()];
  }

  callsOf(command: string) {
    return this.calls.filter((c) => c.command === command);
  }
}
