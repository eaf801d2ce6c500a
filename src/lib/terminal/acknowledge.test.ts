import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { acknowledger } from './acknowledge';

describe('acknowledger', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('acknowledges a stream a step at a time and the rest once it rests', () => {
    const sent: number[] = [];
    const acks = acknowledger((n) => sent.push(n), 100, 50);
    for (let i = 0; i < 7; i++) acks.parsed(30);
    expect(sent).toEqual([120]);
    vi.advanceTimersByTime(49);
    expect(sent).toEqual([120]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual([120, 90]);
    vi.advanceTimersByTime(500);
    expect(sent).toEqual([120, 90]);
  });

  it('sends a little output within the idle time, however it trickles', () => {
    const sent: number[] = [];
    const acks = acknowledger((n) => sent.push(n), 100, 50);
    acks.parsed(1);
    vi.advanceTimersByTime(30);
    acks.parsed(1);
    vi.advanceTimersByTime(20);
    expect(sent).toEqual([2]);
    acks.parsed(0);
    vi.advanceTimersByTime(100);
    expect(sent).toEqual([2]);
  });

  it('sends nothing once stopped', () => {
    const sent: number[] = [];
    const acks = acknowledger((n) => sent.push(n), 100, 50);
    acks.parsed(10);
    acks.stop();
    acks.parsed(500);
    vi.advanceTimersByTime(100);
    expect(sent).toEqual([]);
  });
});
