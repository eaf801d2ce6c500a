import { afterEach, describe, expect, it, vi } from 'vitest';
import { giveWay, nextTask, SLICE_MS } from './yield';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe.each([
  ['setImmediate (Node)', false],
  ['setTimeout (the web view)', true]
])('giveWay through %s', (_, noImmediate) => {
  it('lets waiting tasks run once a slice is spent, and not before', async () => {
    if (noImmediate) vi.stubGlobal('setImmediate', undefined);
    // The slices' clock moves only when the test moves it, however busy the machine.
    let now = 1_000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    await nextTask();
    let ran = false;
    setTimeout(() => (ran = true), 0);
    // A young slice: no hand-back, the timer waits.
    now += SLICE_MS - 1;
    expect(giveWay()).toBeUndefined();
    await giveWay();
    expect(ran).toBe(false);
    // A slice spent: the next call hands back until the timer ran.
    now += 2;
    const pending = giveWay();
    expect(pending).toBeInstanceOf(Promise);
    while (!ran) await nextTask();
    await pending;
    // A fresh slice starts after the hand-back.
    expect(giveWay()).toBeUndefined();
  });
});
