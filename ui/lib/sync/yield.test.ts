import { afterEach, describe, expect, it, vi } from 'vitest';
import { giveWay, nextTask, SLICE_MS } from './yield';

const busy = (ms: number) => {
  const end = performance.now() + ms;
  while (performance.now() < end) {
    /* work */
  }
};

afterEach(() => vi.unstubAllGlobals());

describe.each([
  ['setImmediate (Node)', false],
  ['setTimeout (the web view)', true]
])('giveWay through %s', (_, noImmediate) => {
  it('lets waiting tasks run once a slice is spent, and not before', async () => {
    if (noImmediate) vi.stubGlobal('setImmediate', undefined);
    await nextTask();
    let ran = false;
    setTimeout(() => (ran = true), 0);
    // A young slice: no hand-back, the timer waits.
    expect(giveWay()).toBeUndefined();
    await giveWay();
    expect(ran).toBe(false);
    // A long stretch of work: the next call hands back until the timer ran.
    busy(SLICE_MS + 2);
    const pending = giveWay();
    expect(pending).toBeInstanceOf(Promise);
    while (!ran) await nextTask();
    await pending;
    // A fresh slice starts after the hand-back.
    expect(giveWay()).toBeUndefined();
  });
});
