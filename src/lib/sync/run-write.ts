/**
 * A sync run's writing phase: each language in turn (the primary one makes
 * the items the CMS lacks, every one writes its texts into its variant of
 * them), vendors, then collections, then products; then the removals of
 * items no longer in Shopify, the items that lack some of the site's
 * languages, and the rounding notes. The run's log is on disk before each
 * write it describes, and the run is recorded again after each language
 * and once it takes over items made in Webflow.
 *
 * Uses: the sync engine (./engine.ts).
 */
import type { Schemas } from './backups';
import { recordThrown } from './errors';
import { distinctSlugs, adoptable, decide, noteRounding, orphansOf, plan, stillInCms, vendorIdOf } from './run-decide';
import { productLabel } from './product-ref';
import { newLocaleReport, type Kind, type LocaleReport } from './reports';
import { loggedWrites } from './logs';
import { sAbove1, type LanguagePass, type Run } from './run';
import { recordProgress } from './run-finish';
import { getFieldsMap, leftOutSummary } from '../shopify/source';
import type { CollectionSettings } from '../shopify/queries';
import { cleanSlug } from '../slug';
import { nextWatermark } from './state';
import { PAGE_SIZE, shopifyIdOf, type SiteLocale } from '../webflow/client';
import { giveWay } from '../yield';
import {
  createPage,
  createPageSize,
  inPages,
  itemFor,
  madeBySync,
  publishCreated,
  putVariant,
  removeOrphans,
  roundToFieldPrecision,
  toWebflowItem,
  variantOf,
  writeBatch,
  type FieldData,
  type KindMap,
  type LanguageRun
} from './writes';
import { formatNumber as num, pluralS as s } from '../format';

const KIND_KEY: Record<Kind, 'vendors' | 'collections' | 'products'> = {
  vendor: 'vendors',
  collection: 'collections',
  product: 'products'
};

/** Each language in turn, then the removals, the languages missing in Shopify and the rounding notes. */
export async function writeAll(sync: Run, settings: CollectionSettings, schemas: Schemas, maps: Record<Kind, KindMap>): Promise<void> {
  sync.collectionShopifyKey = getFieldsMap(schemas.collection, 'collection').map['shopify-id'];
  for (const language of sync.languages) {
    const stop = await languagePass(sync, language, settings, schemas, maps);
    if (stop) break;
  }
  await deletions(sync, maps);
  reportMissingLanguages(sync, maps);
  for (const { kind, note } of sync.rounding.values()) {
    const text = `"${note.name}" in Webflow cannot hold ${note.from} — it is saved as ${note.to}. Set the field to accept decimals to keep the exact value.`;
    sync.log.warn(text, { entity: 'schema', itemRef: { slug: note.slug }, data: { kind } });
    sync.progress(text);
  }
}

/**
 * One language's pass. The first language (the site's primary) makes the
 * items the CMS lacks, each one item with a variant in every language of
 * the site from its field data; every language then writes its own texts
 * into its variant of the same items. An entry's item is the one that
 * carries its Shopify id (matched by slug only while the sync has not made
 * it); an entry whose item lacks this language is reported at the end of
 * the run, never made a second time.
 */
