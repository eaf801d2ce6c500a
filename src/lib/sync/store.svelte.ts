/**
 * `SyncStore`: the long-lived store of the Webflow site the user has open.
 * It binds to that site's `WebflowClient`, reads the site's collection
 * mapping and image mode, lists the site's collections, checks the field
 * settings, saves a new mapping, creates collections, and runs manual and
 * one-product syncs with live progress (the last progress text, a ticker of
 * recent steps, the errors so far).
 *
 * It also reads what the sync screens show of the open site, whenever what
 * they show it for changes: the report of the selected site's last run and
 * the start of its last full run, the names of the mapped collections while
 * the mapping is complete and settled, and the Designer address while the
 * field-settings guide shows.
 *
 * The sites store binds it (`open`) when a Webflow site is opened; the
 * workbench turns its state into the sync screens' inputs and its
 * operations into `SiteActions`. One binding at a time: an answer that
 * arrives after another binding started is dropped. One run at a time: a
 * second run while one goes is refused here, and the engine refuses a run
 * of a site that an auto-sync controller is running.
 */
import { errorMessage } from '../error';
import { SiteScope } from '../latest';
import { KeyedRead } from '../keyed.svelte';
import type { Problem } from '../problem';
import type { SiteRecord, SyncBinding } from './site';
import { productLabel, runSync } from './engine';
import type { ViveZaror } from './errors';
import {
  checkCollection,
  collectionPlan,
  createCollectionsFromPlan,
  designerUrlFor,
  fieldFixCount,
  fieldSettingsOf,
  imageFieldsOf,
  imageModeOf,
  WEBFLOW_DESIGNER_DOMAIN,
  type CreationResult,
  type CreationStep,
  type FieldSettingsCheck,
  type ImageMode
} from '../webflow/fields';
import { changedCount, readReport, readReportIndex, type SyncMode, type SyncPhase, type SyncReport } from './reports';
import type { CollectionSettings } from '../shopify/queries';
import type { ProductRef, ShopifySource } from '../shopify/source';
import type { WebflowClient } from '../webflow/client';
import type { CollectionSchema, FieldKind } from '../webflow/schema';
import { pushTicker, shopHandle, TICKER_LINES, type TickerLine } from './views';
import { publishTargets, webflowProblem } from '../webflow/texts';
import { pluralS as s } from '../format';

type Toast = (title: string, options?: { description?: string; duration?: number }) => unknown;
export interface SyncToasts {
  success: Toast;
  error: Toast;
  warning: Toast;
}

export interface SyncStoreDeps {
  /** A Storefront source for a shop (token, shop handle). */
  storefront: (token: string, shop: string) => ShopifySource;
  toast: SyncToasts;
  /** The selected site's id: whether the store is bound to the open site. */
  selected?: () => string | null;
  /** The selected site's last run (its record's `last`): the store reads that run's report. */
  selectedLast?: () => { siteId: string; runId: string | null } | null;
  /** After a run of the bound site: read the site's last run again, tell the products plan. */
  onSynced?: (siteId: string, report: SyncReport) => void | Promise<void>;
  /** Webflow's Designer domain (a setting). */
  designerDomain?: string;
  /** The app's version, for each run's report. */
  appVersion?: () => Promise<string>;
}

export type MappingIds = Record<FieldKind, string>;

/** The report of a site's last run, and the start of its last full run. */
export interface LastRun {
  report: SyncReport | null;
  lastFullAt: string | null;
}

/** The report of the run and the start of the newest full run in the site's report index. */
async function readLastRun(siteId: string, runId: string | null): Promise<LastRun> {
  const [report, index] = await Promise.all([runId ? readReport(siteId, runId) : null, readReportIndex(siteId)]);
  const fulls = index
    .filter((s) => s.mode === 'full')
    .map((s) => s.startedAt)
    .sort();
  return { report, lastFullAt: fulls.at(-1) ?? null };
}
export type MappingProblems = Partial<Record<FieldKind, string[]>>;

