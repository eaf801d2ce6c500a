import { describe, expect, it } from 'vitest';
import {
  coalesceScrolls,
  drawEchoNow,
  ECHO_AFTER_KEY_MS,
  ECHO_BYTES,
  FLOOD_BYTES,
  FLOOD_FRAME_MS,
  paceFloods,
  quietSelection,
  syncViewportPerFrame
} from './viewport';

class Viewport {
  synced: (number | undefined)[] = [];
  ydisp = 0;
  _sync(ydisp: number = this.ydisp): void {
    this.synced.push(ydisp);
  }
}

function frames() {
  const queued = new Map<number, () => void>();
  let next = 1;
  return {
    queued,
    request: (callback: () => void) => (queued.set(next, callback), next++),
    cancel: (handle: number) => void queued.delete(handle),
    run() {
      const now = [...queued.values()];
      queued.clear();
      for (const callback of now) callback();
    }
  };
}

describe('syncViewportPerFrame', () => {
  it('makes the line feeds of a frame one sync at the position the buffer has then', () => {
    const viewport = new Viewport();
    const f = frames();
    syncViewportPerFrame({ _core: { _viewport: viewport } }, f);
    for (let y = 1; y <= 500; y++) {
      viewport.ydisp = y;
      viewport._sync();
    }
    expect(viewport.synced).toEqual([]);
    f.run();
    expect(viewport.synced).toEqual([500]);
    viewport.ydisp = 501;
    viewport._sync();
    f.run();
    expect(viewport.synced).toEqual([500, 501]);
  });

  it("runs the viewport's own queued sync at once, with its position", () => {
    const viewport = new Viewport();
    const f = frames();
    syncViewportPerFrame({ _core: { _viewport: viewport } }, f);
    viewport._sync(7);
    viewport._sync(undefined);
    expect(viewport.synced).toEqual([7, 0]);
    expect(f.queued.size).toBe(0);
  });

  it('undoes itself: the frame to come is dropped and every sync runs at once again', () => {
    const viewport = new Viewport();
    const f = frames();
    const undo = syncViewportPerFrame({ _core: { _viewport: viewport } }, f);
    viewport._sync();
    undo();
    expect(f.queued.size).toBe(0);
    viewport._sync();
    expect(viewport.synced).toEqual([0]);
  });

  it('syncs when the emulator draws, by default: in the frames its render queue runs', () => {
    const viewport = new Viewport();
    const callbacks: (() => void)[] = [];
    const queue = { _innerRefresh() {}, addRefreshCallback: (callback: () => void) => callbacks.push(callback) };
    const undo = syncViewportPerFrame({ _core: { _viewport: viewport, _renderService: { _renderDebouncer: queue } } });
    viewport.ydisp = 3;
    viewport._sync();
    viewport._sync();
    expect(callbacks).toHaveLength(1);
    callbacks.shift()!();
    expect(viewport.synced).toEqual([3]);
    viewport._sync();
    undo();
    callbacks.shift()!();
    expect(viewport.synced).toEqual([3]);
  });

  it.each([
    ['no core', {}],
    ['no viewport', { _core: {} }],
    ['a viewport without the sync', { _core: { _viewport: {} } }]
  ])('leaves an emulator with %s as it is', (_name, terminal) => {
    const f = frames();
    expect(() => syncViewportPerFrame(terminal, f)()).not.toThrow();
    expect(f.queued.size).toBe(0);
  });
});

describe('drawEchoNow', () => {
  const emulator = () => {
    const queue = {
      drawn: 0,
      _innerRefresh() {
        this.drawn++;
      }
    };
    return { queue, terminal: { _core: { _renderService: { _renderDebouncer: queue } } } };
  };

  it.each([
    ['a key echo right after the key', 1, 3, true],
    ['a prompt redrawn after Enter', ECHO_BYTES, ECHO_AFTER_KEY_MS, true],
    ['a flood piece', ECHO_BYTES + 1, 3, false],
    ['output long after the last key', 1, ECHO_AFTER_KEY_MS + 1, false],
    ['output before any key', 1, Infinity, false]
  ])('%s: drawn now %s', (_, bytes, since, drawn) => {
    const { queue, terminal } = emulator();
    expect(drawEchoNow(terminal, bytes, since)).toBe(drawn);
    expect(queue.drawn).toBe(drawn ? 1 : 0);
  });

  it('leaves an emulator without the render queue to its frames', () => {
    expect(drawEchoNow({}, 1, 0)).toBe(false);
    expect(drawEchoNow({ _core: { _renderService: { _renderDebouncer: {} } } }, 1, 0)).toBe(false);
  });
});

