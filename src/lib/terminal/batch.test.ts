import { describe, expect, it } from 'vitest';
import { outputBatcher } from './batch';

const bytes = (text: string) => new TextEncoder().encode(text);
const text = (b: Uint8Array) => new TextDecoder().decode(b);

/** A batcher whose "later" runs when told, with what it delivered. */
function batcher(limit: number) {
  const delivered: string[] = [];
  const later: (() => void)[] = [];
  const b = outputBatcher(
    (piece) => delivered.push(text(piece)),
    limit,
    (run) => later.push(run)
  );
  return { b, delivered, runLater: () => later.splice(0).forEach((run) => run()), later };
}

describe('outputBatcher', () => {
  it('hands the chunks of one delivery on as one piece, once it is over', () => {
    const { b, delivered, runLater, later } = batcher(100);
    for (const chunk of ['ab', 'cd', '', 'é']) b.push(bytes(chunk));
    expect(delivered).toEqual([]);
    expect(later).toHaveLength(1);
    runLater();
    expect(delivered).toEqual(['abcdé']);
    b.push(bytes('next'));
    runLater();
    expect(delivered).toEqual(['abcdé', 'next']);
  });

  it('keeps pieces within the limit, in order', () => {
    const { b, delivered, runLater } = batcher(5);
    for (const chunk of ['abc', 'de', 'f', 'ghijkl', 'm']) b.push(bytes(chunk));
    runLater();
    expect(delivered).toEqual(['abcde', 'f', 'ghijkl', 'm']);
  });

  it('flushes at once on demand, and the later run finds nothing left', () => {
    const { b, delivered, runLater } = batcher(100);
    b.push(bytes('before the end'));
    b.flush();
    expect(delivered).toEqual(['before the end']);
    runLater();
    expect(delivered).toEqual(['before the end']);
  });

  it('runs before the next task by default', async () => {
    const delivered: string[] = [];
    const b = outputBatcher((piece) => delivered.push(text(piece)));
    b.push(bytes('x'));
    b.push(bytes('y'));
    await Promise.resolve();
    expect(delivered).toEqual(['xy']);
  });
});
