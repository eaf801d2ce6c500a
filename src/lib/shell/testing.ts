/**
 * An in-memory page interface for tests in Node, installed with
 * `setPageInterface(new FakeShell())`.
 *
 * It behaves as the native bridge does where the UI can tell: arguments cross
 * as JSON (a channel arrives as `{"__channel__": id}`), failures reject with
 * an `Error` object, unknown names are refused, channel messages arrive later
 * and in order, and `event.listen` / `event.unlisten` keep real listeners that
 * `emit` reaches. Tests register command handlers and read the call log.
 */
import type { PageChannel, PageInterface } from './index';

export interface ChannelRef {
  __channel__: number;
}

export type Handler = (args: Record<string, unknown>, shell: FakeShell) => unknown;

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

export class FakeShell implements PageInterface {
  readonly Channel: PageInterface['Channel'];
  /** Every call, with its arguments as the native side received them. */
  readonly calls: Call[] = [];

  #handlers = new Map<string, Handler>();
  #channels = new Map<number, (message: unknown) => void>();
  #listeners = new Map<number, { event: string; channel: ChannelRef }>();
  #nextChannel = 1;
  #nextListener = 1;
  #queue: Array<[number, unknown]> = [];
  #scheduled: Promise<void> | null = null;

  constructor() {
    const channels = this.#channels;
    const next = () => this.#nextChannel++;
    this.Channel = class implements PageChannel {
      readonly #id = next();
      constructor(onMessage: (message: unknown) => void) {
        channels.set(this.#id, onMessage);
      }
      toJSON() {
        return { __channel__: this.#id };
      }
    };
  }

  /** Answers calls of `name` with `handler`; a throw rejects the call. */
  handle(name: string, handler: Handler): this {
    this.#handlers.set(name, handler);
    return this;
  }

  async invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
    const received = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    this.calls.push({ name, args: received });
    if (name === 'event.listen') return this.#listen(received);
    if (name === 'event.unlisten') return this.#unlisten(received);
    const handler = this.#handlers.get(name);
    if (!handler) throw new Error(`Unknown command: ${name}`);
    return handler(received, this);
  }

  /** Queues a message on a channel; messages are delivered in order, after the current task. */
  send(channel: unknown, message: unknown): void {
    const id = (channel as ChannelRef | null)?.__channel__;
    if (typeof id !== 'number' || !this.#channels.has(id)) throw new Error(`No such channel: ${JSON.stringify(channel)}`);
    this.#queue.push([id, JSON.parse(JSON.stringify(message ?? null))]);
    this.#scheduled ??= new Promise((resolve) =>
      setTimeout(() => {
        const batch = this.#queue;
        this.#queue = [];
        this.#scheduled = null;
        for (const [to, m] of batch) this.#channels.get(to)?.(m);
        resolve();
      }, 0)
    );
  }

  /** Emits a global event to every listener of it. */
  emit(event: string, payload: unknown): void {
    for (const listener of this.#listeners.values()) {
      if (listener.event === event) this.send(listener.channel, { event, payload });
    }
  }

  /** Resolves once every queued channel message has been delivered. */
  async flush(): Promise<void> {
    while (this.#scheduled) await this.#scheduled;
  }

  /** How many listeners an event has. */
  listenerCount(event: string): number {
    return [...this.#listeners.values()].filter((l) => l.event === event).length;
  }

  #listen(args: Record<string, unknown>): number {
    const { event, handler } = args;
    if (typeof event !== 'string' || event === '') throw new Error('event.listen: "event" must be a non-empty string');
    const id = (handler as ChannelRef | null)?.__channel__;
    if (typeof id !== 'number' || !this.#channels.has(id)) throw new Error('event.listen: "handler" must be a channel');
    const listener = this.#nextListener++;
    this.#listeners.set(listener, { event, channel: { __channel__: id } });
    return listener;
  }

  #unlisten(args: Record<string, unknown>): null {
    const { event, id } = args;
    if (typeof event !== 'string') throw new Error('event.unlisten: "event" must be a string');
    if (typeof id !== 'number') throw new Error('event.unlisten: "id" must be a number');
    const listener = this.#listeners.get(id);
    if (listener?.event === event) this.#listeners.delete(id);
    return null;
  }
}
