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
import { settings as appSettings } from '../settings';
import { buildBackupInSlices, backupCounts, saveBackup, type Schemas } from './backups';
import { recordThrown, ViveZarorCollector, type ViveZaror } from './errors';
import { imageAltError } from '../webflow/fields';
import { pruneLogs, SyncLogger, type LogRecord } from './logs';
import {
  newLocaleReport,
  newRunId,
  reportTotals,
  saveReport,
  type AdoptedItem,
  type Kind,
  type LocaleReport,
  type Outcome,
  type SyncMode,
  type SyncPhase,
  type SyncReport,
  type Trigger
} from './reports';
import type { Random } from '../request';
import {
  getFieldsMap,
  leftOutSummary,
  stillInCmsNote,
  type ProductRef,
  type ShopifySource,
  type SiteProductsData
} from '../shopify/source';
import type { CollectionSettings } from '../shopify/queries';
import { holdPlaceholders } from '../shopify/thumbhash';
import { cleanSlug } from '../slug';
import { PAGE_SIZE, shopifyIdOf, type SiteLocale, type WebflowClient, type WebflowItem } from '../webflow/client';
import type { CollectionSchema } from '../webflow/schema';
import { giveWay } from '../yield';
import { collectionsCreatedAfterPublish, unpublishedMessage } from '../webflow/texts';
import {
  changedFields,
  compactItem,
  createPage,
  createPageSize,
  inPages,
  itemFor,
  madeBySync,
  kindMap,
  noteShopifyId,
  planSlugs,
  publishCreated,
  putVariant,
  removeOrphans,
  roundToFieldPrecision,
  TextPool,
  toWebflowItem,
  variantOf,
  writeBatch,
  type FieldData,
  type KindMap,
  type LanguageRun,
  type Orphan,
  type RoundingNote,
  type SlugPlan
} from './writes';
import { StudioError, errorMessage } from '../error';
import { formatNumber as num, pluralS as s } from '../format';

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
  return {
    version: 1,
    localeWatermarks: {},
    lastFullSyncAt: null,
    lastIncrementalSyncAt: null,
    schemaHash: null,
    consecutiveFailures: 0,
    lastRunId: null
  };
}

export function readSyncState(value: unknown): SyncState {
  if (!value || typeof value !== 'object' || (value as { version?: unknown }).version !== 1) return defaultSyncState();
  return { ...defaultSyncState(), ...(value as Partial<SyncState>) };
}

