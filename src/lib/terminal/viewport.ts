/**
 * The emulator's scroll bar follows the buffer once per frame.
 *
 * @xterm/xterm 6 brings its scroll bar in line with the buffer at every
 * scroll of the buffer, that is at every line feed on the last row: a flood
 * of short lines (`yes`, a `seq`, a build log) spends most of its parsing
 * time resizing and moving a scroll bar nobody sees between two frames.
 * `syncViewportPerFrame` makes those calls one per animation frame, with the
 * buffer's position at that frame. The viewport's own queued sync (after a
 * wheel or a drag of the bar) still runs at once. An emulator without that
 * viewport (another version) is left as it is.
 *
 * Used by the terminal widget, once its emulator is open.
 */

/** The part of the emulator's viewport this reaches: its sync of the scroll bar with the buffer. */
interface SyncingViewport {
  _sync(ydisp?: number): void;
}

interface Frames {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

const animationFrames: Frames = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle)
};

function viewportOf(terminal: object): SyncingViewport | null {
  const viewport = (terminal as { _core?: { _viewport?: unknown } })._core?._viewport;
  if (!viewport || typeof viewport !== 'object') return null;
  const sync = (Object.getPrototypeOf(viewport) as Partial<SyncingViewport> | null)?._sync;
  return typeof sync === 'function' ? (viewport as SyncingViewport) : null;
}

/**
 * Makes the terminal's scroll bar follow its buffer once per frame; answers
 * the function that undoes it (call it before the terminal is disposed).
 */
export function syncViewportPerFrame(terminal: object, frames: Frames = animationFrames): () => void {
  const viewport = viewportOf(terminal);
  if (!viewport) return () => {};
  const sync = Object.getPrototypeOf(viewport)._sync as SyncingViewport['_sync'];
  let frame: number | null = null;
  // `arguments` rather than a rest parameter: this runs at every line feed,
  // and a rest parameter is an array made at each call.
  viewport._sync = function (this: SyncingViewport, ydisp?: number) {
    // With a position: the viewport's own queued sync, which runs in a frame already.
    if (arguments.length > 0) return sync.call(this, ydisp);
    if (frame !== null) return;
    frame = frames.request(() => {
      frame = null;
      sync.call(viewport);
    });
  };
  return () => {
    if (frame !== null) frames.cancel(frame);
    frame = null;
    delete (viewport as Partial<SyncingViewport>)._sync;
  };
}
