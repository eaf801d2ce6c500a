// What a sync run may do to the user's CMS, checked against the Webflow peer
// as the oracle: each scenario snapshots the peer before and after, records
// every request, and one checker holds every scenario to the same rules.
import { readFile, stat, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { gunzipSync } from 'node:zlib';
import { describe, expect, it, vi } from 'vitest';
import { generateCatalog } from '../../../tests/peers/shopify/fixtures.mjs';
import type { WebflowPeer } from '../../../tests/peers/webflow/server.mjs';
import { diffBackup, managedField, type ChangedItem } from './backup-compare';
import { restoreRun } from './backup-restore';
import { readBackup, readBackupIndex, type CmsBackup, type Schemas, type Trees } from './backups';
import { runSync, SyncBusyError, type SyncOptions } from './engine';
import type { Kind, SyncReport } from './reports';
import { MemoryKeyValue, plainFetch, type RequestFn } from '../request';
import { slugify } from '../slug';
import { ShopifySource } from '../shopify/source';
import { addMappedSite, parseHtml, shell, shop, shopSource, useSyncPeers, webflow } from './testing';
import { shopifyIdOf, WebflowClient } from '../webflow/client';

const TOKEN = 'wf-dataloss-token';
const KINDS: Kind[] = ['vendor', 'collection', 'product'];
/** Every scenario runs on a two-language and a three-language site. */
const LANGUAGE_SETS = [
  ['en', 'de'],
  ['en', 'de', 'fr']
];
const catalogOptions = (products = 12) => ({ products, collections: 3, vendors: 3, languages: ['EN', 'DE', 'FR'], seed: 7 });
const catalogOf = (products = 12) => generateCatalog(catalogOptions(products));

useSyncPeers({ token: TOKEN, catalog: catalogOptions() });

// ---------------------------------------------------------------------------
// The site, and what a scenario records

type Entry = { id: string; slug: string; fieldData: Record<string, unknown> };
/** kind -> locale id -> staged entries */
type Snapshot = Record<Kind, Record<string, Entry[]>>;

interface RunRecord {
  report: SyncReport | null;
  refused: boolean;
  /** The peer's log entries of this run. */
  requests: WebflowPeer['log'];
  /** Time the first unpublish or delete left the client, or null. */
  firstDestructiveAt: number | null;
  before: Snapshot;
  after: Snapshot;
  /** kind -> locale id -> the slugs Shopify has in that language */
  shopifySlugs: Record<Kind, Record<string, Set<string>>>;
  /** The Shopify ids of the products and collections in the store. */
  shopifyIds: Record<Kind, Set<string>>;
  /** The site's locale ids when the run started. */
  locales: string[];
}

/** A catalog record's handle in a language: Shopify translates handles. */
const handleIn = (record: { handle: string | Record<string, string> }, tag: string) =>
  typeof record.handle === 'string' ? record.handle : (record.handle[tag.toUpperCase()] ?? record.handle.EN);

function makeSite(given: string[]) {
  const tags = [...given];
  const { s, vendors, collections, products } = addMappedSite(
    (refs) => [
      { displayName: 'Image', type: 'Image' },
      { displayName: 'Description', type: 'RichText' },
      { displayName: 'Shopify ID', type: 'PlainText' },
      { displayName: 'Vendor', type: 'Reference', metadata: { collectionId: refs.vendors } },
      { displayName: 'Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
      { displayName: 'Price Formatted', type: 'PlainText' },
      { displayName: 'Collections', type: 'MultiReference', metadata: { collectionId: refs.collections } },
      { displayName: 'Notes For Staff', type: 'PlainText' },
      // No metafield of the shop stands behind it: the user's own flag.
      { displayName: 'Featured', type: 'Switch' }
    ],
    { locales: tags }
  );
  const kv = new MemoryKeyValue({
    collection_settings: { product: { id: products.id }, collection: { id: collections.id }, vendor: { id: vendors.id } }
  });
  const ids: Record<Kind, string> = { vendor: vendors.id, collection: collections.id, product: products.id };
  const locales = webflow.localeIds(s);
  const runs: RunRecord[] = [];
  let destructiveAt: number | null = null;
  // Notes when the first unpublish or delete leaves the client.
  const request: RequestFn = (url, options) => {
    if (options.method === 'DELETE' && destructiveAt === null) destructiveAt = Date.now();
    return plainFetch(url, options);
  };
  const client = new WebflowClient({ token: TOKEN, siteId: s.id, fileKVStore: kv, request, apiBase: webflow.url, sleep: async () => {} });

  const snapshot = (): Snapshot => {
    const out = {} as Snapshot;
    for (const kind of KINDS) {
      out[kind] = {};
      for (const l of locales) {
        out[kind][l] = webflow
          .stagedEntries(ids[kind], l)
          .map((e) => ({ id: e.id, slug: String(e.fieldData.slug), fieldData: structuredClone(e.fieldData) }));
      }
    }
    return out;
  };
  const shopifySlugs = (): RunRecord['shopifySlugs'] => {
    const out = { product: {}, collection: {}, vendor: {} } as RunRecord['shopifySlugs'];
    locales.forEach((l, i) => {
      out.product[l] = new Set(shop.catalog.products.map((p: Parameters<typeof handleIn>[0]) => handleIn(p, tags[i])));
      out.collection[l] = new Set(shop.catalog.collections.map((c: Parameters<typeof handleIn>[0]) => handleIn(c, tags[i])));
      out.vendor[l] = new Set(
        shop.catalog.products
          .map((p: { vendor: string }) => p.vendor)
          .filter(Boolean)
          .map((v: string) => slugify(v))
      );
    });
    return out;
  };
  const shopifyIds = (): RunRecord['shopifyIds'] => ({
    product: new Set(shop.catalog.products.map((p: { id: string }) => shopifyIdOf(p.id)!)),
    collection: new Set(shop.catalog.collections.map((c: { id: string }) => shopifyIdOf(c.id)!)),
    vendor: new Set()
  });

  /** One run (with a Shopify source of its own, unless given), recorded; a refused run (another one running) is recorded as refused. */
  const run = async (options: SyncOptions = {}, source = shopSource()): Promise<RunRecord> => {
    const before = snapshot();
    const record: RunRecord = {
      report: null,
      refused: false,
      requests: [],
      firstDestructiveAt: null,
      before,
      after: before,
      shopifySlugs: shopifySlugs(),
      shopifyIds: shopifyIds(),
      locales: [...locales]
    };
    runs.push(record);
    const from = webflow.log.length;
    destructiveAt = null;
    try {
      record.report = await runSync(client, source, { appVersion: async () => '1.0.0', siteName: 'Acme', ...options });
    } catch (error) {
      if (!(error instanceof SyncBusyError)) throw error;
      record.refused = true;
    }
    record.requests = webflow.log.slice(from);
    record.firstDestructiveAt = destructiveAt;
    record.after = snapshot();
    return record;
  };

  /** Restores the chosen items (all removed ones by default) from a run's backup, as the backup view does. */
  const restore = async (
    runId: string,
    pick: (removed: ReturnType<typeof diffBackup>['removed']) => typeof removed = (r) => r,
    restored = new Map<string, string>(),
    held?: CmsBackup
  ) => {
    const backup = held ?? (await readBackup(s.id, runId))!;
    const { schemas, trees } = await current();
    const diff = diffBackup(backup, trees, schemas, restored);
    const chosen = pick(diff.removed);
    const result = await restoreRun({
      client,
      backup,
      chosen,
      removedIds: new Set(chosen.map((c) => c.id)),
      restored,
      collectionIds: ids,
      appVersion: '1.0.0'
    });
    return { backup, chosen, result };
  };
  const current = async () => {
    const schemas = {} as Schemas;
    const trees = {} as Trees;
    for (const kind of KINDS) {
      schemas[kind] = await client.getCollectionSchema(ids[kind]);
      trees[kind] = await client.getAllCollectionItems(ids[kind]);
    }
    return { schemas, trees };
  };

  /** A language added to the site now, in its settings: the items already there lack it (see the peer). */
  const gainLocale = (tag: string) => {
    const id = webflow.addLocale(s.id, { tag });
    tags.push(tag);
    locales.push(id);
    return id;
  };

  return {
    s,
    ids,
    kv,
    tags,
    locales,
    client,
    runs,
    run,
    restore,
    current,
    snapshot,
    gainLocale,
    schemas: { vendors, collections, products }
  };
}
type Site = ReturnType<typeof makeSite>;

async function unpack(file: string): Promise<CmsBackup> {
  const bytes = await readFile(nodePath.join(shell.appData, file));
  const text = bytes[0] === 0x1f && bytes[1] === 0x8b ? gunzipSync(bytes).toString('utf8') : bytes.toString('utf8');
  return JSON.parse(text) as CmsBackup;
}

// ---------------------------------------------------------------------------
// The rules every scenario keeps

const ok = (e: { status: number }) => e.status >= 200 && e.status < 300;
const itemsOf = (e: { body?: { items?: Array<{ id?: string }> } }) => e.body?.items ?? [];
/** The items a bulk create asked for: one per field-data object, however many languages. */
const madeBy = (e: { body?: { fieldData?: unknown } }) =>
  Array.isArray(e.body?.fieldData) ? e.body.fieldData.length : e.body?.fieldData ? 1 : 0;

/** kind's items by id: their languages and the Shopify id they carry. */
function itemsIn(t: Site, snap: Snapshot, kind: Kind): Map<string, { locales: Set<string>; shopifyId?: string }> {
  const out = new Map<string, { locales: Set<string>; shopifyId?: string }>();
  for (const l of t.locales) {
    for (const e of snap[kind][l] ?? []) {
      if (!out.has(e.id)) out.set(e.id, { locales: new Set() });
      const item = out.get(e.id)!;
      item.locales.add(l);
      item.shopifyId ??= shopifyIdOf(e.fieldData['shopify-id']);
    }
  }
  return out;
}
const collectionOf = (path: string) => /^\/collections\/([^/]+)\//.exec(path)?.[1] ?? '';

async function checkInvariants(t: Site, start: Snapshot) {
  const after = t.snapshot();
  const kindOf = (collectionId: string) => KINDS.find((k) => t.ids[k] === collectionId)!;
  const schemaFields: Record<Kind, Array<{ slug: string; displayName: string }>> = {
    vendor: t.schemas.vendors.fields,
    collection: t.schemas.collections.fields,
    product: t.schemas.products.fields
  };

  // No slug twice per locale.
  for (const kind of KINDS) {
    for (const l of t.locales) {
      const slugs = after[kind][l].map((e) => e.slug);
      expect(new Set(slugs).size, `${kind} ${l}: a slug twice`).toBe(slugs.length);
    }
  }

  // Fields the sync does not fill keep their values, over the scenario and over each run.
  const keepOwn = (from: Snapshot, to: Snapshot, label: string) => {
    for (const kind of KINDS) {
      const own = schemaFields[kind].filter((f) => !managedField(kind, f)).map((f) => f.slug);
      for (const l of t.locales) {
        const now = new Map((to[kind][l] ?? []).map((e) => [e.id, e]));
        // A language the site gained later is not in the snapshots taken before.
        for (const was of from[kind][l] ?? []) {
          const is = now.get(was.id);
          if (!is) continue;
          for (const f of own) expect(is.fieldData[f], `${label}${kind} ${was.slug} ${l}: ${f}`).toEqual(was.fieldData[f]);
        }
      }
    }
  };
  keepOwn(start, after, '');

  for (const [n, r] of t.runs.entries()) {
    const label = `run ${n + 1}`;
    keepOwn(r.before, r.after, `${label}: `);
    // Items whose slug Shopify still has keep their id.
    const afterRun = r.after;
    for (const kind of KINDS) {
      for (const l of t.locales) {
        const now = new Map((afterRun[kind][l] ?? []).map((e) => [e.slug, e.id]));
        for (const was of r.before[kind][l] ?? []) {
          if (r.shopifySlugs[kind][l].has(was.slug))
            expect(now.get(was.slug), `${label}: ${kind} ${was.slug} ${l} kept its id`).toBe(was.id);
        }
      }
    }
    // Items whose Shopify id Shopify still has stay, whatever their slugs became;
    // no Shopify id is on more items than before the run; every item the run
    // made has a variant in every language.
    for (const kind of ['product', 'collection'] as const) {
      const was = itemsIn(t, r.before, kind);
      const now = itemsIn(t, afterRun, kind);
      for (const [id, item] of was) {
        if (item.shopifyId && r.shopifyIds[kind].has(item.shopifyId))
          expect(now.has(id), `${label}: ${kind} ${item.shopifyId} kept its item`).toBe(true);
      }
      const perShopifyId = (items: typeof was) => {
        const counts = new Map<string, number>();
        for (const item of items.values()) if (item.shopifyId) counts.set(item.shopifyId, (counts.get(item.shopifyId) ?? 0) + 1);
        return counts;
      };
      const before = perShopifyId(was);
      for (const [shopifyId, n] of perShopifyId(now))
        expect(n, `${label}: ${kind} ${shopifyId}: items`).toBeLessThanOrEqual(Math.max(1, before.get(shopifyId) ?? 0));
      for (const [id, item] of now) {
        if (!was.has(id)) expect([...item.locales].sort(), `${label}: ${kind} ${id} made in every language`).toEqual([...r.locales].sort());
      }
    }

    // An item the sync did not make is changed only once a backup that reads back holds it as it was; the report names it.
    for (const kind of ['product', 'collection'] as const) {
      const was = itemsIn(t, r.before, kind);
      for (const [id, item] of was) {
        if (item.shopifyId) continue;
        const changed = t.locales.some((l) => {
          const now = r.after[kind][l]?.find((e) => e.id === id);
          const then = r.before[kind][l]?.find((e) => e.id === id);
          return now && then && JSON.stringify(now.fieldData) !== JSON.stringify(then.fieldData);
        });
        if (!changed) continue;
        const adopted = r.report?.adopted?.find((a) => a.webflowId === id);
        expect(adopted, `${label}: ${kind} ${id}, made in Webflow, changed without being named as taken over`).toBeTruthy();
        const held = await readBackup(t.s.id, adopted!.backup);
        expect(held, `${label}: ${kind} ${id}: its backup reads back`).not.toBeNull();
        for (const l of t.locales) {
          const then = r.before[kind][l]?.find((e) => e.id === id);
          const tag = held!.locales.find((x) => x.id === l)?.tag;
          if (then)
            expect(
              held!.collections[kind].items.find((i) => i.id === id && i.locale === tag)?.fieldData,
              `${label}: ${kind} ${id} ${l} as it was`
            ).toEqual(then.fieldData);
        }
      }
    }

    // Only a full run's orphans, and this run's own copies, are unpublished or deleted.
    const taken = new Map<string, Kind>();
    for (const e of r.requests.filter((e) => e.method === 'DELETE' && ok(e))) {
      for (const item of itemsOf(e)) taken.set(String(item.id), kindOf(collectionOf(e.path)));
    }
    const theirs = [...taken].filter(([id, kind]) => Object.values(r.before[kind]).some((list) => list.some((e) => e.id === id)));
    for (const [id, kind] of theirs) {
      const slugs = new Set(Object.values(r.before[kind]).flatMap((list) => list.filter((e) => e.id === id).map((e) => e.slug)));
      const inShopify = new Set(Object.values(r.shopifySlugs[kind]).flatMap((set) => [...set]));
      expect(
        [...slugs].some((slug) => inShopify.has(slug)),
        `${label}: ${kind} ${[...slugs].join(',')} is still in Shopify`
      ).toBe(false);
      expect(r.report?.mode, `${label}: removed ${kind} ${[...slugs].join(',')} on a run that is not full`).toBe('full');
      expect(r.report?.only, `${label}: removed on a one-product run`).toBeUndefined();
    }

    // Each of them is in a backup written before the first destructive request.
    if (theirs.length > 0) {
      expect(r.report?.backup, `${label}: removed items without a backup`).toBeTruthy();
      const entry = (await readBackupIndex(t.s.id)).find((e) => e.runId === r.report!.backup)!;
      expect(entry, `${label}: the backup is in the index`).toBeTruthy();
      const written = (await stat(nodePath.join(shell.appData, entry.file))).mtimeMs;
      expect(written, `${label}: backup written before the first destructive request`).toBeLessThanOrEqual(r.firstDestructiveAt!);
      const packed = await unpack(entry.file);
      for (const [id, kind] of theirs)
        expect(
          packed.collections[kind].items.some((i) => i.id === id),
          `${label}: ${kind} ${id} in the backup`
        ).toBe(true);
    }

    // The report's totals equal the requests the peer answered.
    if (r.report && !r.report.restore) {
      // The copies this run made and took out again; a conflict may also name an item that was there before, in the way.
      const existed = new Set(KINDS.flatMap((kind) => Object.values(r.before[kind]).flatMap((list) => list.map((e) => e.id))));
      const copies = new Set(
        r.report.errors
          .filter((e) => e.code === 'webflow_slug_conflict' && e.itemRef?.webflowId && !existed.has(e.itemRef.webflowId))
          .map((e) => e.itemRef!.webflowId!)
      );
      const sum = (list: typeof r.requests, skip = new Set<string>()) =>
        list.reduce((n, e) => n + itemsOf(e).filter((i) => !skip.has(String(i.id))).length, 0);
      const created = r.requests
        .filter((e) => e.method === 'POST' && /\/items\/bulk$/.test(e.path) && ok(e))
        .reduce((n, e) => n + madeBy(e), 0);
      const updated = sum(r.requests.filter((e) => e.method === 'PATCH' && /\/items(\/live)?$/.test(e.path) && ok(e)));
      const deletes = r.requests.filter((e) => e.method === 'DELETE' && /\/items$/.test(e.path));
      const deleted = sum(deletes.filter(ok), copies) + deletes.filter((e) => e.status === 404 && itemsOf(e).length === 1).length;
      const totals = r.report.totals;
      const total = (key: 'created' | 'updated' | 'deleted') => totals.product[key] + totals.collection[key] + totals.vendor[key];
      expect({ created: total('created'), updated: total('updated'), deleted: total('deleted') }, `${label}: totals`).toEqual({
        created: created - copies.size,
        updated,
        deleted
      });
    }
  }
  return after;
}

/** Each restored item is back as the backup has it: one item, its fields (references through the new ids) in every language. */
async function checkRestored(t: Site, backup: CmsBackup, chosen: Array<{ kind: Kind; id: string }>, restored: Map<string, string>) {
  const after = t.snapshot();
  const tagOf = new Map(backup.locales.map((l) => [l.tag, l.id]));
  for (const c of chosen) {
    for (const entry of backup.collections[c.kind].items.filter((i) => i.id === c.id)) {
      const now = after[c.kind][tagOf.get(entry.locale)!].find((e) => e.slug === entry.fieldData.slug);
      expect(now, `${c.kind} ${String(entry.fieldData.slug)} ${entry.locale} is back`).toBeTruthy();
      expect(now!.id, `${c.kind} ${String(entry.fieldData.slug)} ${entry.locale} is the one restored item`).toBe(restored.get(c.id));
      for (const [key, value] of Object.entries(entry.fieldData)) {
        if (typeof value === 'string' && restored.has(value)) expect(now!.fieldData[key]).toBe(restored.get(value));
        else if (value !== null && value !== undefined)
          expect(now!.fieldData[key], `${String(entry.fieldData.slug)}.${key}`).toEqual(value);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The scenarios

const handMade = (t: Site, n: number, prefix = 'hand-made') =>
  Array.from({ length: n }, (_, i) =>
    webflow.addItem(t.ids.product, { name: `Hand made ${i}`, slug: `${prefix}-${i}`, 'notes-for-staff': `keep ${i}` })
  );

interface Scenario {
  name: string;
  act(t: Site): Promise<void>;
}

const scenarios: Scenario[] = [
  {
    name: "an item made in Webflow that holds a new product's handle, with no backup to be had",
    async act(t) {
      await t.run();
      const hand = webflow.addItem(t.ids.product, { name: 'Written by hand', slug: 'product-new', 'notes-for-staff': 'mine' });
      shop.catalog.products.push({
        ...structuredClone(shop.catalog.products[0]),
        id: 'gid://shopify/Product/7001',
        handle: 'product-new',
        updatedAt: new Date().toISOString()
      });
      const invoke = shell.invoke.bind(shell);
      vi.spyOn(shell, 'invoke').mockImplementation(async (name: string, args?: Record<string, unknown>) => {
        if (name === 'fs.write_file' && String(args?.path).includes('/backups/')) throw new Error('ENOSPC: no space left on device');
        return invoke(name, args);
      });
      const r = await t.run({ mode: 'incremental', trigger: 'auto' });
      expect(r.report!.adopted).toBeUndefined();
      expect(r.report!.errors.map((e) => [e.itemRef?.webflowId, /left as it is/.test(e.message)])).toEqual([[hand, true]]);
      for (const l of t.locales) expect(t.snapshot().product[l].find((e) => e.id === hand)!.fieldData.name, l).toBe('Written by hand');
    }
  },
  {
    name: "an item made in Webflow that holds a new product's handle, met by an incremental run",
    async act(t) {
      await t.run();
      const hand = webflow.addItem(t.ids.product, {
        name: 'Written by hand',
        slug: 'product-new',
        'notes-for-staff': 'mine',
        description: '<p>My own words</p>'
      });
      shop.catalog.products.push({
        ...structuredClone(shop.catalog.products[0]),
        id: 'gid://shopify/Product/7001',
        handle: 'product-new',
        updatedAt: new Date().toISOString()
      });
      const r = await t.run({ mode: 'incremental', trigger: 'auto' });
      expect(r.report!.mode).toBe('incremental');
      expect(r.report!.adopted?.map((a) => [a.kind, a.webflowId, a.slug, a.name])).toEqual([
        ['product', hand, 'product-new', 'Written by hand']
      ]);
      const held = await readBackup(t.s.id, r.report!.adopted![0].backup);
      expect(held!.collections.product.items.filter((i) => i.id === hand).map((i) => i.fieldData.description)).toEqual(
        t.locales.map(() => '<p>My own words</p>')
      );
    }
  },
  {
    name: 'a Switch the shop has no metafield for, set by the user in Webflow',
    async act(t) {
      await t.run();
      const item = t.snapshot().product[t.locales[0]].find((e) => e.slug === 'product-1')!;
      for (const l of t.locales) await t.client.updateItemAs(t.ids.product, l, item.id, { fieldData: { featured: true } });
      shop.catalog.products[1].updatedAt = new Date().toISOString();
      await t.run({ mode: 'full' });
      await t.run({ mode: 'incremental' });
      for (const l of t.locales) expect(t.snapshot().product[l].find((e) => e.id === item.id)!.fieldData.featured, l).toBe(true);
    }
  },
  {
    name: 'a first sync into a collection holding hand-made items, then a restore',
    async act(t) {
      const kept = webflow.addItem(t.ids.product, { name: 'Old name', slug: 'product-1', 'notes-for-staff': 'fragile' });
      handMade(t, 2);
      const first = await t.run();
      expect(first.report!.outcome).toBe('success');
      expect(t.snapshot().product[t.locales[0]].find((e) => e.slug === 'product-1')!.id).toBe(kept);
      expect(first.report!.totals.product.deleted).toBe(2); // two items, each in all its languages at once
      const restored = new Map<string, string>();
      const { backup, chosen, result } = await t.restore(first.report!.backup!, (r) => r, restored);
      expect(chosen.map((c) => c.slug).sort()).toEqual(['hand-made-0', 'hand-made-1']);
      expect(result.results.every((r) => r.ok)).toBe(true);
      expect(result.report!.totals.product.created).toBe(2);
      await checkRestored(t, backup, chosen, restored);
    }
  },
  {
    name: 'a restore whose slug a live copy of a deleted item still holds',
    async act(t) {
      handMade(t, 1);
      const first = await t.run();
      // Deleted in Webflow, the site not published since: only its live copy holds the slug.
      const residue = webflow.addItem(t.ids.product, { name: 'Left live', slug: 'hand-made-0' });
      for (const entry of webflow.collections.get(t.ids.product)!.items.get(residue)!.locales.values()) entry.staged = null;
      const restored = new Map<string, string>();
      const { backup, chosen, result } = await t.restore(first.report!.backup!, (r) => r, restored);
      expect(result.results.map((r) => [r.ok, r.message])).toEqual([[true, undefined]]);
      await checkRestored(t, backup, chosen, restored);
      for (const l of t.locales)
        expect(
          t
            .snapshot()
            .product[l].filter((e) => e.slug.startsWith('hand-made-0'))
            .map((e) => e.slug),
          l
        ).toEqual(['hand-made-0']);
    }
  },
  {
    name: 'two products whose handles clean to one slug',
    async act(t) {
      const mug = (n: number, handle: string) => ({
        ...structuredClone(shop.catalog.products[0]),
        id: `gid://shopify/Product/${n}`,
        handle,
        updatedAt: new Date().toISOString()
      });
      shop.catalog.products.push(mug(8002, 'tea_mug'), mug(8001, 'teamug'));
      const first = await t.run();
      expect(first.report!.errors).toEqual([]);
      shop.catalog.products.at(-2).updatedAt = new Date(Date.now() + 1000).toISOString();
      const again = await t.run({ mode: 'incremental' });
      expect(again.report!.errors).toEqual([]);
      for (const l of t.locales) {
        const mugs = t
          .snapshot()
          .product[l].filter((e) => e.slug.startsWith('teamug'))
          .map((e) => [e.slug, e.fieldData['shopify-id']]);
        expect(mugs.sort(), l).toEqual([
          ['teamug', 'gid://shopify/Product/8001'],
          ['teamug-8002', 'gid://shopify/Product/8002']
        ]);
      }
    }
  },
  {
    name: 'two collections whose handles clean to one slug, each with its products',
    async act(t) {
      const [one, two] = [8101, 8102].map((n, i) => ({
        ...structuredClone(shop.catalog.collections[0]),
        id: `gid://shopify/Collection/${n}`,
        handle: i === 0 ? 'summer_sale' : 'summersale'
      }));
      shop.catalog.collections.push(one, two);
      shop.catalog.products[0].collections = ['summer_sale'];
      shop.catalog.products[1].collections = ['summersale'];
      const r = await t.run();
      expect(r.report!.errors).toEqual([]);
      for (const l of t.locales) {
        const items = t.snapshot().collection[l];
        const idOf = (gid: string) => items.find((e) => e.fieldData['shopify-id'] === gid)!.id;
        expect(
          items
            .filter((e) => e.slug.startsWith('summersale'))
            .map((e) => e.slug)
            .sort(),
          l
        ).toEqual(['summersale', 'summersale-8102']);
        const products = t.snapshot().product[l];
        expect(products.find((e) => e.slug === 'product-0')!.fieldData.collections, l).toEqual([idOf(one.id)]);
        expect(products.find((e) => e.slug === 'product-1')!.fieldData.collections, l).toEqual([idOf(two.id)]);
      }
    }
  },
  {
    name: 'an empty Shopify read',
    async act(t) {
      handMade(t, 1);
      await t.run();
      shop.catalog.products = [];
      shop.catalog.collections = [];
      const r = await t.run({ mode: 'full' });
      expect(r.requests.filter((e) => e.method === 'DELETE')).toEqual([]);
      expect(
        r
          .report!.errors.filter((e) => /nothing was removed/.test(e.message))
          .map((e) => e.entity)
          .sort()
      ).toEqual(['collection', 'product', 'vendor']);
    }
  },
  {
    name: 'an empty Collections answer, while the products still bring their collections',
    async act(t) {
      shop.catalog.collections.push({
        ...structuredClone(shop.catalog.collections[0]),
        id: 'gid://shopify/Collection/1999',
        handle: 'on-its-own'
      });
      await t.run();
      const empty = { data: { collections: { nodes: [], pageInfo: { hasNextPage: false, endCursor: null } } } };
      shop.fault({ status: 200, body: empty, operation: 'Collections', times: t.locales.length });
      const r = await t.run({ mode: 'full' });
      expect(r.report!.errors.map((e) => [e.entity, /nothing was removed/.test(e.message)])).toEqual([['collection', true]]);
      for (const l of t.locales)
        expect(
          t.snapshot().collection[l].some((e) => e.slug === 'on-its-own'),
          l
        ).toBe(true);
    }
  },
  {
    name: 'an empty product list answered for a language after the first',
    async act(t) {
      await t.run();
      const de = t.locales[1];
      const old = (await t.kv.get<{ localeWatermarks: Record<string, string> }>('syncState'))!.localeWatermarks;
      shop.catalog.products[2].variants[0].price = 77.5;
      shop.catalog.products[2].updatedAt = new Date().toISOString();
      const before = t.snapshot();
      // A 200 with nothing in it, for German only: the store has one catalog in every language.
      const empty = { data: { products: { nodes: [], pageInfo: { hasNextPage: false, endCursor: null } } } };
      shop.fault({ status: 200, body: empty, operation: 'Products', language: 'DE' });
      const r = await t.run({ mode: 'full' });
      expect(r.report!.outcome).toBe('completed_with_errors');
      expect(r.report!.locales.map((l) => l.outcome)).toEqual(t.tags.map((tag) => (tag === 'de' ? 'completed_with_errors' : 'success')));
      expect(r.report!.errors.map((e) => [e.code, e.entity, e.locale, e.message])).toEqual([
        [
          'shopify_fetch',
          'product',
          'de',
          "Shopify answered an empty product list for de (while it gave 12 products for en), so nothing was written in de. Sync again; if the list stays empty, check which products the Tarnwick app's sales channel has for de."
        ]
      ]);
      expect(r.requests.filter((e) => e.method === 'DELETE')).toEqual([]);
      expect(t.snapshot().product[de]).toEqual(before.product[de]);
      for (const l of t.locales.filter((l) => l !== de))
        expect(t.snapshot().product[l].find((e) => e.slug === 'product-2')!.fieldData.price, l).toBe(77.5);
      const state = (await t.kv.get<{ localeWatermarks: Record<string, string>; retryLocales?: string[] }>('syncState'))!;
      expect(state.localeWatermarks.de).toBe(old.de);
      // The next run reads German whole again, and writes it.
      const again = await t.run({ mode: 'incremental', trigger: 'auto' });
      expect(again.report!.errors).toEqual([]);
      expect(t.snapshot().product[de].find((e) => e.slug === 'product-2')!.fieldData.price).toBe(77.5);
    }
  },
  {
    name: 'a Storefront answer with errors beside its data, for a language after the first',
    async act(t) {
      await t.run();
      const de = t.locales[1];
      const before = t.snapshot();
      const partial = {
        data: { products: null },
        errors: [{ message: 'Internal error. Looks like something went wrong on our end.', path: ['products'] }]
      };
      shop.fault({ status: 200, body: partial, operation: 'Products', language: 'DE' });
      const r = await t.run({ mode: 'full' });
      expect(r.report!.locales.map((l) => l.outcome)).toEqual(t.tags.map((tag) => (tag === 'de' ? 'completed_with_errors' : 'success')));
      expect(r.report!.errors.map((e) => [e.locale, e.message])).toEqual([
        ['de', 'Shopify answered only part of the data: products: Internal error. Looks like something went wrong on our end.']
      ]);
      expect(r.requests.filter((e) => e.method === 'DELETE')).toEqual([]);
      expect(t.snapshot().product[de]).toEqual(before.product[de]);
    }
  },
  {
    name: 'a page of the Webflow item read that ends before its total',
    async act(t) {
      shop.catalog = catalogOf(150);
      handMade(t, 1);
      await t.run();
      const items = new RegExp(`^/collections/${t.ids.product}/items$`);
      webflow.fault({ method: 'GET', path: items, cut: 100 });
      webflow.fault({ method: 'GET', path: items, cut: 40 });
      const r = await t.run({ mode: 'full' });
      expect(r.report!.outcome).toBe('failed');
      expect(r.report!.errors.map((e) => e.message)).toEqual([
        expect.stringContaining(`Webflow answered 40 items at 100 of a list of ${150 * t.locales.length}`)
      ]);
      expect(r.requests.filter((e) => e.method !== 'GET')).toEqual([]);
    }
  },
  {
    name: 'a Shopify failure mid-language, in a language after the first',
    async act(t) {
      shop.catalog = catalogOf(150);
      await t.run();
      const old = (await t.kv.get<{ localeWatermarks: Record<string, string> }>('syncState'))!.localeWatermarks;
      handMade(t, 1);
      // Shopify drops one product and changes another; the German read fails on its second page.
      const [gone] = shop.catalog.products.splice(3, 1);
      shop.catalog.products[5].updatedAt = '2026-03-01T00:00:00.000Z';
      shop.fault({ status: 500, operation: 'Products', language: 'DE', skip: 1, times: 10 });
      const r = await t.run({ mode: 'full' });
      expect(r.report!.locales.map((l) => l.outcome)).toEqual(t.tags.map((tag) => (tag === 'de' ? 'completed_with_errors' : 'success')));
      // Each item is one in every language, read whole in the first: what
      // Shopify no longer has goes, in all its languages at once.
      for (const l of t.locales)
        expect(
          t.snapshot().product[l].filter((e) => e.slug === gone.handle || e.slug === 'hand-made-0'),
          l
        ).toEqual([]);
      const state = (await t.kv.get<{ localeWatermarks: Record<string, string> }>('syncState'))!;
      expect(state.localeWatermarks.de).toBe(old.de);
      expect(state.localeWatermarks.en).toBe('2026-02-28T23:55:00.000Z');
    }
  },
  {
    name: 'a Shopify failure mid-language, in the first language',
    async act(t) {
      shop.catalog = catalogOf(150);
      await t.run();
      handMade(t, 1);
      const [gone] = shop.catalog.products.splice(3, 1);
      shop.catalog.products.push({ ...structuredClone(gone), id: 'gid://shopify/Product/9999', handle: 'brand-new' });
      shop.fault({ status: 500, operation: 'Products', language: 'EN', skip: 1, times: 10 });
      const r = await t.run({ mode: 'full' });
      expect(r.report!.locales[0].outcome).toBe('completed_with_errors');
      // Nothing is taken off on what the first language half read, and no other language makes an item.
      expect(r.requests.filter((e) => e.method === 'DELETE')).toEqual([]);
      expect(r.requests.filter((e) => e.method === 'POST' && /\/items\/bulk$/.test(e.path))).toEqual([]);
      for (const l of t.locales)
        expect(
          t.snapshot().product[l].some((e) => e.slug === gone.handle),
          l
        ).toBe(true);
    }
  },
  {
    name: 'Webflow failures during deletions',
    async act(t) {
      handMade(t, 4);
      // A server error on unpublishing is tried again; refused deletes stay refused.
      webflow.fault({ method: 'DELETE', path: /\/items\/live$/, status: 503, times: 1 });
      webflow.fault({ method: 'DELETE', path: /\/items$/, status: 409, body: { code: 'conflict', message: 'Item is locked' }, times: 20 });
      const r = await t.run();
      expect(r.report!.outcome).toBe('completed_with_errors');
      const left = t.snapshot().product[t.locales[0]].filter((e) => e.slug.startsWith('hand-made'));
      expect(left.length).toBeGreaterThan(0);
      // What was not removed is removed by the next full run.
      webflow.faults.length = 0;
      const again = await t.run({ mode: 'full' });
      expect(again.report!.errors.map((e) => [e.operation, e.httpStatus, e.message, e.itemRef?.slug])).toEqual([]);
      expect(again.report!.outcome).toBe('success');
      expect(t.snapshot().product[t.locales[0]].filter((e) => e.slug.startsWith('hand-made'))).toEqual([]);
    }
  },
  {
    name: 'a full run removing more orphans than a page, in two languages',
    async act(t) {
      handMade(t, 130);
      const r = await t.run();
      expect(r.report!.errors).toEqual([]);
      for (const l of t.locales) expect(t.snapshot().product[l].filter((e) => e.slug.startsWith('hand-made'))).toEqual([]);
      expect(webflow.liveEntries(t.ids.product, t.locales[1]).filter((e) => String(e.fieldData.slug).startsWith('hand-made'))).toEqual([]);
    }
  },
  {
    name: 'a run stopped midway and run again',
    async act(t) {
      handMade(t, 1);
      // The connection goes for good after the third write of the run.
      let writes = 0;
      const first = t.run({
        onLogRecord: (rec) => {
          if (/^Created \d+/.test(rec.msg) && ++writes === 3) webflow.fault({ drop: true, times: 1_000_000 });
        }
      });
      const stopped = await first;
      expect(stopped.report!.outcome).not.toBe('success');
      webflow.faults.length = 0;
      const again = await t.run({ mode: 'incremental', trigger: 'auto' });
      expect(again.report!.errors.map((e) => [e.operation, e.httpStatus, e.message, e.itemRef?.slug])).toEqual([]);
      expect(again.report!.outcome).toBe('success');
      const handles = shop.catalog.products.map((p: { handle: string }) => p.handle).sort();
      for (const l of t.locales) {
        expect(
          t
            .snapshot()
            .product[l].map((e) => e.slug)
            .sort(),
          l
        ).toEqual(handles);
        // What the cut-off run made but could not publish is on the live site now.
        expect(
          webflow
            .liveEntries(t.ids.product, l)
            .map((e) => String(e.fieldData.slug))
            .sort(),
          `${l} live`
        ).toEqual(handles);
      }
    }
  },
  {
    name: 'a manual and an auto run of one site at once',
    async act(t) {
      handMade(t, 1);
      const [manual, auto] = await Promise.all([t.run(), t.run({ mode: 'incremental', trigger: 'auto' })]);
      expect([manual.refused, auto.refused]).toEqual([false, true]);
      expect(auto.report).toBeNull();
      t.runs.splice(t.runs.indexOf(auto), 1);
      // The next auto run, after the manual one, runs.
      expect((await t.run({ mode: 'incremental', trigger: 'auto' })).report!.outcome).toBe('success');
    }
  },
  {
    name: 'a read-only backup folder',
    async act(t) {
      handMade(t, 1);
      // A folder the app may not write to: what a user without the rights gets (root would be let in).
      vi.spyOn(console, 'error').mockImplementation(() => {});
      const folder = nodePath.join(shell.appData, 'backups', t.s.id);
      const invoke = shell.invoke.bind(shell);
      vi.spyOn(shell, 'invoke').mockImplementation(async (name: string, args?: Record<string, unknown>) => {
        const path = String(args?.path ?? args?.to ?? '');
        if (name.startsWith('fs.') && !/^fs\.(read|exists|stat|readDir)/.test(name) && path.startsWith(folder))
          throw new Error(`EACCES: permission denied, open '${path}'`);
        return invoke(name, args);
      });
      const r = await t.run();
      expect(r.report!.backup).toBeNull();
      expect(r.requests.filter((e) => e.method === 'DELETE')).toEqual([]);
      expect(t.snapshot().product[t.locales[0]].some((e) => e.slug === 'hand-made-0')).toBe(true);
    }
  },
  {
    name: 'one Shopify source across runs, as auto-sync keeps it: a full run 25 minutes after the last full read',
    async act(t) {
      let now = Date.now();
      const source = new ShopifySource({
        token: 'sf',
        store: 'acme',
        request: plainFetch,
        kv: new MemoryKeyValue(),
        host: shop.host,
        parseHtml,
        clock: { now: () => now },
        warn: () => {},
        sleep: async () => {}
      });
      await t.run({ mode: 'full' }, source);
      // Changed in Shopify since: a new product, and a price.
      now += 600_000;
      const fresh = {
        ...structuredClone(shop.catalog.products[0]),
        id: 'gid://shopify/Product/7777',
        handle: 'product-new',
        updatedAt: new Date().toISOString()
      };
      shop.catalog.products.push(fresh);
      shop.catalog.products[2].variants[0].price = 321.5;
      shop.catalog.products[2].updatedAt = new Date().toISOString();
      await t.run({ mode: 'incremental', trigger: 'auto' }, source);
      now += 600_000;
      await t.run({ mode: 'incremental', trigger: 'auto' }, source);
      now += 300_000;
      await t.run({ mode: 'full', trigger: 'auto' }, source);
      for (const l of t.locales) {
        const items = t.snapshot().product[l];
        expect(
          items.some((e) => e.slug === 'product-new'),
          l
        ).toBe(true);
        expect(items.find((e) => e.slug === 'product-2')!.fieldData.price, l).toBe(321.5);
      }
    }
  },
  {
    name: "a computer clock two hours ahead of Shopify's",
    async act(t) {
      const ahead = () => Date.now() + 7_200_000;
      await t.run({ now: ahead });
      shop.catalog.products[4].variants[0].price = 99.5;
      shop.catalog.products[4].updatedAt = new Date().toISOString();
      const r = await t.run({ mode: 'incremental', trigger: 'auto', now: ahead });
      expect(r.report!.mode).toBe('incremental');
      for (const l of t.locales) expect(t.snapshot().product[l].find((e) => e.slug === 'product-4')!.fieldData.price, l).toBe(99.5);
    }
  },
  {
    name: 'a damaged backup that the unchanged CMS still matches',
    async act(t) {
      await t.run();
      const second = await t.run({ mode: 'full' });
      // The newest backup's file is cut short on disk; the CMS is as it has it.
      const entry = (await readBackupIndex(t.s.id))[0];
      expect(entry.runId).toBe(second.report!.backup);
      const path = nodePath.join(shell.appData, entry.file);
      await writeFile(path, (await readFile(path)).subarray(0, 200));
      expect(await readBackup(t.s.id, entry.runId)).toBeNull();
      shop.catalog.products.splice(0, 1);
      const third = await t.run({ mode: 'full' });
      expect(third.report!.backup).not.toBe(entry.runId);
      expect(third.report!.totals.product.deleted).toBe(1);
    }
  },
  {
    name: 'a backup that does not read back after writing',
    async act(t) {
      handMade(t, 1);
      // The disk keeps less than it was given, without a word.
      const invoke = shell.invoke.bind(shell);
      vi.spyOn(shell, 'invoke').mockImplementation(async (name: string, args?: Record<string, unknown>) => {
        if (name === 'fs.write_file' && String(args?.path).endsWith('.part')) {
          const bytes = Buffer.from(String(args!.data), 'base64');
          return invoke(name, { ...args, data: bytes.subarray(0, bytes.length - 8).toString('base64') });
        }
        return invoke(name, args);
      });
      const r = await t.run();
      expect(r.report!.backup).toBeNull();
      expect(r.requests.filter((e) => e.method === 'DELETE')).toEqual([]);
      expect(t.snapshot().product[t.locales[0]].some((e) => e.slug === 'hand-made-0')).toBe(true);
      expect(await readBackupIndex(t.s.id)).toEqual([]);
    }
  },
  {
    name: 'a damaged backup index',
    async act(t) {
      handMade(t, 2);
      const first = await t.run();
      vi.spyOn(console, 'error').mockImplementation(() => {});
      await writeFile(nodePath.join(shell.appData, 'backups', t.s.id, 'index.json'), '[{"runId": "2026');
      expect((await readBackupIndex(t.s.id)).map((e) => e.runId)).toEqual([first.report!.backup]);
      const restored = new Map<string, string>();
      const { backup, chosen, result } = await t.restore(first.report!.backup!, (r) => r, restored);
      expect(result.results.map((r) => r.ok)).toEqual([true, true]);
      await checkRestored(t, backup, chosen, restored);
    }
  },
  {
    name: 'more restores than backups kept',
    async act(t) {
      handMade(t, 12);
      const first = await t.run();
      const source = first.report!.backup!;
      // One item at a time, as a user picks them: each restore keeps the CMS first, a new backup each time.
      const restored = new Map<string, string>();
      let held: CmsBackup | undefined;
      let firstChosen: ChangedItem | undefined;
      for (let i = 0; i < 12; i++) {
        const { backup, chosen, result } = await t.restore(source, (r) => r.slice(0, 1), restored, held);
        held = backup;
        firstChosen ??= chosen[0];
        expect(chosen, `restore ${i + 1}`).toHaveLength(1);
        expect(result.results[0]?.ok, `restore ${i + 1}`).toBe(true);
        await checkRestored(t, backup, chosen, restored);
        // The backup being restored from stays readable all along.
        expect(await readBackup(t.s.id, source), `restore ${i + 1}`).not.toBeNull();
      }
      expect((await readBackupIndex(t.s.id)).length).toBeLessThanOrEqual(11);
      // A second restore of an item fails instead of making a duplicate.
      const again = await restoreRun({
        client: t.client,
        backup: held!,
        chosen: [firstChosen!],
        removedIds: new Set([firstChosen!.id]),
        restored,
        collectionIds: t.ids,
        appVersion: '1'
      });
      expect(again.results.map((r) => r.message)).toEqual(["It's been restored already."]);
    }
  },
  {
    name: 'a create Webflow carries out without answering',
    async act(t) {
      webflow.fault({ method: 'POST', path: new RegExp(`^/collections/${t.ids.product}/items/bulk$`), made: true, times: 1 });
      const r = await t.run();
      // Found among the staged items, counted once, published, its other languages written.
      expect(r.report!.errors).toEqual([]);
      expect(r.report!.totals.product.created).toBe(12);
      for (const l of t.locales) expect(webflow.liveEntries(t.ids.product, l).length, l).toBe(12);
    }
  },
  {
    name: 'a new product whose slug a removed but still live item holds',
    async act(t) {
      // Deleted in Webflow before the run, the site not published since: its live copy holds the slug.
      const held = webflow.addItem(t.ids.product, { name: 'Gone', slug: 'product-4' });
      for (const entry of webflow.collections.get(t.ids.product)!.items.get(held).locales.values()) entry.staged = null;
      const r = await t.run();
      expect(r.report!.errors.filter((e) => e.code === 'webflow_slug_conflict').map((e) => [e.itemRef?.slug, e.locale])).toEqual([
        ['product-4', t.tags[0]]
      ]);
      expect(r.report!.totals.product).toMatchObject({ created: 11, failed: 1 });
      // The copy Webflow made is taken out again, in every language.
      for (const l of t.locales)
        expect(
          t.snapshot().product[l].filter((e) => e.slug.startsWith('product-4')),
          l
        ).toEqual([]);
    }
  },
  {
    name: 'a new product taking the handle of one gone from Shopify',
    async act(t) {
      await t.run();
      const was = t.snapshot().product[t.locales[0]].find((e) => e.slug === 'product-6')!.id;
      const [gone] = shop.catalog.products.splice(6, 1);
      shop.catalog.products.push({
        ...structuredClone(gone),
        id: 'gid://shopify/Product/9999',
        title: { EN: 'New six', DE: 'Neu sechs', FR: 'Nouveau six' }
      });
      const r = await t.run({ mode: 'full' });
      expect(r.report!.errors).toEqual([]);
      // The item on its way out takes the new product, in every language, rather than hold its slug against it.
      for (const l of t.locales) {
        const entry = t.snapshot().product[l].find((e) => e.slug === 'product-6')!;
        expect([entry.id, entry.fieldData['shopify-id']], l).toEqual([was, 'gid://shopify/Product/9999']);
      }
    }
  },
  {
    name: 'items made one language at a time, by hand or by an older version',
    async act(t) {
      const [en, de] = t.locales;
      const shopifyId = (i: number) => shop.catalog.products[i].id as string;
      // Product 1 in the first language only; product 2 as two unlinked items, one per language.
      const alone = webflow.addItem(
        t.ids.product,
        { name: 'Old one', slug: 'product-1', 'shopify-id': shopifyId(1), 'notes-for-staff': 'keep' },
        { locales: [en] }
      );
      const halves = [en, de].map((l) =>
        webflow.addItem(t.ids.product, { name: `Old two ${l}`, slug: 'product-2', 'shopify-id': shopifyId(2) }, { locales: [l] })
      );
      for (const mode of ['full', 'incremental'] as const) {
        const r = await t.run({ mode });
        const errors = r.report!.errors.filter((e) => e.code === 'webflow_locale_missing');
        expect(
          errors.map((e) => e.entity),
          mode
        ).toEqual(['product']);
        expect(errors[0].message).toMatch(/^3 products are in Webflow in only some of the site's languages: /);
        expect(errors[0].message).toContain(`(no ${t.tags.slice(1).join(', ')})`);
        // Product 2's German half lacks the first language too.
        expect(errors[0].message).toContain(
          `add the languages ${t.tags.join(', ')} to these items in the Webflow Designer (the CMS panel), then run a full sync with Sync now`
        );
        // Product 2's two items are one record split in two: which to keep is said first.
        expect(errors[0].message).toContain('2 of them are records split into one item per language');
        expect(r.report!.outcome).toBe('completed_with_errors');
        // Their languages are written where they exist; no second item is made for them.
        const snap = t.snapshot();
        expect(snap.product[en].filter((e) => e.fieldData['shopify-id'] === shopifyId(1)).map((e) => e.id)).toEqual([alone]);
        expect(snap.product[en].find((e) => e.id === alone)!.fieldData.name).toBe(shop.catalog.products[1].title.EN);
        expect(snap.product[de].find((e) => e.id === halves[1])!.fieldData.name).toBe(shop.catalog.products[2].title.DE);
        for (const l of t.locales.slice(1))
          expect(
            snap.product[l].some((e) => e.fieldData['shopify-id'] === shopifyId(1)),
            l
          ).toBe(false);
      }
    }
  },
  {
    name: 'a renamed handle, a translated one and a slug changed by hand keep their items',
    async act(t) {
      await t.run();
      const [en, de] = t.locales;
      const idOf = (slug: string, l = en) => t.snapshot().product[l].find((e) => e.slug === slug)!.id;
      const ids = { three: idOf('product-3'), four: idOf('product-4'), five: idOf('product-5') };
      const collectionId = t.snapshot().collection[en].find((e) => e.slug === 'collection-1')!.id;
      const referring = t
        .snapshot()
        .product[en].filter((e) => (e.fieldData.collections as string[]).includes(collectionId))
        .map((e) => e.id);
      expect(referring.length).toBeGreaterThan(0);
      // By hand in Webflow: a field the sync does not fill, and a slug in one language.
      const staged = (id: string, l: string) => webflow.collections.get(t.ids.product)!.items.get(id).locales.get(l).staged;
      staged(ids.three, en).fieldData['notes-for-staff'] = 'by hand';
      staged(ids.four, de).fieldData.slug = 'p4-by-hand';
      // In Shopify: a renamed handle, a translated one, a renamed collection.
      const products = shop.catalog.products;
      const touch = (record: { updatedAt: string }) => (record.updatedAt = new Date().toISOString());
      products[3].handle = 'product-3-renamed';
      products[5].handle = { EN: 'product-5', DE: 'produkt-5', FR: 'produit-5' };
      shop.catalog.collections[1].handle = 'collection-1-renamed';
      for (const p of products)
        if (p.collections?.includes('collection-1'))
          p.collections = p.collections.map((h: string) => (h === 'collection-1' ? 'collection-1-renamed' : h));
      [products[3], products[5], shop.catalog.collections[1]].forEach(touch);

      const full = await t.run({ mode: 'full' });
      expect(full.report!.totals.product.deleted).toBe(0);
      const snap = t.snapshot();
      for (const l of t.locales) {
        expect(snap.product[l].find((e) => e.id === ids.three)!.slug, l).toBe('product-3-renamed');
        expect(snap.product[l].find((e) => e.id === ids.four)!.slug, l).toBe('product-4');
        expect(snap.collection[l].find((e) => e.id === collectionId)!.slug, l).toBe('collection-1-renamed');
      }
      expect(snap.product[de].find((e) => e.id === ids.five)!.slug).toBe('produkt-5');
      expect(snap.product[en].find((e) => e.id === ids.five)!.slug).toBe('product-5');
      expect(snap.product[en].find((e) => e.id === ids.three)!.fieldData['notes-for-staff']).toBe('by hand');
      for (const id of referring) expect(snap.product[en].find((e) => e.id === id)!.fieldData.collections, id).toContain(collectionId);

      // Renamed again, read by an incremental run: the same item, no second one.
      products[3].handle = 'product-3-again';
      touch(products[3]);
      const incremental = await t.run({ mode: 'incremental', trigger: 'auto' });
      expect(incremental.report!.mode).toBe('incremental');
      expect(incremental.report!.totals.product.created).toBe(0);
      for (const l of t.locales) expect(t.snapshot().product[l].find((e) => e.id === ids.three)!.slug, l).toBe('product-3-again');
    }
  }
];

const variantsOf = (t: Site, kind: Kind, id: string) => {
  const snap = t.snapshot();
  return t.locales.filter((l) => snap[kind][l].some((e) => e.id === id));
};

describe('items in only some of the languages, on a site in en, de, fr', () => {
  it('a restore puts a hand-made item back in the languages it had, each with its own texts', async () => {
    const t = makeSite(['en', 'de', 'fr']);
    const start = t.snapshot();
    const [en, de, fr] = t.locales;
    const deOnly = webflow.addItem(t.ids.product, { name: 'Nur deutsch', slug: 'nur-deutsch', 'notes-for-staff': 'de' }, { locales: [de] });
    const twoOf = webflow.addItem(
      t.ids.product,
      (l) => ({ name: l === en ? 'English words' : 'Mots français', slug: 'two-of-three', 'notes-for-staff': `by hand ${l}` }),
      { locales: [en, fr] }
    );
    const first = await t.run();
    expect(first.report!.totals.product.deleted).toBe(2);
    const restored = new Map<string, string>();
    const { backup, chosen, result } = await t.restore(first.report!.backup!, (r) => r, restored);
    expect(new Map(chosen.map((c) => [c.id, c.locales]))).toEqual(
      new Map([
        [deOnly, ['de']],
        [twoOf, ['en', 'fr']]
      ])
    );
    expect(result.results.map((r) => [r.ok, r.message])).toEqual([
      [true, undefined],
      [true, undefined]
    ]);
    await checkRestored(t, backup, chosen, restored);
    // No language it lacked is made for it, and none holds another's texts.
    expect(variantsOf(t, 'product', restored.get(deOnly)!)).toEqual([de]);
    expect(variantsOf(t, 'product', restored.get(twoOf)!)).toEqual([en, fr]);
    const text = (l: string, id: string) => t.snapshot().product[l].find((e) => e.id === id)!.fieldData;
    expect([text(en, restored.get(twoOf)!).name, text(fr, restored.get(twoOf)!)['notes-for-staff']]).toEqual([
      'English words',
      `by hand ${fr}`
    ]);
    await checkInvariants(t, start);
  });

  it("a hand-made item in only some languages that holds a product's slug is never taken over", async () => {
    const t = makeSite(['en', 'de', 'fr']);
    const start = t.snapshot();
    const [en, de] = t.locales;
    const mine = webflow.addItem(t.ids.product, (l) => ({ name: 'My own page', slug: 'product-3', 'notes-for-staff': `mine ${l}` }), {
      locales: [en, de]
    });
    const theirs = webflow.addItem(t.ids.product, { name: 'Meine Seite', slug: 'product-5' }, { locales: [de] });
    const before = t.snapshot();
    const title = (i: number) => shop.catalog.products[i].title.EN as string;
    for (const mode of ['full', 'incremental'] as const) {
      const r = await t.run({ mode });
      expect(
        r.report!.errors.map((e) => [e.code, e.itemRef, e.message]),
        mode
      ).toEqual([
        [
          'webflow_slug_conflict',
          { slug: 'product-3', name: title(3), webflowId: mine },
          `The product "${title(3)}" wasn't created: its slug "product-3" is taken by "My own page", an item made in Webflow, not by the sync. ` +
            `Studio left that item as it is, because it is in only en, de of the site's languages (en, de, fr), and Studio takes over an item made in Webflow only when it is in all of them. ` +
            `Change the slug of "My own page" in Webflow (or delete it if it isn't needed), then sync again.`
        ],
        [
          'webflow_slug_conflict',
          { slug: 'product-5', name: title(5), webflowId: theirs },
          expect.stringContaining(
            'is taken by "Meine Seite", an item made in Webflow, not by the sync. Studio left that item as it is, because it is in only de of'
          )
        ]
      ]);
      expect(r.report!.totals.product, mode).toMatchObject({ created: mode === 'full' ? 10 : 0, failed: 2 });
      // The user's items stay as they were, in the languages they had; no product item holds their slugs.
      for (const l of t.locales) {
        const now = t.snapshot().product[l];
        for (const id of [mine, theirs])
          expect(
            now.find((e) => e.id === id),
            `${l} ${id}`
          ).toEqual(before.product[l].find((e) => e.id === id));
        expect(
          now.filter((e) => ['product-3', 'product-5'].includes(e.slug) && e.fieldData['shopify-id']),
          l
        ).toEqual([]);
      }
    }
    await checkInvariants(t, start);
  });

  it('a language the site gained after the first sync: the advice, the Designer step, then the full sync that fills it', async () => {
    const t = makeSite(['en', 'de']);
    const start = t.snapshot();
    await t.run();
    // Filled in by hand in Webflow, in both languages.
    const one = t.snapshot().product[t.locales[0]].find((e) => e.slug === 'product-1')!.id;
    for (const l of t.locales) await t.client.updateItemAs(t.ids.product, l, one, { fieldData: { 'notes-for-staff': `by hand ${l}` } });
    const fr = t.gainLocale('fr');

    const r = await t.run({ mode: 'incremental', trigger: 'auto' });
    expect(r.report!.mode).toBe('full');
    const missing = r.report!.errors.filter((e) => e.code === 'webflow_locale_missing');
    expect(missing.map((e) => e.entity)).toEqual(['product', 'collection', 'vendor']);
    const text = missing[0].message;
    expect(text).toMatch(/^12 products are in Webflow in only some of the site's languages: .* \(no fr\),/);
    expect(text).toContain(
      "Studio doesn't add a language to an item that is already there, and a second item would be a copy, so it leaves them as they are. " +
        'To fix it, add the language fr to these items in the Webflow Designer (the CMS panel), then run a full sync with Sync now: ' +
        'it fills in each added language from Shopify, and what was filled in by hand in Webflow stays.'
    );
    expect(text).not.toMatch(/delete/i);
    // Nothing is made a second time for the new language.
    expect(r.requests.filter((e) => e.method === 'POST' && /\/items\/bulk$/.test(e.path))).toEqual([]);
    for (const kind of KINDS) expect(t.snapshot()[kind][fr], kind).toEqual([]);

    // Until then auto-sync goes on incrementally, the new language read whole each time, and says the same.
    const auto = await t.run({ mode: 'incremental', trigger: 'auto' });
    expect(auto.report!.mode).toBe('incremental');
    expect(shop.log.filter((e) => e.operation === 'Products' && e.language === 'FR').at(-1)!.variables.query).toBeNull();
    expect(auto.report!.errors.map((e) => e.message)).toEqual(missing.map((e) => e.message));

    // In the Designer, the CMS panel: the items get the language, with the primary's texts.
    expect(webflow.addLocaleToItems(t.s.id, fr)).toBeGreaterThan(0);
    const full = await t.run();
    expect(full.report!.errors).toEqual([]);
    expect(full.report!.outcome).toBe('success');
    expect(full.report!.totals.product.created).toBe(0);
    const snap = t.snapshot();
    for (const p of shop.catalog.products) {
      const entry = snap.product[fr].find((e) => e.fieldData['shopify-id'] === p.id)!;
      expect(entry.fieldData.name, p.handle).toBe(p.title.FR);
    }
    expect(webflow.liveEntries(t.ids.product, fr)).toHaveLength(12);
    // What was filled in by hand stays where it was, and went with the item into its new language.
    for (const l of t.locales.slice(0, 2))
      expect(snap.product[l].find((e) => e.id === one)!.fieldData['notes-for-staff'], l).toBe(`by hand ${l}`);
    expect(snap.product[fr].find((e) => e.id === one)!.fieldData['notes-for-staff']).toBe(`by hand ${t.locales[0]}`);
    await checkInvariants(t, start);
  });
});

describe('the data-loss rules', () => {
  for (const tags of LANGUAGE_SETS) {
    describe(`on a site in ${tags.join(', ')}`, () => {
      for (const scenario of scenarios) {
        it(scenario.name, async () => {
          const t = makeSite(tags);
          const start = t.snapshot();
          await scenario.act(t);
          await checkInvariants(t, start);
        });
      }
    });
  }
});
