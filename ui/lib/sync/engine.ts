/**
 * The sync engine: `runSync` copies a Shopify store's vendors, collections
 * and products into a Webflow site's three mapped collections, per language,
 * full or incremental (or one product), with a backup before a full run, a
 * log, a report and an updated sync state. It never runs twice at once for
 * one site.
 *
 * Also here: `parseProductRef` (the one-product field), `schemaHashOf` and
 * `decideMode`. Used by the sync store and the auto-sync controllers.
 */
import { app } from '../shell/facilities';
import { settings as appSettings } from '../settings';
import { appDataPath, fs } from '../stores/appdata';
import { buildBackup, backupCounts, saveBackup, readBackupIndex, type Schemas } from './backups';
import { recordThrown, ViveZarorCollector, type ViveZaror } from './errors';
import { imageAltError } from './fields';
import { pruneLogs, SyncLogger, type LogRecord } from './logs';
import { newLocaleReport, newRunId, reportTotals, saveReport, type Kind, type LocaleReport, type Outcome, type SyncMode, type SyncReport, type Trigger } from './reports';
import type { Random } from './request';
import { leftOutSummary, stillInCmsNote, type CollectionSettings, type ProductRef, type ShopifySource } from './shopify';
import { cleanSlug } from './slug';
import type { CollectionSchema, SiteLocale, WebflowClient, WebflowItem } from './webflow';
import { giveWay } from './yield';
import { collectionsCreatedAfterPublish, unpublishedMessage } from './webflow-text';
import {
  changedFields,
  compactItem,
  createPage,
  entriesOfLanguage,
  inPages,
  planSlugs,
  removeOrphans,
  roundToFieldPrecision,
  TextPool,
  toWebflowItem,
  writeBatch,
  type FieldData,
  type KindMap,
  type LanguageRun,
  type Orphan,
  type RoundingNote,
  type SlugPlan
} from './writes';

export interface SyncState {
  version: 1;
  localeWatermarks: Record<string, string>;
  lastFullSyncAt: string | null;
  lastIncrementalSyncAt: string | null;
  schemaHash: string | null;
  consecutiveFailures: number;
  lastRunId: string | null;
  /** Languages whose last run had errors: read whole on the next run, so failed items are tried again. */
  retryLocales?: string[];
}

export function defaultSyncState(): SyncState {
  return { version: 1, localeWatermarks: {}, lastFullSyncAt: null, lastIncrementalSyncAt: null, schemaHash: null, consecutiveFailures: 0, lastRunId: null };
}

export function readSyncState(value: unknown): SyncState {
  if (!value || typeof value !== 'object' || (value as { version?: unknown }).version !== 1) return defaultSyncState();
  return { ...defaultSyncState(), ...(value as Partial<SyncState>) } as SyncState;
}

export interface SyncOptions {
  mode?: SyncMode;
  trigger?: Trigger;
  siteName?: string;
  only?: ProductRef;
  onProcessMessage?: (text: string) => void;
  onToastMessage?: (text: string) => void;
  onError?: (error: ViveZaror) => void;
  onLogRecord?: (record: LogRecord) => void;
  now?: () => number;
  random?: Random;
  appVersion?: () => Promise<string>;
}

// ---------------------------------------------------------------------------
// Pure parts

const HANDLE = /^[a-z0-9][a-z0-9_-]*$/;
const PRODUCT_GID = /^gid:\/\/shopify\/Product\/\d+$/;

function shopifyDomains(): string[] {
  const own = (() => {
    try {
      return new URL(appSettings.shopifyAccountsUrl).hostname.toLowerCase();
    } catch {
      return '';
    }
  })();
  return [appSettings.shopifyDomain, own].filter((d) => typeof d === 'string' && d !== '').map((d) => d.toLowerCase());
}

export function parseProductRef(text: string, domains: string[] = shopifyDomains()): ProductRef | null {
  const t = String(text ?? '').trim();
  if (t === '') return null;
  if (PRODUCT_GID.test(t)) return { id: t };
  if (/^\d+$/.test(t)) return { id: `gid://shopify/Product/${t}` };
  if (/^https?:\/\//i.test(t)) {
    let url: URL;
    try {
      url = new URL(t);
    } catch {
      return null;
    }
    let parts: string[];
    try {
      parts = url.pathname.split('/').filter(Boolean).map(decodeURIComponent);
    } catch {
      return null;
    }
    const host = url.hostname.toLowerCase();
    if (domains.some((d) => host === d || host.endsWith(`.${d}`))) {
      const at = parts.indexOf('products');
      if (at >= 0 && /^\d+$/.test(parts[at + 1] ?? '')) return { id: `gid://shopify/Product/${parts[at + 1]}` };
    }
    const last = (parts[parts.length - 1] ?? '').toLowerCase();
    return HANDLE.test(last) ? { handle: last } : null;
  }
  const lower = t.toLowerCase();
  return HANDLE.test(lower) ? { handle: lower } : null;
}

