import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { FileKVStore } from '../stores/kv';
import { ChangelogStore } from './store.svelte';
import { CHANGE_KINDS, releaseFor, RELEASES } from './releases';
import type { ToastOptions } from '../toast';
import { useNodeShell } from '../stores/testing';

useNodeShell(() => {});
beforeEach(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(async () => {
  vi.restoreAllMocks();
});

function changelog() {
  const toasts: Array<[string, ToastOptions]> = [];
  const store = new ChangelogStore({ toast: (t, o) => toasts.push([t, o]) });
  return { store, toasts };
}

test('the first start of a version shows its toast once; the button opens the page', async () => {
  const first = changelog();
  await first.store.started('2.1.5');
  expect(first.toasts).toHaveLength(1);
  const [title, options] = first.toasts[0];
  expect([title, options.description, options.duration, options.action?.label]).toEqual([
    'Tarnwick Studio 2.1.5',
    releaseFor('2.1.5')!.summary,
    12000,
    "What's new"
  ]);
  expect(await new FileKVStore('changelog.json').get('changelogSeen')).toBe('2.1.5');
  options.action!.onClick();
  expect(first.store.open).toBe(true);

  const second = changelog();
  await second.store.started('2.1.5');
  expect(second.toasts).toEqual([]);
  expect(second.store.version).toBe('2.1.5');
});

test('a version without an entry records nothing, so the next one still shows', async () => {
  const { store, toasts } = changelog();
  await new FileKVStore('changelog.json').set('changelogSeen', '2.1.4');
  await store.started('9.9.9');
  expect(toasts).toEqual([]);
  expect(await new FileKVStore('changelog.json').get('changelogSeen')).toBe('2.1.4');
  await store.started('2.1.5');
  expect(toasts).toHaveLength(1);
});

test('the list of releases', () => {
  expect(RELEASES.map((r) => r.version)).toEqual(['2.1.5', '2.1.4', '2.1.3', '2.1.2', '2.1.1', '2.1.0', '2.0.0']);
  const kinds = (v: string) =>
    releaseFor(v)!
      .changes.map((c) => c.kind)
      .join(' ');
  expect(kinds('2.1.0')).toBe('new new new new new new better better better fixed fixed');
  expect(kinds('2.0.0')).toBe('new new new new new new new new better better better changed');
  expect(CHANGE_KINDS.map((k) => k.label)).toEqual(['New', 'Better', 'Changed', 'Fixed']);
});

test('the page closes when the workbench moves to another site or section, and stays closed on coming back', () => {
  let place = 'site a · sync';
  const store = new ChangelogStore({ place: () => place });
  store.open = true;
  expect(store.open).toBe(true);
  place = 'site a · setup';
  expect(store.open).toBe(false);
  place = 'site a · sync';
  expect(store.open).toBe(false);
  store.open = true;
  expect(store.open).toBe(true);
  store.open = false;
  expect(store.open).toBe(false);
});
