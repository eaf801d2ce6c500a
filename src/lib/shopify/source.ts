/**
 * Reads one Shopify store through the Storefront API and turns its catalog
 * into Webflow item data.
 *
 * `ShopifySource` pages through products and collections per language
 * (optionally only what changed since a watermark, or one product), keeps
 * each answer for 15 minutes (a full run reads afresh), leaves out what
 * asks to be left out, formats prices in the shop's money format, maps
 * metafields to the Webflow collections' extra fields, and builds the
 * product, collection and vendor field data the sync engine writes
 * (`getSiteProductsData`). Used by the sync store and each auto-sync
 * controller.
 */
import { kebabCase, snakeCase } from 'change-case';
import { checkCollection, fieldKey } from '../webflow/fields';
import { DEFAULT_MONEY_FORMAT, formatMoney } from './money';
import { pluralS } from '../format';
import { systemClock, type Clock } from '../clock';
import type { KeyValue } from '../request';
import { richTextToHtml } from './richtext';
import { cleanDescription } from './description';
import { hasPlaceholder, imagesJson, Placeholder } from './thumbhash';
import { cleanSlug, slugify } from '../slug';
import { collectionsQuery, productsQuery, type CollectionSettings, type CustomField } from './queries';
import { STOREFRONT_COUNTRIES, STOREFRONT_LANGUAGES } from './storefront-codes';
import { StorefrontClient, type StorefrontOptions } from './storefront';
import { giveWay } from '../yield';
import type { WebflowClient } from '../webflow/client';
import type { CollectionSchema, SchemaField } from '../webflow/schema';
import { StudioError } from '../error';
import type { PageInfo, Shop } from '@shopify/hydrogen-react/storefront-api-types';

export { cleanSlug, cleanDescription };

export const CACHE_MS = 900_000;
const PAGE = 100;

export type LeftOutReason = 'seo.hidden' | 'sync.hidden' | 'untitled';
export interface LeftOut {
  slug: string;
  name: string;
  reason: LeftOutReason;
}

export type ProductRef = { handle: string } | { id: string };

export interface SiteSchemas {
  vendors: CollectionSchema;
  collections: CollectionSchema;
  products: CollectionSchema;
}

export type FieldData = Record<string, unknown>;

export interface SiteProductsData {
  products: FieldData[];
  vendors: Array<{ slug: string; name: string }>;
  collections: FieldData[];
  productsMappedSchema: Record<string, string>;
  skipped: { products: LeftOut[]; collections: LeftOut[] };
  /**
   * What each query itself answered (kept entries): collections that came
   * in through products are not the Collections answer's.
   */
  answered: { products: number; collections: number };
  /** Each collection handle of the read to the collection's Shopify id: handles that clean to one slug stay apart. */
  collectionHandles: Map<string, string>;
  /** The newest `updatedAt` of the records the queries answered, Shopify's own time; null when none. */
  newestUpdatedAt: string | null;
}

/* eslint-disable @typescript-eslint/no-explicit-any */
/** A product or collection as the queries select it (aliases, fragments and metafield references included). */
type Node = Record<string, any>;
/** One page of a product or collection list. */
type Connection = { nodes: Node[]; pageInfo: Pick<PageInfo, 'hasNextPage' | 'endCursor'> };

/** A page's nodes; an answer without the list is a failed read, never an empty catalog. */
function listOf(connection: Connection | null | undefined, noun: string): Node[] {
  if (!Array.isArray(connection?.nodes)) throw new Error(`Shopify answered without the ${noun} list`);
  return connection.nodes;
}

export interface ShopifySourceOptions extends StorefrontOptions {
  /** The shop's key-value file, `<shop handle>-data.json` in the app. */
  kv: KeyValue;
  clock?: Pick<Clock, 'now'>;
  /** Makes an HTML document from text (the web view's DOMParser by default). */
  parseHtml?: (html: string) => Document;
  warn?: (message: string, error?: unknown) => void;
}

// ---------------------------------------------------------------------------
// Pure helpers.

/** Language codes that were withdrawn or that Shopify knows by another code. */
const LANGUAGE_ALIASES: Record<string, string> = { IW: 'HE', IN: 'ID', JI: 'YI', JW: 'JV', TL: 'FIL' };
/** Region codes in use that are not the ISO ones. */
const COUNTRY_ALIASES: Record<string, string> = { UK: 'GB' };
const SIMPLIFIED_REGIONS = new Set(['CN', 'SG', 'MY']);
const TRADITIONAL_REGIONS = new Set(['TW', 'HK', 'MO']);