export { TICKER_LINES, type TickerLine };

export interface ScriptSite {
  shortName: string | null;
  customDomains: string[];
  languages: string[];
  collections: Partial<Record<FieldKind, { name: string; slug: string }>>;
  imageMode: ImageMode | null;
}

export const NOT_FOUND_NAME = 'Not found in Webflow';
const KINDS: FieldKind[] = ['product', 'collection', 'vendor'];

export function emptySettings(): CollectionSettings {
  return { product: { id: '' }, collection: { id: '' }, vendor: { id: '' } };
}

/** Whether all three collection ids are set. */
export function isComplete(settings: Partial<CollectionSettings> | null | undefined): boolean {
  return KINDS.every((k) => {
    const id = settings?.[k]?.id;
    return typeof id === 'string' && id !== '';
  });
}

function asProblem(error: unknown): Problem {
  return webflowProblem(error);
}

function normalSettings(stored: Partial<CollectionSettings> | null | undefined): CollectionSettings {
  const out = emptySettings();
  for (const k of KINDS) {
    const kind = stored?.[k];
    if (kind && typeof kind === 'object') out[k] = { ...kind, id: typeof kind.id === 'string' ? kind.id : '' };
  }
  return out;
}

export class SyncStore {
  processing = $state(false);
  #process = $state.raw<SyncPhase>({ locale: null, text: '' });
  wfSite = $state.raw<WebflowClient | null>(null);
  settings = $state<CollectionSettings>(emptySettings());
  collections = $state.raw<CollectionSchema[]>([]);
  completeSettings = $state(false);
  error = $state('');
  problem = $state<Problem | null>(null);
  storefront = $state.raw<ShopifySource | null>(null);
  syncing = $state(false);
  liveErrors = $state.raw<ViveZaror[]>([]);
  lastReport = $state.raw<SyncReport | null>(null);
  imageMode = $state<ImageMode | null>(null);
  imageFields = $state<{ image: boolean; url: boolean } | null>(null);
  fieldSettings = $state.raw<FieldSettingsCheck | null>(null);
  checkingFields = $state(false);
  fieldsError = $state('');
  /** The last progress lines of the running sync, newest first. */
  ticker = $state.raw<TickerLine[]>([]);
  /** The site name used in reports. */
  projectName = $state('');

  readonly #d: SyncStoreDeps;
  /** Which binding is current: answers for an earlier one are dropped. */
  #binding = 0;
  readonly #scope = new SiteScope(() => String(this.#binding));
  #designer: Promise<string | null> | null = null;
  #tickerId = 0;
  /** The field-settings guide shows: the Designer address is read for it. */
  #designerShown = $state(false);