describe('coalesceScrolls', () => {
  /** An emulator whose parse scrolls once per "\n", and sets the scroll region at "r" to the next two digits. */
  const emulator = () => {
    const told: number[] = [];
    const buffer = { ydisp: 0, scrollTop: 0, scrollBottom: 23 };
    const bufferService = { buffer, _onScroll: { fire: (y: number) => void told.push(y) } };
    const scroll = () => {
      buffer.ydisp++;
      bufferService._onScroll.fire(buffer.ydisp);
    };
    const inputHandler = {
      parse(data: string) {
        for (let i = 0; i < data.length; i++) {
          if (data[i] === '\n') scroll();
          if (data[i] === 'r') buffer.scrollTop = Number(data.slice(i + 1, (i += 2) + 1));
        }
      }
    };
    return { told, scroll, inputHandler, terminal: { _core: { _bufferService: bufferService, _inputHandler: inputHandler } } };
  };

  it.each([
    ['a flood of lines: the first, then the last position', ['\n'.repeat(500)], [1, 500]],
    ['one line: told once', ['\n'], [1]],
    ['each piece on its own', ['\n\n\n', '\n\n'], [1, 3, 4, 5]],
    ['a new scroll region is told at once', ['\n\nr05\n\n\n'], [1, 3, 5]],
    ['a piece without a scroll tells nothing', ['abc'], []]
  ])('%s', (_name, pieces, told) => {
    const e = emulator();
    coalesceScrolls(e.terminal);
    for (const piece of pieces) e.inputHandler.parse(piece);
    expect(e.told).toEqual(told);
  });

  it('tells a scroll outside a parse at once, and undoes itself', () => {
    const e = emulator();
    const undo = coalesceScrolls(e.terminal);
    e.scroll();
    e.scroll();
    expect(e.told).toEqual([1, 2]);
    undo();
    e.inputHandler.parse('\n\n\n');
    expect(e.told).toEqual([1, 2, 3, 4, 5]);
  });

  it('leaves an emulator without those parts as it is', () => {
    expect(() => coalesceScrolls({ _core: { _bufferService: {} } })()).not.toThrow();
  });
});

describe('paceFloods', () => {
  const emulator = () => {
    let now = 1000;
    const timers: { at: number; run: () => void }[] = [];
    const f = frames();
    const queue = {
      drawn: [] as number[],
      _animationFrame: undefined as number | undefined,
      _innerRefresh() {
        this._animationFrame = undefined;
        this.drawn.push(now);
      }
    };
    const tools = {
      clock: {
        now: () => now,
        after: (ms: number, run: () => void) => {
          const timer = { at: now + ms, run };
          timers.push(timer);
          return () => void timers.splice(timers.indexOf(timer), 1);
        }
      },
      frames: f
    };
    /** Time goes on by `ms`: due timers run, then a frame. */
    const pass = (ms: number) => {
      now += ms;
      for (const t of timers.filter((t) => t.at <= now)) {
        timers.splice(timers.indexOf(t), 1);
        t.run();
      }
      f.run();
    };
    const pacer = paceFloods({ _core: { _renderService: { _renderDebouncer: queue } } }, tools);
    return { queue, pacer, pass, timers, f };
  };

  it('draws output that comes slower than a flood at once', () => {
    const { queue, pacer, pass } = emulator();
    for (let i = 0; i < 5; i++) {
      pacer.parsed(FLOOD_BYTES - 1);
      queue._innerRefresh();
      pass(16);
    }
    expect(queue.drawn).toEqual([1000, 1016, 1032, 1048, 1064]);
  });

  it('draws a flood once per flood frame, with all that was parsed meanwhile', () => {
    const { queue, pacer, pass } = emulator();
    queue._innerRefresh();
    for (let i = 0; i < 6; i++) {
      pacer.parsed(FLOOD_BYTES);
      queue._innerRefresh();
      // While held, the queue asks for no frame of its own.
      if (queue.drawn.length === 1) expect(queue._animationFrame).toBe(-1);
      pass(10);
    }
    expect(queue.drawn).toEqual([1000, 1000 + FLOOD_FRAME_MS]);
    // A flood that starts long after the last drawing is drawn at once.
    pass(200);
    pacer.parsed(FLOOD_BYTES * 4);
    queue._innerRefresh();
    expect(queue.drawn.at(-1)).toBe(1060 + 200);
  });

  it('undoes itself: a held drawing is dropped and the queue draws as before', () => {
    const { queue, pacer, pass, timers } = emulator();
    queue._innerRefresh();
    pacer.parsed(FLOOD_BYTES);
    queue._innerRefresh();
    pacer.undo();
    expect(timers).toHaveLength(0);
    expect(queue._animationFrame).toBeUndefined();
    pass(100);
    expect(queue.drawn).toEqual([1000]);
    queue._innerRefresh();
    expect(queue.drawn).toEqual([1000, 1100]);
  });
});

describe('quietSelection', () => {
  it.each([
    ['no selection, none shown: no redraw', [false], [false]],
    ['a selection: every redraw', [true, true], [true, true]],
    ['a selection taken away: one redraw to clear it, then none', [true, false, false], [true, true, false]]
  ])('%s', (_name, states, through) => {
    const redrawn: boolean[] = [];
    const selection = {
      hasSelection: false,
      refresh() {
        redrawn.push(true);
      }
    };
    quietSelection({ _core: { _selectionService: selection } });
    const seen = states.map((has) => {
      selection.hasSelection = has;
      const before = redrawn.length;
      selection.refresh();
      return redrawn.length > before;
    });
    expect(seen).toEqual(through);
  });
});