export function productLabel(ref: ProductRef): string {
  return 'handle' in ref ? ref.handle : `#${ref.id.slice(ref.id.lastIndexOf('/') + 1)}`;
}

export function schemaHashOf(schemas: { vendors: CollectionSchema; collections: CollectionSchema; products: CollectionSchema }): string {
  const part = (s: CollectionSchema) => (s.fields ?? []).map((f) => `${f.slug}:${f.type}`).sort().join(',');
  const text = [schemas.vendors, schemas.collections, schemas.products].map(part).join('|');
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return String(h);
}

export function decideMode(asked: SyncMode, state: SyncState, hash: string, tags: string[]): { mode: SyncMode; reason: string | null } {
  if (asked === 'full') return { mode: 'full', reason: null };
  if (state.schemaHash && state.schemaHash !== hash) return { mode: 'full', reason: 'the Webflow collection schema changed' };
  if (state.consecutiveFailures >= 3) return { mode: 'full', reason: `${state.consecutiveFailures} runs failed in a row` };
  const missing = tags.filter((t) => !state.localeWatermarks[t]);
  if (missing.length > 0) return { mode: 'full', reason: `no previous successful sync for ${missing.join(', ')}` };
  return { mode: 'incremental', reason: null };
}

// ---------------------------------------------------------------------------
// One run at a time per site

const running = new Set<string>();

export class SyncBusyError extends Error {
  override readonly name = 'SyncBusyError';
}

export function isSyncRunning(siteId: string): boolean {
  return running.has(siteId);
}

/**
 * Runs one sync and returns its report; sync failures end up in the report,
 * not thrown. A second run of a site while one runs is refused with a
 * `SyncBusyError`, never run beside it.
 */
export async function runSync(client: WebflowClient, source: ShopifySource, options: SyncOptions = {}): Promise<SyncReport> {
  if (running.has(client.siteId)) throw new SyncBusyError('A sync of this site is already running.');
  running.add(client.siteId);
  try {
    return await new Run(client, source, options).go();
  } finally {
    running.delete(client.siteId);
  }
}

const s = (n: number) => (n === 1 ? '' : 's');
const sAbove1 = (n: number) => (n > 1 ? 's' : '');
const marker = (tag: string) => `<span style="display: block">Language ${tag}</span>`;
const num = (n: number) => n.toLocaleString();
/** The orphans that the slug plan did not take over as updates. */
function leftOver(orphans: Orphan[], updates: Array<{ id: string }>): Orphan[] {
  const taken = new Set(updates.map((u) => u.id));
  return orphans.filter((o) => !taken.has(o.id));
}
const KIND_KEY: Record<Kind, 'vendors' | 'collections' | 'products'> = { vendor: 'vendors', collection: 'collections', product: 'products' };

class Run {
  readonly client: WebflowClient;
  readonly source: ShopifySource;
  readonly o: SyncOptions;
  readonly now: () => number;
  readonly start: number;
  readonly runId: string;
  readonly collector: ViveZarorCollector;
  readonly log: SyncLogger;
  readonly asked: SyncMode;
  readonly trigger: Trigger;
  mode: SyncMode;
  locales: LocaleReport[] = [];
  watermarkUsed: string | null = null;
  backup: string | null = null;
  destructive = false;
  forceImportNext = true;
  languages: SiteLocale[] = [];
  newWatermarks: Record<string, string> = {};
  cleanLocales = new Set<string>();
  dirtyLocales = new Set<string>();
  rounding = new Map<string, { kind: Kind; note: RoundingNote }>();
  state = defaultSyncState();
  hash: string | null = null;

