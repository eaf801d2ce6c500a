/**
 * Hands the page's main thread back between slices of a long loop, so the
 * page keeps drawing frames while a sync works through thousands of items.
 *
 * `giveWay()` returns at once while the current slice is young and waits
 * for the next macrotask once more than `SLICE_MS` passed since the last
 * hand-back (any loop's: the slices are shared). Await it once per item in
 * any loop that can run long: the Shopify source's item building, the
 * engine's change detection and compaction, the Webflow reads, the backup's
 * hashing and writing. `nextTask()` always waits for the next macrotask.
 */

export const SLICE_MS = 8;

const clock: () => number =
  typeof performance !== 'undefined' && typeof performance.now === 'function' ? () => performance.now() : () => Date.now();
let sliceStart = clock();

/**
 * The next macrotask: `setImmediate` where there is one (Node, after its
 * I/O), else `setTimeout(0)`: in the web view a timer task, after which the
 * page may draw (a posted message did not let it: its tasks kept the frames
 * waiting).
 */
export function nextTask(): Promise<void> {
  return new Promise<void>((resolve) => {
    if (typeof setImmediate === 'function') setImmediate(resolve);
    else setTimeout(resolve, 0);
  }).then(() => {
    sliceStart = clock();
  });
}

/** Waits for the next macrotask when the current slice is over `SLICE_MS`; else returns at once. */
export function giveWay(): Promise<void> | void {
  if (clock() - sliceStart < SLICE_MS) return;
  return nextTask();
}