async function languagePass(
  sync: Run,
  language: SiteLocale,
  settings: CollectionSettings,
  schemas: Schemas,
  maps: Record<Kind, KindMap>
): Promise<boolean> {
  const began = sync.now();
  const tag = language.tag;
  const report = newLocaleReport(tag, language.id);
  sync.locales.push(report);
  const before = sync.collector.count;
  const retry = (sync.state.retryLocales ?? []).includes(tag);
  const watermark = sync.mode === 'incremental' && !sync.o.only && !retry ? (sync.state.localeWatermarks[tag] ?? null) : null;
  if (watermark && sync.watermarkUsed === null) sync.watermarkUsed = watermark;
  const full = sync.mode === 'full' && !sync.o.only;
  const creator = language.id === sync.languages[0]?.id;
  const run: LanguageRun = {
    collector: sync.collector,
    log: sync.log,
    client: loggedWrites(sync.client, sync.log),
    language,
    languages: sync.languages,
    full,
    destructive: full && sync.destructive
  };
  if (creator) sync.creatorRun = run;
  let stop = false;
  let passed = false;
  let newest: string | null = null;
  try {
    sync.progress(`Fetching products for language: ${tag}`);
    const data = await sync.source.getSiteProductsData(
      structuredClone(settings),
      tag,
      language.id,
      { vendors: schemas.vendor, collections: schemas.collection, products: schemas.product },
      sync.client,
      watermark,
      sync.o.only,
      // What a full run removes is judged on what Shopify answers now, never on a cached read.
      { fresh: full }
    );
    newest = data.newestUpdatedAt;
    const [p, v, c] = [data.products.length, data.vendors.length, data.collections.length];
    sync.progress(`${p} products, ${v} vendors, ${c} collections`, tag);
    report.shopifyFetched = { products: p, collections: c, vendors: v };
    // Each kind is judged empty on its own query's answer (vendors come with the products).
    if (creator) sync.creatorFetched = { product: data.answered.products, collection: data.answered.collections, vendor: v };
    sync.log.info(`Fetched from Shopify: ${num(p)} product${s(p)}, ${num(v)} vendor${s(v)}, ${num(c)} collection${s(c)}`, {
      locale: tag,
      op: 'fetch'
    });

    if (sync.o.only && p === 0) {
      const label = productLabel(sync.o.only);
      const left = data.skipped.products;
      sync.collector.record({
        code: 'shopify_fetch',
        operation: 'fetch',
        entity: 'product',
        locale: tag,
        itemRef: { handle: label },
        message:
          left.length > 0
            ? `Left out of the CMS: ${leftOutSummary('product', left)}`
            : `No product ${label} in the store, or not one the Tarnwick app's sales channel has.`,
        fatal: true
      });
      stop = true;
      return stop;
    }
    if (data.skipped.products.length)
      sync.log.info(`Left out of the CMS: ${leftOutSummary('product', data.skipped.products)}`, {
        locale: tag,
        entity: 'product',
        op: 'fetch'
      });
    if (data.skipped.collections.length)
      sync.log.info(`Left out of the CMS: ${leftOutSummary('collection', data.skipped.collections)}`, {
        locale: tag,
        entity: 'collection',
        op: 'fetch'
      });
    sync.toast(
      `Fetched from Shopify ${p} product${sAbove1(p)}, ${v} vendor${sAbove1(v)}, ${c} collection${sAbove1(c)} for language: ${tag}`
    );
    if (!creator && !sync.o.only && watermark === null && emptyAgainstPrimary(sync, data, tag)) return stop;

    const pass: LanguagePass = { run, data, report, creator };
    await syncVendors(sync, pass, maps);
    await syncCollections(sync, pass, maps, schemas);
    await syncProducts(sync, pass, maps, schemas);
    passed = true;
  } catch (error) {
    recordThrown(sync.collector, error, { operation: 'fetch', entity: 'locale', locale: tag });
  } finally {
    if (creator) sync.creatorPassed = passed;
    else if (!passed && !stop) sync.otherFailed = true;
    report.durationMs = sync.now() - began;
    const clean = sync.collector.count === before && !sync.missed.has(tag);
    report.outcome = sync.collector.count === before ? 'success' : 'completed_with_errors';
    if (!sync.o.only) {
      if (clean) {
        sync.newWatermarks[tag] = nextWatermark(newest, sync.start, sync.state.localeWatermarks[tag] ?? null);
        // Items without the language (until it is added to them in the Designer) have it read whole on each run.
        if (sync.lacking.has(tag)) sync.dirtyLocales.add(tag);
        else sync.cleanLocales.add(tag);
      } else sync.dirtyLocales.add(tag);
    }
    await recordProgress(sync);
  }
  return stop;
}

/**
 * Whether a language read whole came back with an empty list of a kind
 * (nothing kept, nothing left out) while the primary language read some:
 * one store has one catalog in every language, so the answer is wrong, not
 * the catalog. The language is then a failed one, and none of it is written.
 */