  constructor(client: WebflowClient, source: ShopifySource, o: SyncOptions) {
    this.client = client;
    this.source = source;
    this.o = o;
    this.now = o.now ?? Date.now;
    this.start = this.now();
    this.runId = newRunId(this.start, o.random);
    this.asked = o.mode ?? 'full';
    this.mode = this.asked;
    this.trigger = o.trigger ?? 'manual';
    this.collector = new ViveZarorCollector(this.now);
    this.log = new SyncLogger(client.siteId, this.runId, { onRecord: o.onLogRecord, now: this.now });
    this.collector.addSink((e) => {
      this.log.error(e);
      this.o.onError?.(e);
    });
  }

  progress(text: string) {
    this.o.onProcessMessage?.(text);
  }
  toast(text: string) {
    this.o.onToastMessage?.(text);
  }

  async go(): Promise<SyncReport> {
    await pruneLogs(this.client.siteId, 20, 7, this.start).catch(() => []);
    if (this.asked === 'full') this.client.clearCache();
    const kv = this.client.fileKVStore;
    const settings = await kv.get<CollectionSettings>('collection_settings').catch(() => undefined);
    const ids = { product: settings?.product?.id, collection: settings?.collection?.id, vendor: settings?.vendor?.id };
    if (!ids.product || !ids.collection || !ids.vendor) {
      this.collector.record({
        code: 'config',
        operation: 'fetch',
        entity: 'site',
        locale: null,
        itemRef: null,
        message: 'Collections are not mapped yet. Choose them in Collection Settings and sync again.',
        fatal: true
      });
      return this.failEarly();
    }
    this.forceImportNext = (await kv.get<boolean>('forceImportNext').catch(() => undefined)) !== false;
    this.log.info(`Sync started (${this.asked}, ${this.trigger})`, { data: { runId: this.runId, siteId: this.client.siteId } });
    this.progress('Loading Shopify data...');

    let schemas: Schemas;
    let lastPublished: string | null;
    try {
      const site = await this.client.siteData();
      lastPublished = site.lastPublished;
      this.languages = await this.client.getLanguages();
      const tags = this.languages.map((l) => l.tag);
      this.toast(`Webflow language${sAbove1(tags.length)}: ${tags.join(',')}`);
      const [vendor, collection, product] = await Promise.all([
        this.client.getCollectionSchema(ids.vendor),
        this.client.getCollectionSchema(ids.collection),
        this.client.getCollectionSchema(ids.product)
      ]);
      schemas = { vendor, collection, product };
      const format = await this.source.setupFormatter();
      this.log.info(`Price format: ${format}`, { entity: 'site', op: 'fetch' });
    } catch (error) {
      recordThrown(this.collector, error, { operation: 'fetch', entity: 'schema', locale: null, fatal: true });
      return this.failEarly();
    }
    const all = [schemas.vendor, schemas.collection, schemas.product];
    if (collectionsCreatedAfterPublish(lastPublished, all).length > 0) {
      this.collector.record({
        code: 'webflow_publish',
        operation: 'fetch',
        entity: 'site',
        locale: null,
        itemRef: null,
        message: unpublishedMessage(lastPublished, all),
        fatal: true
      });
      return this.failEarly();
    }

    this.state = readSyncState(await kv.get('syncState').catch(() => undefined));
    this.hash = schemaHashOf({ vendors: schemas.vendor, collections: schemas.collection, products: schemas.product });
    const decision = decideMode(this.asked === 'full' || this.forceImportNext ? 'full' : 'incremental', this.state, this.hash, this.languages.map((l) => l.tag));
    if (this.o.only) {
      this.mode = 'incremental';
      this.log.info(`One product: ${productLabel(this.o.only)}`, { entity: 'product', op: 'fetch' });
    } else {
      this.mode = decision.mode;
      if (this.mode !== this.asked) this.log.info(`Running a full sync instead: ${decision.reason ?? 'forced'}`);
    }

    for (const kind of ['product', 'collection'] as const) {
      const text = imageAltError(schemas[kind].fields);
      if (text) {
        this.collector.record({
          code: 'schema_mismatch',
          operation: 'fetch',
          entity: 'schema',
          locale: null,
          itemRef: null,
          message: `${text} Change it in "${schemas[kind].displayName}"; until then it's left out of the sync.`
        });
      }
    }

    try {
      const maps = {} as Record<Kind, KindMap>;
      const names: Record<Kind, string> = { vendor: 'vendors', collection: 'collections', product: 'products' };
      // The maps serve comparisons, slug plans and orphans, for which compact
      // items do (`compactItem`); a run that backs up first reads the full
      // items, one copy of each long text, and compacts them once the
      // backup is written.
      const backsUp = this.mode === 'full' && !this.o.only;
      const pool = backsUp ? new TextPool() : null;
      for (const kind of ['vendor', 'collection', 'product'] as const) {
        this.progress(`Fetching all Webflow ${names[kind]}`);
        const items = await this.client.getAllCollectionItems(
          schemas[kind].id,
          (n) => this.progress(`Fetched Webflow ${names[kind]}: ${n}`),
          pool ? pool.item : compactItem
        );
        maps[kind] = { kind, collectionId: schemas[kind].id, items, fetched: new Set([...items.values()].map((i) => i.id)) };
        this.log.info(`Already on Webflow: ${items.size} ${kind}${s(items.size)}`, { entity: kind, op: 'fetch' });
      }
      this.client.primeSlugIndex(schemas.product.id, maps.product.items);
      this.client.primeSlugIndex(schemas.collection.id, maps.collection.items);

      if (backsUp) {
        await this.takeBackup(schemas, maps);
        for (const map of Object.values(maps)) {
          for (const [key, item] of map.items) {
            await giveWay();
            map.items.set(key, compactItem(item));
          }
        }
        pool?.clear();
      }

      for (const language of this.languages) {
        const stop = await this.language(language, settings!, schemas, maps);
        if (stop) break;
      }
      for (const { kind, note } of this.rounding.values()) {
        const text = `"${note.name}" in Webflow cannot hold ${note.from} — it is saved as ${note.to}. Set the field to accept decimals to keep the exact value.`;
        this.log.warn(text, { entity: 'schema', itemRef: { slug: note.slug }, data: { kind } });
        this.progress(text);
      }
    } catch (error) {
      recordThrown(this.collector, error, { operation: 'fetch', entity: 'site', locale: null, fatal: true });
      return this.failEarly();
    }

    const outcome: Outcome = this.collector.hasFatal ? 'failed' : this.collector.count > 0 ? 'completed_with_errors' : 'success';
    if (!this.o.only) await this.saveState(outcome);
    const report = await this.finish(outcome);
    if (outcome === 'success') this.progress('Synced!');
    else if (outcome === 'completed_with_errors') this.progress(`Synced with ${report.errors.length} error${s(report.errors.length)}`);
    else this.progress('Sync failed');
    return report;
  }

