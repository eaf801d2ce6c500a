/**
 * `outputFeed`: hands a pane's output to the emulator in order, a little at
 * a time, so that it parses a flood without pauses of its own.
 *
 * The emulator parses what it is given in slices of about 12 ms, each one
 * after a `setTimeout(0)` of its own once the last slice left output over.
 * The engine holds a timer set from inside a timer five levels deep for at
 * least 4 ms, so a flood handed over at once (`yes`, a long log) is parsed
 * 12 ms out of every 16 or more, the rest spent waiting. The feed keeps at
 * most `limit` bytes with the emulator (a few of its slices' worth) and
 * gives it more only once it has parsed all of that, from a task of its own
 * (a message, which the engine never holds back): the emulator starts each
 * round on a fresh timer. Whatever the emulator does not hold waits here,
 * in arrival order. (The emulator also drops, throws on, a write once more
 * than 50 MB wait in it: the feed keeps it far from that.)
 *
 * Used by the terminal widget.
 */

/** What the feed writes to: the emulator's write with its parsed callback. */
export type FeedTarget = (data: Uint8Array | string, parsed: () => void) => void;

export interface OutputFeed {
  /** Output, or a text of the widget's own (shown after everything before it). */
  push(data: Uint8Array | string): void;
  /** Bytes (or characters) given to the emulator and not yet parsed. */
  readonly inFlight: number;
  /** Output waiting here for room. */
  readonly waiting: number;
}

/**
 * How much the emulator is given at once: a few of its 12 ms slices of a
 * flood of short lines (a slice parses 16 to 48 KB of `yes` here), so that
 * one round ends before the engine holds back its timers.
 */
export const FEED_LIMIT = 64 << 10;

/** Runs `run` in a task of its own, as soon as the event loop gets to it. */
export type NextTask = (run: () => void) => void;

let port: MessagePort | null = null;
const tasks: (() => void)[] = [];

/** The next task through a message to this page: the engine does not hold messages back as it does nested timers. */
export const nextTask: NextTask = (run) => {
  if (!port) {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => tasks.shift()?.();
    port = channel.port2;
  }
  tasks.push(run);
  port.postMessage(null);
};

export function outputFeed(write: FeedTarget, limit = FEED_LIMIT, later: NextTask = nextTask): OutputFeed {
  const queue: (Uint8Array | string)[] = [];
  let inFlight = 0;
  let waiting = 0;
  let handingOn = false;
  const give = (data: Uint8Array | string) => {
    inFlight += data.length;
    write(data, () => {
      inFlight -= data.length;
      if (inFlight > 0 || queue.length === 0 || handingOn) return;
      handingOn = true;
      later(() => {
        handingOn = false;
        drain();
      });
    });
  };
  const drain = () => {
    while (queue.length > 0 && inFlight < limit) {
      const next = queue.shift()!;
      waiting -= next.length;
      give(next);
    }
  };
  return {
    push(data) {
      if (queue.length === 0 && !handingOn && inFlight < limit) return give(data);
      queue.push(data);
      waiting += data.length;
    },
    get inFlight() {
      return inFlight;
    },
    get waiting() {
      return waiting;
    }
  };
}