/** A language tag whose language Shopify has no code for: that language cannot be read. */
export class UnknownLanguageError extends StudioError {
  override readonly name = 'UnknownLanguageError';
  constructor(readonly tag: string) {
    super(
      `Shopify has no language for the Webflow language "${tag}", so its texts can't be read from the store. Give the language a code Shopify knows in Webflow's Localization settings, or turn it off there.`
    );
  }
}

/**
 * Language and country of a language tag, for `@inContext`: the tag's
 * language (legacy codes as their current ones), its script or region where
 * Shopify tells the written forms apart (Chinese, Portuguese), and its region
 * as the country when Shopify has a code for it; macro-regions such as 419
 * and scripts Shopify does not tell apart are dropped. A language Shopify
 * has no code for throws `UnknownLanguageError`.
 */
export function languageContext(tag: string): { language: string; country?: string } {
  const parts = String(tag ?? '')
    .trim()
    .toUpperCase()
    .split(/[-_]/);
  const base = LANGUAGE_ALIASES[parts[0]] ?? parts[0];
  let script: string | undefined;
  let region: string | undefined;
  for (const part of parts.slice(1)) {
    if (script === undefined && region === undefined && /^[A-Z]{4}$/.test(part)) script = part;
    else if (region === undefined && /^([A-Z]{2}|\d{3})$/.test(part)) region = part;
  }
  const alias = region === undefined ? undefined : (COUNTRY_ALIASES[region] ?? region);
  const country = alias !== undefined && STOREFRONT_COUNTRIES.has(alias) ? alias : undefined;
  let language = base;
  if (base === 'ZH') {
    if (script === 'HANS' || (script === undefined && SIMPLIFIED_REGIONS.has(country ?? ''))) language = 'ZH_CN';
    else if (script === 'HANT' || (script === undefined && TRADITIONAL_REGIONS.has(country ?? ''))) language = 'ZH_TW';
  } else if (base === 'PT' && country) language = country === 'BR' ? 'PT_BR' : 'PT_PT';
  if (!/^[A-Z]{2,3}$/.test(base) || !STOREFRONT_LANGUAGES.has(language)) throw new UnknownLanguageError(String(tag ?? ''));
  return country ? { language, country } : { language };
}

export function leftOutReason(node: Node, kind: 'product' | 'collection'): LeftOutReason | null {
  if (node?.isHidden?.value === '1') return 'seo.hidden';
  if (node?.importHidden?.value === '1') return 'sync.hidden';
  if (kind === 'product' && String(node?.handle ?? '').includes('untitled')) return 'untitled';
  return null;
}

const countNoun = (n: number, noun: string) => `${n} ${noun}${pluralS(n)}`;

function slugList(slugs: string[]): string {
  const head = slugs.slice(0, 10).join(', ');
  return slugs.length > 10 ? `${head} and ${slugs.length - 10} more` : head;
}

const REASON_LABELS: Record<LeftOutReason, string> = {
  'seo.hidden': 'seo.hidden',
  'sync.hidden': 'sync.hidden',
  untitled: '"untitled" in the handle'
};

export function leftOutSummary(noun: string, list: LeftOut[]): string {
  const parts: string[] = [];
  for (const reason of ['seo.hidden', 'sync.hidden', 'untitled'] as const) {
    const slugs = list.filter((e) => e.reason === reason).map((e) => e.slug);
    if (slugs.length) parts.push(`${countNoun(slugs.length, noun)} with ${REASON_LABELS[reason]} (${slugList(slugs)})`);
  }
  return parts.join('; ');
}

export function stillInCmsNote(noun: string, list: LeftOut[], inCms: (slug: string) => boolean, full: boolean): string | null {
  const slugs = list.filter((e) => inCms(e.slug)).map((e) => e.slug);
  if (slugs.length === 0) return null;
  const one = slugs.length === 1;
  const tail = full ? `: this full sync removes ${one ? 'it' : 'them'}.` : `: a full sync, Sync now, removes ${one ? 'it' : 'them'}.`;
  return `${countNoun(slugs.length, noun)} left out of the sync ${one ? 'is' : 'are'} still in the CMS (${slugList(slugs)})${tail}`;
}