  async takeBackup(schemas: Schemas, maps: Record<Kind, KindMap>) {
    this.progress('Backing up the CMS');
    try {
      const backup = buildBackup(
        { runId: this.runId, siteId: this.client.siteId, siteName: this.o.siteName ?? '', at: new Date(this.now()).toISOString(), locales: this.languages },
        schemas,
        { vendor: maps.vendor.items, collection: maps.collection.items, product: maps.product.items }
      );
      const kept = await saveBackup(backup);
      const c = backupCounts(backup);
      const counts = `${c.product} products, ${c.collection} collections, ${c.vendor} vendors`;
      // Nothing is taken off the site unless the file that stands for it is there.
      const entry = (await readBackupIndex(this.client.siteId)).find((e) => e.runId === kept);
      if (!entry || !(await fs.exists(await appDataPath(entry.file)))) throw new Error('the backup file is not there after saving it');
      this.backup = kept;
      this.destructive = true;
      if (kept === this.runId) this.log.info(`Backed up the CMS: ${counts}`);
      else this.log.info(`The CMS is as the last backup has it (${counts}): kept that one`);
    } catch (error) {
      this.log.warn(`No backup before this run: ${error instanceof Error ? error.message : String(error)}`);
    }
  }

  async language(language: SiteLocale, settings: CollectionSettings, schemas: Schemas, maps: Record<Kind, KindMap>): Promise<boolean> {
    const began = this.now();
    const tag = language.tag;
    const report = newLocaleReport(tag, language.id);
    this.locales.push(report);
    const before = this.collector.count;
    const retry = (this.state.retryLocales ?? []).includes(tag);
    const watermark = this.mode === 'incremental' && !this.o.only && !retry ? (this.state.localeWatermarks[tag] ?? null) : null;
    if (watermark && this.watermarkUsed === null) this.watermarkUsed = watermark;
    const full = this.mode === 'full' && !this.o.only;
    const run: LanguageRun = {
      collector: this.collector,
      log: this.log,
      client: this.client,
      language,
      languages: this.languages,
      full,
      destructive: full && this.destructive
    };
    const m = marker(tag);
    let stop = false;
    try {
      this.progress(`Fetching products for language: ${tag}`);
      const data = await this.source.getSiteProductsData(
        structuredClone(settings),
        tag,
        language.id,
        { vendors: schemas.vendor, collections: schemas.collection, products: schemas.product },
        this.client,
        watermark,
        this.o.only
      );
      const [p, v, c] = [data.products.length, data.vendors.length, data.collections.length];
      this.progress(`${m}${p} products, ${v} vendors, ${c} collections`);
      report.shopifyFetched = { products: p, collections: c, vendors: v };
      this.log.info(`Fetched from Shopify: ${num(p)} product${s(p)}, ${num(v)} vendor${s(v)}, ${num(c)} collection${s(c)}`, { locale: tag, op: 'fetch' });

      if (this.o.only && p === 0) {
        const label = productLabel(this.o.only);
        const left = data.skipped.products;
        this.collector.record({
          code: 'shopify_fetch',
          operation: 'fetch',
          entity: 'product',
          locale: tag,
          itemRef: { handle: label },
          message: left.length > 0 ? `Left out of the CMS: ${leftOutSummary('product', left)}` : `No product ${label} in the store, or not one the Tarnwick app's sales channel has.`,
          fatal: true
        });
        stop = true;
        return stop;
      }
      if (data.skipped.products.length) this.log.info(`Left out of the CMS: ${leftOutSummary('product', data.skipped.products)}`, { locale: tag, entity: 'product', op: 'fetch' });
      if (data.skipped.collections.length)
        this.log.info(`Left out of the CMS: ${leftOutSummary('collection', data.skipped.collections)}`, { locale: tag, entity: 'collection', op: 'fetch' });
      this.toast(`Fetched from Shopify ${p} product${sAbove1(p)}, ${v} vendor${sAbove1(v)}, ${c} collection${sAbove1(c)} for language: ${tag}`);

      const orphansOf = (map: KindMap, slugs: Set<string>): Orphan[] =>
        entriesOfLanguage(map, tag)
          .filter(([key]) => !slugs.has(key.slice(tag.length + 1)))
          .map(([key, item]) => ({ id: item.id, slug: key.slice(tag.length + 1), name: String(item.fieldData.name ?? '') }));

      // Vendors
      this.progress(`${m}Syncing vendors`);
      const vmap = maps.vendor;
      const vendorCreate: FieldData[] = [];
      for (const vendor of data.vendors) {
        await giveWay();
        if (vmap.items.has(`${tag}/${vendor.slug}`)) {
          report.vendor.skipped++;
          this.progress(`${m}Vendor: ${vendor.name} already up-to-date`);
          this.log.debug(`Vendor ${vendor.name} already up-to-date`, { locale: tag, entity: 'vendor', itemRef: { slug: vendor.slug, name: vendor.name } });
        } else vendorCreate.push({ slug: vendor.slug, name: vendor.name });
      }
      const vendorOrphans = orphansOf(vmap, new Set(data.vendors.map((x) => x.slug)));
      const vplan = await planSlugs(run, vmap, vendorCreate, new Set(vendorOrphans.map((o) => o.id)));
      const vendorLeft = leftOver(vendorOrphans, vplan.updates);
      this.toast(`${vplan.create.length} vendor${sAbove1(vplan.create.length)} will be created`);
      await this.createAll(run, vmap, vplan.create, vplan, report.vendor);
      await this.updateAll(run, vmap, vplan.updates, report.vendor, false);

      // Collections
      this.progress(`${m}Syncing collections`);
      const cmap = maps.collection;
      const collectionCreate: FieldData[] = [];
      const collectionUpdates: Array<{ item: FieldData; id: string }> = [];
      for (const entry of data.collections) {
        await giveWay();
        const wanted = { ...entry };
        const updatedAt = wanted.updatedAt as string | undefined;
        delete wanted.updatedAt;
        this.noteRounding('collection', roundToFieldPrecision(wanted, schemas.collection.fields));
        const decision = this.decide(cmap.items.get(`${tag}/${String(wanted.slug)}`), wanted, updatedAt, 'Collection', tag);
        if (decision === 'create') collectionCreate.push(wanted);
        else if (decision === 'skip') {
          report.collection.skipped++;
          this.progress(`${m}Collection: ${String(wanted.name)} already up-to-date`);
        } else collectionUpdates.push({ item: wanted, id: decision.id });
      }
      const collectionOrphans = orphansOf(cmap, new Set(data.collections.map((x) => String(x.slug))));
      if (!this.o.only) this.stillInCms('collection', data.skipped.collections, cmap, tag, full);
      const cplan = await planSlugs(run, cmap, collectionCreate, new Set(collectionOrphans.map((o) => o.id)));
      collectionUpdates.push(...cplan.updates);
      const collectionLeft = leftOver(collectionOrphans, cplan.updates);
      cplan.updates.length = 0;
      this.toast(`${cplan.create.length} collection${sAbove1(cplan.create.length)} will be created`);
      await this.createAll(run, cmap, cplan.create, cplan, report.collection);
      this.toast(`${collectionUpdates.length} collection${sAbove1(collectionUpdates.length)} will be updated`);
      await this.updateAll(run, cmap, collectionUpdates, report.collection, true);

      // Products
      this.progress(`${m}Syncing products`);
      const pmap = maps.product;
      const pm = data.productsMappedSchema;
      const compareFormatted = pm['compare-at-price-formatted'];
      if (compareFormatted) for (const item of pmap.items.values()) if (item.fieldData[compareFormatted] === undefined) item.fieldData[compareFormatted] = '';
      const productOrphans = orphansOf(pmap, new Set(data.products.map((x) => String(x.slug))));
      if (!this.o.only) this.stillInCms('product', data.skipped.products, pmap, tag, full);
      const productCreate: FieldData[] = [];
      const productUpdates: Array<{ item: FieldData; id: string }> = [];
      for (const entry of data.products) {
        await giveWay();
        const wanted = { ...entry };
        const updatedAt = wanted.updatedAt as string | undefined;
        delete wanted.updatedAt;
        if (pm.vendor) {
          const vendorId = vmap.items.get(`${tag}/${String(wanted[pm.vendor] ?? '')}`)?.id;
          if (vendorId) wanted[pm.vendor] = vendorId;
          else delete wanted[pm.vendor];
        }
        if (pm.collections) {
          const handles = Array.isArray(wanted[pm.collections]) ? (wanted[pm.collections] as string[]) : [];
          wanted[pm.collections] = handles.map((h) => cmap.items.get(`${tag}/${cleanSlug(h)}`)?.id).filter((id): id is string => !!id);
        }
        this.noteRounding('product', roundToFieldPrecision(wanted, schemas.product.fields));
        const existing = pmap.items.get(`${tag}/${String(wanted.slug)}`);
        if (existing && pm.collections && JSON.stringify(existing.fieldData[pm.collections] ?? []) !== JSON.stringify(wanted[pm.collections])) {
          this.progress(`${String(wanted.name)} will be re-synced`);
        }
        const decision = this.decide(existing, wanted, updatedAt, 'Product', tag);
        if (decision === 'create') productCreate.push(wanted);
        else if (decision === 'skip') {
          report.product.skipped++;
          this.progress(`${m}Product: ${String(wanted.name)} already up-to-date`);
        } else productUpdates.push({ item: wanted, id: decision.id });
      }
      // What is not to be written is not needed any more.
      data.products = [];
      const pplan = await planSlugs(run, pmap, productCreate, new Set(productOrphans.map((o) => o.id)));
      productUpdates.push(...pplan.updates);
      const productLeft = leftOver(productOrphans, pplan.updates);
      pplan.updates.length = 0;
      const productsToCreate = pplan.create.length;
      await this.createAll(run, pmap, pplan.create, pplan, report.product);
      this.log.info(`Products: ${productsToCreate} to create, ${productUpdates.length} to update, ${report.product.skipped} unchanged`, { locale: tag, entity: 'product' });
      await this.updateAll(run, pmap, productUpdates, report.product, true);

      // Deletions
      const fetched: Record<Kind, number> = { product: p, collection: c, vendor: v };
      for (const [kind, map, orphans] of [
        ['product', pmap, productLeft],
        ['collection', cmap, collectionLeft],
        ['vendor', vmap, vendorLeft]
      ] as const) {
        await this.deletions(run, kind, map, orphans, fetched[kind], report[kind]);
      }
    } catch (error) {
      recordThrown(this.collector, error, { operation: 'fetch', entity: 'locale', locale: tag });
    } finally {
      report.durationMs = this.now() - began;
      const clean = this.collector.count === before;
      report.outcome = clean ? 'success' : 'completed_with_errors';
      if (!this.o.only) {
        if (clean) {
          this.newWatermarks[tag] = new Date(this.start - 300_000).toISOString();
          this.cleanLocales.add(tag);
        } else this.dirtyLocales.add(tag);
      }
      await this.log.flush();
    }
    return stop;
  }

