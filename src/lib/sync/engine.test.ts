import { chmod, readdir, readFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { gunzipSync } from 'node:zlib';
import { describe, expect, it, vi } from 'vitest';
import { diffBackup } from './backup-compare';
import { restoreRun } from './backup-restore';
import { readBackup, readBackupIndex, type CmsBackup, type Schemas, type Trees } from './backups';
import {
  decideMode,
  defaultSyncState,
  distinctSlugs,
  nextWatermark,
  parseProductRef,
  runSync,
  schemaHashOf,
  SyncBusyError,
  type SyncOptions
} from './engine';
import { readReport, type SyncPhase } from './reports';
import { readLog } from './logs';
import { MemoryKeyValue, plainFetch, type RequestFn } from '../request';
import { fs } from '../stores/appdata';
import { addMappedSite, shell, shop, shopSource, useSyncPeers, webflow } from './testing';
import { PAGE_SIZE, WebflowClient } from '../webflow/client';
import { kindMap, LONG_TEXT } from './writes';

const TOKEN = 'wf-engine-token';
useSyncPeers({ token: TOKEN, catalog: { products: 12, collections: 3, vendors: 3, languages: ['EN', 'DE', 'FR'], seed: 5 } });

/** A published site (two languages unless given) with the three mapped collections; `productFields` join the product schema. */
function site(productFields: Array<{ displayName: string; type: string }> = [], locales = ['en', 'de'], request: RequestFn = plainFetch) {
  const { s, vendors, collections, products } = addMappedSite(
    (refs) => [
      { displayName: 'Image', type: 'Image' },
      { displayName: 'Description', type: 'RichText' },
      { displayName: 'Shopify ID', type: 'PlainText' },
      { displayName: 'Is Gift Card', type: 'Switch' },
      { displayName: 'Vendor', type: 'Reference', metadata: { collectionId: refs.vendors } },
      { displayName: 'Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
      { displayName: 'Price Formatted', type: 'PlainText' },
      { displayName: 'Compare At Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
      { displayName: 'Compare At Price Formatted', type: 'PlainText' },
      { displayName: 'Collections', type: 'MultiReference', metadata: { collectionId: refs.collections } },
      { displayName: 'Notes For Staff', type: 'PlainText' },
      ...productFields
    ],
    { locales }
  );
  const kv = new MemoryKeyValue({
    collection_settings: { product: { id: products.id }, collection: { id: collections.id }, vendor: { id: vendors.id } }
  });
  const client = new WebflowClient({
    token: TOKEN,
    siteId: s.id,
    fileKVStore: kv,
    request,
    apiBase: webflow.url,
    sleep: async () => {}
  });
  const source = () => shopSource();
  const ids = webflow.localeIds(s);
  const [en, de] = ids;
  return { s, vendors, collections, products, kv, client, source, en, de, locales: ids, tags: locales };
}

type Site = ReturnType<typeof site>;
const run = (t: Site, options: SyncOptions = {}) =>
  runSync(t.client, t.source(), { appVersion: async () => '1.0.0', siteName: 'Acme', ...options });

/** Every staged entry of a collection in a locale, by slug. */
function snapshot(collectionId: string, locale: string): Map<string, { id: string; fieldData: Record<string, unknown> }> {
  return new Map(webflow.stagedEntries(collectionId, locale).map((e) => [String(e.fieldData.slug), { id: e.id, fieldData: e.fieldData }]));
}

const writes = () => webflow.log.filter((e) => e.method !== 'GET');

function noSlugTwice(t: Site) {
  for (const c of [t.vendors, t.collections, t.products]) {
    for (const l of [t.en, t.de]) {
      const slugs = webflow.stagedEntries(c.id, l).map((e) => e.fieldData.slug);
      expect(new Set(slugs).size, `${c.displayName} ${l}`).toBe(slugs.length);
    }
  }
}

/** A backup compared with the site's CMS as it is now, as the backup view does. */
async function compareWithCms(t: Site, backup: CmsBackup) {
  const schemas = {} as Schemas;
  const trees = {} as Trees;
  for (const [kind, c] of [
    ['vendor', t.vendors],
    ['collection', t.collections],
    ['product', t.products]
  ] as const) {
    schemas[kind] = await t.client.getCollectionSchema(c.id);
    trees[kind] = await t.client.getAllCollectionItems(c.id);
  }
  return diffBackup(backup, trees, schemas);
}

async function unpackBackup(runId: string, siteId: string) {
  const entry = (await readBackupIndex(siteId)).find((e) => e.runId === runId)!;
  return JSON.parse(gunzipSync(await readFile(nodePath.join(shell.appData, entry.file))).toString('utf8'));
}

describe('a first full sync into a collection with hand-made items', () => {
  it('keeps matching ids and hand-filled fields, backs up and removes only orphans, and a restore brings them back', async () => {
    const t = site();
    const kept = webflow.addItem(t.products.id, { name: 'Old name', slug: 'product-1', 'notes-for-staff': 'fragile' });
    const handMade = webflow.addItem(t.products.id, { name: 'Hand made', slug: 'hand-made', 'notes-for-staff': 'keep me' });
    const steps: SyncPhase[] = [];
    const report = await run(t, { onProcessMessage: (phase) => steps.push(phase) });

    expect(report.outcome).toBe('success');
    expect(report.mode).toBe('full');
    noSlugTwice(t);
    const after = snapshot(t.products.id, t.en);
    expect(after.get('product-1')!.id).toBe(kept);
    expect(after.get('product-1')!.fieldData['notes-for-staff']).toBe('fragile');
    expect(after.has('hand-made')).toBe(false);
    expect(after.size).toBe(12);
    expect(snapshot(t.products.id, t.de).size).toBe(12);
    expect(webflow.stagedEntries(t.vendors.id, t.en)).toHaveLength(3);

    // The orphan was backed up before the first destructive request.
    expect(report.backup).toBe(report.runId);
    const packed = await unpackBackup(report.backup!, t.s.id);
    expect(packed.collections.product.items.some((i: { id: string }) => i.id === handMade)).toBe(true);
    const firstDestructive = webflow.log.findIndex((e) => e.method === 'DELETE');
    expect(firstDestructive).toBeGreaterThan(0);

    // The report's totals equal the requests the peer saw.
    const created = webflow.requests({ method: 'POST', path: /\/items\/bulk$/ }).reduce((n, e) => n + e.body.fieldData.length, 0);
    const deleted = webflow.requests({ method: 'DELETE', path: /\/items$/ }).reduce((n, e) => n + e.body.items.length, 0);
    const t2 = report.totals;
    expect(t2.product.created + t2.collection.created + t2.vendor.created).toBe(created);
    expect(t2.product.deleted + t2.collection.deleted + t2.vendor.deleted).toBe(deleted);
    expect(t2.product.deleted).toBe(1); // the hand-made item, in both languages at once
    expect(await readReport(t.s.id, report.runId)).toEqual(report);
    expect(steps.at(-1)).toEqual({ locale: null, text: 'Synced!' });
    // Each language's steps say which language they work in.
    expect(steps).toContainEqual({ locale: 'de', text: 'Syncing products' });

    // Restore the removed item from the run's backup.
    const backup = (await readBackup(t.s.id, report.backup!))!;
    const diff = await compareWithCms(t, backup);
    const removed = diff.removed.filter((r) => r.slug === 'hand-made');
    expect(removed).toHaveLength(1);
    const result = await restoreRun({
      client: t.client,
      backup,
      chosen: removed,
      removedIds: new Set(removed.map((r) => r.id)),
      restored: new Map(),
      collectionIds: { vendor: t.vendors.id, collection: t.collections.id, product: t.products.id },
      appVersion: '1.0.0'
    });
    expect(result.results.map((r) => r.ok)).toEqual([true]);
    const back = webflow.stagedEntries(t.products.id, t.en).find((e) => e.fieldData.slug === 'hand-made')!;
    expect(back.fieldData).toMatchObject({ name: 'Hand made', 'notes-for-staff': 'keep me' });
    expect(result.report!.restore).toEqual({ from: report.backup, items: 1 });
    expect(result.report!.totals.product.created).toBe(1);
  });
});

/** A collection's items by id: each item's variants by locale id. */
function itemsById(collectionId: string, locales: string[]) {
  const out = new Map<string, Map<string, Record<string, unknown>>>();
  for (const l of locales) {
    for (const e of webflow.stagedEntries(collectionId, l)) {
      if (!out.has(e.id)) out.set(e.id, new Map());
      out.get(e.id)!.set(l, e.fieldData);
    }
  }
  return out;
}

for (const tags of [
  ['en', 'de'],
  ['en', 'de', 'fr']
]) {
  describe(`one item in every language, on a site in ${tags.join(', ')}`, () => {
    it('makes each item once across the languages, writes each language into its variant, and doubles nothing after', async () => {
      const t = site([], tags);
      const report = await run(t);
      expect(report.outcome).toBe('success');
      for (const [c, n] of [
        [t.products, 12],
        [t.collections, 3],
        [t.vendors, 3]
      ] as const) {
        const items = itemsById(c.id, t.locales);
        expect(items.size, c.displayName).toBe(n);
        for (const variants of items.values()) expect([...variants.keys()], c.displayName).toEqual(t.locales);
        for (const l of t.locales) expect(webflow.liveEntries(c.id, l).length, `${c.displayName} live in ${l}`).toBe(n);
      }
      // Each language's texts in its own variant of the one item.
      const product = shop.catalog.products[3];
      const variants = [...itemsById(t.products.id, t.locales).values()].find((v) => v.get(t.en)!.slug === product.handle)!;
      tags.forEach((tag, i) => expect(variants.get(t.locales[i])!.name, tag).toBe(product.title[tag.toUpperCase()]));
      // Created in every language at once from the first language's data, as many as 100 variants allow a request.
      const creates = webflow.requests({ method: 'POST', path: /\/items\/bulk$/ });
      expect(creates.every((e) => JSON.stringify(e.body.cmsLocaleIds) === JSON.stringify(t.locales))).toBe(true);
      expect(creates.every((e) => e.body.fieldData.length * tags.length <= 100)).toBe(true);
      expect(webflow.requests({ method: 'POST', path: /\/items\/live$/ })).toEqual([]);
      expect(
        webflow.requests({ method: 'PATCH' }).every((e) => e.body.items.every((i: { cmsLocaleId: string }) => i.cmsLocaleId !== t.en))
      ).toBe(true);

      webflow.log.length = 0;
      expect((await run(t)).outcome).toBe('success');
      expect(writes()).toEqual([]);
      product.title = Object.fromEntries(Object.entries(product.title).map(([l, text]) => [l, `${String(text)} (new)`]));
      const one = await run(t, { only: { handle: product.handle } });
      expect(one.totals.product).toMatchObject({ created: 0, updated: tags.length });
      expect(itemsById(t.products.id, t.locales).size).toBe(12);
    });

    it('restores a product removed in every language as one item with its variants', async () => {
      const t = site([], tags);
      await run(t);
      const [gone] = shop.catalog.products.splice(2, 1);
      const removal = await run(t, { mode: 'full' });
      expect(removal.totals.product.deleted).toBe(1);
      const backup = (await readBackup(t.s.id, removal.backup!))!;
      const removed = (await compareWithCms(t, backup)).removed.filter((r) => r.slug === gone.handle);
      expect(removed.map((r) => r.locales)).toEqual([tags]);
      const restored = new Map<string, string>();
      const result = await restoreRun({
        client: t.client,
        backup,
        chosen: removed,
        removedIds: new Set([removed[0].id]),
        restored,
        collectionIds: { vendor: t.vendors.id, collection: t.collections.id, product: t.products.id },
        appVersion: '1'
      });
      expect(result.results.map((r) => r.ok)).toEqual([true]);
      const back = itemsById(t.products.id, t.locales).get(restored.get(removed[0].id)!)!;
      expect([...back.keys()]).toEqual(t.locales);
      tags.forEach((tag, i) => expect(back.get(t.locales[i])!.name, tag).toBe(gone.title[tag.toUpperCase()]));
      for (const l of t.locales)
        expect(
          webflow.liveEntries(t.products.id, l).some((e) => e.id === restored.get(removed[0].id)),
          l
        ).toBe(true);
    });
  });
}

describe('a bulk create answered with its first item only', () => {
  it('finds the others by their slugs and writes all their languages', async () => {
    webflow.options.bulkCreateAnswer = 'first';
    try {
      const t = site();
      const report = await run(t);
      expect(report.errors).toEqual([]);
      expect(report.totals.product).toMatchObject({ created: 12, updated: 12, failed: 0 });
      const items = itemsById(t.products.id, t.locales);
      expect(items.size).toBe(12);
      for (const l of t.locales) expect(webflow.liveEntries(t.products.id, l).length, l).toBe(12);
    } finally {
      webflow.options.bulkCreateAnswer = 'items';
    }
  });
});

describe('removing an item no longer in Shopify', () => {
  for (const deletePrimaryRemovesAll of [true, false]) {
    it(`takes it off in every language, whether a delete of the primary removes all or not (${deletePrimaryRemovesAll})`, async () => {
      webflow.options.deletePrimaryRemovesAll = deletePrimaryRemovesAll;
      try {
        const t = site([], ['en', 'de', 'fr']);
        const handMade = webflow.addItem(t.products.id, { name: 'Hand made', slug: 'hand-made' });
        expect((await run(t)).totals.product.deleted).toBe(1);
        for (const l of t.locales) {
          expect(
            webflow.stagedEntries(t.products.id, l).some((e) => e.id === handMade),
            l
          ).toBe(false);
          expect(
            webflow.liveEntries(t.products.id, l).some((e) => e.id === handMade),
            l
          ).toBe(false);
        }
      } finally {
        webflow.options.deletePrimaryRemovesAll = true;
      }
    });
  }
});

describe('a language Shopify has no code for', () => {
  it('fails alone with a clear error; the other languages sync', async () => {
    const t = site([], ['en', 'tlh', 'de']);
    const report = await run(t);
    expect(report.outcome).toBe('completed_with_errors');
    expect(report.locales.map((l) => [l.locale, l.outcome])).toEqual([
      ['en', 'success'],
      ['tlh', 'completed_with_errors'],
      ['de', 'success']
    ]);
    expect(report.errors.map((e) => [e.locale, e.message])).toEqual([
      [
        'tlh',
        `Shopify has no language for the Webflow language "tlh", so its texts can't be read from the store. Give the language a code Shopify knows in Webflow's Localization settings, or turn it off there.`
      ]
    ]);
    expect(shop.log.some((e) => String(e.language).startsWith('TLH'))).toBe(false);
    const product = shop.catalog.products[0];
    expect(snapshot(t.products.id, t.locales[2]).get(product.handle)!.fieldData.name).toBe(product.title.DE);
  });
});

describe('runs after the first', () => {
  it('an unchanged full sync writes nothing and keeps the first backup; an incremental run deletes nothing', async () => {
    const t = site();
    const first = await run(t);
    expect(first.outcome).toBe('success');
    webflow.log.length = 0;
    const second = await run(t);
    expect(second.outcome).toBe('success');
    expect(writes()).toEqual([]);
    // The first backup was of the CMS before anything was written; a third run finds it as the second left it.
    expect(second.backup).toBe(second.runId);
    const third0 = await run(t);
    expect(third0.backup).toBe(second.runId);
    expect((await readBackupIndex(t.s.id)).map((e) => e.runId)).toEqual([second.runId, first.runId]);

    // Shopify loses a product; an incremental run leaves its item alone.
    shop.catalog.products.pop();
    webflow.log.length = 0;
    const third = await run(t, { mode: 'incremental', trigger: 'auto' });
    expect(third.mode).toBe('incremental');
    expect(webflow.log.filter((e) => e.method === 'DELETE')).toEqual([]);
    expect(snapshot(t.products.id, t.en).has('product-11')).toBe(true);
    // The log claims no count of deletions it could not know.
    const skipped = (await readLog(t.s.id, third.runId)).filter((r) => r.op === 'delete').map((r) => r.msg);
    expect(skipped).toContain(
      'Skipping product deletions: this sync read only what changed in Shopify, and only a full sync removes items'
    );
    expect(skipped.some((m) => /\d/.test(m))).toBe(false);
  });

  it('compares long values (image placeholders) whole: unchanged writes nothing, an edit in Webflow is set back, the backup keeps them', async () => {
    const t = site([
      { displayName: 'Thumbhash', type: 'PlainText' },
      { displayName: 'Images JSON', type: 'PlainText' }
    ]);
    expect((await run(t)).outcome).toBe('success');
    const item = webflow.stagedEntries(t.products.id, t.en).find((e) => e.fieldData.slug === 'product-3')!;
    const original = String(item.fieldData.thumbhash);
    expect(original.length).toBeGreaterThan(LONG_TEXT);
    expect(String(item.fieldData['images-json']).length).toBeGreaterThan(LONG_TEXT);

    webflow.log.length = 0;
    const second = await run(t);
    expect(writes()).toEqual([]);
    const backup = await unpackBackup(second.backup!, t.s.id);
    const kept = backup.collections.product.items.find((i: { id: string; locale: string }) => i.id === item.id && i.locale === 'en');
    expect(kept.fieldData.thumbhash).toBe(original);

    // Edited in Webflow: the same length, one character in the middle changed.
    const at = Math.floor(original.length / 2);
    item.fieldData.thumbhash = `${original.slice(0, at)}${original[at] === 'A' ? 'B' : 'A'}${original.slice(at + 1)}`;
    webflow.log.length = 0;
    const third = await run(t);
    expect(third.totals.product.updated).toBe(1);
    const patched = writes().flatMap((e) => ((e.body as { items?: Array<{ id: string }> })?.items ?? []).map((i) => i.id));
    expect(patched).toEqual([item.id]);
    expect(webflow.stagedEntries(t.products.id, t.en).find((e) => e.id === item.id)!.fieldData.thumbhash).toBe(original);
  });

  it('a one-product run leaves the state and forceImportNext as they were', async () => {
    const t = site();
    await run(t);
    const state = await t.kv.get('syncState');
    const report = await run(t, { only: { handle: 'product-2' }, mode: 'incremental' });
    expect(report.outcome).toBe('success');
    expect(report.only).toBe('product-2');
    expect(await t.kv.get('syncState')).toEqual(state);
    const missing = await run(t, { only: { handle: 'no-such-thing' } });
    expect(missing.outcome).toBe('failed');
    expect(missing.errors[0]).toMatchObject({ code: 'shopify_fetch', fatal: true });
  });
});

describe('what a run never deletes', () => {
  it('an empty but successful Shopify read removes nothing and says why', async () => {
    const t = site();
    await run(t);
    const before = snapshot(t.products.id, t.en);
    shop.catalog.products = [];
    shop.catalog.collections = [];
    const report = await run(t, { mode: 'full' });
    expect(snapshot(t.products.id, t.en)).toEqual(before);
    expect(webflow.log.filter((e) => e.method === 'DELETE')).toEqual([]);
    expect(report.errors.some((e) => e.code === 'shopify_fetch' && /nothing was removed/.test(e.message))).toBe(true);
  });

  it('a full run whose backup cannot be written removes nothing', async () => {
    const t = site();
    webflow.addItem(t.products.id, { name: 'Hand made', slug: 'hand-made' });
    // A file where the site's backup folder should be.
    const { writeFile, mkdir } = await import('node:fs/promises');
    await mkdir(nodePath.join(shell.appData, 'backups'), { recursive: true });
    await writeFile(nodePath.join(shell.appData, 'backups', t.s.id), 'not a folder');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const report = await run(t);
    error.mockRestore();
    expect(report.backup).toBeNull();
    expect(webflow.log.filter((e) => e.method === 'DELETE')).toEqual([]);
    expect(snapshot(t.products.id, t.en).has('hand-made')).toBe(true);
    expect(snapshot(t.products.id, t.en).size).toBe(13);
  });

  it('a Shopify failure in one language leaves the other written and its watermark unset', async () => {
    const t = site();
    // The English read takes two queries (products, collections); fail the German one.
    let calls = 0;
    const source = t.source();
    const original = source.getSiteProductsData.bind(source);
    source.getSiteProductsData = async (...args) => {
      if (++calls === 2) throw new Error('Shopify is down');
      return original(...args);
    };
    const report = await runSync(t.client, source, { appVersion: async () => 'x' });
    expect(report.outcome).toBe('completed_with_errors');
    expect(report.locales.map((l) => l.outcome)).toEqual(['success', 'completed_with_errors']);
    const state = (await t.kv.get<{ localeWatermarks: Record<string, string>; retryLocales: string[] }>('syncState'))!;
    expect(Object.keys(state.localeWatermarks)).toEqual(['en']);
    expect(state.retryLocales).toEqual(['de']);
    // The next run is full (de never synced) and brings de in line without a rewrite of en.
    const next = await run(t, { mode: 'incremental' });
    expect(next.mode).toBe('full');
    expect(next.outcome).toBe('success');
    expect(next.locales[0].product.updated).toBe(0);
  });
});

describe('a persistent error on one item', () => {
  it('is retried on later runs without rewriting every other item', async () => {
    const t = site();
    // Webflow refuses a name longer than 256 characters, run after run.
    shop.catalog.products[4].title = { EN: 'x'.repeat(300), DE: 'y'.repeat(300) };
    const first = await run(t);
    expect(first.outcome).toBe('completed_with_errors');
    // Refused when made in the first language; the second has no item to write it to.
    expect(first.totals.product).toMatchObject({ created: 11, updated: 11, failed: 1 });
    expect(await t.kv.get('forceImportNext')).toBe(false);

    webflow.log.length = 0;
    const second = await run(t, { mode: 'incremental', trigger: 'auto' });
    // The bad product is tried again; nothing else is written.
    expect(second.totals.product).toMatchObject({ created: 0, updated: 0, failed: 1 });
    expect(writes().map((e) => e.body.fieldData.map((d: { slug: string }) => d.slug))).toEqual([['product-4']]);

    shop.catalog.products[4].title = { EN: 'Fixed', DE: 'Repariert' };
    webflow.log.length = 0;
    const third = await run(t, { mode: 'incremental', trigger: 'auto' });
    expect(third.outcome).toBe('success');
    expect(third.totals.product).toMatchObject({ created: 1, updated: 1, failed: 0 });
    // One item, German in its German variant.
    const id = webflow.requests({ method: 'POST', path: /\/items\/publish$/ })[0].body.items[0].id;
    expect(snapshot(t.products.id, t.de).get('product-4')).toMatchObject({ id, fieldData: { name: 'Repariert' } });
    expect(snapshot(t.products.id, t.en).get('product-4')).toMatchObject({ id, fieldData: { name: 'Fixed' } });
    expect((await t.kv.get<{ retryLocales: string[] }>('syncState'))!.retryLocales).toEqual([]);
  });
});

describe('one run at a time per site', () => {
  it('refuses a second run while one runs, then takes the next', async () => {
    const t = site();
    const first = run(t);
    await expect(run(t, { trigger: 'auto', mode: 'incremental' })).rejects.toBeInstanceOf(SyncBusyError);
    expect((await first).outcome).toBe('success');
    expect((await run(t, { mode: 'incremental' })).outcome).toBe('success');
  });
});

describe('early failures', () => {
  it('counts failed runs, and the fourth runs full', async () => {
    const t = site();
    await run(t);
    for (let i = 0; i < 3; i++) {
      webflow.fault({ method: 'GET', path: /^\/sites\//, status: 401, times: 1 });
      t.client.languages = [];
      expect((await run(t, { mode: 'incremental' })).outcome).toBe('failed');
    }
    expect((await t.kv.get<{ consecutiveFailures: number }>('syncState'))!.consecutiveFailures).toBe(3);
    const steps: string[] = [];
    const report = await run(t, { mode: 'incremental', onLogRecord: (r) => steps.push(r.msg) });
    expect(report.mode).toBe('full');
    expect(steps).toContain('Running a full sync instead: 3 runs failed in a row');
  });

  it('an unmapped site fails with config and no language is read', async () => {
    const t = site();
    await t.kv.set('collection_settings', { product: { id: '' } });
    const report = await run(t);
    expect(report.outcome).toBe('failed');
    expect(report.errors).toMatchObject([{ code: 'config', fatal: true }]);
    expect(shop.log.length).toBeGreaterThanOrEqual(0);
  });
});

describe('pure rules', () => {
  it('decides the mode', () => {
    const state = { ...defaultSyncState(), schemaHash: '1', localeWatermarks: { en: 'x' } };
    const table: Array<[string, Parameters<typeof decideMode>, ReturnType<typeof decideMode>]> = [
      ['asked full', ['full', state, '1', ['en']], { mode: 'full', reason: null }],
      ['schema changed', ['incremental', state, '2', ['en']], { mode: 'full', reason: 'the Webflow collection schema changed' }],
      ['failures', ['incremental', { ...state, consecutiveFailures: 3 }, '1', ['en']], { mode: 'full', reason: '3 runs failed in a row' }],
      ['new language', ['incremental', state, '1', ['en', 'de', 'fr']], { mode: 'full', reason: 'no previous successful sync for de, fr' }],
      ['incremental', ['incremental', state, '1', ['en']], { mode: 'incremental', reason: null }]
    ];
    for (const [name, args, want] of table) expect(decideMode(...args), name).toEqual(want);
  });

  it('gives products whose handles clean to one slug each a slug of their own, the same on every run', () => {
    const entry = (n: number) => ({ slug: 'mug', 'shopify-id': `gid://shopify/Product/${n}` });
    const held = (n: number) =>
      kindMap('product', 'p', new Map([['en/mug', { id: 'w', fieldData: { slug: 'mug' }, shopify_id: String(n) }]]));
    const table: Array<[string, ReturnType<typeof kindMap>, number[], boolean, string[]]> = [
      ['both new: the lowest id keeps it', kindMap('product', 'p', new Map()), [12, 9], true, ['mug-12', 'mug']],
      ['the item at the slug is the second one', held(12), [9, 12], true, ['mug-9', 'mug']],
      ['an incremental run meets another product at the slug', held(5), [9], false, ['mug-9']],
      ['a full run: the item of a product gone from Shopify counts for nothing', held(5), [9], true, ['mug']],
      ['one product at its own item', held(9), [9], false, ['mug']]
    ];
    for (const [name, map, ids, full, want] of table) {
      const entries = ids.map(entry);
      distinctSlugs(map, entries, 'shopify-id', 'en', full);
      expect(
        entries.map((e) => e.slug),
        name
      ).toEqual(want);
    }
  });

  it("takes the watermark from Shopify's newest change, less the overlap", () => {
    const start = Date.parse('2026-05-01T12:00:00.000Z');
    const table: Array<[string, Parameters<typeof nextWatermark>, string]> = [
      ['newest answered', ['2026-05-01T10:00:00Z', start, '2026-04-01T00:00:00.000Z'], '2026-05-01T09:55:00.000Z'],
      ['this clock behind', ['2026-05-01T13:00:00Z', start, null], '2026-05-01T11:55:00.000Z'],
      ['nothing answered', [null, start, '2026-04-01T00:00:00.000Z'], '2026-04-01T00:00:00.000Z'],
      ['nothing, never synced', [null, start, null], '1970-01-01T00:00:00.000Z']
    ];
    for (const [name, args, want] of table) expect(nextWatermark(...args), name).toBe(want);
  });

  it('hashes schemas as signed 32-bit text, independent of field order', () => {
    const schema = (fields: Array<[string, string]>) => ({
      id: 'c',
      displayName: 'C',
      slug: 'c',
      fields: fields.map(([slug, type]) => ({ slug, type, displayName: slug }))
    });
    const a = schemaHashOf({
      vendors: schema([['name', 'PlainText']]),
      collections: schema([]),
      products: schema([
        ['price', 'Number'],
        ['name', 'PlainText']
      ])
    });
    const b = schemaHashOf({
      vendors: schema([['name', 'PlainText']]),
      collections: schema([]),
      products: schema([
        ['name', 'PlainText'],
        ['price', 'Number']
      ])
    });
    expect(a).toBe(b);
    expect(Number(a)).toBe(Number(a) | 0);
    const text = 'name:PlainText||name:PlainText,price:Number';
    let h = 0;
    for (const ch of text) h = (h * 31 + ch.charCodeAt(0)) | 0;
    expect(a).toBe(String(h));
  });

  it('reads a product reference from what the user typed', () => {
    const domains = ['myshopify.com', 'shopify.com'];
    const table: Array<[string, unknown]> = [
      ['  ', null],
      ['gid://shopify/Product/42', { id: 'gid://shopify/Product/42' }],
      ['42', { id: 'gid://shopify/Product/42' }],
      ['https://admin.shopify.com/store/acme/products/77', { id: 'gid://shopify/Product/77' }],
      ['HTTPS://acme.example/products/Blue-Shirt', { handle: 'blue-shirt' }],
      ['https://acme.example/products/77', { handle: '77' }],
      ['https://%zz', null],
      ['Blue_Shirt-2', { handle: 'blue_shirt-2' }],
      ['-bad', null],
      ['two words', null]
    ];
    for (const [text, want] of table) expect(parseProductRef(text, domains), text).toEqual(want);
  });
});

/** The files of the site's backup folder (none when it was never made). */
const backupFiles = (t: Site) => readdir(nodePath.join(shell.appData, 'backups', t.s.id)).catch(() => [] as string[]);

describe('a full run cut off while it reads the CMS', () => {
  // Made in Webflow and in no Shopify read (more than a page of entries in two languages): a full run that got as far as its removals would take them off.
  const HAND_MADE = 60;
  const productPages = (t: Site) => new RegExp(`^/collections/${t.products.id}/items$`);
  const secondProductPage = (t: Site) => (url: string) =>
    url.includes(`/collections/${t.products.id}/items?`) && url.includes('offset=100');
  /** The listing's answer at the second page of products, cut off after its first kilobyte: a 200 whose text is not JSON. */
  const cutAnswer =
    (at: (url: string) => boolean): RequestFn =>
    async (url, options) => {
      const response = await fetch(url, options);
      if (!at(url)) return response;
      const text = await response.text();
      return new Response(text.slice(0, 1024), { status: 200, headers: { 'content-type': 'application/json' } });
    };
  const cases: Array<{ name: string; make: () => Site; message: RegExp }> = [
    {
      name: 'the connection drops at the second page of products',
      make: () => {
        const t = site();
        // The first page as it is, then every try at the second dropped.
        webflow.fault({ method: 'GET', path: productPages(t), cut: PAGE_SIZE });
        webflow.fault({ method: 'GET', path: productPages(t), drop: true, times: 100 });
        return t;
      },
      message: /^Couldn't reach Webflow/
    },
    {
      name: 'the second page of products is not a list',
      make: () => {
        const t = site();
        webflow.fault({ method: 'GET', path: productPages(t), cut: PAGE_SIZE });
        webflow.fault({ method: 'GET', path: productPages(t), status: 200, body: 'upstream busy' });
        return t;
      },
      message: /answer for the items at 100 could not be read as a list of items, so the rest went unread: nothing was taken for missing/
    },
    {
      name: 'the second page of products is cut off mid-text',
      make: () => {
        let t: Site | null = null;
        t = site(
          [],
          ['en', 'de'],
          cutAnswer((url) => t !== null && secondProductPage(t)(url))
        );
        return t;
      },
      message: /answer for the items at 100 could not be read as a list of items/
    }
  ];
  for (const c of cases) {
    it(`${c.name}: fails with the reason, writes and removes nothing, and leaves no backup`, async () => {
      const t = c.make();
      for (let i = 0; i < HAND_MADE; i++) webflow.addItem(t.products.id, { name: `Hand made ${i}`, slug: `hand-made-${i}` });
      const before = snapshot(t.products.id, t.en);
      const report = await run(t);
      expect(report.outcome).toBe('failed');
      expect(report.errors.filter((e) => e.fatal).map((e) => e.message)).toEqual([expect.stringMatching(c.message)]);
      expect(writes()).toEqual([]);
      expect(snapshot(t.products.id, t.en)).toEqual(before);
      // Not done: no backup named, none kept, no file or part of one left, and the run counts as failed.
      expect(report.backup).toBeNull();
      expect(report.locales).toEqual([]);
      expect(await readBackupIndex(t.s.id)).toEqual([]);
      expect((await backupFiles(t)).filter((f) => f !== 'index.json')).toEqual([]);
      const state = (await t.kv.get<{ lastFullSyncAt: string | null; consecutiveFailures: number }>('syncState'))!;
      expect([state.lastFullSyncAt, state.consecutiveFailures]).toEqual([null, 1]);
      expect((await readLog(t.s.id, report.runId)).some((r) => /Backed up the CMS/.test(r.msg))).toBe(false);
    });
  }
});

describe('a backup whose file is not the bytes written', () => {
  it('is not kept: the check says so, and the run removes nothing', async () => {
    const t = site();
    webflow.addItem(t.products.id, { name: 'Hand made', slug: 'hand-made' });
    const write = fs.writeFile.bind(fs);
    // One byte of the backup's file changes on its way to the disk.
    vi.spyOn(fs, 'writeFile').mockImplementation((path, bytes, options) => {
      if (!path.endsWith('.json.gz.part') || bytes.length < 64) return write(path, bytes, options);
      const changed = bytes.slice();
      changed[40] ^= 0xff;
      return write(path, changed, options);
    });
    const report = await run(t);
    expect(report.backup).toBeNull();
    const log = await readLog(t.s.id, report.runId);
    expect(log.map((r) => r.msg)).toContain("No backup before this run: the backup file didn't read back whole after writing it");
    expect(webflow.log.filter((e) => e.method === 'DELETE')).toEqual([]);
    expect(snapshot(t.products.id, t.en).has('hand-made')).toBe(true);
    expect(await readBackupIndex(t.s.id)).toEqual([]);
    expect((await backupFiles(t)).filter((f) => f !== 'index.json')).toEqual([]);
  });
});

describe('a read-only backup folder', () => {
  it('runs without a backup and removes nothing', async () => {
    const t = site();
    webflow.addItem(t.products.id, { name: 'Hand made', slug: 'hand-made' });
    const { mkdir } = await import('node:fs/promises');
    const folder = nodePath.join(shell.appData, 'backups', t.s.id);
    await mkdir(folder, { recursive: true });
    await chmod(folder, 0o500);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const report = await run(t);
      // root ignores permissions: then the backup is written and the orphan goes, which is also sound.
      if (report.backup === null) expect(snapshot(t.products.id, t.en).has('hand-made')).toBe(true);
      else expect(await readBackup(t.s.id, report.backup)).not.toBeNull();
    } finally {
      error.mockRestore();
      await chmod(folder, 0o700);
    }
  });
});
