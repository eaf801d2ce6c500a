import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { siteRecord } from '../sites/fixture';
import { shellAutoSyncHost } from '../app/sync';
import { AutoSync, notifyModeOf, runNotice, TRAY_ID, TRAY_TOOLTIP, type NotifyMode } from './autosync.svelte';
import { readReportIndex, type SyncReport } from './reports';
import { MemoryKeyValue, plainFetch } from '../request';
import { addMappedSite, shell, shopSource, useSyncPeers, webflow } from './testing';
import { WebflowClient } from '../webflow/client';

const TOKEN = 'wf-auto-token';
useSyncPeers({ token: TOKEN, catalog: { products: 4, collections: 2, vendors: 2, languages: ['EN'], seed: 9 } });
beforeEach(() => void vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => void vi.useRealTimers());

const report = (outcome: SyncReport['outcome'], errors: string[] = []) =>
  ({
    outcome,
    errors: errors.map((message) => ({ message })),
    errorsTruncated: 0,
    totals: {
      product: { created: 2, updated: 1, deleted: 0, skipped: 0, failed: 0 },
      collection: { created: 0, updated: 0, deleted: 1, skipped: 0, failed: 0 },
      vendor: { created: 0, updated: 0, deleted: 0, skipped: 4, failed: 0 }
    }
  }) as unknown as SyncReport;

describe('notifications', () => {
  it.each<[NotifyMode, SyncReport['outcome'], string | null]>([
    ['all', 'success', '3 products, 1 collections, 0 vendors updated.\nNext check at 10:05'],
    ['all', 'completed_with_errors', 'Finished with 2 errors: first\nNext check at 10:05'],
    ['failures', 'success', null],
    ['failures', 'failed', 'Finished with 2 errors: first\nNext check at 10:05'],
    ['off', 'failed', null]
  ])('mode %s, outcome %s', (mode, outcome, body) => {
    const r = report(outcome, outcome === 'success' ? [] : ['first', 'second']);
    expect(runNotice(mode, 'Fern', r, '10:05')).toEqual(body === null ? null : { title: 'AutoSync Fern', body });
  });

  it.each([
    [undefined, 'all'],
    [{ on: true }, 'all'],
    [{ on: true, failuresOnly: true }, 'failures'],
    [{ on: false, failuresOnly: true }, 'off']
  ])('studio notify %j is mode %s', (stored, mode) => expect(notifyModeOf(stored)).toBe(mode));
});

/** A mapped one-language site (or an unmapped one, whose runs fail). */
function site(name: string, mapped = true) {
  const { s, vendors, collections, products } = addMappedSite(
    (refs) => [
      { displayName: 'Image URL', type: 'PlainText' },
      { displayName: 'Description', type: 'RichText' },
      { displayName: 'Shopify ID', type: 'PlainText' },
      { displayName: 'Is Gift Card', type: 'Switch' },
      { displayName: 'Vendor', type: 'Reference', metadata: { collectionId: refs.vendors } },
      { displayName: 'Price', type: 'Number' },
      { displayName: 'Price Formatted', type: 'PlainText' },
      { displayName: 'Compare At Price', type: 'Number' },
      { displayName: 'Compare At Price Formatted', type: 'PlainText' },
      { displayName: 'Collections', type: 'MultiReference', metadata: { collectionId: refs.collections } }
    ],
    {
      locales: ['en'],
      collectionFields: [
        { displayName: 'Image URL', type: 'PlainText' },
        { displayName: 'Description', type: 'RichText' },
        { displayName: 'Shopify ID', type: 'PlainText' }
      ]
    }
  );
  const kv = new MemoryKeyValue(
    mapped ? { collection_settings: { product: { id: products.id }, collection: { id: collections.id }, vendor: { id: vendors.id } } } : {}
  );
  const client = new WebflowClient({
    token: TOKEN,
    siteId: s.id,
    fileKVStore: kv,
    request: plainFetch,
    apiBase: webflow.url,
    sleep: async () => {}
  });
  return siteRecord({
    id: s.id,
    name,
    domain: 'acme.myshopify.com',
    storefrontToken: 'sf',
    status: 'ready',
    autoSync: true,
    wfSite: client
  });
}

/** The shell's side of auto-sync in a Node shell: tray, window, Dock, events, notifications. */
function desktop({ hosted = true } = {}) {
  const state = { tray: null as null | { id: string; tooltip: string; action: unknown }, visible: true, focused: 0, dock: [] as boolean[] };
  const sent: Array<{ title: string; body?: string }> = [];
  shell
    .handle('tray.get_by_id', (a) => (state.tray?.id === a.id ? a.id : null))
    .handle('tray.remove_by_id', (a) => {
      if (state.tray?.id !== a.id) throw new Error(`There is no tray icon ${String(a.id)}.`);
      state.tray = null;
      return null;
    })
    .handle('tray.new', (a) => {
      if (state.tray) throw new Error(`A tray icon ${String(a.id)} already exists.`);
      state.tray = { id: a.id as string, tooltip: a.tooltip as string, action: a.action };
      return a.id;
    })
    .handle('tray.is_hosted', () => hosted)
    .handle('app.set_dock_visibility', (a) => void state.dock.push(a.visible as boolean))
    .handle('window.show', () => void (state.visible = true))
    .handle('window.hide', () => void (state.visible = false))
    .handle('window.set_focus', () => void state.focused++)
    .handle('notification.is_permission_granted', () => true)
    .handle('notification.request_permission', () => 'granted')
    .handle('notification.notify', (a) => void sent.push(a as { title: string; body?: string }));
  const click = (button: string, buttonState = 'Up') => shell.send(state.tray!.action, { type: 'Click', id: TRAY_ID, button, buttonState });
  return { state, sent, click };
}

