/**
 * The UI's one typed client of the native side.
 *
 * The native shell injects a page interface, `window.__shell`, into the top
 * frame of the app's own pages. Everything in the UI that calls a native
 * command, a facility operation (`<facility>.<operation>`), opens a channel or
 * listens to a global event goes through this module, by the names of the
 * table in ./commands.ts; nothing else touches `window.__shell`.
 *
 * The page interface comes from a provider: by default `window.__shell`, and
 * under Vitest whatever implementation a test installs with
 * `setPageInterface` (see `./testing.ts`).
 *
 * Failures reach callers as a `ShellError` whose message is the native side's
 * text.
 */
import { errorMessage, StudioError } from '../error';
import type { AnswerOf, ArgsParam, ChannelLike, CommandName } from './commands';

/** A command or facility operation failed, or the page has no native shell: its message is the shell's text. */
export class ShellError extends StudioError {
  override readonly name = 'ShellError';
}

/** A channel object of the page interface; it serialises as `{"__channel__": id}`. */
export type PageChannel = ChannelLike;

/** One part of a large response body, as bytes: `end` when the body ended with it. */
export interface BodyPart {
  bytes: Uint8Array;
  end: boolean;
}

/** What the native shell injects as `window.__shell`. */
export interface PageInterface {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  /** The next part of a response body of the HTTP facility (its body id), as bytes; rejects with the shell's text. */
  readPart?(rid: number): Promise<BodyPart>;
  /** Adds bytes to the body of a request prepared and not yet sent (its request id); rejects with the shell's text. */
  writePart?(rid: number, bytes: Uint8Array): Promise<void>;
  /** Writes (or with `append`, appends) bytes to a file as `fs.write_file` does; rejects with the shell's text. */
  writeFile?(path: string, bytes: Uint8Array, append: boolean): Promise<void>;
  Channel: new (onMessage: (message: unknown) => void) => PageChannel;
}

declare global {
  interface Window {
    __shell?: PageInterface;
  }
}

let installed: PageInterface | null = null;

/**
 * Replaces the page interface the client uses (a Node implementation under
 * Vitest); `null` goes back to `window.__shell`.
 */
export function setPageInterface(impl: PageInterface | null): void {
  installed = impl;
}

function pageInterface(): PageInterface {
  const impl = installed ?? (globalThis as { window?: Window }).window?.__shell;
  if (!impl) throw new ShellError('The native shell is not available in this page.');
  return impl;
}

/**
 * A channel from the native side to the page: pass it in a command's
 * arguments and its messages reach `onmessage` in the order they were sent.
 * Messages that arrive before a handler is set are kept until one is.
 */
export class Channel<T = unknown> {
  readonly #inner: PageChannel;
  #handler: ((message: T) => void) | null = null;
  #pending: T[] = [];

  constructor(onmessage?: (message: T) => void) {
    const { Channel: PageChannelClass } = pageInterface();
    this.#inner = new PageChannelClass((message) => this.#deliver(message as T));
    if (onmessage) this.onmessage = onmessage;
  }

  get id(): number {
    return this.#inner.toJSON().__channel__;
  }

  set onmessage(handler: (message: T) => void) {
    this.#handler = handler;
    const pending = this.#pending;
    this.#pending = [];
    for (const message of pending) handler(message);
  }

  /** The page interface's own channel object, as the native side expects it. */
  get raw(): PageChannel {
    return this.#inner;
  }

  toJSON(): { __channel__: number } {
    return this.#inner.toJSON();
  }

  #deliver(message: T): void {
    if (this.#handler) this.#handler(message);
    else this.#pending.push(message);
  }
}

/** Swaps our Channel wrappers for the page interface's channel objects. */
function unwrap(value: unknown): unknown {
  if (value instanceof Channel) return value.raw;
  if (Array.isArray(value)) return value.map(unwrap);
  if (value && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, unwrap(v)]));
  }
  return value;
}

/**
 * Calls a native command (`open_chat`) or a facility operation
 * (`fs.read_text_file`) of the table in ./commands.ts, with the arguments it
 * names. Rejects with a `ShellError` carrying the error's text.
 */
export async function invoke<N extends CommandName>(name: N, ...rest: ArgsParam<N>): Promise<AnswerOf<N>> {
  try {
    const impl = pageInterface();
    const args = rest[0] as Record<string, unknown> | undefined;
    const unwrapped = args === undefined ? undefined : (unwrap(args) as Record<string, unknown>);
    return (await impl.invoke(name, unwrapped)) as AnswerOf<N>;
  } catch (error) {
    throw error instanceof ShellError ? error : new ShellError(errorMessage(error));
  }
}

/**
 * The next part of a response body as bytes, through the page interface's
 * own byte path; null when the page interface has none.
 */
export async function readBodyPart(rid: number): Promise<BodyPart | null> {
  const read = bytePath('readPart');
  return read ? throughBytePath(() => read(rid)) : null;
}

/** The page interface's own byte path of `kind` (response and request bodies, file writes), or null when it has none. */
export function bytePath<K extends 'readPart' | 'writePart' | 'writeFile'>(kind: K): NonNullable<PageInterface[K]> | null {
  let impl: PageInterface;
  try {
    impl = pageInterface();
  } catch {
    return null;
  }
  const path = impl[kind];
  return typeof path === 'function' ? (path.bind(impl) as NonNullable<PageInterface[K]>) : null;
}

/** A call of a byte path, its failure as a `ShellError` of the shell's text. */
export async function throughBytePath<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (error) {
    throw error instanceof ShellError ? error : new ShellError(errorMessage(error));
  }
}

/** One global event as it reaches a listener. */
export interface ShellEvent<T> {
  event: string;
  payload: T;
}

/** Stops a listener; calling it again does nothing. */
export type Unlisten = () => Promise<void>;

/**
 * Listens to a global event (such as `app-reopen`) until the returned
 * function is called. After that no further event reaches the handler.
 */
export async function listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten> {
  let active = true;
  const channel = new Channel<ShellEvent<T>>((message) => {
    if (active) handler(message);
  });
  const id = await invoke('event.listen', { event, handler: channel });
  return async () => {
    if (!active) return;
    active = false;
    await invoke('event.unlisten', { event, id });
  };
}
