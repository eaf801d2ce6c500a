/**
 * How the emulator draws, tuned for a web view without compositing, where
 * every drawing is a layout and paint of the whole terminal. Each part
 * reaches one internal of @xterm/xterm 6 and leaves an emulator without it
 * (another version) as it is; `tuneDrawing` applies them all:
 * - `syncViewportPerFrame`: the scroll bar follows the buffer once per
 *   drawn frame, not at every line feed;
 * - `coalesceScrolls`: the buffer's scrolls are told once per piece of
 *   output, not once per line;
 * - `quietSelection`: no redraw of a selection that is not there;
 * - `paceFloods`: a flood is drawn 20 times a second, not at every frame;
 * - `drawEchoNow`: a typed key's echo is drawn as soon as it is parsed.
 *
 * Used by the terminal widget, once its emulator is open.
 */
import { systemClock, type Clock } from '../clock';

/** The part of the emulator's viewport this reaches: its sync of the scroll bar with the buffer. */
interface SyncingViewport {
  _sync: (ydisp?: number) => void;
}

interface Frames {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

const animationFrames: Frames = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle)
};

/** Puts `method` in place of the object's own or inherited `key`; answers the function that puts the old one back. */
function replaceMethod<T extends object, K extends keyof T>(target: T, key: K, method: T[K]): () => void {
  const own = Object.prototype.hasOwnProperty.call(target, key);
  const before = target[key];
  target[key] = method;
  return () => {
    if (own) target[key] = before;
    else delete target[key];
  };
}

function viewportOf(terminal: object): SyncingViewport | null {
  const viewport = (terminal as { _core?: { _viewport?: unknown } })._core?._viewport;
  if (!viewport || typeof viewport !== 'object') return null;
  const sync = (Object.getPrototypeOf(viewport) as Partial<SyncingViewport> | null)?._sync;
  return typeof sync === 'function' ? (viewport as SyncingViewport) : null;
}

/**
 * The frames the emulator draws in: a callback runs once its queued rows
 * are drawn (so at the pace `paceFloods` sets), or at the next animation
 * frame for an emulator without that queue.
 */
function drawingFrames(terminal: object): Frames {
  const queue = renderQueueOf(terminal);
  if (!queue || typeof queue.addRefreshCallback !== 'function') return animationFrames;
  const cancelled = new Set<number>();
  let next = 1;
  return {
    request(callback) {
      const handle = next++;
      queue.addRefreshCallback!(() => {
        if (!cancelled.delete(handle)) callback();
      });
      return handle;
    },
    cancel: (handle) => void cancelled.add(handle)
  };
}

/**
 * Makes the terminal's scroll bar follow its buffer once per frame it
 * draws; answers the function that undoes it (call it before the terminal
 * is disposed).
 *
 * xterm brings its scroll bar in line with the buffer at every scroll of
 * the buffer, that is at every line feed on the last row: a flood of short
 * lines (`yes`, a `seq`, a build log) spent most of its parsing time
 * resizing and moving a scroll bar nobody sees between two frames. Here
 * those calls are one per drawn frame, with the buffer's position then. The
 * viewport's own queued sync (after a wheel or a drag of the bar) still
 * runs at once.
 */
export function syncViewportPerFrame(terminal: object, frames: Frames = drawingFrames(terminal)): () => void {
  const viewport = viewportOf(terminal);
  if (!viewport) return () => {};
  const sync = viewport._sync;
  let frame: number | null = null;
  // `arguments` rather than a rest parameter: this runs at every line feed,
  // and a rest parameter is an array made at each call.
  const restore = replaceMethod(viewport, '_sync', function (this: SyncingViewport, ydisp?: number) {
    // With a position: the viewport's own queued sync, which runs in a frame already.
    if (arguments.length > 0) return sync.call(this, ydisp);
    if (frame !== null) return;
    frame = frames.request(() => {
      frame = null;
      sync.call(viewport);
    });
  });
  return () => {
    if (frame !== null) frames.cancel(frame);
    frame = null;
    restore();
  };
}

/** The parts of the emulator this reaches: its buffer's scroll event, and its parser's entry. */
interface ScrollingCore {
  _bufferService: { _onScroll: { fire: (ydisp: number) => void }; buffer: { ydisp: number; scrollTop: number; scrollBottom: number } };
  _inputHandler: { parse: (...args: unknown[]) => unknown };
}

