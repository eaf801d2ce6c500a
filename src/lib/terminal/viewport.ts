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

/** The part of the emulator this reaches: its renderer's queue of rows to draw at the next frame. */
interface RenderQueue {
  _innerRefresh(): void;
}

function renderQueueOf(terminal: object): RenderQueue | null {
  const queue = (terminal as { _core?: { _renderService?: { _renderDebouncer?: unknown } } })._core?._renderService?._renderDebouncer;
  if (!queue || typeof queue !== 'object') return null;
  return typeof (queue as Partial<RenderQueue>)._innerRefresh === 'function' ? (queue as RenderQueue) : null;
}

/** Output this small, this soon after a key, is that key's echo (or a prompt's answer to it). */
export const ECHO_BYTES = 512;
export const ECHO_AFTER_KEY_MS = 250;

/**
 * The echo of a typed key is drawn as soon as it is parsed, not at the next
 * animation frame.
 *
 * @xterm/xterm 6 draws the rows that output changed at the next animation
 * frame. A web view that draws without compositing (no GPU) paints a change
 * to the page as soon as it is made, so for a key's echo that wait is all
 * the delay there is: up to a frame (16 ms) on every key. `drawEchoNow`
 * draws the rows waiting to be drawn at once when `bytes` of output came
 * within `ECHO_AFTER_KEY_MS` of the last key and are few; a flood keeps
 * drawing once a frame. Answers whether it drew; an emulator without that
 * queue (another version) is left to its frames.
 *
 * Used by the terminal widget, as each piece of output is parsed.
 */
export function drawEchoNow(terminal: object, bytes: number, sinceKeyMs: number): boolean {
  if (bytes > ECHO_BYTES || !(sinceKeyMs >= 0 && sinceKeyMs <= ECHO_AFTER_KEY_MS)) return false;
  const queue = renderQueueOf(terminal);
  if (!queue) return false;
  queue._innerRefresh();
  return true;
}
