import { describe, expect, test } from 'vitest';
import { DeployLifecycle, type DeployDriven, type LifecycleInput } from './lifecycle';
import type { DeploySite } from './store.svelte';

const site: DeploySite = { id: 'astro-1', name: 'Hats', siteUrl: null, shop: 'hats', folder: 'Hats' };

function driven() {
  const calls: string[] = [];
  const store: DeployDriven = {
    load: async (s) => void calls.push(`load ${s.id} ${s.siteUrl}`),
    loadRegistration: async () => void calls.push('registration'),
    advance: async (automatic) => (calls.push(`advance ${automatic}`), 'on'),
    refresh: async () => void calls.push('refresh'),
    recheckLogin: async () => void calls.push('recheck'),
    watch: () => (calls.push('watch'), () => {}),
    stopWatching: () => void calls.push('stop watching')
  };
  const timers: Array<{ ms: number; fn: () => void }> = [];
  const life = new DeployLifecycle(
    store,
    () => {},
    (ms, fn) => {
      const timer = { ms, fn };
      timers.push(timer);
      return () => timers.splice(timers.indexOf(timer), 1);
    }
  );
  return { calls, timers, life };
}

const input = (change: Partial<LifecycleInput> = {}): LifecycleInput => ({
  site,
  section: 'deploy',
  loaded: false,
  stage: 'off',
  running: [],
  ...change
});

describe('the page drives the deploy store', () => {
  test('load then watch on Deploy and on the review; leaving stops the watch; a changed domain loads again', async () => {
    const { calls, life } = driven();
    life.update(input());
    await Promise.resolve();
    life.update(input());
    life.update(input({ section: 'iterate' }));
    life.update(input({ section: 'build' }));
    life.update(input({ site: { ...site, siteUrl: 'https://hats.example' } }));
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual([
      'load astro-1 null',
      'watch',
      'load astro-1 null',
      'stop watching',
      'load astro-1 https://hats.example',
      'watch',
      'watch'
    ]);
  });

  test('once loaded: the registration, and the automatic advance only while no deploy session runs', () => {
    const { calls, life } = driven();
    life.update(input({ loaded: true, stage: 'needs-registering' }));
    life.update(input({ loaded: true, stage: 'on', running: ['deploy'] }));
    life.update(input({ loaded: true, stage: 'off' }));
    expect(calls.filter((c) => !c.startsWith('load') && c !== 'watch')).toEqual([
      'registration',
      'advance true',
      'registration',
      'registration',
      // the deploy session ended
      'refresh'
    ]);
  });

  test('a deploy session refreshes every 2 seconds while Deploy shows, and once more when it ends; a shell that ends rechecks the sign-in', () => {
    const { calls, timers, life } = driven();
    life.update(input({ running: ['deploy'] }));
    life.update(input({ running: ['deploy'] }));
    expect(timers.map((t) => t.ms)).toEqual([2000]);
    timers[0].fn();
    life.update(input({ running: ['shell'] }));
    expect(timers).toEqual([]);
    life.update(input({ running: [] }));
    life.update(input({ section: 'build', running: ['shell'] }));
    life.update(input({ section: 'build', running: [] }));
    expect(calls.filter((c) => c === 'refresh' || c === 'recheck')).toEqual(['refresh', 'refresh', 'recheck']);
  });
});