  decide(existing: WebflowItem | undefined, wanted: FieldData, updatedAt: string | undefined, word: string, tag: string): 'create' | 'skip' | { id: string } {
    if (!existing) return 'create';
    const name = String(wanted.name ?? '');
    const changedOnShopify = !(Date.parse(updatedAt ?? '') < Date.parse(existing.lastUpdated ?? ''));
    const fields = changedFields(existing.fieldData, wanted);
    const entity = word === 'Product' ? 'product' : 'collection';
    if (this.forceImportNext || changedOnShopify || fields.length > 0) {
      const detail = fields.length > 0 ? `: ${fields.join(', ')}` : ' (changed on Shopify)';
      this.log.debug(`${word} ${name} will be updated${detail}`, { locale: tag, entity, itemRef: { slug: String(wanted.slug ?? ''), name } });
      return { id: existing.id };
    }
    this.log.debug(`${word} ${name} already up-to-date`, { locale: tag, entity, itemRef: { slug: String(wanted.slug ?? ''), name } });
    return 'skip';
  }

  stillInCms(kind: 'product' | 'collection', left: Parameters<typeof stillInCmsNote>[1], map: KindMap, tag: string, full: boolean) {
    const note = stillInCmsNote(kind, left, (slug) => map.items.has(`${tag}/${slug}`), full);
    if (!note) return;
    if (full) this.log.info(note, { locale: tag, entity: kind });
    else this.log.warn(note, { locale: tag, entity: kind });
  }