function emptyAgainstPrimary(sync: Run, data: LanguagePass['data'], tag: string): boolean {
  const primary = sync.languages[0]?.tag ?? '';
  const read = {
    product: data.answered.products + data.skipped.products.length,
    collection: data.answered.collections + data.skipped.collections.length
  };
  let empty = false;
  for (const kind of ['product', 'collection'] as const) {
    const there = sync.creatorFetched[kind];
    if (read[kind] > 0 || there === 0) continue;
    empty = true;
    sync.collector.record({
      code: 'shopify_fetch',
      operation: 'fetch',
      entity: kind,
      locale: tag,
      itemRef: null,
      message:
        `Shopify answered an empty ${kind} list for ${tag} (while it gave ${num(there)} ${kind}${s(there)} for ${primary}), ` +
        `so nothing was written in ${tag}. Sync again; if the list stays empty, check which ${kind}s the Tarnwick app's sales channel has for ${tag}.`
    });
  }
  return empty;
}

/** A language's vendors: each found by its slug, the new ones made in the primary language. */
async function syncVendors(sync: Run, pass: LanguagePass, maps: Record<Kind, KindMap>): Promise<void> {
  const { run, data, report, creator } = pass;
  const tag = run.language.tag;
  sync.progress('Syncing vendors', tag);
  const vmap = maps.vendor;
  const vendorCreate: FieldData[] = [];
  const vendorUpdates: Array<{ item: FieldData; id: string }> = [];
  for (const vendor of data.vendors) {
    await giveWay();
    const id = vendorIdOf(sync, vmap, vendor.slug, tag);
    if (id !== undefined) {
      vmap.claimed.add(id);
      // An item without this language has nothing to write to: the language is read whole again next time.
      if (!variantOf(vmap, id, tag)) sync.lacking.add(tag);
      // Written again only when it never reached the live site.
      if (variantOf(vmap, id, tag)?.unpublished) vendorUpdates.push({ item: { slug: vendor.slug, name: vendor.name }, id });
      else {
        report.vendor.skipped++;
        sync.progress(`Vendor: ${vendor.name} already up-to-date`, tag);
        sync.log.debug(`Vendor ${vendor.name} already up-to-date`, {
          locale: tag,
          entity: 'vendor',
          itemRef: { slug: vendor.slug, name: vendor.name }
        });
      }
    } else if (creator) vendorCreate.push({ slug: vendor.slug, name: vendor.name });
    else sync.missed.add(tag);
  }
  const vplan = await plan(sync, run, vmap, vendorCreate, undefined);
  vendorUpdates.push(...vplan.updates);
  sync.toast(`${vplan.create.length} vendor${sAbove1(vplan.create.length)} will be created`);
  await updateAll(sync, run, vmap, vendorUpdates, report.vendor, false);
  await createAll(sync, run, vmap, vplan.create, report.vendor);
}

/** A language's collections: matched by Shopify id, else slug; changed ones updated, new ones made in the primary language. */
async function syncCollections(sync: Run, pass: LanguagePass, maps: Record<Kind, KindMap>, schemas: Schemas): Promise<void> {
  const { run, data, report, creator } = pass;
  const tag = run.language.tag;
  const full = run.full;
  sync.progress('Syncing collections', tag);
  const cmap = maps.collection;
  const cKey = sync.collectionShopifyKey;
  const collectionCreate: FieldData[] = [];
  const collectionUpdates: Array<{ item: FieldData; id: string }> = [];
  distinctSlugs(cmap, data.collections, cKey, tag, full);
  for (const entry of data.collections) {
    await giveWay();
    // The entry as it came is the source's: the run writes into a copy of its own, without the update time.
    const { updatedAt: changedAt, ...wanted } = entry;
    const updatedAt = changedAt as string | undefined;
    noteRounding(sync, 'collection', roundToFieldPrecision(wanted, schemas.collection.fields));
    const found = itemFor(
      cmap,
      cKey ? shopifyIdOf(wanted[cKey]) : undefined,
      String(wanted.slug ?? ''),
      tag,
      tags(sync),
      sync.inTheWay.collection
    );
    if (found === null) {
      if (creator) collectionCreate.push(wanted);
      else sync.missed.add(tag);
    } else if (found.variant) {
      if (decide(sync, found.variant, wanted, updatedAt, 'Collection', tag)) collectionUpdates.push({ item: wanted, id: found.id });
      else {
        report.collection.skipped++;
        sync.progress(`Collection: ${String(wanted.name)} already up-to-date`, tag);
      }
    } else sync.lacking.add(tag);
  }
  if (!sync.o.only) stillInCms(sync, 'collection', data.skipped.collections, cmap, tag, full);
  const cplan = await plan(sync, run, cmap, notInTheWay(sync, run, cmap, collectionCreate, report.collection), cKey);
  collectionUpdates.push(...cplan.updates);
  sync.toast(`${cplan.create.length} collection${sAbove1(cplan.create.length)} will be created`);
  sync.toast(`${collectionUpdates.length} collection${sAbove1(collectionUpdates.length)} will be updated`);
  await updateAll(sync, run, cmap, collectionUpdates, report.collection, true);
  await createAll(sync, run, cmap, cplan.create, report.collection);
}

