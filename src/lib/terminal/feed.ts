/**
 * `outputFeed`: hands a pane's output to the emulator in order, never more
 * than it can hold at once.
 *
 * The emulator parses what it is given in slices between frames and drops
 * (throws on) a write once more than 50 MB wait in it: a flood that comes
 * faster than it is drawn (`yes`, a long log) would lose its output. The
 * feed keeps at most `limit` bytes with the emulator; the rest waits here,
 * in arrival order, and goes on as the emulator reports each write parsed.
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

/** How much the emulator is given at most before it has parsed some of it. */
export const FEED_LIMIT = 4 << 20;

export function outputFeed(write: FeedTarget, limit = FEED_LIMIT): OutputFeed {
  const queue: (Uint8Array | string)[] = [];
  let inFlight = 0;
  let waiting = 0;
  const give = (data: Uint8Array | string) => {
    inFlight += data.length;
    write(data, () => {
      inFlight -= data.length;
      drain();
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
      if (queue.length === 0 && inFlight < limit) return give(data);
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
