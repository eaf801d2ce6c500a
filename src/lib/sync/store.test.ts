import { describe, expect, it, vi } from 'vitest';
import { AutoSyncController } from './autosync.svelte';
import { newRunId, readReportIndex, saveReport } from './reports';
import { MemoryKeyValue, plainFetch, type KeyValue } from '../request';
import { SyncStore, TICKER_LINES } from './store.svelte';
import { shopHandle } from './views';
import { addMappedSite, shopSource, useSyncPeers, webflow } from './testing';
import { WebflowClient } from '../webflow/client';

const TOKEN = 'wf-store-token';
useSyncPeers({ token: TOKEN, catalog: { products: 6, collections: 2, vendors: 2, languages: ['EN', 'DE'], seed: 3 } });

const source = (token: string, store: string) => shopSource({ token, store });

const PRODUCT_FIELDS = [
  { displayName: 'Image', type: 'Image' },
  { displayName: 'Description', type: 'RichText' },
  { displayName: 'Shopify ID', type: 'PlainText' },
  { displayName: 'Is Gift Card', type: 'Switch' },
  { displayName: 'Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
  { displayName: 'Price Formatted', type: 'PlainText' },
  { displayName: 'Compare At Price', type: 'Number', validations: { format: 'integer' } },
  { displayName: 'Compare At Price Formatted', type: 'PlainText' }
];

/** A published two-language site with Vendors, Collections and Products; `mapped` ids stored. */
function site(mapped: Array<'product' | 'collection' | 'vendor'> = ['product', 'collection', 'vendor'], kv?: KeyValue) {
  const { s, vendors, collections, products } = addMappedSite((refs) => [
    ...PRODUCT_FIELDS,
    { displayName: 'Vendor', type: 'Reference', metadata: { collectionId: refs.vendors } },
    { displayName: 'Collections', type: 'MultiReference', metadata: { collectionId: refs.collections } }
  ]);
  const ids = { product: products.id as string, collection: collections.id as string, vendor: vendors.id as string };
  const file = kv ?? new MemoryKeyValue();
  const stored = Object.fromEntries(mapped.map((k) => [k, { id: ids[k] }]));
  if (mapped.length > 0) void file.set('collection_settings', stored);
  const client = new WebflowClient({
    token: TOKEN,
    siteId: s.id,
    fileKVStore: file,
    request: plainFetch,
    apiBase: webflow.url,
    sleep: async () => {}
  });
  return { s, ids, kv: file, client };
}

function newStore(selected?: () => string | null, selectedLast?: () => { siteId: string; runId: string | null } | null) {
  const toasts: Array<[string, string, Record<string, unknown> | undefined]> = [];
  const toast = (kind: string) => (title: string, options?: Record<string, unknown>) => void toasts.push([kind, title, options]);
  const synced: string[] = [];
  const store = new SyncStore({
    storefront: source,
    toast: { success: toast('success'), error: toast('error'), warning: toast('warning') },
    selected,
    selectedLast,
    onSynced: (siteId) => void synced.push(siteId)
  });
  store.setStorefront('sf', 'acme.myshopify.com');
  store.setProjectName('Acme');
  return { store, toasts, synced };
}

describe('binding a site', () => {
  it('reads a complete mapping and checks the field settings without listing collections', async () => {
    const t = site();
    const { store } = newStore();
    await store.init(t.client);
    expect(store.processing).toBe(false);
    expect(store.completeSettings).toBe(true);
    expect(store.settings.product.id).toBe(t.ids.product);
    expect(store.collections).toEqual([]);
    await vi.waitFor(() => expect(store.checkingFields).toBe(false));
    // Compare At Price is an integer field: one fix, and the Image field decides the mode.
    expect(store.fieldSettings?.product.settings.map((f) => f.field)).toContain('Compare At Price');
    expect(store.imageMode).toBe('image');
    expect(await t.kv.get('image_mode')).toBe('image');
    expect(await t.kv.get('forceImportNext')).toBeUndefined();
  });

  it('lists the collections of a site mapped only in part, and forces the next run full', async () => {
    const t = site(['product', 'collection']);
    const { store } = newStore();
    await store.init(t.client);
    expect(store.completeSettings).toBe(false);
    expect(store.collections.map((c) => c.displayName).sort()).toEqual(['Collections', 'Products', 'Vendors']);
    expect(await t.kv.get('forceImportNext')).toBe(true);
    expect(store.fieldSettings).toBeNull();
  });

  it('shows a failed listing as a retryable problem, and binds again on retry', async () => {
    const t = site([]);
    webflow.fault({ method: 'GET', path: /\/collections$/, status: 500, times: 100 });
    const { store } = newStore();
    await store.init(t.client);
    webflow.faults.length = 0;
    expect(store.problem?.retryable).toBe(true);
    expect(store.processing).toBe(false);
    await store.init(t.client); // the same client: nothing happens
    expect(store.problem).not.toBeNull();
    await store.retryInit();
    expect(store.problem).toBeNull();
    expect(store.collections).toHaveLength(3);
  });

  it('drops the answers for a site the user has left', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const slow = new MemoryKeyValue();
    const slowKv: KeyValue = { get: async (k) => (await gate, slow.get(k)), set: (k, v) => slow.set(k, v) };
    const a = site([], slowKv);
    const b = site();
    let selected = a.s.id as string;
    const { store } = newStore(() => selected);
    const first = store.init(a.client);
    selected = b.s.id;
    await store.init(b.client);
    release();
    await first;
    expect(store.wfSite).toBe(b.client);
    expect(store.completeSettings).toBe(true);
    expect(store.collections).toEqual([]); // a's listing never landed
    expect(store.viveza.bound).toBe(true);
    selected = 'another';
    expect(store.viveza.bound).toBe(false);
  });

  it.each([
    ['hats', 'hats'],
    ['Hats.myshopify.com', 'hats'],
    ['https://hats.myshopify.com/', 'hats']
  ])('shop handle of %s', (domain, handle) => expect(shopHandle(domain, 'myshopify.com')).toBe(handle));
});