/** A language's products, with their vendor and collections as references to the items already written. */
async function syncProducts(sync: Run, pass: LanguagePass, maps: Record<Kind, KindMap>, schemas: Schemas): Promise<void> {
  const { run, data, report, creator } = pass;
  const tag = run.language.tag;
  const full = run.full;
  const vmap = maps.vendor;
  const cmap = maps.collection;
  sync.progress('Syncing products', tag);
  const pmap = maps.product;
  const pm = data.productsMappedSchema;
  const pKey = pm['shopify-id'];
  const compareFormatted = pm['compare-at-price-formatted'];
  if (compareFormatted)
    for (const item of pmap.items.values()) if (item.fieldData[compareFormatted] === undefined) item.fieldData[compareFormatted] = '';
  if (!sync.o.only) stillInCms(sync, 'product', data.skipped.products, pmap, tag, full);
  // A product names its collections by their handles in this language: each is the item of that collection's Shopify id.
  const collectionRef = (handle: string): string | undefined => {
    const slug = cleanSlug(handle);
    const ids = cmap.byShopify.get(shopifyIdOf(data.collectionHandles.get(handle)) ?? '');
    return ids?.find((id) => variantOf(cmap, id, tag) !== undefined) ?? ids?.[0] ?? cmap.items.get(`${tag}/${slug}`)?.id;
  };
  distinctSlugs(pmap, data.products, pKey, tag, full);
  const productCreate: FieldData[] = [];
  const productUpdates: Array<{ item: FieldData; id: string }> = [];
  for (const entry of data.products) {
    await giveWay();
    // The entry as it came is the source's: the run writes into a copy of its own, without the update time.
    const { updatedAt: changedAt, ...wanted } = entry;
    const updatedAt = changedAt as string | undefined;
    if (pm.vendor) {
      const vendorId = vendorIdOf(sync, vmap, String(wanted[pm.vendor] ?? ''), tag);
      if (vendorId) wanted[pm.vendor] = vendorId;
      else delete wanted[pm.vendor];
    }
    if (pm.collections) {
      const handles = Array.isArray(wanted[pm.collections]) ? (wanted[pm.collections] as string[]) : [];
      wanted[pm.collections] = handles.map(collectionRef).filter((id): id is string => !!id);
    }
    noteRounding(sync, 'product', roundToFieldPrecision(wanted, schemas.product.fields));
    const found = itemFor(
      pmap,
      pKey ? shopifyIdOf(wanted[pKey]) : undefined,
      String(wanted.slug ?? ''),
      tag,
      tags(sync),
      sync.inTheWay.product
    );
    if (found === null) {
      if (creator) productCreate.push(wanted);
      else sync.missed.add(tag);
      continue;
    }
    const existing = found.variant;
    if (!existing) {
      sync.lacking.add(tag);
      continue;
    }
    if (pm.collections && !sameJson(existing.fieldData[pm.collections] ?? [], wanted[pm.collections])) {
      sync.progress(`${String(wanted.name)} will be re-synced`);
    }
    if (decide(sync, existing, wanted, updatedAt, 'Product', tag)) productUpdates.push({ item: wanted, id: found.id });
    else {
      report.product.skipped++;
      sync.progress(`Product: ${String(wanted.name)} already up-to-date`, tag);
    }
  }
  // What is not to be written is not needed any more.
  data.products = [];
  const pplan = await plan(sync, run, pmap, notInTheWay(sync, run, pmap, productCreate, report.product), pKey);
  productUpdates.push(...pplan.updates);
  sync.log.info(`Products: ${pplan.create.length} to create, ${productUpdates.length} to update, ${report.product.skipped} unchanged`, {
    locale: tag,
    entity: 'product'
  });
  await updateAll(sync, run, pmap, productUpdates, report.product, true);
  await createAll(sync, run, pmap, pplan.create, report.product);
}

