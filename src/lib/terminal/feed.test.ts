import { describe, expect, it } from 'vitest';
import { outputFeed } from './feed';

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

describe('outputFeed', () => {
  it('gives output at once while the emulator has room', () => {
    const e = emulator();
    const feed = outputFeed(e.write, 10);
    feed.push(bytes('abc'));
    feed.push('def');
    expect(e.given).toEqual(['abc', 'def']);
    expect(feed.inFlight).toBe(6);
  });

  it('keeps what comes past the limit and gives it on, in order, as the emulator parses', () => {
    const e = emulator();
    const feed = outputFeed(e.write, 6);
    for (const chunk of ['1111', '2222', '3333', '44', 'end']) feed.push(bytes(chunk));
    expect(e.given).toEqual(['1111', '2222']);
    expect(feed.waiting).toBe(9);
    e.parseOne();
    expect(e.given).toEqual(['1111', '2222', '3333']);
    e.parseAll();
    expect(e.given.join('')).toBe('11112222333344end');
    expect([feed.inFlight, feed.waiting]).toEqual([0, 0]);
  });

  it('never lets later output overtake output that waits, even once there is room', () => {
    const e = emulator();
    const feed = outputFeed(e.write, 4);
    feed.push(bytes('aaaa'));
    feed.push(bytes('bb'));
    feed.push('[ended]');
    e.parseAll();
    expect(e.given).toEqual(['aaaa', 'bb', '[ended]']);
  });

  it('copes with an emulator that parses inside the write', () => {
    const given: string[] = [];
    const feed = outputFeed((data, parsed) => {
      given.push(String(data));
      parsed();
    }, 1);
    for (const chunk of ['a', 'b', 'c']) feed.push(chunk);
    expect(given).toEqual(['a', 'b', 'c']);
    expect(feed.inFlight).toBe(0);
  });
});
