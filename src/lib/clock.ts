/**
 * The one clock of the UI: the time, the timers and the waits. `lib/app`
 * hands `systemClock` to the stores and the clients; tests hand a clock of
 * their own so that they control time and never wait for real. A part that
 * only reads the time takes `Pick<Clock, 'now'>`.
 */
export interface Clock {
  /** Milliseconds since the epoch. */
  now(): number;
  /** Calls `fire` once after `ms`; answers a function that stops it. */
  after(ms: number, fire: () => void): () => void;
  /** Resolves after `ms`. */
  sleep(ms: number): Promise<void>;
}

/** The real clock; the global timers are looked up at each call, so that fake timers apply. */
export const systemClock: Clock = {
  now: () => Date.now(),
  after: (ms, fire) => {
    const handle = globalThis.setTimeout(fire, ms);
    return () => globalThis.clearTimeout(handle);
  },
  sleep: (ms) => new Promise((resolve) => globalThis.setTimeout(resolve, ms))
};