const tags = (sync: Run) => sync.languages.map((l) => l.tag);

/** Whether two values have the same JSON text; lists of ids (what a product's collections are) without making it. */
function sameJson(a: unknown, b: unknown): boolean {
  if (!Array.isArray(a) || !Array.isArray(b)) return JSON.stringify(a) === JSON.stringify(b);
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x: unknown = a[i];
    const y: unknown = b[i];
    if (typeof x !== 'string' || typeof y !== 'string') return JSON.stringify(a) === JSON.stringify(b);
    if (x !== y) return false;
  }
  return true;
}

/**
 * The entries to create whose slug no item made in Webflow holds. A new
 * item is made in every language under the primary language's slug, so an
 * item the sync did not make that holds that slug in any language (one it
 * does not take over: it lacks some of the site's languages) is in the way.
 * Such an entry is not created but reported as the slug conflict it is,
 * naming the item, which is kept as it is (not removed as an orphan).
 */
function notInTheWay(sync: Run, run: LanguageRun, map: KindMap, creates: FieldData[], counts: LocaleReport['vendor']): FieldData[] {
  const out: FieldData[] = [];
  for (const entry of creates) {
    const slug = String(entry.slug ?? '');
    const held = sync.languages
      .map((l) => ({ tag: l.tag, item: map.items.get(`${l.tag}/${slug}`) }))
      .filter((h) => h.item !== undefined && !madeBySync(map, h.item.id));
    if (held.length === 0) {
      out.push(entry);
      continue;
    }
    const id = held[0].item!.id;
    const has = sync.languages.filter((l) => variantOf(map, id, l.tag) !== undefined).map((l) => l.tag);
    const own = variantOf(map, id, has[0] ?? '') ?? held[0].item!;
    const theirs = String(own.fieldData.name ?? '') || slug;
    const name = String(entry.name ?? '') || slug;
    sync.inTheWay[map.kind].add(id);
    map.claimed.add(id);
    counts.failed++;
    const why =
      has.length < sync.languages.length
        ? `it is in only ${has.join(', ')} of the site's languages (${tags(sync).join(', ')}), and Studio takes over an item made in Webflow only when it is in all of them`
        : `it holds that slug in ${held.map((h) => h.tag).join(', ')}, under another slug in ${run.language.tag}`;
    sync.collector.record({
      code: 'webflow_slug_conflict',
      operation: 'create',
      entity: map.kind,
      locale: run.language.tag,
      itemRef: { slug, name, webflowId: id },
      message:
        `The ${map.kind} "${name}" wasn't created: its slug "${slug}" is taken by "${theirs}", an item made in Webflow, not by the sync. ` +
        `Studio left that item as it is, because ${why}. Change the slug of "${theirs}" in Webflow (or delete it if it isn't needed), then sync again.`
    });
  }
  return out;
}

/**
 * Creates `items` in pages, each item in every language at once, then
 * publishes them. The list is taken over and emptied: each page is let go
 * once written, so a first sync's field data does not stay in memory until
 * its language ends.
 */