/** The steps of a dotted path ("seo.title", "images[0].url"), an index in brackets a step of its own. */
function pathSteps(path: string): string[] {
  return path
    .replace(/\[(\w+)\]/g, '.$1')
    .split('.')
    .filter(Boolean);
}

/** A dotted path read on a record, by its steps. */
function readPath(record: Node, steps: string[]): unknown {
  let value: any = record;
  for (const step of steps) {
    if (value === null || value === undefined) return undefined;
    value = value[step];
  }
  return value;
}

const present = (v: unknown) => v !== undefined && v !== null && v !== '' && !(Array.isArray(v) && v.length === 0);

export interface FieldsMap {
  map: Record<string, string>;
  imageSlots: string[];
  /** The image slots that are Image fields: they take Webflow's image object, the others the address. */
  imageFields: Set<string>;
  imageAlt: string | null;
}

/** What an image slot holds: `{url, alt}` (alt when there is one) in an Image field, the address in a text or link field. */
export function imageValue(fields: FieldsMap, slot: string, url: string, alt: unknown): unknown {
  if (!fields.imageFields.has(slot)) return url;
  return typeof alt === 'string' && alt !== '' ? { url, alt } : { url };
}

export function getFieldsMap(
  schema: Pick<CollectionSchema, 'fields'> | null | undefined,
  kind: 'product' | 'collection' | 'vendor'
): FieldsMap {
  const fields = schema?.fields ?? [];
  const map: Record<string, string> = {};
  for (const f of fields) map[kebabCase(f.displayName)] = f.slug;
  const imageSlots: string[] = [];
  if (kind !== 'vendor') {
    const alts = ['image', 'image-url'];
    if (!map.image) {
      const later = alts.slice(1).find((k) => map[k]);
      if (later) map.image = map[later];
    }
    for (const k of alts) if (map[k] && !imageSlots.includes(map[k])) imageSlots.push(map[k]);
  }
  const alt = fields.find((f) => fieldKey(f.displayName) === 'image-alt' && f.type === 'PlainText');
  const imageFields = new Set(imageSlots.filter((slot) => fields.some((f) => f.slug === slot && f.type === 'Image')));
  return { map, imageSlots, imageFields, imageAlt: alt?.slug ?? null };
}

const NOT_METAFIELD: Record<string, { key?: string; kinds: string[] }> = {
  seo_title: { key: 'seo.title', kinds: ['product', 'collection'] },
  seo_description: { key: 'seo.description', kinds: ['product', 'collection'] },
  product_type: { key: 'productType', kinds: ['product'] },
  images_json: { kinds: ['product'] }
};

