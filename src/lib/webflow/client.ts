/**
 * The program's one client of Webflow's Data API v2.
 *
 * One `WebflowClient` serves one Webflow site: it holds the site's token, its
 * id, its key-value file and its languages, and every request goes through
 * `webflowRequest` (the retry rule of ../retry.ts, every failure a
 * `WebflowApiError`). Used by the site records, the sync engine, collection
 * set-up, backups and restore, the sync store, the Shopify source's reference
 * lookups and the review section's publish.
 *
 * The slug index (`getCollectionItemBySlug`, `primeSlugIndex`, `clearCache`)
 * is one map for the whole process, shared by every client.
 */
import type { KeyValue, RequestFn } from '../request';
import { sendWithRetries, type RetrySettings } from '../retry';
import { cleanSlug } from '../slug';
import type { CollectionSchema } from './schema';
import { giveWay } from '../yield';
import { StudioError } from '../error';
import { readJsonAsItArrives } from './listing';
import { jsonBytes } from '../json';

export const WEBFLOW_API_BASE = 'https://api.webflow.com';
export const PAGE_SIZE = 100;

export interface SiteLocale {
  id: string;
  tag: string;
  enabled: boolean;
}

export interface CustomDomain {
  id: string;
  url: string;
  lastPublished?: string | null;
}

export interface SiteData {
  id?: string;
  shortName?: string;
  displayName?: string;
  customDomains?: CustomDomain[];
  locales?: {
    primary?: { cmsLocaleId: string; tag: string; id?: string } | null;
    secondary?: Array<{ cmsLocaleId: string; tag: string; enabled?: boolean; id?: string }>;
  } | null;
  lastPublished: string | null;
  subdomainPublished: string | null;
  [key: string]: unknown;
}

export interface WebflowItem {
  id: string;
  lastUpdated?: string;
  fieldData: Record<string, unknown>;
  isDraft?: true;
  isArchived?: true;
  /** Present (true) when Webflow says the item was never published and it is neither draft nor archived. */
  unpublished?: true;
  shopify_id?: string;
  cmsLocaleId?: string;
}

/** The raw item as Webflow answers it. */
export interface RawItem {
  id: string;
  cmsLocaleId?: string;
  lastUpdated?: string;
  lastPublished?: string | null;
  isDraft?: boolean;
  isArchived?: boolean;
  fieldData?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface PublishTarget {
  subdomain: boolean;
  customDomains: string[];
}

/** An item to write: its field data and draft / archive flags. */
export interface ItemInput {
  fieldData: Record<string, unknown>;
  isDraft?: boolean;
  isArchived?: boolean;
}

export interface ItemUpdate {
  id: string;
  cmsLocaleId: string;
  fieldData: Record<string, unknown>;
  isDraft?: boolean;
  isArchived?: boolean;
}

export interface ItemLocales {
  id: string;
  cmsLocaleIds: string[];
}

export class WebflowApiError extends StudioError {
  override readonly name = 'WebflowApiError';
  readonly status?: number;
  readonly body?: unknown;
  readonly path: string;
  readonly method: string;

  constructor(message: string, fields: { status?: number; body?: unknown; path: string; method: string }) {
    super(message);
    this.status = fields.status;
    this.body = fields.body;
    this.path = fields.path;
    this.method = fields.method;
  }

  get isRateLimited(): boolean {
    return this.status === 429;
  }

  get isSlugConflict(): boolean {
    const text = `${this.message} ${this.body === undefined ? '' : JSON.stringify(this.body)}`.toLowerCase();
    return text.includes('slug') && ['already', 'unique', 'taken', 'duplicate'].some((w) => text.includes(w));
  }
}

export interface RequestSettings extends RetrySettings {
  request: RequestFn;
  /** Webflow's API host, without a trailing "/". */
  apiBase?: string;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) {
    const cause = (error as { cause?: unknown }).cause;
    const causeText = cause instanceof Error && cause.message ? ` (${cause.message})` : '';
    return (error.message || error.name) + causeText;
  }
  return String(error);
}