export interface SyncOptions {
  mode?: SyncMode;
  trigger?: Trigger;
  siteName?: string;
  only?: ProductRef;
  /** Each step of the run as it starts: its text, and the language it works in (null for the whole run). */
  onProcessMessage?: (phase: SyncPhase) => void;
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
  const part = (s: CollectionSchema) =>
    (s.fields ?? [])
      .map((f) => `${f.slug}:${f.type}`)
      .sort()
      .join(',');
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

/** How far a watermark reaches back before the newest change read: changes Shopify's search shows late are read again. */
export const WATERMARK_OVERLAP_MS = 300_000;
const BEGINNING = new Date(0).toISOString();

/**
 * A language's next watermark, on Shopify's clock: the newest `updatedAt`
 * its read answered (never later than this computer's start, should this
 * clock be behind), less the overlap. A read that answered nothing keeps
 * the watermark it had; with none, the next read takes everything.
 */
export function nextWatermark(newest: string | null, start: number, old: string | null): string {
  const at = Date.parse(newest ?? '');
  if (!Number.isFinite(at)) return old ?? BEGINNING;
  return new Date(Math.min(at, start) - WATERMARK_OVERLAP_MS).toISOString();
}

/**
 * Handles that clean to one slug (accents, underscores dropped) would send
 * two products (or collections) to one slug, and one of them nowhere. Of the
 * entries that share a slug, or that meet an item at it carrying another
 * record, one keeps the slug: the record whose item holds it, else the one
 * of lowest Shopify id. The others get the slug followed by "-" and their
 * Shopify id's number, the same on every run. On a full run an item at the
 * slug whose record is not in the read is on its way out and counts for
 * nothing.
 */
export function distinctSlugs(map: KindMap, entries: FieldData[], shopifyKey: string | undefined, tag: string, full: boolean): void {
  if (!shopifyKey) return;
  const bySlug = new Map<string, FieldData[]>();
  const read = new Set<string>();
  for (const entry of entries) {
    const slug = String(entry.slug ?? '');
    bySlug.set(slug, [...(bySlug.get(slug) ?? []), entry]);
    const id = shopifyIdOf(entry[shopifyKey]);
    if (id) read.add(id);
  }
  const byNumber = (a: string, b: string) => a.length - b.length || (a < b ? -1 : a > b ? 1 : 0);
  for (const [slug, group] of bySlug) {
    let holder = map.items.get(`${tag}/${slug}`)?.shopify_id;
    if (holder !== undefined && full && !read.has(holder)) holder = undefined;
    const ids = group.map((entry) => shopifyIdOf(entry[shopifyKey]));
    if (group.length === 1 && (holder === undefined || holder === ids[0])) continue;
    const keeper = holder ?? ids.filter((id): id is string => id !== undefined).sort(byNumber)[0];
    group.forEach((entry, i) => {
      const id = ids[i];
      if (id !== undefined && id !== keeper) entry.slug = `${slug}-${id.replace(/\D/g, '')}`;
    });
  }
}

// ---------------------------------------------------------------------------
// One run at a time per site

const running = new Set<string>();

export class SyncBusyError extends StudioError {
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
  // An item's images are written in every language: each is rendered once a run.
  const release = holdPlaceholders();
  try {
    return await new Run(client, source, options).go();
  } finally {
    release();
    running.delete(client.siteId);
  }
}

/** Notices put an "s" only after counts above 1. */
const sAbove1 = (n: number) => s(n, { aboveOne: true });
const KIND_KEY: Record<Kind, 'vendors' | 'collections' | 'products'> = {
  vendor: 'vendors',
  collection: 'collections',
  product: 'products'
};

/** One language's part of a run: its writes, what Shopify answered, its report, and whether it is the primary language. */
interface LanguagePass {
  run: LanguageRun;
  data: SiteProductsData;
  report: LocaleReport;
  creator: boolean;
}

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
  /** The primary language's pass, which makes the items the CMS lacks, and what it read. */
  creatorRun: LanguageRun | null = null;
  creatorFetched: Record<Kind, number> = { product: 0, collection: 0, vendor: 0 };
  creatorPassed = false;
  /** Another language's pass ended on a failure. */
  otherFailed = false;
  /** Languages with an entry that had no item to write to (its creation failed): read whole next time. */
  missed = new Set<string>();
  collectionShopifyKey: string | undefined;
  schemas: Schemas | null = null;
  /** Products and collections the sync did not make (no variant carries a Shopify id) when the run read them. */
  handMade: Record<Kind, Set<string>> = { product: new Set(), collection: new Set(), vendor: new Set() };
  /** Hand-made items the run took over, with the backup that holds each as it was. */
  adopted = new Map<string, AdoptedItem>();
  /** Hand-made items left as they are this run, for want of a backup. */
  leftAlone = new Set<string>();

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

  progress(text: string, locale: string | null = null) {
    this.o.onProcessMessage?.({ locale, text });
  }
  toast(text: string) {
    this.o.onToastMessage?.(text);
  }

  async go(): Promise<SyncReport> {
    await pruneLogs(this.client.siteId, 20, 7, this.start).catch(() => []);
    if (this.asked === 'full') this.client.clearCache();
    const settings = await this.mappedSettings();
    if (!settings) return this.failEarly();
    const kv = this.client.fileKVStore;
    this.forceImportNext = (await kv.get<boolean>('forceImportNext').catch(() => undefined)) !== false;
    this.log.info(`Sync started (${this.asked}, ${this.trigger})`, { data: { runId: this.runId, siteId: this.client.siteId } });
    this.progress('Loading Shopify data...');

    const schemas = await this.readSite(settings);
    if (!schemas) return this.failEarly();
    await this.chooseMode(schemas);
    this.noteImageAltErrors(schemas);
    try {
      const maps = await this.readCms(schemas);
      await this.writeAll(settings, schemas, maps);
    } catch (error) {
      recordThrown(this.collector, error, { operation: 'fetch', entity: 'site', locale: null, fatal: true });
      return this.failEarly();
    }
    return this.end();
  }

  /** The site's collection settings, once all three collections are mapped; else recorded as the run's fatal error. */
  async mappedSettings(): Promise<CollectionSettings | null> {
    const settings = await this.client.fileKVStore.get<CollectionSettings>('collection_settings').catch(() => undefined);
    if (settings?.product?.id && settings.collection?.id && settings.vendor?.id) return settings;
    this.collector.record({
      code: 'config',
      operation: 'fetch',
      entity: 'site',
      locale: null,
      itemRef: null,
      message: 'Collections are not mapped yet. Choose them in Collection Settings and sync again.',
      fatal: true
    });
    return null;
  }