function scrollingCoreOf(terminal: object): ScrollingCore | null {
  const core = (terminal as { _core?: Partial<ScrollingCore> })._core;
  const buffers = core?._bufferService;
  if (typeof buffers?._onScroll?.fire !== 'function' || !buffers.buffer || typeof core?._inputHandler?.parse !== 'function') return null;
  return core as ScrollingCore;
}

/**
 * One scroll event per parsed piece of output, not one per line.
 *
 * @xterm/xterm 6 tells the buffer's scroll to its listeners at every line
 * feed on the last row: each marks the scroll region to be drawn again,
 * queues the selection's and the scroll bar's updates for the next frame,
 * and checks the overview ruler's height. In a flood of short lines that is
 * most of the page's time, all of it for state that only the next frame
 * reads. Within one piece of output, `coalesceScrolls` tells the first
 * scroll of each buffer and scroll region as it happens (so the rows it
 * marks are drawn) and holds the repeats back; the piece's last position is
 * told once the piece is parsed. A scroll outside a parse goes out at once.
 * Answers the function that undoes it; an emulator without these parts
 * (another version) is left as it is.
 *
 * Used by the terminal widget, once its emulator is open.
 */
export function coalesceScrolls(terminal: object): () => void {
  const core = scrollingCoreOf(terminal);
  if (!core) return () => {};
  const buffers = core._bufferService;
  const input = core._inputHandler;
  const emitter = buffers._onScroll;
  const fire = emitter.fire;
  const parse = input.parse;
  let parsing = false;
  let held = false;
  let told: { buffer: object; top: number; bottom: number } | null = null;
  const restoreFire = replaceMethod(emitter, 'fire', function (this: unknown, ydisp: number) {
    const buffer = buffers.buffer;
    if (parsing && told && told.buffer === buffer && told.top === buffer.scrollTop && told.bottom === buffer.scrollBottom) {
      held = true;
      return;
    }
    if (parsing) told = { buffer, top: buffer.scrollTop, bottom: buffer.scrollBottom };
    held = false;
    fire.call(this, ydisp);
  });
  const restoreParse = replaceMethod(input, 'parse', function (this: unknown, ...args: unknown[]) {
    if (parsing) return parse.apply(this, args);
    parsing = true;
    told = null;
    try {
      return parse.apply(this, args);
    } finally {
      parsing = false;
      told = null;
      if (held) {
        held = false;
        fire.call(emitter, buffers.buffer.ydisp);
      }
    }
  });
  return () => {
    restoreFire();
    restoreParse();
  };
}

/** The part of the emulator this reaches: its renderer's queue of rows to draw at the next frame. */
interface RenderQueue {
  _innerRefresh: () => void;
  /** The frame asked for; while set, more rows only widen what it draws. */
  _animationFrame?: number;
  addRefreshCallback?(callback: () => void): number;
}

function renderQueueOf(terminal: object): RenderQueue | null {
  const queue = (terminal as { _core?: { _renderService?: { _renderDebouncer?: unknown } } })._core?._renderService?._renderDebouncer;
  if (!queue || typeof queue !== 'object') return null;
  return typeof (queue as Partial<RenderQueue>)._innerRefresh === 'function' ? (queue as RenderQueue) : null;
}

/** Output of at least this many units between two drawings is a flood... */
export const FLOOD_BYTES = 32 * 1024;
/** ...drawn at most this often. */
export const FLOOD_FRAME_MS = 50;
/** What the queue's frame is set to while a drawing is held back: it asks for no other frame meanwhile. */
const HELD = -1;

export interface FloodPacer {
  /** Counts output parsed since the last drawing. */
  parsed(bytes: number): void;
  /** Ends the pacing; a drawing held back is dropped (call it before the terminal is disposed). */
  undo(): void;
}

/** The pacer's clock reads the page's monotonic time; its frames are the page's animation frames. */
interface PaceTools {
  clock: Pick<Clock, 'now' | 'after'>;
  frames: Frames;
}

const paceTools: PaceTools = {
  clock: { now: () => performance.now(), after: (ms, fire) => systemClock.after(ms, fire) },
  frames: animationFrames
};