/**
 * One request to Webflow under the retry rule (a POST, which may create
 * items, is sent again only on 429) and the error rules. `path` starts with
 * "/" and carries any query; the token never appears in an error. `listed`,
 * when given, turns each element of an answer's `items` list into what the
 * caller keeps, as soon as it is parsed.
 */
export async function webflowRequest(
  settings: RequestSettings,
  token: string,
  path: string,
  method: string,
  body?: unknown,
  listed?: (element: unknown) => unknown
): Promise<unknown> {
  const url = `${settings.apiBase ?? WEBFLOW_API_BASE}/v2${path}`;
  const headers = {
    accept: 'application/json',
    'Content-Type': 'application/json',
    Authorization: `Bearer ${token}`
  };
  // As bytes, which a request function hands on as they are (a text it checks and encodes again); a
  // list of items (`{ items: [...] }`, `{ fieldData: [...] }`) is written item by item.
  const bytes = method !== 'GET' && body !== undefined ? await jsonBytes(body, 2) : undefined;

  try {
    const answer = await sendWithRetries(
      settings.request,
      url,
      { method, headers, body: bytes },
      { service: 'Webflow', repeatable: method !== 'POST', readJson: (response) => readJsonAsItArrives(response, listed) },
      settings
    );

    let parsed: unknown = answer.json?.value;
    if (answer.text.length > 0) {
      try {
        parsed = JSON.parse(answer.text);
      } catch {
        parsed = undefined;
      }
    }
    const record = parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : undefined;
    const bodyMessage = typeof record?.message === 'string' && record.message ? record.message : undefined;
    if (answer.status < 200 || answer.status > 299) {
      throw new WebflowApiError(bodyMessage ?? `Webflow returned ${answer.status}`, {
        status: answer.status,
        body: parsed,
        path,
        method
      });
    }
    if (record && 'code' in record && record.code !== undefined && record.code !== null) {
      throw new WebflowApiError(bodyMessage ?? String(record.code), {
        status: answer.status,
        body: parsed,
        path,
        method
      });
    }
    return parsed;
  } catch (error) {
    if (error instanceof WebflowApiError) throw error;
    throw new WebflowApiError(`Could not reach Webflow: ${messageOf(error)}`, { path, method });
  }
}

// ---------------------------------------------------------------------------
// The slug index, shared by every client of the process.

const slugIndex = new Map<string, WebflowItem | null>();

/**
 * What the index keeps of an item: its id, flags and times, and of its
 * field data only `name` and `slug`. The index outlives runs; an item's full
 * field data (images as data addresses, rich text) would keep megabytes
 * alive between them, and lookups need the id.
 */
function indexEntry(item: WebflowItem): WebflowItem {
  const fieldData: Record<string, unknown> = {};
  for (const key of ['name', 'slug']) if (item.fieldData?.[key] !== undefined) fieldData[key] = item.fieldData[key];
  const entry: WebflowItem = { id: item.id, fieldData, lastUpdated: item.lastUpdated ?? '' };
  if (item.isDraft) entry.isDraft = true;
  if (item.isArchived) entry.isArchived = true;
  if (item.shopify_id !== undefined) entry.shopify_id = item.shopify_id;
  if (item.cmsLocaleId !== undefined) entry.cmsLocaleId = item.cmsLocaleId;
  return entry;
}

function slugKey(collectionId: string, slug: string, cmsLocaleId: string): string {
  return `${collectionId}/${cleanSlug(slug)}/${cmsLocaleId}`;
}

const seg = (id: string) => encodeURIComponent(String(id));

/** The Shopify id a value of the `shopify-id` field names, without its gid prefix, or undefined. */
export function shopifyIdOf(value: unknown): string | undefined {
  if (typeof value !== 'string' || value === '') return undefined;
  return value.replace('gid://shopify/Product/', '').replace('gid://shopify/Collection/', '');
}