  /**
   * The site's languages, its three collections' schemas and the shop's
   * price format; null (the failure recorded) when they cannot be read or a
   * collection was made after the site's last publish.
   */
  async readSite(settings: CollectionSettings): Promise<Schemas | null> {
    let schemas: Schemas;
    let lastPublished: string | null;
    try {
      const site = await this.client.siteData();
      lastPublished = site.lastPublished;
      this.languages = await this.client.getLanguages();
      const tags = this.languages.map((l) => l.tag);
      this.toast(`Webflow language${sAbove1(tags.length)}: ${tags.join(',')}`);
      const [vendor, collection, product] = await Promise.all([
        this.client.getCollectionSchema(settings.vendor.id),
        this.client.getCollectionSchema(settings.collection.id),
        this.client.getCollectionSchema(settings.product.id)
      ]);
      schemas = { vendor, collection, product };
      this.schemas = schemas;
      const format = await this.source.setupFormatter();
      this.log.info(`Price format: ${format}`, { entity: 'site', op: 'fetch' });
    } catch (error) {
      recordThrown(this.collector, error, { operation: 'fetch', entity: 'schema', locale: null, fatal: true });
      return null;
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
      return null;
    }
    return schemas;
  }

  /** Full or incremental, from what was asked, the stored state and the schemas; a one-product run is incremental. */
  async chooseMode(schemas: Schemas): Promise<void> {
    this.state = readSyncState(await this.client.fileKVStore.get('syncState').catch(() => undefined));
    this.hash = schemaHashOf({ vendors: schemas.vendor, collections: schemas.collection, products: schemas.product });
    const decision = decideMode(
      this.asked === 'full' || this.forceImportNext ? 'full' : 'incremental',
      this.state,
      this.hash,
      this.languages.map((l) => l.tag)
    );
    if (this.o.only) {
      this.mode = 'incremental';
      this.log.info(`One product: ${productLabel(this.o.only)}`, { entity: 'product', op: 'fetch' });
    } else {
      this.mode = decision.mode;
      if (this.mode !== this.asked) this.log.info(`Running a full sync instead: ${decision.reason ?? 'forced'}`);
    }
  }

  /** An Image Alt field of the wrong type is an error of the run, and the field is left out. */
  noteImageAltErrors(schemas: Schemas): void {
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
  }

  /** Every item of the three collections, as maps by kind; a full run backs the CMS up first. */
  async readCms(schemas: Schemas): Promise<Record<Kind, KindMap>> {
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
      maps[kind] = kindMap(kind, schemas[kind].id, items);
      // Vendors hold only what the sync owns (name and slug); a product or collection may hold what the user wrote.
      if (kind !== 'vendor') this.handMade[kind] = new Set([...maps[kind].variants.keys()].filter((id) => !madeBySync(maps[kind], id)));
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
    return maps;
  }

  /** Each language in turn, then the removals, the languages missing in Shopify and the rounding notes. */
  async writeAll(settings: CollectionSettings, schemas: Schemas, maps: Record<Kind, KindMap>): Promise<void> {
    this.collectionShopifyKey = getFieldsMap(schemas.collection, 'collection').map['shopify-id'];
    for (const language of this.languages) {
      const stop = await this.language(language, settings, schemas, maps);
      if (stop) break;
    }
    await this.deletions(maps);
    this.reportMissingLanguages(maps);
    for (const { kind, note } of this.rounding.values()) {
      const text = `"${note.name}" in Webflow cannot hold ${note.from} — it is saved as ${note.to}. Set the field to accept decimals to keep the exact value.`;
      this.log.warn(text, { entity: 'schema', itemRef: { slug: note.slug }, data: { kind } });
      this.progress(text);
    }
  }

