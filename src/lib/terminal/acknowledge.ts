/**
 * `acknowledger`: tells a pane how much of its output the emulator has
 * parsed, so that the pane reads on (it stops reading while too much of
 * what it sent is not acknowledged).
 *
 * Acknowledgements are counted up and sent at most one per `step` bytes
 * while output streams; what is left under a step goes out `idle` ms after
 * it was parsed, so a pane that prints a little now and then is never left
 * waiting, and a key's echo costs no call of its own.
 *
 * Used by the terminal widget.
 */

export interface Acknowledger {
  /** The emulator has parsed `bytes` more of the pane's output. */
  parsed(bytes: number): void;
  /** No more acknowledgements (the pane is closing or has ended). */
  stop(): void;
}

/** Bytes acknowledged at once while output streams. */
export const ACK_STEP = 64 << 10;
/** How long a rest under a step waits to be acknowledged. */
export const ACK_IDLE_MS = 50;

export function acknowledger(send: (bytes: number) => void, step = ACK_STEP, idle = ACK_IDLE_MS): Acknowledger {
  let pending = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const flush = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (pending > 0 && !stopped) send(pending);
    pending = 0;
  };
  return {
    parsed(bytes) {
      if (stopped || bytes <= 0) return;
      pending += bytes;
      if (pending >= step) flush();
      else if (timer === null) timer = setTimeout(flush, idle);
    },
    stop() {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      pending = 0;
    }
  };
}