function autoSync(stopped: string[][] = []) {
  const storefront = (token: string, store: string) => shopSource({ token, store });
  return new AutoSync({
    host: { ...shellAutoSyncHost({ hostWaitMs: 1 }), trayImage: async () => new Uint8Array([137, 80, 78, 71]) },
    storefront,
    timeOfDay: () => '10:05',
    onStopped: (sites) => void stopped.push(sites.map((s) => s.name))
  });
}

/** Lets the runs that the timers started finish. */
async function settle(auto: AutoSync) {
  for (let i = 0; i < 3; i++) {
    await Promise.all(auto.controllers.map((c) => c.running).filter((running) => running !== null));
    await vi.advanceTimersByTimeAsync(0);
  }
}

describe('auto-sync over two sites', () => {
  it('starts 30 s apart, tells of each run by the mode, keeps going after a failure, and repeats every 5 minutes', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { state, sent } = desktop();
    const fern = site('Fern');
    const moss = site('Moss', false);
    const auto = autoSync();
    await auto.start([fern, moss], 'failures');

    expect(state.tray).toMatchObject({ id: TRAY_ID, tooltip: TRAY_TOOLTIP });
    expect(state.visible).toBe(false);
    expect(state.dock).toEqual([false]);
    expect(sent).toEqual([{ title: 'Auto-sync is on', body: 'Syncing every 5 minutes: Fern, Moss. Click the tray icon to stop.' }]);

    await vi.advanceTimersByTimeAsync(0);
    await settle(auto);
    expect((await readReportIndex(fern.id)).map((r) => [r.trigger, r.outcome])).toEqual([['auto', 'success']]);
    expect(await readReportIndex(moss.id)).toEqual([]);
    expect(sent).toHaveLength(1); // failures only: a success tells nothing

    await vi.advanceTimersByTimeAsync(30_000);
    await settle(auto);
    expect((await readReportIndex(moss.id)).map((r) => r.outcome)).toEqual(['failed']);
    expect(sent.at(-1)).toEqual({
      title: 'AutoSync Moss',
      body: 'Finished with 1 error: Collections are not mapped yet. Choose them in Collection Settings and sync again.\nNext check at 10:05'
    });

    await vi.advanceTimersByTimeAsync(5 * 60_000 - 30_000);
    await settle(auto);
    expect(await readReportIndex(fern.id)).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(30_000);
    await settle(auto);
    expect(await readReportIndex(moss.id)).toHaveLength(2);
    await auto.stop();
  });

  it('a left click released stops the timers and brings the window back; the run going on still finishes', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { state, click } = desktop();
    const fern = site('Fern');
    const moss = site('Moss');
    const stopped: string[][] = [];
    const auto = autoSync(stopped);
    await auto.start([fern, moss], 'off');
    await vi.advanceTimersByTimeAsync(0);
    expect(auto.controllers[0].running).not.toBeNull();

    click('Right');
    click('Left', 'Down');
    await vi.advanceTimersByTimeAsync(0); // channel messages come on a timer turn
    expect(auto.on).toBe(true);

    click('Left');
    await vi.advanceTimersByTimeAsync(0); // channel messages come on a timer turn
    await vi.waitFor(() => expect(stopped).toEqual([['Fern', 'Moss']]));
    expect(state).toMatchObject({ tray: null, visible: true, dock: [false, true] });
    expect(state.focused).toBe(1);
    expect(shell.listenerCount('app-reopen')).toBe(0);

    await settle(auto);
    expect(await readReportIndex(fern.id)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(15 * 60_000);
    await settle(auto);
    expect(await readReportIndex(fern.id)).toHaveLength(1);
    expect(await readReportIndex(moss.id)).toHaveLength(0);
  });

  it('app-reopen stops it too; with no tray host the window stays', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { state, sent } = desktop({ hosted: false });
    const auto = autoSync();
    await auto.start([site('Fern')], 'all');
    expect(state.visible).toBe(true);
    expect(state.dock).toEqual([]);
    expect(sent[0].body).toBe('Syncing every 5 minutes: Fern. Stop it from the sidebar.');
    shell.emit('app-reopen', null);
    await vi.advanceTimersByTimeAsync(0); // channel messages come on a timer turn
    await vi.waitFor(() => expect(auto.on).toBe(false));
    expect(state.tray).toBeNull();
  });

  it('with no site taking part shows no tray icon and keeps the window; a leftover icon is cleared', async () => {
    const { state } = desktop();
    const auto = autoSync();
    await auto.start([{ ...site('Fern'), wfSite: null }], 'all');
    expect(state.tray).toBeNull();
    expect(state.visible).toBe(true);

    state.tray = { id: TRAY_ID, tooltip: '', action: null };
    state.visible = false;
    await auto.clearLeftover();
    expect(state).toMatchObject({ tray: null, visible: true, dock: [true] });
  });
});