describe('saving a mapping', () => {
  it('returns the problems under products and stores nothing when Price is missing', async () => {
    const t = site([]);
    const bad = webflow.addCollection(t.s.id, {
      displayName: 'Bare products',
      createdOn: '2025-06-01T00:00:00.000Z',
      fields: [{ displayName: 'Image', type: 'Image' }]
    });
    const { store } = newStore();
    await store.init(t.client);
    const problems = await store.saveMapping({ product: bad.id, collection: t.ids.collection, vendor: t.ids.vendor });
    expect(Object.keys(problems ?? {})).toEqual(['product']);
    expect(problems?.product?.some((p) => p.includes('"Price" (Number)'))).toBe(true);
    expect(await t.kv.get('collection_settings')).toBeUndefined();
    expect(store.completeSettings).toBe(false);
  });

  it('keeps the custom fields of a kept collection, drops a changed one, and forces the next run full', async () => {
    const t = site();
    const custom = { material: { key: 'material', namespace: 'custom', webflow: 'material', type: 'PlainText', isMetafield: true } };
    await t.kv.set('collection_settings', {
      product: { id: t.ids.product, customFields: custom },
      collection: { id: t.ids.collection },
      vendor: { id: t.ids.vendor, customFields: custom }
    });
    await t.kv.set('forceImportNext', false);
    const brands = webflow.addCollection(t.s.id, { displayName: 'Brands', createdOn: '2025-06-01T00:00:00.000Z' });
    const { store } = newStore();
    await store.init(t.client);
    await store.loadCollections();
    expect(await store.saveMapping({ product: t.ids.product, collection: t.ids.collection, vendor: brands.id })).toBeNull();
    const saved = await t.kv.get<Record<string, { id: string; customFields?: unknown }>>('collection_settings');
    expect(saved?.product).toEqual({ id: t.ids.product, customFields: custom });
    expect(saved?.vendor).toEqual({ id: brands.id });
    expect(await t.kv.get('forceImportNext')).toBe(true);
    expect(store.completeSettings).toBe(true);
    expect(await store.mappingNames()).toEqual({ product: 'Products', collection: 'Collections', vendor: 'Brands' });
  });

  it("creation fails on the plan's first issue before touching Webflow", async () => {
    const t = site();
    const { store } = newStore();
    await store.init(t.client);
    webflow.log.length = 0;
    await expect(store.createCollections({ product: 'Vendors', collection: 'Collections', vendor: 'Vendors' }, 'url')).rejects.toThrow(
      'Each type needs its own collection'
    );
    expect(webflow.log.filter((e) => e.method !== 'GET')).toEqual([]);
  });
});