  noteRounding(kind: Kind, notes: RoundingNote[]) {
    for (const note of notes) this.rounding.set(`${kind}:${note.slug}`, { kind, note });
  }

  /**
   * Creates `items` in pages. The list is taken over and emptied: each page
   * is let go once written, so a first sync's field data does not stay in
   * memory until its language ends.
   */
  async createAll(run: LanguageRun, map: KindMap, items: FieldData[], plan: SlugPlan, counts: LocaleReport['vendor']) {
    const list = inPages(items.splice(0));
    for (let i = 0; i < list.length; i++) {
      const page = list[i];
      list[i] = [];
      const paging = list.length > 1 ? `- Page ${i + 1} / ${list.length}` : '';
      this.progress(`${marker(run.language.tag)}Creating ${page.length} ${map.kind}${s(page.length)}${paging}`);
      await createPage(run, map, page, plan, counts);
    }
  }

  /** Sends `updates` in pages; like `createAll`, it takes the list over and lets each page go once sent. */
  async updateAll(run: LanguageRun, map: KindMap, updates: Array<{ item: FieldData; id: string }>, counts: LocaleReport['vendor'], say: boolean) {
    const tag = run.language.tag;
    const total = updates.length;
    const list = inPages(updates.splice(0));
    // Where each item of this language sits in the map, by id: an answer's items replace their entries.
    const keyOf = new Map(entriesOfLanguage(map, tag).map(([key, item]) => [item.id, key]));
    for (let i = 0; i < list.length; i++) {
      const page = list[i];
      list[i] = [];
      if (say) {
        const paging = list.length > 1 ? ` - Page ${i + 1} / ${list.length}` : '';
        this.progress(`${marker(tag)}Updating ${total} ${map.kind}${s(total)}${paging}`);
      }
      await writeBatch(
        run,
        { entity: map.kind, operation: 'update', locale: tag, counts, describe: (u) => ({ slug: String(u.item.slug ?? ''), name: String(u.item.name ?? ''), webflowId: u.id }) },
        page,
        async (part) => {
          const answer = (await this.client.bulkUpdateCollectionItems(
            map.collectionId,
            part.map((u) => ({ id: u.id, cmsLocaleId: run.language.id, fieldData: u.item, isArchived: false, isDraft: false }))
          )) as { items?: Parameters<typeof toWebflowItem>[0][] } | undefined;
          return answer?.items ?? [];
        },
        (items) => {
          for (const raw of items) {
            const old = keyOf.get(raw.id);
            if (old !== undefined) map.items.delete(old);
            const key = `${tag}/${String(raw.fieldData?.slug ?? '')}`;
            map.items.set(key, toWebflowItem(raw));
            keyOf.set(raw.id, key);
          }
        }
      );
    }
  }