async function createAll(sync: Run, run: LanguageRun, map: KindMap, items: FieldData[], counts: LocaleReport['vendor']) {
  const list = inPages(items.splice(0), createPageSize(run.languages));
  const made: string[] = [];
  for (let i = 0; i < list.length; i++) {
    const page = list[i];
    list[i] = [];
    const paging = list.length > 1 ? ` - Page ${i + 1} / ${list.length}` : '';
    sync.progress(`Creating ${page.length} ${map.kind}${s(page.length)}${paging}`, run.language.tag);
    for (const raw of await createPage(run, map, page, counts)) made.push(raw.id);
    // Published 100 at a time, as soon as there are 100.
    while (made.length >= PAGE_SIZE) await publishCreated(run, map, made.splice(0, PAGE_SIZE));
  }
  if (made.length > 0) await publishCreated(run, map, made.splice(0));
}

/** Sends `updates` of this language's variants in pages; like `createAll`, it takes the list over and lets each page go once sent. */
async function updateAll(
  sync: Run,
  run: LanguageRun,
  map: KindMap,
  updates: Array<{ item: FieldData; id: string }>,
  counts: LocaleReport['vendor'],
  say: boolean
) {
  const tag = run.language.tag;
  // Only the pages hold the updates, so each page's field data goes once it is sent.
  const adopted = sync.adopted.size;
  const list = inPages(await adoptable(sync, run, map, updates.splice(0), counts));
  // What the run takes over is in the history, with the backup that holds it, before it is written.
  if (sync.adopted.size > adopted) await recordProgress(sync);
  const total = list.reduce((n, page) => n + page.length, 0);
  for (let i = 0; i < list.length; i++) {
    const page = list[i];
    list[i] = [];
    if (say) {
      const paging = list.length > 1 ? ` - Page ${i + 1} / ${list.length}` : '';
      sync.progress(`Updating ${total} ${map.kind}${s(total)}${paging}`, tag);
    }
    await writeBatch(
      run,
      {
        entity: map.kind,
        operation: 'update',
        locale: tag,
        counts,
        describe: (u) => ({ slug: String(u.item.slug ?? ''), name: String(u.item.name ?? ''), webflowId: u.id })
      },
      page,
      async (part) => {
        const answer = (await run.client.bulkUpdateCollectionItems(
          map.collectionId,
          part.map((u) => ({ id: u.id, cmsLocaleId: run.language.id, fieldData: u.item, isArchived: false, isDraft: false }))
        )) as { items?: Parameters<typeof toWebflowItem>[0][] } | undefined;
        return answer?.items ?? [];
      },
      (items) => {
        for (const raw of items) putVariant(map, tag, { ...toWebflowItem(raw), cmsLocaleId: run.language.id });
      }
    );
  }
}

/**
 * Items no longer in Shopify, taken off once every language had its pass:
 * on a full run with a kept backup, each in all its languages at once.
 * Nothing goes when the primary language's pass did not end, or (for an
 * item with no variant there) when another language's did not.
 */
async function deletions(sync: Run, maps: Record<Kind, KindMap>) {
  const run = sync.creatorRun;
  if (sync.o.only || !run) return;
  const tag = run.language.tag;
  const report = sync.locales.find((l) => l.localeId === run.language.id)!;
  for (const kind of ['product', 'collection', 'vendor'] as const) {
    const map = maps[kind];
    let orphans = orphansOf(sync, map);
    if (sync.otherFailed) orphans = orphans.filter((o) => variantOf(map, o.id, tag) !== undefined);
    const n = orphans.length;
    if (n === 0 || !sync.creatorPassed) continue;
    if (!run.full) {
      // Read since the watermark, the language's list holds only what changed: the items it leaves out are not known to be gone.
      sync.log.warn(`Skipping ${kind} deletions: this sync read only what changed in Shopify, and only a full sync removes items`, {
        locale: tag,
        entity: kind,
        op: 'delete'
      });
      continue;
    }
    if (!run.destructive) {
      sync.log.warn(`Not removing ${n} ${kind}${s(n)} no longer in Shopify: no backup of the CMS was kept before this run.`, {
        locale: tag,
        entity: kind,
        op: 'delete'
      });
      continue;
    }
    if (sync.creatorFetched[kind] === 0) {
      // An empty answer is more likely a store or channel problem than a store that sold everything.
      sync.collector.record({
        code: 'shopify_fetch',
        operation: 'delete',
        entity: kind,
        locale: tag,
        itemRef: null,
        message: `Shopify gave no ${KIND_KEY[kind]} for ${tag}, while the CMS has ${n}: nothing was removed. Check the store and its sales channel; remove them in Webflow if they should go.`
      });
      continue;
    }
    await removeOrphans(run, map, orphans, report[kind]);
  }
}

