/**
 * What the sync's clients take from the outside world, as plain function
 * types, so the same code runs in the app and under Vitest.
 *
 * - `RequestFn`: one HTTP request, answered with a standard `Response` for
 *   any status. The app binds it to the shell's HTTP facility (`httpFetch`);
 *   tests bind it to Node's `fetch` against the loopback peers.
 * - `Sleep`, `Random`: waits between retries and the jitter source, injected
 *   so tests run fast and deterministic; the time is `./clock.ts`'s `Clock`.
 * - `KeyValue`: the per-site or per-shop key-value file the clients read and
 *   write (a `FileKVStore` in the app, `MemoryKeyValue` in tests).
 */
import { systemClock, type Clock } from './clock';

/** What a request carries besides its address; the one shape every request function takes. */
export interface RequestOptions {
  method?: string;
  headers?: HeadersInit;
  body?: string | Uint8Array<ArrayBuffer> | ArrayBuffer | null;
  signal?: AbortSignal | null;
}

export type RequestFn = (url: string, options: RequestOptions) => Promise<Response>;

/** A wait, as the one clock waits. */
export type Sleep = Clock['sleep'];
/** A number in [0, 1). */
export type Random = () => number;

export const realSleep: Sleep = (ms) => systemClock.sleep(ms);
export { systemClock, type Clock };

/** Node's (or the web view's) own fetch as a `RequestFn`: for tests and tools only. */
export const plainFetch: RequestFn = (url, options) => fetch(url, options);

export interface KeyValue {
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
}

/** A `KeyValue` held in memory; reads return copies as a file store does. */
export class MemoryKeyValue implements KeyValue {
  #values = new Map<string, string>();

  constructor(initial: Record<string, unknown> = {}) {
    for (const [key, value] of Object.entries(initial)) this.#values.set(key, JSON.stringify(value));
  }

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const text = this.#values.get(key);
    return text === undefined ? undefined : (JSON.parse(text) as T);
  }

  async set(key: string, value: unknown): Promise<void> {
    if (value === undefined) this.#values.delete(key);
    else this.#values.set(key, JSON.stringify(value));
  }
}

/** A seeded random source (mulberry32), for tests and fixtures. */
export function seededRandom(seed: number): Random {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