  async deletions(run: LanguageRun, kind: Kind, map: KindMap, orphans: Orphan[], fromShopify: number, counts: LocaleReport['vendor']) {
    const tag = run.language.tag;
    if (this.o.only || orphans.length === 0) return;
    const n = orphans.length;
    if (!run.full) {
      this.log.warn(`Skipping ${n} ${kind} deletion(s): only a full sync removes items`, { locale: tag, entity: kind, op: 'delete' });
      return;
    }
    if (!run.destructive) {
      this.log.warn(`Not removing ${n} ${kind}${s(n)} no longer in Shopify: no backup of the CMS was kept before this run.`, { locale: tag, entity: kind, op: 'delete' });
      return;
    }
    if (fromShopify === 0) {
      // An empty answer is more likely a store or channel problem than a store that sold everything.
      this.collector.record({
        code: 'shopify_fetch',
        operation: 'delete',
        entity: kind,
        locale: tag,
        itemRef: null,
        message: `Shopify gave no ${KIND_KEY[kind]} for ${tag}, while the CMS has ${n}: nothing was removed. Check the store and its sales channel; remove them in Webflow if they should go.`
      });
      return;
    }
    await removeOrphans(run, map, orphans, counts);
  }

  async saveState(outcome: Outcome) {
    const kv = this.client.fileKVStore;
    try {
      // A run that got every item it could through clears the forced rewrite;
      // items that failed are tried again through `retryLocales`.
      if (outcome !== 'failed') await kv.set('forceImportNext', false);
      const state: SyncState = { ...this.state, localeWatermarks: { ...this.state.localeWatermarks, ...this.newWatermarks } };
      state.schemaHash = this.hash;
      state.lastRunId = this.runId;
      state.consecutiveFailures = outcome === 'failed' ? this.state.consecutiveFailures + 1 : 0;
      if (outcome !== 'failed') {
        if (this.mode === 'full') state.lastFullSyncAt = new Date(this.start).toISOString();
        else state.lastIncrementalSyncAt = new Date(this.start).toISOString();
      }
      const retry = new Set(this.state.retryLocales ?? []);
      for (const t of this.cleanLocales) retry.delete(t);
      for (const t of this.dirtyLocales) retry.add(t);
      state.retryLocales = [...retry];
      await kv.set('syncState', state);
    } catch (error) {
      console.error('Could not persist sync state', error);
    }
  }

