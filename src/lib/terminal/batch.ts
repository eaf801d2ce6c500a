/**
 * `outputBatcher`: joins the chunks of a pane's output that arrive in one
 * go into one piece.
 *
 * The native side hands the page many messages at once, each one read of
 * the pane (often a few hundred bytes while a program prints fast). Taken
 * one by one, each costs the emulator a write and a parse of its own, and
 * the waiting watcher and the dev server's listener a decode. The batcher
 * keeps the chunks of one delivery and hands them on as one piece (pieces
 * of at most `limit` bytes, so that the emulator can still pause between
 * them) once the delivery is over: before the next task, so nothing waits
 * for a timer or a frame.
 *
 * Used by the terminal widget.
 */

/**
 * The largest piece handed on at once: the emulator pauses only between
 * pieces, and a piece of this size parses in a few ms even before the
 * engine has compiled the emulator's parser (the first flood of a page).
 */
export const BATCH_LIMIT = 4 << 10;

export interface OutputBatcher {
  /** One chunk of output. */
  push(bytes: Uint8Array): void;
  /** Hands on what is kept now (before a message that must follow it). */
  flush(): void;
}

function joined(parts: Uint8Array[], size: number): Uint8Array {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

export function outputBatcher(
  deliver: (bytes: Uint8Array) => void,
  limit = BATCH_LIMIT,
  later: (run: () => void) => void = queueMicrotask
): OutputBatcher {
  let parts: Uint8Array[] = [];
  let size = 0;
  let scheduled = false;
  const flush = () => {
    if (parts.length === 0) return;
    const piece = joined(parts, size);
    parts = [];
    size = 0;
    deliver(piece);
  };
  return {
    push(bytes) {
      if (bytes.length === 0) return;
      if (size + bytes.length > limit) flush();
      parts.push(bytes);
      size += bytes.length;
      if (scheduled) return;
      scheduled = true;
      later(() => {
        scheduled = false;
        flush();
      });
    },
    flush
  };
}
