import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NotesPoller, pollPlan } from './polling';

describe('when the notes are read', () => {
  it.each<[string, Parameters<typeof pollPlan>[0], ReturnType<typeof pollPlan>]>([
    ['no site selected', { siteId: null, iterate: true, sentOpen: true }, null],
    ['on the Iterate section', { siteId: 's', iterate: true, sentOpen: false }, { siteId: 's', notesMs: 2000, publishedMs: 60000 }],
    ['elsewhere with sent open notes', { siteId: 's', iterate: false, sentOpen: true }, { siteId: 's', notesMs: 5000, publishedMs: null }],
    ['elsewhere with nothing sent', { siteId: 's', iterate: false, sentOpen: false }, null]
  ])('%s', (_, input, plan) => {
    expect(pollPlan(input)).toEqual(plan);
  });
});

describe('the poller', () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  it('reads at once and at its intervals, starts again on a site change and stops when nothing needs reading', () => {
    const calls: string[] = [];
    const poller = new NotesPoller({ load: (id) => calls.push(`load ${id}`), checkPublished: (id) => calls.push(`published ${id}`) });
    poller.follow(pollPlan({ siteId: 'a', iterate: true, sentOpen: false }));
    expect(calls).toEqual(['load a', 'published a']);
    vi.advanceTimersByTime(6000);
    expect(calls.filter((c) => c === 'load a')).toHaveLength(4);
    poller.follow(pollPlan({ siteId: 'a', iterate: true, sentOpen: false }));
    expect(calls.filter((c) => c === 'load a')).toHaveLength(4);
    vi.advanceTimersByTime(54000);
    expect(calls.filter((c) => c === 'published a')).toHaveLength(2);

    calls.length = 0;
    poller.follow(pollPlan({ siteId: 'b', iterate: false, sentOpen: true }));
    vi.advanceTimersByTime(10000);
    expect(calls).toEqual(['load b', 'load b', 'load b']);

    calls.length = 0;
    poller.follow(pollPlan({ siteId: 'b', iterate: false, sentOpen: false }));
    vi.advanceTimersByTime(120000);
    expect(calls).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