  /** The run's outcome: the state kept for the next run, the report saved, the last step said. */
  async end(): Promise<SyncReport> {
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
      const backup = await buildBackupInSlices(
        {
          runId: this.runId,
          siteId: this.client.siteId,
          siteName: this.o.siteName ?? '',
          at: new Date(this.now()).toISOString(),
          locales: this.languages
        },
        schemas,
        { vendor: maps.vendor.items, collection: maps.collection.items, product: maps.product.items }
      );
      const kept = await saveBackup(backup);
      const c = backupCounts(backup);
      const counts = `${c.product} products, ${c.collection} collections, ${c.vendor} vendors`;
      // `saveBackup` names only a file that read back whole: items may be taken off the site.
      this.backup = kept;
      this.destructive = true;
      if (kept === this.runId) this.log.info(`Backed up the CMS: ${counts}`);
      else this.log.info(`The CMS is as the last backup has it (${counts}): kept that one`);
    } catch (error) {
      this.log.warn(`No backup before this run: ${errorMessage(error)}`);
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
    const creator = language.id === this.languages[0]?.id;
    const run: LanguageRun = {
      collector: this.collector,
      log: this.log,
      client: this.client,
      language,
      languages: this.languages,
      full,
      destructive: full && this.destructive
    };
    if (creator) this.creatorRun = run;
    let stop = false;
    let passed = false;
    let newest: string | null = null;
    try {
      this.progress(`Fetching products for language: ${tag}`);
      const data = await this.source.getSiteProductsData(
        structuredClone(settings),
        tag,
        language.id,
        { vendors: schemas.vendor, collections: schemas.collection, products: schemas.product },
        this.client,
        watermark,
        this.o.only,
        // What a full run removes is judged on what Shopify answers now, never on a cached read.
        { fresh: full }
      );
      newest = data.newestUpdatedAt;
      const [p, v, c] = [data.products.length, data.vendors.length, data.collections.length];
      this.progress(`${p} products, ${v} vendors, ${c} collections`, tag);
      report.shopifyFetched = { products: p, collections: c, vendors: v };
      // Each kind is judged empty on its own query's answer (vendors come with the products).
      if (creator) this.creatorFetched = { product: data.answered.products, collection: data.answered.collections, vendor: v };
      this.log.info(`Fetched from Shopify: ${num(p)} product${s(p)}, ${num(v)} vendor${s(v)}, ${num(c)} collection${s(c)}`, {
        locale: tag,
        op: 'fetch'
      });

      if (this.o.only && p === 0) {
        const label = productLabel(this.o.only);
        const left = data.skipped.products;
        this.collector.record({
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
        this.log.info(`Left out of the CMS: ${leftOutSummary('product', data.skipped.products)}`, {
          locale: tag,
          entity: 'product',
          op: 'fetch'
        });
      if (data.skipped.collections.length)
        this.log.info(`Left out of the CMS: ${leftOutSummary('collection', data.skipped.collections)}`, {
          locale: tag,
          entity: 'collection',
          op: 'fetch'
        });
      this.toast(
        `Fetched from Shopify ${p} product${sAbove1(p)}, ${v} vendor${sAbove1(v)}, ${c} collection${sAbove1(c)} for language: ${tag}`
      );

      const pass: LanguagePass = { run, data, report, creator };
      await this.syncVendors(pass, maps);
      await this.syncCollections(pass, maps, schemas);
      await this.syncProducts(pass, maps, schemas);
      passed = true;
    } catch (error) {
      recordThrown(this.collector, error, { operation: 'fetch', entity: 'locale', locale: tag });
    } finally {
      if (creator) this.creatorPassed = passed;
      else if (!passed && !stop) this.otherFailed = true;
      report.durationMs = this.now() - began;
      const clean = this.collector.count === before && !this.missed.has(tag);
      report.outcome = this.collector.count === before ? 'success' : 'completed_with_errors';
      if (!this.o.only) {
        if (clean) {
          this.newWatermarks[tag] = nextWatermark(newest, this.start, this.state.localeWatermarks[tag] ?? null);
          this.cleanLocales.add(tag);
        } else this.dirtyLocales.add(tag);
      }
      await this.log.flush();
    }
    return stop;
  }

  /** A language's vendors: each found by its slug, the new ones made in the primary language. */
  async syncVendors(pass: LanguagePass, maps: Record<Kind, KindMap>): Promise<void> {
    const { run, data, report, creator } = pass;
    const tag = run.language.tag;
    this.progress('Syncing vendors', tag);
    const vmap = maps.vendor;
    const vendorCreate: FieldData[] = [];
    const vendorUpdates: Array<{ item: FieldData; id: string }> = [];
    for (const vendor of data.vendors) {
      await giveWay();
      const id = this.vendorId(vmap, vendor.slug, tag);
      if (id !== undefined) {
        vmap.claimed.add(id);
        // Written again only when it never reached the live site.
        if (variantOf(vmap, id, tag)?.unpublished) vendorUpdates.push({ item: { slug: vendor.slug, name: vendor.name }, id });
        else {
          report.vendor.skipped++;
          this.progress(`Vendor: ${vendor.name} already up-to-date`, tag);
          this.log.debug(`Vendor ${vendor.name} already up-to-date`, {
            locale: tag,
            entity: 'vendor',
            itemRef: { slug: vendor.slug, name: vendor.name }
          });
        }
      } else if (creator) vendorCreate.push({ slug: vendor.slug, name: vendor.name });
      else this.missed.add(tag);
    }
    const vplan = await this.plan(run, vmap, vendorCreate, undefined);
    vendorUpdates.push(...vplan.updates);
    this.toast(`${vplan.create.length} vendor${sAbove1(vplan.create.length)} will be created`);
    await this.updateAll(run, vmap, vendorUpdates, report.vendor, false);
    await this.createAll(run, vmap, vplan.create, report.vendor);
  }

  /** A language's collections: matched by Shopify id, else slug; changed ones updated, new ones made in the primary language. */
  async syncCollections(pass: LanguagePass, maps: Record<Kind, KindMap>, schemas: Schemas): Promise<void> {
    const { run, data, report, creator } = pass;
    const tag = run.language.tag;
    const full = run.full;
    this.progress('Syncing collections', tag);
    const cmap = maps.collection;
    const cKey = this.collectionShopifyKey;
    const collectionCreate: FieldData[] = [];
    const collectionUpdates: Array<{ item: FieldData; id: string }> = [];
    distinctSlugs(cmap, data.collections, cKey, tag, full);
    for (const entry of data.collections) {
      await giveWay();
      const wanted = { ...entry };
      const updatedAt = wanted.updatedAt as string | undefined;
      delete wanted.updatedAt;
      this.noteRounding('collection', roundToFieldPrecision(wanted, schemas.collection.fields));
      const found = itemFor(cmap, cKey ? shopifyIdOf(wanted[cKey]) : undefined, String(wanted.slug ?? ''), tag);
      if (found === null) {
        if (creator) collectionCreate.push(wanted);
        else this.missed.add(tag);
      } else if (found.variant) {
        if (this.decide(found.variant, wanted, updatedAt, 'Collection', tag)) collectionUpdates.push({ item: wanted, id: found.id });
        else {
          report.collection.skipped++;
          this.progress(`Collection: ${String(wanted.name)} already up-to-date`, tag);
        }
      }
    }
    if (!this.o.only) this.stillInCms('collection', data.skipped.collections, cmap, tag, full);
    const cplan = await this.plan(run, cmap, collectionCreate, cKey);
    collectionUpdates.push(...cplan.updates);
    this.toast(`${cplan.create.length} collection${sAbove1(cplan.create.length)} will be created`);
    this.toast(`${collectionUpdates.length} collection${sAbove1(collectionUpdates.length)} will be updated`);
    await this.updateAll(run, cmap, collectionUpdates, report.collection, true);
    await this.createAll(run, cmap, cplan.create, report.collection);
  }

  /** A language's products, with their vendor and collections as references to the items already written. */
  async syncProducts(pass: LanguagePass, maps: Record<Kind, KindMap>, schemas: Schemas): Promise<void> {
    const { run, data, report, creator } = pass;
    const tag = run.language.tag;
    const full = run.full;
    const vmap = maps.vendor;
    const cmap = maps.collection;
    this.progress('Syncing products', tag);
    const pmap = maps.product;
    const pm = data.productsMappedSchema;
    const pKey = pm['shopify-id'];
    const compareFormatted = pm['compare-at-price-formatted'];
    if (compareFormatted)
      for (const item of pmap.items.values()) if (item.fieldData[compareFormatted] === undefined) item.fieldData[compareFormatted] = '';
    if (!this.o.only) this.stillInCms('product', data.skipped.products, pmap, tag, full);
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
      const wanted = { ...entry };
      const updatedAt = wanted.updatedAt as string | undefined;
      delete wanted.updatedAt;
      if (pm.vendor) {
        const vendorId = this.vendorId(vmap, String(wanted[pm.vendor] ?? ''), tag);
        if (vendorId) wanted[pm.vendor] = vendorId;
        else delete wanted[pm.vendor];
      }
      if (pm.collections) {
        const handles = Array.isArray(wanted[pm.collections]) ? (wanted[pm.collections] as string[]) : [];
        wanted[pm.collections] = handles.map(collectionRef).filter((id): id is string => !!id);
      }
      this.noteRounding('product', roundToFieldPrecision(wanted, schemas.product.fields));
      const found = itemFor(pmap, pKey ? shopifyIdOf(wanted[pKey]) : undefined, String(wanted.slug ?? ''), tag);
      if (found === null) {
        if (creator) productCreate.push(wanted);
        else this.missed.add(tag);
        continue;
      }
      const existing = found.variant;
      if (!existing) continue;
      if (pm.collections && JSON.stringify(existing.fieldData[pm.collections] ?? []) !== JSON.stringify(wanted[pm.collections])) {
        this.progress(`${String(wanted.name)} will be re-synced`);
      }
      if (this.decide(existing, wanted, updatedAt, 'Product', tag)) productUpdates.push({ item: wanted, id: found.id });
      else {
        report.product.skipped++;
        this.progress(`Product: ${String(wanted.name)} already up-to-date`, tag);
      }
    }
    // What is not to be written is not needed any more.
    data.products = [];
    const pplan = await this.plan(run, pmap, productCreate, pKey);
    productUpdates.push(...pplan.updates);
    this.log.info(`Products: ${pplan.create.length} to create, ${productUpdates.length} to update, ${report.product.skipped} unchanged`, {
      locale: tag,
      entity: 'product'
    });
    await this.updateAll(run, pmap, productUpdates, report.product, true);
    await this.createAll(run, pmap, pplan.create, report.product);
  }

  /** The vendor item of a vendor's slug: by its slug in the primary language, else in this one. */
  vendorId(map: KindMap, slug: string, tag: string): string | undefined {
    const primary = this.languages[0]?.tag ?? tag;
    return (map.items.get(`${primary}/${slug}`) ?? map.items.get(`${tag}/${slug}`))?.id;
  }

  /** Slug plan of the items to create; the orphans that take a new entry instead carry its Shopify id. */
  async plan(run: LanguageRun, map: KindMap, creates: FieldData[], shopifyKey: string | undefined): Promise<SlugPlan> {
    const plan = await planSlugs(run, map, creates, new Set(this.orphansOf(map).map((o) => o.id)));
    for (const u of plan.updates) noteShopifyId(map, shopifyKey ? shopifyIdOf(u.item[shopifyKey]) : undefined, u.id);
    return plan;
  }

  /** The items of a kind no entry of this run answers to. */
  orphansOf(map: KindMap): Orphan[] {
    const primary = this.languages[0]?.tag ?? '';
    const out: Orphan[] = [];
    for (const [id, keys] of map.variants) {
      if (map.claimed.has(id)) continue;
      const key = keys.get(primary) ?? keys.values().next().value;
      const item = key === undefined ? undefined : map.items.get(key);
      out.push({ id, slug: String(item?.fieldData.slug ?? ''), name: String(item?.fieldData.name ?? '') });
    }
    return out;
  }

  /** Whether an item's variant differs from what Shopify has (or the mapping changed): then it is updated. */
  decide(existing: WebflowItem, wanted: FieldData, updatedAt: string | undefined, word: string, tag: string): boolean {
    const name = String(wanted.name ?? '');
    const changedOnShopify = !(Date.parse(updatedAt ?? '') < Date.parse(existing.lastUpdated ?? ''));
    const fields = changedFields(existing.fieldData, wanted);
    const entity = word === 'Product' ? 'product' : 'collection';
    // An item made but never published (a run cut off before its publish) is written, which publishes it.
    if (this.forceImportNext || changedOnShopify || fields.length > 0 || existing.unpublished) {
      const detail = fields.length > 0 ? `: ${fields.join(', ')}` : existing.unpublished ? ' (never published)' : ' (changed on Shopify)';
      this.log.debug(`${word} ${name} will be updated${detail}`, {
        locale: tag,
        entity,
        itemRef: { slug: String(wanted.slug ?? ''), name }
      });
      return true;
    }
    this.log.debug(`${word} ${name} already up-to-date`, { locale: tag, entity, itemRef: { slug: String(wanted.slug ?? ''), name } });
    return false;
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
   * Creates `items` in pages, each item in every language at once, then
   * publishes them. The list is taken over and emptied: each page is let go
   * once written, so a first sync's field data does not stay in memory until
   * its language ends.
   */
  async createAll(run: LanguageRun, map: KindMap, items: FieldData[], counts: LocaleReport['vendor']) {
    const list = inPages(items.splice(0), createPageSize(run.languages));
    const made: string[] = [];
    for (let i = 0; i < list.length; i++) {
      const page = list[i];
      list[i] = [];
      const paging = list.length > 1 ? `- Page ${i + 1} / ${list.length}` : '';
      this.progress(`Creating ${page.length} ${map.kind}${s(page.length)}${paging}`, run.language.tag);
      for (const raw of await createPage(run, map, page, counts)) made.push(raw.id);
      // Published 100 at a time, as soon as there are 100.
      while (made.length >= PAGE_SIZE) await publishCreated(run, map, made.splice(0, PAGE_SIZE));
    }
    if (made.length > 0) await publishCreated(run, map, made.splice(0));
  }

  /**
   * The updates that may be sent. One that would change an item the sync did
   * not make (made in Webflow, holding an entry's slug) goes ahead only once
   * the item's current state is in a backup that read back: the run's own,
   * or else one taken here of those items, whatever the run's mode. Without
   * one the item is left as it is and reported. Adopted items go in the log
   * and the report.
   */
  async adoptable(run: LanguageRun, map: KindMap, updates: Array<{ item: FieldData; id: string }>, counts: LocaleReport['vendor']) {
    updates = updates.filter((u) => !this.leftAlone.has(u.id));
    const theirs = [...new Set(updates.map((u) => u.id))].filter((id) => this.handMade[map.kind].has(id) && !this.adopted.has(id));
    if (theirs.length === 0) return updates;
    let backup = this.destructive ? this.backup : null;
    let failure = '';
    if (backup === null) {
      try {
        backup = await this.backUpItems(map, theirs);
      } catch (error) {
        failure = errorMessage(error);
      }
    }
    const tag = run.language.tag;
    const describe = (id: string) => {
      const item = variantOf(map, id, tag) ?? variantOf(map, id, this.languages[0]?.tag ?? tag);
      return { slug: String(item?.fieldData.slug ?? ''), name: String(item?.fieldData.name ?? '') };
    };
    if (backup === null) {
      for (const id of theirs) {
        const { slug, name } = describe(id);
        counts.failed++;
        this.collector.record({
          code: 'unknown',
          operation: 'update',
          entity: map.kind,
          locale: tag,
          itemRef: { slug, name, webflowId: id },
          message: `"${name || slug}" was made in Webflow, not by the sync, and holds the slug of a Shopify ${map.kind}: it was left as it is, because its current state couldn't be kept in a backup first (${failure}). Sync again.`
        });
      }
      for (const id of theirs) this.leftAlone.add(id);
      return updates.filter((u) => !this.leftAlone.has(u.id));
    }
    for (const id of theirs) this.adopted.set(id, { kind: map.kind, webflowId: id, ...describe(id), backup });
    const n = theirs.length;
    const list = theirs
      .map((id) => this.adopted.get(id)!)
      .map((a) => (a.name && a.slug ? `${a.name} (${a.slug})` : a.slug || a.name || a.webflowId));
    this.log.info(
      `Taking over ${n} ${map.kind}${s(n)} made in Webflow, kept as ${n === 1 ? 'it was' : 'they were'} in backup ${backup}: ${list.join(', ')}`,
      {
        locale: tag,
        entity: map.kind,
        op: 'update'
      }
    );
    return updates;
  }

  /** Keeps items of a kind, whole in every language they have, in a backup of their own that read back; returns its run id. */
  async backUpItems(map: KindMap, ids: string[]): Promise<string> {
    const trees: Record<Kind, Map<string, WebflowItem>> = { vendor: new Map(), collection: new Map(), product: new Map() };
    for (const id of ids) {
      for (const language of this.languages) {
        if (!variantOf(map, id, language.tag)) continue;
        const item = await this.client.getItem(map.collectionId, id, language.id);
        trees[map.kind].set(`${language.tag}/${String(item.fieldData.slug ?? '')}`, item);
      }
    }
    const runId = newRunId(this.now(), this.o.random);
    const backup = await buildBackupInSlices(
      {
        runId,
        siteId: this.client.siteId,
        siteName: this.o.siteName ?? '',
        at: new Date(this.now()).toISOString(),
        locales: this.languages
      },
      this.schemas!,
      trees
    );
    return saveBackup(backup);
  }

  /** Sends `updates` of this language's variants in pages; like `createAll`, it takes the list over and lets each page go once sent. */
  async updateAll(
    run: LanguageRun,
    map: KindMap,
    updates: Array<{ item: FieldData; id: string }>,
    counts: LocaleReport['vendor'],
    say: boolean
  ) {
    const tag = run.language.tag;
    // Only the pages hold the updates, so each page's field data goes once it is sent.
    const list = inPages(await this.adoptable(run, map, updates.splice(0), counts));
    const total = list.reduce((n, page) => n + page.length, 0);
    for (let i = 0; i < list.length; i++) {
      const page = list[i];
      list[i] = [];
      if (say) {
        const paging = list.length > 1 ? ` - Page ${i + 1} / ${list.length}` : '';
        this.progress(`Updating ${total} ${map.kind}${s(total)}${paging}`, tag);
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
          const answer = (await this.client.bulkUpdateCollectionItems(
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
  async deletions(maps: Record<Kind, KindMap>) {
    const run = this.creatorRun;
    if (this.o.only || !run) return;
    const tag = run.language.tag;
    const report = this.locales.find((l) => l.localeId === run.language.id)!;
    for (const kind of ['product', 'collection', 'vendor'] as const) {
      const map = maps[kind];
      let orphans = this.orphansOf(map);
      if (this.otherFailed) orphans = orphans.filter((o) => variantOf(map, o.id, tag) !== undefined);
      const n = orphans.length;
      if (n === 0 || !this.creatorPassed) continue;
      if (!run.full) {
        this.log.warn(`Skipping ${n} ${kind} deletion(s): only a full sync removes items`, { locale: tag, entity: kind, op: 'delete' });
        continue;
      }
      if (!run.destructive) {
        this.log.warn(`Not removing ${n} ${kind}${s(n)} no longer in Shopify: no backup of the CMS was kept before this run.`, {
          locale: tag,
          entity: kind,
          op: 'delete'
        });
        continue;
      }
      if (this.creatorFetched[kind] === 0) {
        // An empty answer is more likely a store or channel problem than a store that sold everything.
        this.collector.record({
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

  /**
   * Items of the sync (an entry of this run answers to them, or they carry a
   * Shopify id) that lack some of the site's languages, made by hand or by an
   * older version one language at a time: Webflow cannot add a language to
   * them, and a second item would be a copy. One error per kind says which
   * and what the user can do.
   */
  reportMissingLanguages(maps: Record<Kind, KindMap>) {
    for (const kind of ['product', 'collection', 'vendor'] as const) {
      const map = maps[kind];
      const lacking: Array<{ id: string; name: string; missing: string[] }> = [];
      const ours = new Set([...map.claimed, ...[...map.byShopify.values()].flat()]);
      for (const id of ours) {
        const keys = map.variants.get(id);
        const missing = this.languages.filter((l) => !keys?.has(l.tag)).map((l) => l.tag);
        if (missing.length === 0 || !keys) continue;
        const item = map.items.get(keys.values().next().value!);
        lacking.push({ id, name: String(item?.fieldData.name ?? '') || String(item?.fieldData.slug ?? '') || id, missing });
      }
      const n = lacking.length;
      if (n === 0) continue;
      const names = lacking
        .slice(0, 10)
        .map((x) => `${x.name} (no ${x.missing.join(', ')})`)
        .join(', ');
      const more = n > 10 ? ` and ${n - 10} more` : '';
      const [it, they] = n === 1 ? ['it', 'it is'] : ['them', 'they are'];
      this.collector.record({
        code: 'webflow_locale_missing',
        operation: 'update',
        entity: kind,
        locale: null,
        itemRef: n === 1 ? { webflowId: lacking[0].id, name: lacking[0].name } : null,
        message:
          `${n} ${kind}${s(n)} ${n === 1 ? 'is' : 'are'} in Webflow in only some of the site's languages: ${names}${more}. ` +
          `Webflow links an item's languages only when the item is made in all of them at once, and can't add a language to it later, so Studio leaves ${it} as ${they} rather than make a second copy. ` +
          `To fix it, delete ${it} in Webflow, then sync with Sync now: each comes back as one item in every language (what was filled in by hand in Webflow goes with ${it}).`
      });
    }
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
    let appVersion: string;
    try {
      appVersion = (await this.o.appVersion?.()) || 'unknown';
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
    if (this.adopted.size > 0) report.adopted = [...this.adopted.values()];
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