/**
 * A flood of output is drawn `1000 / FLOOD_FRAME_MS` times a second, not
 * at every frame.
 *
 * Without compositing, each drawing of the emulator's rows is a new layout
 * and paint of the whole terminal, which in a flood took most of the page's
 * time: the output was drawn at a third of the pace it arrived. When at
 * least `FLOOD_BYTES` were parsed since the last drawing, the next one waits
 * until `FLOOD_FRAME_MS` after it; output that comes slower (typing, a
 * prompt, a full-screen program) is drawn at the next frame as before. What
 * is parsed meanwhile is drawn with it, and the emulator's other per-frame
 * work that waits for its drawing (the scroll bar) waits with it. An
 * emulator without the queue is left as it is.
 *
 * Used by the terminal widget, once its emulator is open; it reports what
 * it parsed.
 */
export function paceFloods(terminal: object, tools: PaceTools = paceTools): FloodPacer {
  const queue = renderQueueOf(terminal);
  if (!queue) return { parsed: () => {}, undo: () => {} };
  const draw = queue._innerRefresh;
  let bytes = 0;
  let drawnAt = -Infinity;
  let stopHold: (() => void) | null = null;
  let frame: number | null = null;
  const restore = replaceMethod(queue, '_innerRefresh', function (this: RenderQueue) {
    const now = tools.clock.now();
    const wait = drawnAt + FLOOD_FRAME_MS - now;
    if (bytes >= FLOOD_BYTES && wait > 0) {
      if (stopHold || frame !== null) return;
      queue._animationFrame = HELD;
      stopHold = tools.clock.after(wait, () => {
        stopHold = null;
        frame = tools.frames.request(() => {
          frame = null;
          queue._innerRefresh();
        });
        // The queue's own frame, as its `dispose` knows it.
        queue._animationFrame = frame;
      });
      return;
    }
    bytes = 0;
    drawnAt = now;
    draw.call(this);
  });
  return {
    parsed(n) {
      bytes += n;
    },
    undo() {
      stopHold?.();
      stopHold = null;
      if (frame !== null) tools.frames.cancel(frame);
      frame = null;
      if (queue._animationFrame === HELD) queue._animationFrame = undefined;
      restore();
    }
  };
}

/** The part of the emulator this reaches: its selection's redraw, asked for at every scroll. */
interface RedrawingSelection {
  hasSelection: boolean;
  refresh(isLinuxMouseSelection?: boolean): void;
}

/**
 * No redraw of a selection that is not there.
 *
 * @xterm/xterm 6 asks its selection to be drawn again at every scroll of
 * the buffer, and drawing it draws every row of the screen again, selection
 * or not: in a flood, a second full drawing at every frame. `quietSelection`
 * lets that redraw through only while there is a selection to draw, or one
 * drawn to take away. Answers the function that undoes it; an emulator
 * without that selection (another version) is left as it is.
 *
 * Used by the terminal widget, once its emulator is open.
 */
export function quietSelection(terminal: object): () => void {
  const selection = (terminal as { _core?: { _selectionService?: Partial<RedrawingSelection> } })._core?._selectionService;
  if (!selection || typeof selection.refresh !== 'function' || typeof selection.hasSelection !== 'boolean') return () => {};
  const refresh = selection.refresh;
  let shown = false;
  return replaceMethod(selection as RedrawingSelection, 'refresh', function (this: RedrawingSelection, isLinuxMouseSelection?: boolean) {
    const has = this.hasSelection;
    if (!has && !shown && !isLinuxMouseSelection) return;
    shown = has;
    refresh.call(this, isLinuxMouseSelection);
  });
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
 * within `ECHO_AFTER_KEY_MS` of the last key and are few; a flood is
 * drawn at its own pace (`paceFloods`). Answers whether it drew; an emulator without that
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

/**
 * Everything above for one open emulator: its scroll bar synced per drawn
 * frame, its scrolls told once per piece, no redraw of an absent
 * selection, and floods paced. Answers the pacer; its `undo` undoes all.
 */
export function tuneDrawing(terminal: object): FloodPacer {
  const undo = [syncViewportPerFrame(terminal), coalesceScrolls(terminal), quietSelection(terminal)];
  const pacer = paceFloods(terminal);
  return {
    parsed: (bytes) => pacer.parsed(bytes),
    undo() {
      pacer.undo();
      for (const step of undo) step();
    }
  };
}
