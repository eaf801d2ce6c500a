import { describe, expect, it } from 'vitest';
import { nextTask, outputFeed } from './feed';

/** An emulator that parses when told: what it was given, and its pending callbacks. */
function emulator() {
  const given: string[] = [];
  const pending: (() => void)[] = [];
  return {
    given,
    pending,
    write: (data: Uint8Array | string, parsed: () => void) => {
      given.push(typeof data === 'string' ? data : new TextDecoder().decode(data));
      pending.push(parsed);
    },
    parseOne: () => pending.shift()?.(),
    parseAll() {
      while (pending.length > 0) pending.shift()!();
    }
  };
}

const bytes = (text: string) => new TextEncoder().encode(text);

/** A feed whose hand-backs run when told. */
function feedOf(e: ReturnType<typeof emulator>, limit: number) {
  const later: (() => void)[] = [];
  const feed = outputFeed(e.write, limit, (run) => later.push(run));
  return { feed, later, runLater: () => later.splice(0).forEach((run) => run()) };
}

describe('outputFeed', () => {
  it('gives output at once while the emulator has room', () => {
    const e = emulator();
    const { feed } = feedOf(e, 10);
    feed.push(bytes('abc'));
    feed.push('def');
    expect(e.given).toEqual(['abc', 'def']);
    expect(feed.inFlight).toBe(6);
  });

  it('keeps what comes past the limit and gives it on, in order, in a task of its own once the emulator has parsed all it holds', () => {
    const e = emulator();
    const { feed, later, runLater } = feedOf(e, 6);
    for (const chunk of ['1111', '2222', '3333', '44', 'end']) feed.push(bytes(chunk));
    expect(e.given).toEqual(['1111', '2222']);
    expect(feed.waiting).toBe(9);
    e.parseOne();
    expect([e.given.length, later.length]).toEqual([2, 0]);
    e.parseOne();
    // Not from inside the emulator's parse: from a task of its own.
    expect([e.given.length, later.length]).toEqual([2, 1]);
    feed.push(bytes('!'));
    runLater();
    expect(e.given).toEqual(['1111', '2222', '3333', '44']);
    e.parseAll();
    runLater();
    e.parseAll();
    expect(e.given.join('')).toBe('11112222333344end!');
    expect([feed.inFlight, feed.waiting, later.length]).toEqual([0, 0, 0]);
  });

  it('never lets later output overtake output that waits, even once there is room', () => {
    const e = emulator();
    const { feed, runLater } = feedOf(e, 4);
    feed.push(bytes('aaaa'));
    feed.push(bytes('bb'));
    e.parseAll();
    feed.push('[ended]');
    runLater();
    e.parseAll();
    runLater();
    expect(e.given).toEqual(['aaaa', 'bb', '[ended]']);
  });

  it('copes with an emulator that parses inside the write', () => {
    const given: string[] = [];
    const later: (() => void)[] = [];
    const feed = outputFeed(
      (data, parsed) => {
        given.push(String(data));
        parsed();
      },
      1,
      (run) => later.push(run)
    );
    for (const chunk of ['a', 'b', 'c']) feed.push(chunk);
    expect([given, later.length, feed.inFlight]).toEqual([['a', 'b', 'c'], 0, 0]);
  });
});

describe('nextTask', () => {
  it('runs each callback after the current task, in order', async () => {
    const ran: string[] = [];
    nextTask(() => ran.push('a'));
    nextTask(() => ran.push('b'));
    await Promise.resolve();
    expect(ran).toEqual([]);
    await new Promise<void>((resolve) => nextTask(resolve));
    expect(ran).toEqual(['a', 'b']);
  });
});