  readonly #lastRun = new KeyedRead(
    () => this.#d.selectedLast?.() ?? null,
    (last) => readLastRun(last.siteId, last.runId),
    (error) => console.warn('Could not read the last run', errorMessage(error))
  );
  readonly #mappingNames = new KeyedRead(
    () => {
      const v = this.viveza;
      return v.bound && v.complete && !v.processing ? [this.siteId, v.initial] : null;
    },
    () => this.mappingNames(),
    (error) => console.warn('Could not read the collection names', error)
  );
  readonly #designerUrl = new KeyedRead(
    () => (this.#designerShown && this.viveza.bound ? this.siteId : null),
    () => this.designerUrl()
  );

  constructor(deps: SyncStoreDeps) {
    this.#d = deps;
  }

  // ------------------------------------------------------------------------
  // Derived

  /** The bound site's id, or null. */
  get siteId(): string | null {
    return this.wfSite?.siteId ?? null;
  }

  get viveza(): SyncBinding & { collections: CollectionSchema[]; initial: MappingIds } {
    const selected = this.#d.selected?.() ?? this.siteId;
    return {
      bound: !!this.wfSite && selected === this.siteId,
      processing: this.processing,
      problem: this.problem,
      complete: this.completeSettings,
      collections: this.collections,
      initial: { product: this.settings.product.id, collection: this.settings.collection.id, vendor: this.settings.vendor.id }
    };
  }

  /** The field check lists fixes, or failed. */
  get fieldsNeedWork(): boolean {
    return this.fieldsError !== '' || fieldFixCount(this.fieldSettings) > 0;
  }

  /** The running sync's phase, or null. */
  get phase(): SyncPhase | null {
    return this.syncing ? this.#process : null;
  }

  /** The selected site's last run, read when the site or its last run changes; null until read. */
  get lastRun(): LastRun | null {
    return this.#lastRun.value;
  }

  /** The names of the three mapped collections, while the mapping is complete and the store settled; null until read. */
  get mapping(): Record<FieldKind, string> | null {
    return this.#mappingNames.value;
  }

  /** The bound site's Designer address while the field-settings guide shows; null until read. */
  get designer(): string | null {
    return this.#designerUrl.value;
  }

  /** The field-settings guide shows or hides (the Designer address is read while it shows). */
  showDesigner(on: boolean): void {
    this.#designerShown = on;
  }

  // ------------------------------------------------------------------------
  // Binding

  #current(key: string): boolean {
    return this.#scope.isCurrent(key);
  }

  /** Binds the site the sites store opened: its Storefront source, its name, its client. */
  async open(site: SiteRecord, client: WebflowClient): Promise<void> {
    if (site.domain && site.storefrontToken) this.setStorefront(site.storefrontToken, site.domain);
    this.setProjectName(site.name);
    await this.init(client);
  }

  setStorefront(token: string, shop: string): void {
    const handle = shopHandle(shop);
    if (this.storefront && this.storefront.options.store === handle && this.storefront.options.token === token) return;
    this.storefront = this.#d.storefront(token, handle);
  }

  setProjectName(name: string): void {
    this.projectName = name;
  }

  async init(client: WebflowClient): Promise<void> {
    if (this.wfSite === client) return;
    const key = String(++this.#binding);
    this.wfSite = client;
    this.error = '';
    this.problem = null;
    this.processing = true;
    this.settings = emptySettings();
    this.collections = [];
    this.completeSettings = false;
    this.imageMode = null;
    this.imageFields = null;
    this.fieldSettings = null;
    this.fieldsError = '';
    this.#designer = null;
    this.#mappingNames.reset();
    this.#designerUrl.reset();
    this.#process = { locale: null, text: 'Checking Collection settings..' };
    const kv = client.fileKVStore;
    let mode: unknown;
    let stored: Partial<CollectionSettings> | undefined;
    const fail = (error: unknown) => {
      if (!this.#current(key)) return;
      this.problem = asProblem(error);
      this.processing = false;
    };
    try {
      [mode, stored] = await Promise.all([kv.get('image_mode'), kv.get<Partial<CollectionSettings>>('collection_settings')]);
    } catch (error) {
      return fail(error);
    }
    if (!this.#current(key)) return;
    this.imageMode = mode === 'image' || mode === 'url' ? mode : null;
    const complete = isComplete(stored);
    if (!complete) {
      let listed: CollectionSchema[];
      try {
        listed = await client.listCollections();
      } catch (error) {
        return fail(error);
      }
      if (!this.#current(key)) return;
      this.collections = listed;
      // A store file that cannot take the mark cannot take the sync's state either, and the sync says so.
      await kv.set('forceImportNext', true).catch(() => {});
      if (!this.#current(key)) return;
    }
    if (stored) this.settings = normalSettings(stored);
    this.completeSettings = complete;
    this.processing = false;
    if (complete) void this.checkFieldSettings();
  }

  /** Unbinds and binds the same client again. */
  async retryInit(): Promise<void> {
    const client = this.wfSite;
    if (!client) return;
    this.wfSite = null;
    await this.init(client);
  }

  // ------------------------------------------------------------------------
  // Collections and fields

  async loadCollections(): Promise<CollectionSchema[]> {
    const client = this.wfSite;
    if (!client) throw new Error('No Webflow site is open.');
    const key = String(this.#binding);
    const listed = await client.listCollections();
    if (this.#current(key)) this.collections = listed;
    return listed;
  }

  async checkFieldSettings(): Promise<FieldSettingsCheck | null> {
    const client = this.wfSite;
    if (!client || !this.completeSettings) return null;
    const key = String(this.#binding);
    const { product, collection } = this.settings;
    this.checkingFields = true;
    this.fieldsError = '';
    try {
      const [p, c] = await Promise.all([client.getCollectionSchema(product.id), client.getCollectionSchema(collection.id)]);
      const check = fieldSettingsOf(p, c);
      if (!this.#current(key)) return check;
      this.fieldSettings = check;
      this.imageFields = imageFieldsOf(p.fields);
      const decided = imageModeOf(p.fields);
      if (decided && decided !== this.imageMode) {
        this.imageMode = decided;
        // The mode holds for this page; the next page reads it from the schema again.
        await client.fileKVStore.set('image_mode', decided).catch(() => {});
      }
      return check;
    } catch (error) {
      if (this.#current(key)) this.fieldsError = webflowProblem(error).message;
      return null;
    } finally {
      if (this.#current(key)) this.checkingFields = false;
    }
  }

  /** Takes a check made elsewhere (the fix-fields task's verification) for the bound site. */
  useFieldSettings(siteId: string, check: FieldSettingsCheck): void {
    if (this.siteId !== siteId) return;
    this.fieldSettings = check;
    this.fieldsError = '';
  }

  async setImageMode(mode: ImageMode): Promise<void> {
    const client = this.wfSite;
    this.imageMode = mode;
    await client?.fileKVStore.set('image_mode', mode);
  }

  /** Checks and saves a mapping; answers the problems per kind, or null when saved. */
  async saveMapping(ids: MappingIds): Promise<MappingProblems | null> {
    const client = this.wfSite;
    if (!client) throw new Error('No Webflow site is open.');
    const key = String(this.#binding);
    const kv = client.fileKVStore;
    const [p, c] = await Promise.all([client.getCollectionSchema(ids.product), client.getCollectionSchema(ids.collection)]);
    const problems: MappingProblems = {};
    const productErrors = checkCollection(p.fields, 'product').errors;
    const collectionErrors = checkCollection(c.fields, 'collection').errors;
    if (productErrors.length > 0) problems.product = productErrors;
    if (collectionErrors.length > 0) problems.collection = collectionErrors;
    if (Object.keys(problems).length > 0) return problems;

    const stored = normalSettings(await kv.get<Partial<CollectionSettings>>('collection_settings'));
    const next = emptySettings();
    for (const k of KINDS) {
      next[k] = stored[k].id === ids[k] && stored[k].customFields ? { id: ids[k], customFields: stored[k].customFields } : { id: ids[k] };
    }
    await kv.set('collection_settings', next);
    const decided = imageModeOf(p.fields);
    if (decided) await kv.set('image_mode', decided);
    await kv.set('forceImportNext', true);
    const listed = this.#current(key) ? this.collections : [];
    const names: Record<string, string> = Object.fromEntries(listed.map((x) => [x.id, x.displayName]));
    names[p.id ?? ids.product] = p.displayName;
    names[c.id ?? ids.collection] = c.displayName;
    await kv.set('collection_names', names);
    if (!this.#current(key)) return null;
    this.settings = next;
    this.imageFields = imageFieldsOf(p.fields);
    if (decided) this.imageMode = decided;
    this.fieldSettings = fieldSettingsOf(p, c);
    this.fieldsError = '';
    this.completeSettings = true;
    return null;
  }

  /** The display names of the three mapped collections. */
  async mappingNames(): Promise<Record<FieldKind, string>> {
    const client = this.wfSite;
    if (!client) throw new Error('No Webflow site is open.');
    const key = String(this.#binding);
    const kv = client.fileKVStore;
    const ids = { product: this.settings.product.id, collection: this.settings.collection.id, vendor: this.settings.vendor.id };
    let names = (await kv.get<Record<string, string>>('collection_names')) ?? {};
    if (KINDS.some((k) => ids[k] && typeof names[ids[k]] !== 'string')) {
      const listed = this.collections.length > 0 && this.#current(key) ? this.collections : await client.listCollections();
      names = Object.fromEntries(listed.map((x) => [x.id, x.displayName]));
      await kv.set('collection_names', names);
    }
    return {
      product: names[ids.product] ?? NOT_FOUND_NAME,
      collection: names[ids.collection] ?? NOT_FOUND_NAME,
      vendor: names[ids.vendor] ?? NOT_FOUND_NAME
    };
  }

  /** Plans and creates the collections; fails with the plan's first issue before touching Webflow. */
  async createCollections(
    names: Record<FieldKind, string>,
    mode: ImageMode,
    onStep: (step: CreationStep) => void = () => {}
  ): Promise<CreationResult> {
    const client = this.wfSite;
    if (!client) throw new Error('No Webflow site is open.');
    const key = String(this.#binding);
    const plan = collectionPlan(names, mode, this.collections);
    const issue = Object.values(plan.issues).find((t) => !!t);
    if (issue) throw new Error(issue);
    if (this.#current(key)) this.imageMode = mode;
    await client.fileKVStore.set('image_mode', mode);
    const result = await createCollectionsFromPlan(plan, client, onStep);
    try {
      const listed = await client.listCollections();
      if (this.#current(key)) this.collections = listed;
    } catch {
      // The old list stays.
    }
    return result;
  }

  /** Facts of the bound site for the site's Claude instructions and scripts. */
  async scriptSite(): Promise<ScriptSite | null> {
    const client = this.wfSite;
    if (!client) return null;
    const data = await client.siteData();
    const { shortName, customDomains } = publishTargets(data);
    const languages = (await client.getLanguages()).map((l) => l.tag);
    const collections: ScriptSite['collections'] = {};
    for (const k of KINDS) {
      const found = this.collections.find((x) => x.id === this.settings[k].id);
      if (found) collections[k] = { name: found.displayName, slug: found.slug };
    }
    return {
      shortName: shortName ?? (typeof data.shortName === 'string' ? data.shortName : null),
      customDomains,
      languages,
      collections,
      imageMode: this.imageMode
    };
  }

  /** The Designer address of the bound site, asked once per binding; null when the binding changed meanwhile. */
  async designerUrl(): Promise<string | null> {
    const client = this.wfSite;
    if (!client) return null;
    const key = String(this.#binding);
    this.#designer ??= client
      .siteData()
      .then((d) => designerUrlFor(typeof d.shortName === 'string' ? d.shortName : null, this.#d.designerDomain ?? WEBFLOW_DESIGNER_DOMAIN))
      .catch(() => {
        this.#designer = null;
        return null;
      });
    const url = await this.#designer;
    return this.#current(key) ? url : null;
  }

  // ------------------------------------------------------------------------
  // Runs

  #progress(phase: SyncPhase): void {
    this.#process = phase;
    // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a moment to format, not state
    const next = pushTicker(this.ticker, phase, new Date().toISOString(), this.#tickerId + 1);
    if (next !== this.ticker) {
      this.#tickerId++;
      this.ticker = next;
    }
  }

  async #run(mode: SyncMode, only?: ProductRef): Promise<SyncReport> {
    const client = this.wfSite;
    const source = this.storefront;
    if (!client) throw new Error('No Webflow site is open.');
    if (!source) throw new Error('This site has no Shopify store connected.');
    return runSync(client, source, {
      mode,
      trigger: 'manual',
      siteName: this.projectName,
      ...(only ? { only } : {}),
      onProcessMessage: (phase) => this.#progress(phase),
      onError: (error) => (this.liveErrors = [...this.liveErrors, error]),
      appVersion: this.#d.appVersion
    });
  }

  #start(): void {
    this.processing = true;
    this.syncing = true;
    this.liveErrors = [];
    this.error = '';
    this.#process = { locale: null, text: '' };
    this.ticker = [];
  }

  #end(): void {
    this.syncing = false;
    this.processing = false;
  }

  async #after(report: SyncReport): Promise<void> {
    try {
      await this.#d.onSynced?.(report.siteId, report);
    } catch (error) {
      console.warn('Could not read the last run again', errorMessage(error));
    }
  }

  /** A manual run (full unless asked otherwise); answers its report, or null. Refused while a run goes. */
  async sync(mode: SyncMode = 'full'): Promise<SyncReport | null> {
    if (this.syncing) return null;
    const { toast } = this.#d;
    this.#start();
    try {
      if (mode === 'full') this.storefront?.deleteProductsCache();
      const report = await this.#run(mode);
      this.lastReport = report;
      const kinds = [report.totals.product, report.totals.collection, report.totals.vendor];
      const changed = kinds.reduce((n, c) => n + changedCount(c), 0);
      const first = report.errors[0]?.message;
      if (report.outcome === 'success') {
        const m = report.locales.length;
        if (changed === 0) toast.success('Already up to date', { duration: 6000 });
        else toast.success(`Synced ${changed} item${s(changed)} across ${m} language${s(m)}`, { duration: 6000 });
      } else if (report.outcome === 'completed_with_errors') {
        const n = report.errors.length + report.errorsTruncated;
        this.error = `Completed with ${n} error${s(n)}`;
        toast.warning(this.error, { description: first, duration: 12000 });
      } else {
        this.error = first || 'Sync failed';
        toast.error('Sync failed', { description: this.error, duration: 12000 });
      }
      await this.#after(report);
      return report;
    } catch (error) {
      this.error = (error instanceof Error ? error.message : errorMessage(error)) || 'Failed to Sync';
      toast.error('Sync failed', { description: this.error, duration: 12000 });
      return null;
    } finally {
      this.#end();
    }
  }

  /** A one-product run; null while a run goes or when it threw. */
  async syncOne(ref: ProductRef): Promise<SyncReport | null> {
    if (this.syncing) return null;
    const { toast } = this.#d;
    const label = productLabel(ref);
    this.#start();
    try {
      const report = await this.#run('incremental', ref);
      const n = report.errors.length + report.errorsTruncated;
      const first = report.errors[0]?.message;
      const product = report.totals.product;
      if (report.outcome === 'failed') {
        toast.error(`Couldn't sync ${label}`, { description: first, duration: 12000 });
      } else if (report.outcome === 'completed_with_errors') {
        toast.warning(`${label} synced with ${n} error${s(n)}`, { description: first, duration: 12000 });
      } else if (product.created + product.updated === 0) {
        toast.success(`${label} is already up to date`, { duration: 6000 });
      } else {
        const m = report.locales.filter((l) => l.product.created + l.product.updated > 0).length;
        const verb = product.created > 0 ? 'Created' : 'Updated';
        const vendor = report.totals.vendor.created > 0 ? ', with its vendor' : '';
        toast.success(`Synced ${label}`, { description: `${verb} in ${m} language${s(m)}${vendor}.`, duration: 6000 });
      }
      return report;
    } catch (error) {
      toast.error(`Couldn't sync ${label}`, { description: errorMessage(error), duration: 12000 });
      return null;
    } finally {
      this.#end();
    }
  }
}