function toItem(raw: RawItem): WebflowItem {
  const fieldData = raw.fieldData ?? {};
  const item: WebflowItem = { id: raw.id, fieldData };
  const updated = raw.lastUpdated ?? raw.lastPublished ?? undefined;
  if (updated !== undefined && updated !== null) item.lastUpdated = updated;
  if (raw.isDraft) item.isDraft = true;
  if (raw.isArchived) item.isArchived = true;
  if (raw.lastPublished === null && !raw.isDraft && !raw.isArchived) item.unpublished = true;
  if (raw.cmsLocaleId) item.cmsLocaleId = raw.cmsLocaleId;
  const shopifyId = shopifyIdOf(fieldData['shopify-id']);
  if (shopifyId !== undefined) item.shopify_id = shopifyId;
  return item;
}

/**
 * The items a bulk create made, one per item id, with the field data of the
 * first locale: Webflow answers one object for one item (its `id` and
 * `cmsLocaleIds`); for several, a list under `items` (of items, or of their
 * locale variants).
 */
function createdItems(answer: unknown, cmsLocaleId: string): RawItem[] {
  const record = (answer ?? {}) as { items?: unknown; id?: unknown };
  const entries = (Array.isArray(record.items) ? record.items : typeof record.id === 'string' ? [record] : []) as RawItem[];
  const byId = new Map<string, RawItem>();
  for (const entry of entries) {
    if (!entry || typeof entry.id !== 'string') continue;
    const known = byId.get(entry.id);
    if (!known || (entry.cmsLocaleId === cmsLocaleId && known.cmsLocaleId !== cmsLocaleId)) byId.set(entry.id, entry);
  }
  return [...byId.values()].map((entry) => {
    const { cmsLocaleIds: _locales, ...rest } = entry as RawItem & { cmsLocaleIds?: unknown };
    return { ...rest, cmsLocaleId };
  });
}

export interface WebflowClientOptions extends RetrySettings {
  token: string;
  siteId: string;
  /** The site's key-value file, `webflow/<siteId>.json` in the app. */
  fileKVStore: KeyValue;
  request: RequestFn;
  apiBase?: string;
}

export class WebflowClient {
  readonly siteId: string;
  readonly fileKVStore: KeyValue;
  languages: SiteLocale[] = [];
  readonly #token: string;
  readonly #settings: RequestSettings;

  constructor(options: WebflowClientOptions) {
    this.#token = options.token;
    this.siteId = options.siteId;
    this.fileKVStore = options.fileKVStore;
    const { request, sleep, random, clock, timer, timeLimitMs } = options;
    // The host alone: every request adds the version segment, `v2`.
    const apiBase = (options.apiBase ?? WEBFLOW_API_BASE).replace(/\/+$/, '').replace(/\/v2$/, '');
    this.#settings = { request, apiBase, sleep, random, clock, timer, timeLimitMs };
  }

  /** The token, for the site record that replaces the client when it changes. */
  get token(): string {
    return this.#token;
  }

  // The token stays out of logs and JSON dumps of the client.
  toJSON(): Record<string, unknown> {
    return { siteId: this.siteId, languages: this.languages };
  }

  #get(path: string, listed?: (element: unknown) => unknown): Promise<unknown> {
    return webflowRequest(this.#settings, this.#token, path, 'GET', undefined, listed);
  }

  #delete(path: string, body?: unknown): Promise<unknown> {
    return webflowRequest(this.#settings, this.#token, path, 'DELETE', body);
  }

  #send(path: string, body: unknown, method = 'POST'): Promise<unknown> {
    return webflowRequest(this.#settings, this.#token, path, method, body);
  }

