import { describe, expect, it } from 'vitest';
import { drawEchoNow, ECHO_AFTER_KEY_MS, ECHO_BYTES, syncViewportPerFrame } from './viewport';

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