/** The advice for items an older version split into one item per language (`of` items lack languages in all). */
function splitNote(n: number, of: number): string {
  if (n === 0) return '';
  if (of === 1)
    return ' It is a record split into one item per language: keep one of its items, delete the others in Webflow first, then add their languages to the one kept.';
  return n === 1
    ? ' One of them is a record split into one item per language: keep one of its items, delete the others in Webflow first, then add their languages to the one kept.'
    : ` ${n} of them are records split into one item per language: keep one item of each, delete the others in Webflow first, then add their languages to the one kept.`;
}

/**
 * Items of the sync (an entry of this run answers to them, or they carry a
 * Shopify id) that lack some of the site's languages: made by hand or by an
 * older version one language at a time, or made before the site gained a
 * language. Webflow's API cannot add a language to them, and a second item
 * would be a copy. One error per kind says which, and the way that keeps
 * them: the language added to them in the Webflow Designer, then a full sync.
 */
function reportMissingLanguages(sync: Run, maps: Record<Kind, KindMap>) {
  for (const kind of ['product', 'collection', 'vendor'] as const) {
    const map = maps[kind];
    const lacking: Array<{ id: string; name: string; missing: string[]; split: boolean }> = [];
    const ours = new Set([...map.claimed, ...[...map.byShopify.values()].flat()].filter((id) => !sync.inTheWay[kind].has(id)));
    for (const id of ours) {
      const keys = map.variants.get(id);
      const missing = sync.languages.filter((l) => !keys?.has(l.tag)).map((l) => l.tag);
      if (missing.length === 0 || !keys) continue;
      const item = map.items.get(keys.values().next().value!);
      // An older version made some records one item per language: the other items of its Shopify id hold the rest.
      const split = (map.byShopify.get(item?.shopify_id ?? '')?.length ?? 0) > 1;
      lacking.push({ id, name: String(item?.fieldData.name ?? '') || String(item?.fieldData.slug ?? '') || id, missing, split });
    }
    const n = lacking.length;
    if (n === 0) continue;
    // By name, so that one state of the CMS reads the same on every run.
    lacking.sort((a, b) => a.name.localeCompare(b.name) || (a.id < b.id ? -1 : 1));
    const names = lacking
      .slice(0, 10)
      .map((x) => `${x.name} (no ${x.missing.join(', ')})`)
      .join(', ');
    const more = n > 10 ? ` and ${n - 10} more` : '';
    const [it, they, these] = n === 1 ? ['it', 'it is', 'this item'] : ['them', 'they are', 'these items'];
    const absent = new Set(lacking.flatMap((x) => x.missing));
    const missing = sync.languages.map((l) => l.tag).filter((tag) => absent.has(tag));
    const languages = `${missing.length === 1 ? 'language' : 'languages'} ${missing.join(', ')}`;
    sync.collector.record({
      code: 'webflow_locale_missing',
      operation: 'update',
      entity: kind,
      locale: null,
      itemRef: n === 1 ? { webflowId: lacking[0].id, name: lacking[0].name } : null,
      message:
        `${n} ${kind}${s(n)} ${n === 1 ? 'is' : 'are'} in Webflow in only some of the site's languages: ${names}${more}. ` +
        `Studio doesn't add a language to an item that is already there, and a second item would be a copy, so it leaves ${it} as ${they}. ` +
        `To fix it, add the ${languages} to ${these} in the Webflow Designer (the CMS panel), then run a full sync with Sync now: ` +
        `it fills in each added language from Shopify, and what was filled in by hand in Webflow stays.` +
        splitNote(lacking.filter((x) => x.split).length, n)
    });
  }
}