  get #site(): string {
    return `/sites/${seg(this.siteId)}`;
  }

  async siteData(): Promise<SiteData> {
    const record = ((await this.#get(this.#site)) ?? {}) as Record<string, unknown>;
    const dated = (value: unknown): number | null => {
      if (typeof value !== 'string' || value === '') return null;
      const t = Date.parse(value);
      return Number.isNaN(t) ? null : t;
    };
    let latest: { at: number; text: string } | null = null;
    const consider = (value: unknown) => {
      const at = dated(value);
      if (at !== null && (latest === null || at > latest.at)) latest = { at, text: value as string };
    };
    consider(record.lastPublished);
    const domains = Array.isArray(record.customDomains) ? (record.customDomains as CustomDomain[]) : [];
    for (const domain of domains) consider(domain?.lastPublished);
    const own = typeof record.lastPublished === 'string' && record.lastPublished ? record.lastPublished : null;
    const data: SiteData = {
      ...record,
      lastPublished: (latest as { text: string } | null)?.text ?? null,
      subdomainPublished: own
    };
    // Every read of the site refreshes the languages, so a locale enabled
    // while the app runs is synced on the next run.
    const locales = localesOf(data);
    if (locales) this.languages = locales;
    return data;
  }

  async getLanguages(): Promise<SiteLocale[]> {
    if (this.languages.length > 0) return this.languages;
    const data = await this.siteData();
    const locales = localesOf(data);
    if (!locales) {
      throw new WebflowApiError(
        'No default locale is set for this Webflow site. Open Webflow Settings > Localization, choose a default locale, then republish the site.',
        { status: 409, path: this.#site, method: 'GET' }
      );
    }
    this.languages = locales;
    return locales;
  }

  async hasCompleteSettings(): Promise<boolean> {
    const settings = (await this.fileKVStore.get<Record<string, { id?: string } | undefined>>('collection_settings')) ?? {};
    return ['product', 'collection', 'vendor'].every((kind) => {
      const id = settings?.[kind]?.id;
      return typeof id === 'string' && id !== '';
    });
  }

  publishSite(target: PublishTarget): Promise<unknown> {
    const body: Record<string, unknown> = { publishToWebflowSubdomain: target.subdomain };
    if (target.customDomains.length > 0) body.customDomains = target.customDomains;
    return this.#send(`${this.#site}/publish`, body);
  }

  async listCollections(): Promise<CollectionSchema[]> {
    const answer = (await this.#get(`${this.#site}/collections`)) as { collections?: CollectionSchema[] } | undefined;
    return answer?.collections ?? [];
  }

  async getCollectionSchema(collectionId: string): Promise<CollectionSchema> {
    return (await this.#get(`/collections/${seg(collectionId)}`)) as CollectionSchema;
  }

  async createCollection(body: Record<string, unknown>): Promise<CollectionSchema> {
    return (await this.#send(`${this.#site}/collections`, body)) as CollectionSchema;
  }

  createCollectionField(collectionId: string, field: Record<string, unknown>): Promise<unknown> {
    return this.#send(`/collections/${seg(collectionId)}/fields`, field);
  }

  /**
   * Every item of a collection in every enabled language. `keep`, when
   * given, turns each item (with its language's tag) into what the map
   * holds as the pages arrive (the sync engine keeps compact items, so a
   * page's full data does not outlive it); `paged`, when given, is awaited
   * after each page.
   */
  async getAllCollectionItems(
    collectionId: string,
    progress?: (count: number) => void,
    keep?: (item: WebflowItem, tag: string) => WebflowItem,
    paged?: () => Promise<void>
  ): Promise<Map<string, WebflowItem>> {
    const languages = (await this.getLanguages()).filter((l) => l.enabled);
    const tagOf = new Map(languages.map((l) => [l.id, l.tag]));
    const ids = languages.map((l) => encodeURIComponent(l.id)).join(',');
    const items = new Map<string, WebflowItem>();
    const tagOfItem = (item: WebflowItem) => tagOf.get(item.cmsLocaleId ?? '') ?? languages[0]?.tag ?? '';
    // Each item is made what the map holds as it is parsed, so the page's full texts go at once.
    const listed = (raw: RawItem): WebflowItem => {
      const item = toItem(raw);
      return keep ? keep(item, tagOfItem(item)) : item;
    };
    await this.#everyPage<WebflowItem>(
      `/collections/${seg(collectionId)}/items?cmsLocaleId=${ids}`,
      async (page) => {
        for (const item of page) {
          await giveWay();
          items.set(`${tagOfItem(item)}/${String(item.fieldData.slug ?? '')}`, item);
        }
        progress?.(items.size);
        await paged?.();
      },
      listed
    );
    return items;
  }

  /**
   * Reads a list route page by page (`query` already holds its own
   * parameters) up to the answer's total. A page that ends before the total
   * fails the read: what was not read is never taken for missing. Without a
   * total, a page shorter than the limit is the last. (A page fuller than the
   * limit means the limit counts items rather than item-language entries:
   * paging goes on rather than drop the rest.)
   */
  async #everyPage<T = RawItem>(query: string, each: (page: T[]) => Promise<void> | void, listed?: (raw: RawItem) => T): Promise<void> {
    // An element that is not an item reaches `each` as it came.
    const turn = listed ? (e: unknown) => (e && typeof e === 'object' ? listed(e as RawItem) : e) : undefined;
    for (let offset = 0; ; offset += PAGE_SIZE) {
      const answer = (await this.#get(`${query}&offset=${offset}&limit=${PAGE_SIZE}`, turn)) as
        { items?: T[]; pagination?: { total?: unknown } } | undefined;
      // An answer that could not be read is no list, least of all an empty one: the rest would be taken for missing.
      if (!answer || typeof answer !== 'object' || !Array.isArray(answer.items)) {
        throw new Error(
          `Webflow's answer for the items at ${offset} could not be read as a list of items, so the rest went unread: nothing was taken for missing. Sync again.`
        );
      }
      const page = answer.items;
      await each(page);
      const total = answer?.pagination?.total;
      if (typeof total !== 'number') {
        if (page.length < PAGE_SIZE) return;
        continue;
      }
      if (page.length < PAGE_SIZE && offset + page.length < total) {
        throw new Error(
          `Webflow answered ${page.length} items at ${offset} of a list of ${total}, so the rest went unread: nothing was taken for missing. Sync again.`
        );
      }
      if (offset + PAGE_SIZE >= total) return;
    }
  }

  /**
   * Makes one item with a variant in each of `cmsLocaleIds`, all with the
   * given field data (the bulk create), live unless it is a draft or
   * archived; returns its id.
   */
  async createItemAs(collectionId: string, cmsLocaleIds: string[], item: ItemInput): Promise<string> {
    const { id } = await this.createStagedItem(collectionId, cmsLocaleIds, item);
    if (!item.isDraft && !item.isArchived) await this.publishItems(collectionId, [{ id, cmsLocaleIds }]);
    return id;
  }

  /**
   * The bulk create of one item, left staged: its id, and the slug Webflow
   * gave it in the first language (a copy slug when a live copy held the
   * one asked for).
   */
  async createStagedItem(collectionId: string, cmsLocaleIds: string[], item: ItemInput): Promise<{ id: string; slug: string }> {
    const isDraft = item.isDraft ?? false;
    const isArchived = item.isArchived ?? false;
    const answer = await this.#send(`/collections/${seg(collectionId)}/items/bulk`, {
      cmsLocaleIds,
      isArchived,
      isDraft,
      fieldData: item.fieldData
    });
    const made = createdItems(answer, cmsLocaleIds[0] ?? '')[0];
    if (!made?.id) throw new Error("Webflow didn't say which item it made.");
    const slug = made.fieldData?.slug ?? (await this.getItem(collectionId, made.id, cmsLocaleIds[0] ?? '')).fieldData.slug;
    return { id: made.id, slug: String(slug ?? '') };
  }

  updateItemAs(collectionId: string, cmsLocaleId: string, itemId: string, item: ItemInput): Promise<unknown> {
    const isDraft = item.isDraft ?? false;
    const isArchived = item.isArchived ?? false;
    const path = `/collections/${seg(collectionId)}/items${isDraft || isArchived ? '' : '/live'}`;
    return this.#send(path, { items: [{ id: itemId, cmsLocaleId, isDraft, isArchived, fieldData: item.fieldData }] }, 'PATCH');
  }

  /**
   * Makes one staged item per field-data object of `list`, each with a
   * variant in every locale of `cmsLocaleIds` (the first is the primary),
   * linked by its id; the list may hold at most 100 variants in all. Returns
   * the items made, with the first locale's field data. An answer that names
   * fewer items than were sent is completed from the staged items that now
   * hold the slugs.
   */
  async bulkCreateCollectionItems(
    collectionId: string,
    cmsLocaleIds: string[],
    isArchived: boolean,
    isDraft: boolean,
    list: Array<Record<string, unknown>>
  ): Promise<RawItem[]> {
    const primary = cmsLocaleIds[0] ?? '';
    const answer = await this.#send(`/collections/${seg(collectionId)}/items/bulk`, { cmsLocaleIds, isArchived, isDraft, fieldData: list });
    const made = createdItems(answer, primary);
    if (made.length >= list.length) return made;
    const named = new Set(made.map((item) => String(item.fieldData?.slug ?? '')));
    const missing = list.map((data) => String(data.slug ?? '')).filter((slug) => slug !== '' && !named.has(slug));
    for (const slug of missing) {
      const found = (await this.#get(
        `/collections/${seg(collectionId)}/items?slug=${encodeURIComponent(slug)}&cmsLocaleId=${encodeURIComponent(primary)}`
      )) as { items?: RawItem[] } | undefined;
      const item = found?.items?.find((i) => i.fieldData?.slug === slug);
      if (item) made.push({ ...item, cmsLocaleId: primary });
    }
    return made;
  }

  async bulkUpdateCollectionItems(collectionId: string, items: ItemUpdate[]): Promise<unknown> {
    const body = { items };
    try {
      return await this.#send(`/collections/${seg(collectionId)}/items/live`, body, 'PATCH');
    } catch (error) {
      if (!(error instanceof WebflowApiError) || error.status !== 409) throw error;
      const text = `${error.message} ${error.body === undefined ? '' : JSON.stringify(error.body)}`;
      if (!text.includes('never been published')) throw error;
      const staged = await this.#send(`/collections/${seg(collectionId)}/items`, body, 'PATCH');
      const toPublish = items
        .filter((item) => !item.isDraft && !item.isArchived)
        .map((item) => ({ id: item.id, cmsLocaleIds: [item.cmsLocaleId] }));
      if (toPublish.length > 0) await this.publishItems(collectionId, toPublish);
      return staged;
    }
  }

  publishItems(collectionId: string, items: ItemLocales[]): Promise<unknown> {
    return this.#send(`/collections/${seg(collectionId)}/items/publish`, { items });
  }

  bulkUnpublishCollectionItems(collectionId: string, items: ItemLocales[]): Promise<unknown> {
    return this.#delete(`/collections/${seg(collectionId)}/items/live`, { items });
  }

  bulkDeleteCollectionItems(collectionId: string, items: ItemLocales[]): Promise<unknown> {
    return this.#delete(`/collections/${seg(collectionId)}/items`, { items });
  }

  /** Slug to id of the live items that hold the slugs, in one locale (per slug, or by paging, whichever costs less). */
  liveSlugHolders(collectionId: string, cmsLocaleId: string, slugs: string[], total: number): Promise<Map<string, string>> {
    return this.#slugHolders(`/collections/${seg(collectionId)}/items/live`, cmsLocaleId, slugs, total);
  }

  /** The same for the staged items: what a create that got no answer may have made. */
  stagedSlugHolders(collectionId: string, cmsLocaleId: string, slugs: string[], total: number): Promise<Map<string, string>> {
    return this.#slugHolders(`/collections/${seg(collectionId)}/items`, cmsLocaleId, slugs, total);
  }

  async #slugHolders(base: string, cmsLocaleId: string, slugs: string[], total: number): Promise<Map<string, string>> {
    const holders = new Map<string, string>();
    const enter = (items: RawItem[] | undefined) => {
      for (const item of items ?? []) {
        const slug = item.fieldData?.slug;
        if (typeof slug === 'string' && slug !== '') holders.set(slug, item.id);
      }
    };
    const locale = encodeURIComponent(cmsLocaleId);
    if (slugs.length < Math.max(1, Math.ceil(total / PAGE_SIZE))) {
      for (const slug of slugs) {
        const answer = (await this.#get(`${base}?slug=${encodeURIComponent(slug)}&cmsLocaleId=${locale}`)) as
          { items?: RawItem[] } | undefined;
        enter(answer?.items);
      }
    } else {
      await this.#everyPage(`${base}?cmsLocaleId=${locale}`, enter);
    }
    return holders;
  }

  /** An item's variant in one language, whole. */
  async getItem(collectionId: string, itemId: string, cmsLocaleId: string): Promise<WebflowItem> {
    const raw = (await this.#get(
      `/collections/${seg(collectionId)}/items/${seg(itemId)}?cmsLocaleId=${encodeURIComponent(cmsLocaleId)}`
    )) as RawItem;
    return toItem({ ...raw, cmsLocaleId: raw.cmsLocaleId ?? cmsLocaleId });
  }

  async hasDraft(collectionId: string, itemId: string): Promise<boolean> {
    try {
      await this.#get(`/collections/${seg(collectionId)}/items/${seg(itemId)}`);
      return true;
    } catch (error) {
      if (error instanceof WebflowApiError && error.status === 404) return false;
      throw error;
    }
  }

  async introspect(): Promise<Record<string, unknown>> {
    return ((await this.#get('/token/introspect')) ?? {}) as Record<string, unknown>;
  }

  async hasCmsScopes(): Promise<boolean> {
    const answer = await this.introspect();
    const scope = (answer.authorization as { scope?: unknown } | undefined)?.scope;
    const scopes = typeof scope === 'string' ? scope.split(',').map((s) => s.trim()) : [];
    return scopes.includes('cms:read') && scopes.includes('cms:write');
  }

  primeSlugIndex(collectionId: string, items: Map<string, WebflowItem>): void {
    const idOf = new Map(this.languages.map((l) => [l.tag, l.id]));
    for (const [key, item] of items) {
      const cut = key.indexOf('/');
      if (cut < 0) continue;
      const localeId = idOf.get(key.slice(0, cut));
      if (localeId === undefined) continue;
      const slug = typeof item.fieldData?.slug === 'string' ? item.fieldData.slug : key.slice(cut + 1);
      slugIndex.set(slugKey(collectionId, slug, localeId), indexEntry(item));
    }
  }

  async getCollectionItemBySlug(collectionId: string, slug: string, cmsLocaleId: string): Promise<WebflowItem | null> {
    const cleaned = cleanSlug(slug);
    const key = slugKey(collectionId, cleaned, cmsLocaleId);
    if (slugIndex.has(key)) return slugIndex.get(key) ?? null;
    const answer = (await this.#get(
      `/collections/${seg(collectionId)}/items?slug=${cleaned}&cmsLocaleId=${encodeURIComponent(cmsLocaleId)}`
    )) as { items?: RawItem[] } | undefined;
    const first = answer?.items?.[0];
    const item = first ? indexEntry(toItem(first)) : null;
    slugIndex.set(key, item);
    return item;
  }

  clearCache(): void {
    slugIndex.clear();
  }
}

function localesOf(data: SiteData): SiteLocale[] | null {
  const primary = data.locales?.primary;
  if (!primary) return null;
  const list: SiteLocale[] = [{ id: primary.cmsLocaleId, tag: primary.tag, enabled: true }];
  for (const locale of data.locales?.secondary ?? []) {
    if (locale?.enabled) list.push({ id: locale.cmsLocaleId, tag: locale.tag, enabled: true });
  }
  return list;
}