describe('what the screens show of the open site, read by the store', () => {
  it("reads the last run's report and the last full run's start, again when the last run changes", async () => {
    const t = site();
    let last: { siteId: string; runId: string | null } | null = null;
    const { store } = newStore(undefined, () => last);
    await store.init(t.client);
    const full = await store.sync('full');
    const later = Date.parse(full!.startedAt) + 60_000;
    const incremental = { ...full!, runId: newRunId(later), mode: 'incremental' as const, startedAt: new Date(later).toISOString() };
    await saveReport(incremental);
    expect(store.lastRun).toBeNull();

    last = { siteId: t.s.id, runId: full!.runId };
    expect(store.lastRun).toBeNull(); // asked, not yet read
    await vi.waitFor(() => expect(store.lastRun?.report?.runId).toBe(full!.runId));
    expect(store.lastRun?.lastFullAt).toBe(full!.startedAt);

    last = { siteId: t.s.id, runId: incremental.runId };
    await vi.waitFor(() => expect(store.lastRun?.report?.runId).toBe(incremental.runId));
    expect(store.lastRun?.lastFullAt).toBe(full!.startedAt);

    last = { siteId: t.s.id, runId: null };
    await vi.waitFor(() => expect(store.lastRun).toEqual({ report: null, lastFullAt: full!.startedAt }));
    last = null;
    expect(store.lastRun).toBeNull();
  });

  it('reads the mapped names once the mapping is settled, not while a run goes, and again after a new mapping', async () => {
    const t = site();
    const { store } = newStore();
    await store.init(t.client);
    const names = () => store.mapping;
    expect(names()).toBeNull();
    await vi.waitFor(() => expect(names()).toEqual({ product: 'Products', collection: 'Collections', vendor: 'Vendors' }));

    const run = store.sync('incremental');
    expect(names()).toBeNull();
    await run;
    const brands = webflow.addCollection(t.s.id, { displayName: 'Brands', createdOn: '2025-06-01T00:00:00.000Z' });
    await store.loadCollections();
    expect(await store.saveMapping({ ...t.ids, vendor: brands.id })).toBeNull();
    await vi.waitFor(() => expect(names()?.vendor).toBe('Brands'));
  });

  it('has no names for a mapping still incomplete', async () => {
    const { store } = newStore();
    await store.init(site(['product']).client);
    expect(store.mapping).toBeNull();
  });

  it('reads the Designer address once per binding while the guide shows', async () => {
    const t = site();
    const { store } = newStore();
    await store.init(t.client);
    const siteReads = () => webflow.requests({ method: 'GET', path: new RegExp(`/sites/${t.s.id}(\\?|$)`) }).length;
    const before = siteReads();
    expect(store.designer).toBeNull();
    store.showDesigner(true);
    for (let i = 0; i < 3; i++) void store.designer;
    await vi.waitFor(() => expect(store.designer).toMatch(/^https:\/\/.+\/$/));
    store.showDesigner(false);
    expect(store.designer).toBeNull();
    store.showDesigner(true);
    expect(store.designer).toMatch(/^https:/);
    expect(siteReads() - before).toBe(1);
  });
});

describe('manual runs', () => {
  it('streams progress into the ticker, keeps the report, and toasts what changed', async () => {
    const t = site();
    const { store, toasts, synced } = newStore();
    await store.init(t.client);
    const report = await store.sync();
    expect(report?.outcome).toBe('success');
    expect(store.lastReport).toBe(report);
    expect(store.syncing).toBe(false);
    expect(store.ticker.length).toBe(TICKER_LINES);
    expect(store.ticker[0].text).toBe('Synced!');
    expect(store.ticker.map((l) => l.id)).toEqual([...store.ticker.map((l) => l.id)].sort((x, y) => y - x));
    expect(store.ticker.some((l, i) => i > 0 && l.text === store.ticker[i - 1].text && l.locale === store.ticker[i - 1].locale)).toBe(
      false
    );
    expect(store.ticker.some((l) => l.locale === 'de')).toBe(true);
    expect(toasts.at(-1)?.[0]).toBe('success');
    expect(toasts.at(-1)?.[1]).toMatch(/^Synced \d+ items across 2 languages$/);
    expect(synced).toEqual([t.s.id]);

    await store.sync('incremental');
    expect(toasts.at(-1)?.slice(0, 2)).toEqual(['success', 'Already up to date']);
  });

  it('refuses a second run while one goes, and an auto-sync run waits rather than running beside it', async () => {
    const t = site();
    const { store } = newStore();
    await store.init(t.client);
    const first = store.sync();
    expect(store.syncing).toBe(true);
    expect(await store.sync()).toBeNull();
    expect(await store.syncOne({ handle: 'product-1' })).toBeNull();
    const sent: unknown[] = [];
    const auto = new AutoSyncController({
      token: 'sf',
      shop: 'acme',
      client: t.client,
      name: 'Acme',
      notify: 'all',
      storefront: source,
      send: async (n) => void sent.push(n)
    });
    auto.enableAutoSyncGlobal(0);
    await vi.waitFor(() => expect(auto.on).toBe(true));
    await auto.running;
    auto.disableAutoSyncGlobal();
    expect(sent).toEqual([{ title: 'AutoSync Acme', body: 'Checking data...' }]);
    await first;
    expect(await readReportIndex(t.s.id)).toHaveLength(1);
  });

  it('one-product runs leave lastReport alone and name the product in their toast', async () => {
    const t = site();
    const { store, toasts } = newStore();
    await store.init(t.client);
    const report = await store.syncOne({ handle: 'product-1' });
    expect(report?.only).toBe('product-1');
    expect(store.lastReport).toBeNull();
    expect(toasts.at(-1)?.slice(0, 2)).toEqual(['success', 'Synced product-1']);
    expect(toasts.at(-1)?.[2]?.description).toBe('Created in 2 languages, with its vendor.');
    await store.syncOne({ handle: 'no-such-thing' });
    expect(toasts.at(-1)?.slice(0, 2)).toEqual(['error', "Couldn't sync no-such-thing"]);
  });

  it('a failed run sets the error and toasts "Sync failed"', async () => {
    const t = site(['product']);
    const { store, toasts } = newStore();
    await store.init(t.client);
    const report = await store.sync();
    expect(report?.outcome).toBe('failed');
    expect(store.error).toBe('Collections are not mapped yet. Choose them in Collection Settings and sync again.');
    expect(store.liveErrors.map((e) => e.code)).toEqual(['config']);
    expect(toasts.at(-1)?.slice(0, 2)).toEqual(['error', 'Sync failed']);
  });
});