  async failEarly(): Promise<SyncReport> {
    if (!this.o.only) {
      try {
        const kv = this.client.fileKVStore;
        const state = readSyncState(await kv.get('syncState'));
        await kv.set('syncState', { ...state, consecutiveFailures: state.consecutiveFailures + 1, lastRunId: this.runId });
      } catch (error) {
        console.error('Could not persist sync state', error);
      }
    }
    return this.finish('failed');
  }

  async finish(outcome: Outcome): Promise<SyncReport> {
    const finished = this.now();
    let appVersion = 'unknown';
    try {
      appVersion = (await (this.o.appVersion ?? app.version)()) || 'unknown';
    } catch {
      appVersion = 'unknown';
    }
    const totals = reportTotals(this.locales);
    const report: SyncReport = {
      version: 1,
      runId: this.runId,
      siteId: this.client.siteId,
      siteName: this.o.siteName ?? '',
      trigger: this.trigger,
      mode: this.mode,
      watermarkUsed: this.watermarkUsed,
      startedAt: new Date(this.start).toISOString(),
      finishedAt: new Date(finished).toISOString(),
      durationMs: finished - this.start,
      outcome,
      locales: this.locales,
      totals,
      errors: this.collector.errors,
      errorsTruncated: this.collector.truncated,
      pendingPublish: 0,
      appVersion,
      logFile: this.log.path,
      backup: this.backup
    };
    if (this.o.only) report.only = productLabel(this.o.only);
    this.log.info(`Sync finished: ${outcome}`, { data: totals });
    await this.log.close();
    try {
      await saveReport(report);
    } catch (error) {
      console.error('Could not save the sync report', error);
    }
    return report;
  }
}