export function customFieldsOf(fields: SchemaField[] | undefined, kind: 'product' | 'collection'): Record<string, CustomField> {
  const out: Record<string, CustomField> = {};
  for (const f of checkCollection(fields, kind).extra) {
    const snake = snakeCase(f.displayName);
    const field: CustomField = { key: snake, namespace: 'custom', webflow: f.slug, type: f.type, isMetafield: true };
    const rule = NOT_METAFIELD[snake];
    if (rule && rule.kinds.includes(kind)) {
      field.isMetafield = false;
      if (rule.key) field.key = rule.key;
    } else if (kind === 'product' && (snake === 'thumbhash' || snake.endsWith('_thumbhash'))) {
      field.isMetafield = false;
    }
    out[snake] = field;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Records.

/** The newest `updatedAt` of the records, as Shopify wrote it; null when none has one. */
function newestOf(records: Node[]): string | null {
  let newest: { at: number; text: string } | null = null;
  for (const record of records) {
    const at = Date.parse(record?.updatedAt ?? '');
    if (Number.isFinite(at) && (newest === null || at > newest.at)) newest = { at, text: record.updatedAt };
  }
  return newest?.text ?? null;
}

/** `snakeCase` of the few keys and namespaces a read meets, each worked out once. */
const snakes = new Map<string, string>();
function snake(text: string): string {
  let out = snakes.get(text);
  if (out === undefined) {
    if (snakes.size > 10_000) snakes.clear();
    snakes.set(text, (out = snakeCase(text)));
  }
  return out;
}

/** Whether any of the records answered the metafield (namespace and key as the query asks them). */
function answeredBy(records: Iterable<Node | null | undefined>, namespace: string, key: string): boolean {
  for (const record of records)
    for (const m of record?.metafields ?? []) if (m && snake(m.namespace) === namespace && snake(m.key) === key) return true;
  return false;
}

/** A schema's fields by slug, made once per schema read. */
const fieldsBySlug = new WeakMap<SchemaField[], Map<string, SchemaField>>();

/** One extra field of a kind, as a read fills it: worked out once per read, used for every record. */
interface FieldPlan {
  cf: CustomField;
  /** The Webflow field behind it. */
  field: SchemaField | undefined;
  /** A record field: the steps of its path; null for a metafield. */
  steps: string[] | null;
  /** A metafield: its namespace and key as the query asks them. */
  namespace: string;
  key: string;
  /** A Switch whose metafield a record lacks is false when some record of the read answered that metafield: asked once. */
  answered: (() => boolean) | null;
}

function fieldPlans(
  custom: Record<string, CustomField>,
  fields: SchemaField[],
  records: () => Iterable<Node | null | undefined>
): FieldPlan[] {
  let bySlug = fieldsBySlug.get(fields);
  if (!bySlug) fieldsBySlug.set(fields, (bySlug = new Map(fields.map((f) => [f.slug, f]))));
  return Object.values(custom).map((cf) => {
    const namespace = cf.isMetafield ? snake(cf.namespace) : '';
    const key = cf.isMetafield ? snake(cf.key) : '';
    let answered: boolean | undefined;
    return {
      cf,
      field: bySlug.get(cf.webflow),
      steps: cf.isMetafield ? null : pathSteps(cf.key),
      namespace,
      key,
      answered: cf.isMetafield && cf.type === 'Switch' ? () => (answered ??= answeredBy(records(), namespace, key)) : null
    };
  });
}

type ConvertContext = { settings: CollectionSettings; cmsLocaleId: string; client: WebflowClient };

/** A metafield's text read as JSON; undefined when it does not read. */
function jsonOf(value: string): any {
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

/** A file reference's value: nothing for a video, `{alt, url}` for an image, else the file's address. */
function fileValue(id: unknown, node: Node | null | undefined): unknown {
  const gid = String(id ?? '');
  if (gid.includes('/Video/') || node?.__typename === 'Video') return undefined;
  if (gid.includes('/MediaImage/') || node?.__typename === 'MediaImage') return { alt: node?.alt ?? '', url: node?.image?.url ?? '' };
  return { url: node?.url };
}

const metaobjectValue = (node: Node | null | undefined) =>
  Object.fromEntries((node?.fields ?? []).map((f: Node) => [f.key, f.references?.nodes ?? f.reference ?? f.value]));

/**
 * The Webflow id of the item of the kind's collection with the handle as
 * slug, in this language; undefined when none (at once when there is nothing
 * to look up).
 */
function itemIdOf(ctx: ConvertContext, kind: 'collection' | 'product', handle: unknown): Promise<string | undefined> | undefined {
  const collectionId = ctx.settings[kind]?.id;
  if (!collectionId || typeof handle !== 'string') return undefined;
  try {
    return ctx.client.getCollectionItemBySlug(collectionId, handle, ctx.cmsLocaleId).then(
      (item) => item?.id,
      () => undefined
    );
  } catch {
    return undefined;
  }
}

async function itemIdsOf(ctx: ConvertContext, kind: 'collection' | 'product', nodes: Node[]): Promise<string[]> {
  const ids: string[] = [];
  for (const node of nodes.slice(0, 15)) {
    const id = await itemIdOf(ctx, kind, node?.handle);
    if (id) ids.push(id);
  }
  return ids;
}

const LINK_TYPES = new Set(['PlainText', 'Link', 'Url']);

/**
 * The value a metafield gives a Webflow field, or undefined for nothing; a
 * promise only for the references, which are looked up in the CMS.
 */
function clearUpMetafieldValue(metafield: Node, field: SchemaField | undefined, ctx: ConvertContext): unknown {
  const type = String(metafield?.type ?? '');
  const value = metafield?.value;
  const wtype = field?.type ?? '';
  if (value === undefined || value === null || value === '') return type === 'boolean' ? false : undefined;

  switch (type) {
    case 'boolean':
      return wtype === 'Switch' ? value === 'true' : undefined;
    case 'color':
      return wtype === 'Color' ? value : undefined;
    case 'date':
    case 'date_time':
      return wtype === 'DateTime' || wtype === 'Date' ? value : undefined;
    case 'dimension':
    case 'money':
    case 'volume':
    case 'weight': {
      if (wtype !== 'PlainText') return undefined;
      const v = jsonOf(value);
      if (!v) return undefined;
      return type === 'money' ? `${v.amount} ${v.currency_code}` : `${v.value} ${v.unit}`;
    }
    case 'json': {
      if (wtype !== 'PlainText') return undefined;
      const v = jsonOf(value);
      return v === undefined ? value : JSON.stringify(v);
    }
    case 'multi_line_text_field':
      return wtype === 'PlainText' ? value : undefined;
    case 'single_line_text_field':
      if (wtype === 'PlainText') return value;
      if (wtype === 'Option') {
        const options = ((field?.validations as Node | undefined)?.options ?? []) as Array<{ id: string; name: string }>;
        return options.find((o) => o.name === value)?.id;
      }
      return undefined;
    case 'number_decimal':
    case 'number_integer':
      return wtype === 'Number' ? value : undefined;
    case 'url':
      return LINK_TYPES.has(wtype) ? value : undefined;
    case 'rich_text_field':
      if (wtype !== 'RichText') return undefined;
      try {
        return richTextToHtml(value);
      } catch {
        return undefined;
      }
    case 'file_reference':
      return fileValue(value, metafield.reference);
    case 'list.file_reference': {
      const ids = jsonOf(value);
      if (!Array.isArray(ids)) return undefined;
      const nodes = metafield.references?.nodes ?? [];
      const list = ids
        .map((id, i) => fileValue(id, nodes[i]))
        .filter((f): f is Node => !!f && typeof (f as Node).url === 'string' && (f as Node).url !== '');
      return wtype === 'PlainText' ? JSON.stringify(list) : list;
    }
    case 'list.single_line_text_field': {
      const list = jsonOf(value);
      return wtype === 'PlainText' && Array.isArray(list) ? list.join('|') : undefined;
    }
    case 'collection_reference':
      return itemIdOf(ctx, 'collection', metafield.reference?.handle);
    case 'product_reference':
      return itemIdOf(ctx, 'product', metafield.reference?.handle);
    case 'list.collection_reference':
    case 'list.product_reference':
      return itemIdsOf(ctx, type === 'list.collection_reference' ? 'collection' : 'product', metafield.references?.nodes ?? []);
    case 'list.metaobject_reference':
      return JSON.stringify((metafield.references?.nodes ?? []).map(metaobjectValue));
    case 'metaobject_reference':
      return wtype === 'PlainText' ? JSON.stringify(metaobjectValue(metafield.reference)) : undefined;
    default:
      return undefined;
  }
}

interface Page {
  nodes: Node[];
  skipped: LeftOut[];
  hasNextPage: boolean;
  endCursor: string | null;
}

export class ShopifySource {
  readonly options: ShopifySourceOptions;
  format = DEFAULT_MONEY_FORMAT;
  productsCache = new Map<string, Node[]>();
  collectionsCache = new Map<string, Node[]>();
  productsSkipped = new Map<string, LeftOut[]>();
  collectionsSkipped = new Map<string, LeftOut[]>();
  /** When each cached read was made, by the same key: every answer has its own age. */
  productsCacheTime = new Map<string, number>();
  collectionsCacheTime = new Map<string, number>();
  /** The shop's Storefront API, which every read goes through. */
  readonly storefront: StorefrontClient;
  readonly #clock: Pick<Clock, 'now'>;

  constructor(options: ShopifySourceOptions) {
    this.options = options;
    this.storefront = new StorefrontClient(options);
    this.#clock = options.clock ?? systemClock;
  }

  async getMoneyFormat(): Promise<string> {
    try {
      const data = await this.storefront.query<{ shop: Pick<Shop, 'moneyFormat'> }>('{ shop { moneyFormat } }');
      const format = data?.shop?.moneyFormat;
      if (typeof format === 'string' && format !== '') {
        await this.options.kv.set('moneyFormat', format);
        return format;
      }
    } catch (error) {
      (this.options.warn ?? console.warn)("Could not read the store's money format", error);
    }
    const stored = await this.options.kv.get<string>('moneyFormat');
    return typeof stored === 'string' && stored !== '' ? stored : DEFAULT_MONEY_FORMAT;
  }

  async setupFormatter(): Promise<string> {
    this.format = await this.getMoneyFormat();
    return this.format;
  }

  formatMoney(value: number | string): string {
    return formatMoney(value, this.format);
  }

  cleanSlug(text: string): string {
    return cleanSlug(text);
  }

  cleanDescription(html: string): string {
    return cleanDescription(html, this.options.parseHtml);
  }

  #context(tag: string) {
    return languageContext(tag);
  }

  #filter(nodes: Node[], kind: 'product' | 'collection'): { kept: Node[]; skipped: LeftOut[] } {
    const kept: Node[] = [];
    const skipped: LeftOut[] = [];
    for (const node of nodes) {
      if (!node) continue;
      const reason = leftOutReason(node, kind);
      if (reason) skipped.push({ slug: cleanSlug(node.handle ?? ''), name: node.title ?? '', reason });
      else kept.push(node);
    }
    return { kept, skipped };
  }

  async getProducts(
    settings: CollectionSettings,
    tag: string,
    watermark?: string | null,
    one?: ProductRef,
    after: string | null = null
  ): Promise<Page> {
    if (one) {
      const which = 'handle' in one ? 'handle' : 'id';
      const data = await this.storefront.query<{ product: Node | null }>(productsQuery(settings, which), { ...one, ...this.#context(tag) });
      const { kept, skipped } = this.#filter(data?.product ? [data.product] : [], 'product');
      return { nodes: kept, skipped, hasNextPage: false, endCursor: null };
    }
    const data = await this.storefront.query<{ products: Connection }>(productsQuery(settings), {
      first: PAGE,
      after,
      query: watermark ? `updated_at:>='${watermark}'` : null,
      sortKey: watermark ? 'UPDATED_AT' : 'ID',
      ...this.#context(tag)
    });
    const { kept, skipped } = this.#filter(listOf(data?.products, 'product'), 'product');
    const info = data?.products?.pageInfo;
    return { nodes: kept, skipped, hasNextPage: !!info?.hasNextPage, endCursor: info?.endCursor ?? null };
  }

  async getCollections(settings: CollectionSettings, tag: string, watermark?: string | null, after: string | null = null): Promise<Page> {
    const data = await this.storefront.query<{ collections: Connection }>(collectionsQuery(settings), {
      first: PAGE,
      after,
      query: watermark ? `updated_at:>='${watermark}'` : null,
      sortKey: watermark ? 'UPDATED_AT' : 'ID',
      ...this.#context(tag)
    });
    const { kept, skipped } = this.#filter(listOf(data?.collections, 'collection'), 'collection');
    const info = data?.collections?.pageInfo;
    return { nodes: kept, skipped, hasNextPage: !!info?.hasNextPage, endCursor: info?.endCursor ?? null };
  }

  static cacheKey(tag: string, watermark?: string | null): string {
    return `${tag}|${watermark ? watermark : 'full'}`;
  }

  async #readAll(read: (after: string | null) => Promise<Page>) {
    const nodes: Node[] = [];
    const skipped: LeftOut[] = [];
    let after: string | null = null;
    for (;;) {
      const page = await read(after);
      nodes.push(...page.nodes);
      skipped.push(...page.skipped);
      if (!page.hasNextPage || !page.endCursor) break;
      after = page.endCursor;
    }
    return { nodes, skipped };
  }

  /**
   * A whole read through the kind's cache: an answer under the key that is
   * not empty and younger than 15 minutes stands, unless `fresh` (a full
   * run, which always reads Shopify afresh); a read made is kept under the
   * key with its own time.
   */
  async #cachedRead(
    cache: { nodes: Map<string, Node[]>; skipped: Map<string, LeftOut[]>; times: Map<string, number> },
    key: string,
    fresh: boolean,
    read: (after: string | null) => Promise<Page>
  ): Promise<Node[]> {
    const cached = cache.nodes.get(key);
    const at = cache.times.get(key);
    if (!fresh && cached && cached.length > 0 && at !== undefined && this.#clock.now() - at < CACHE_MS) return cached;
    const { nodes, skipped } = await this.#readAll(read);
    cache.nodes.set(key, nodes);
    cache.skipped.set(key, skipped);
    cache.times.set(key, this.#clock.now());
    return nodes;
  }

  async getAllProducts(
    settings: CollectionSettings,
    tag: string,
    watermark?: string | null,
    one?: ProductRef,
    fresh = false
  ): Promise<Node[]> {
    if (one) {
      const page = await this.getProducts(settings, tag, null, one);
      this.productsSkipped.set(`${tag}|one`, page.skipped);
      return page.nodes;
    }
    const cache = { nodes: this.productsCache, skipped: this.productsSkipped, times: this.productsCacheTime };
    return this.#cachedRead(cache, ShopifySource.cacheKey(tag, watermark), fresh, (after) =>
      this.getProducts(settings, tag, watermark, undefined, after)
    );
  }

  async getAllCollections(settings: CollectionSettings, tag: string, watermark?: string | null, fresh = false): Promise<Node[]> {
    const cache = { nodes: this.collectionsCache, skipped: this.collectionsSkipped, times: this.collectionsCacheTime };
    return this.#cachedRead(cache, ShopifySource.cacheKey(tag, watermark), fresh, (after) =>
      this.getCollections(settings, tag, watermark, after)
    );
  }

  deleteProductsCache(): void {
    this.productsCache.clear();
    this.productsSkipped.clear();
    this.productsCacheTime.clear();
  }

  /**
   * The extra fields' values of one record, written into `out`. A Switch
   * whose metafield the record lacks is false only when some record of the
   * read has that metafield (so the shop defines it); a Switch with no
   * metafield behind it in the shop is the user's own, never written.
   */
  async #customValues(node: Node, plans: FieldPlan[], ctx: ConvertContext, out: FieldData): Promise<void> {
    const metafields: Iterable<Node | null> = node.metafields ?? [];
    for (const plan of plans) {
      const cf = plan.cf;
      if (plan.steps) {
        let value = readPath(node, plan.steps);
        if (cf.key === 'seo.title' && !present(value)) value = node.title;
        if (cf.key === 'seo.description' && !present(value)) value = node.description ?? '';
        if (present(value)) out[cf.webflow] = value;
        continue;
      }
      // The record's first metafield of that namespace and key.
      let entry: Node | undefined;
      for (const m of metafields)
        if (m && m.namespace === plan.namespace && m.key === plan.key) {
          entry = m;
          break;
        }
      if (!entry) {
        if (plan.answered?.()) out[cf.webflow] = false;
        continue;
      }
      let value = clearUpMetafieldValue(entry, plan.field, ctx);
      if (value instanceof Promise) value = await value;
      if (value !== undefined && value !== null) out[cf.webflow] = value;
    }
  }

  async getSiteProductsData(
    settings: CollectionSettings,
    tag: string,
    cmsLocaleId: string,
    schemas: SiteSchemas,
    client: WebflowClient,
    watermark?: string | null,
    one?: ProductRef,
    { fresh = false }: { fresh?: boolean } = {}
  ): Promise<SiteProductsData> {
    const collectionMap = getFieldsMap(schemas.collections, 'collection');
    const productMap = getFieldsMap(schemas.products, 'product');
    settings.vendor = { ...settings.vendor, customFields: {} };
    settings.collection = { ...settings.collection, customFields: customFieldsOf(schemas.collections?.fields, 'collection') };
    settings.product = { ...settings.product, customFields: customFieldsOf(schemas.products?.fields, 'product') };
    const ctx = { settings, cmsLocaleId, client };

    const products = await this.getAllProducts(settings, tag, watermark, one, fresh);
    const readCollections = one ? [] : await this.getAllCollections(settings, tag, watermark, fresh);
    const key = one ? `${tag}|one` : ShopifySource.cacheKey(tag, watermark);
    const skipped = {
      products: this.productsSkipped.get(key) ?? [],
      collections: one ? [] : (this.collectionsSkipped.get(key) ?? [])
    };

    // The metafields the shop has, as far as this read shows: those some record answered.
    function* collectionRecords(): Iterable<Node | null | undefined> {
      yield* readCollections;
      for (const p of products) yield* p.collections?.nodes ?? [];
    }
    const plans = {
      product: fieldPlans(settings.product.customFields ?? {}, schemas.products?.fields ?? [], () => products),
      collection: fieldPlans(settings.collection.customFields ?? {}, schemas.collections?.fields ?? [], collectionRecords)
    };

    const cm = collectionMap.map;
    const collectionEntry = async (node: Node): Promise<FieldData> => {
      const data: FieldData = { name: node.title, slug: cleanSlug(node.handle ?? '') };
      if (cm['shopify-id']) data[cm['shopify-id']] = node.id;
      if (node.image?.url)
        for (const slot of collectionMap.imageSlots) data[slot] = imageValue(collectionMap, slot, node.image.url, node.image.altText);
      if (collectionMap.imageAlt) data[collectionMap.imageAlt] = node.image?.altText ?? '';
      if (cm.description) data[cm.description] = this.cleanDescription(node.descriptionHtml ?? '');
      await this.#customValues(node, plans.collection, ctx, data);
      data.updatedAt = node.updatedAt;
      return data;
    };

    const collections = new Map<string, FieldData>();
    const collectionHandles = new Map<string, string>();
    for (const node of readCollections) {
      await giveWay();
      collections.set(node.id, await collectionEntry(node));
      collectionHandles.set(node.handle, node.id);
    }

    const vendors = new Map<string, { slug: string; name: string }>();
    const vendorSlugs = new Map<string, string>();
    const pm = productMap.map;
    const out: FieldData[] = [];
    for (const node of products) {
      // Description cleaning adds up over thousands of products.
      await giveWay();
      const vendor = typeof node.vendor === 'string' ? node.vendor.trim() : '';
      // A slug Webflow keeps as sent, so one vendor never gets a second item.
      let vendorSlug = vendorSlugs.get(vendor);
      if (vendorSlug === undefined) vendorSlugs.set(vendor, (vendorSlug = slugify(vendor)));
      if (vendor && vendorSlug && !vendors.has(vendorSlug)) vendors.set(vendorSlug, { slug: vendorSlug, name: vendor });
      const own = (node.collections?.nodes ?? []).filter((c: Node) => c && !leftOutReason(c, 'collection'));
      for (const c of own) {
        if (!collections.has(c.id)) collections.set(c.id, await collectionEntry(c));
        collectionHandles.set(c.handle, c.id);
      }

      const data: FieldData = {};
      if (pm['shopify-id']) data[pm['shopify-id']] = node.id;
      data.slug = cleanSlug(node.handle ?? '');
      data.name = node.title;
      data.updatedAt = node.updatedAt;
      if (pm.vendor && vendorSlug) data[pm.vendor] = vendorSlug;
      const variant = node.variants?.nodes?.[0];
      const price = parseFloat(variant?.price?.amount ?? '0');
      const priceValue = Number.isFinite(price) ? price : 0;
      if (pm.price) data[pm.price] = priceValue;
      if (pm['price-formatted']) data[pm['price-formatted']] = this.formatMoney(priceValue);
      const compare = variant?.compareAtPrice?.amount;
      const compareValue = compare !== undefined && compare !== null ? parseFloat(compare) : null;
      if (pm['compare-at-price']) data[pm['compare-at-price']] = compareValue !== null && Number.isFinite(compareValue) ? compareValue : 0;
      if (pm['compare-at-price-formatted'])
        data[pm['compare-at-price-formatted']] =
          compareValue !== null && Number.isFinite(compareValue) ? this.formatMoney(compareValue) : '';
      const featured = node.featuredImage;
      if (featured?.url)
        for (const slot of productMap.imageSlots) data[slot] = imageValue(productMap, slot, featured.url, featured.altText);
      if (productMap.imageAlt) data[productMap.imageAlt] = featured?.altText ?? '';
      // The placeholders' images are made when the item is sent, and only then (`Placeholder`, `imagesJson`).
      if (pm.thumbhash && hasPlaceholder(featured?.thumbhash)) data[pm.thumbhash] = new Placeholder(featured.thumbhash);
      if (pm['images-json']) data[pm['images-json']] = imagesJson(node.images?.nodes ?? []);
      if (pm.description) data[pm.description] = this.cleanDescription(node.descriptionHtml ?? '');
      if (pm['is-gift-card']) data[pm['is-gift-card']] = !!node.isGiftCard;
      if (pm.collections) data[pm.collections] = own.map((c: Node) => c.handle);
      await this.#customValues(node, plans.product, ctx, data);
      out.push(data);
    }

    return {
      products: out,
      vendors: [...vendors.values()],
      collections: [...collections.values()],
      productsMappedSchema: pm,
      skipped,
      answered: { products: products.length, collections: readCollections.length },
      collectionHandles,
      newestUpdatedAt: newestOf([...products, ...readCollections])
    };
  }
}
