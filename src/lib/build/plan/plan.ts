/**
 * The products plan file `seed/plan.json`, which Claude writes and the user
 * decides on. The functions work on the file's text, so that whatever else
 * Claude put in it stays: reading it tolerantly (defaults, status aliases,
 * one lasting key per product), writing a decision, accepting every
 * proposal, marking synced products; and the small texts the plan view
 * shows (counts, price ranges, options) and the Shopify addresses it opens.
 *
 * Uses: the plan store (`./store.svelte.ts`), the prompts (`./prompts.ts`)
 * and the plan view.
 */
import { settings } from '../../settings';
import { isPlainObject } from '../../json';

export const PLAN_FILE = 'seed/plan.json';
export const README_FILE = 'seed/README.md';
export const SEED_TAG = 'tarnwick-seed';

export type SeedStatus = 'proposed' | 'accepted' | 'rejected' | 'change' | 'created' | 'failed';
export const SEED_STATUSES: readonly SeedStatus[] = ['proposed', 'accepted', 'rejected', 'change', 'created', 'failed'];

const aliases: Record<string, SeedStatus> = {
  proposal: 'proposed',
  new: 'proposed',
  pending: 'proposed',
  approved: 'accepted',
  declined: 'rejected',
  changes: 'change',
  revise: 'change',
  done: 'created',
  error: 'failed'
};

/** A status as written (any case, or an alias); anything else is proposed. */
export function readStatus(value: unknown): SeedStatus {
  if (typeof value !== 'string') return 'proposed';
  const word = value.trim().toLowerCase();
  if ((SEED_STATUSES as readonly string[]).includes(word)) return word as SeedStatus;
  return aliases[word] ?? 'proposed';
}

export interface SeedOption {
  name: string;
  values: string[];
}

export interface SeedVariant {
  options?: Record<string, unknown>;
  price: string;
  compareAtPrice?: string | null;
  sku?: string;
}

export interface SeedCreated {
  id: string;
  handle?: unknown;
  at?: unknown;
  active?: unknown;
  synced?: unknown;
  [key: string]: unknown;
}

export interface SeedProduct {
  key: string;
  title: string;
  handle?: string;
  description?: string;
  vendor?: string;
  productType?: string;
  note?: string;
  error?: string;
  tags?: string[];
  collections?: string[];
  images?: string[];
  options?: SeedOption[];
  variants?: SeedVariant[];
  price?: string | null;
  compareAtPrice?: string | null;
  status: SeedStatus;
  created?: SeedCreated;
}

export interface SeedPlan {
  version: 1;
  store?: string;
  currency?: string;
  images?: unknown;
  collections?: unknown[];
  products: SeedProduct[];
}

type Raw = Record<string, unknown>;

function text(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  return trimmed === '' ? undefined : trimmed;
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.map(text).filter((t): t is string => t !== undefined) : [];
}

/** A number with two decimals, or a non-empty trimmed text; else undefined. */
function price(value: unknown): string | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value.toFixed(2) : undefined;
  return text(value);
}

function titleOf(raw: unknown): string | undefined {
  if (!isPlainObject(raw)) return undefined;
  return text(raw.title) ?? text(raw.name);
}

/** A title as a key: lower case, accents folded, every other run of characters a "-". */
function titleSlug(title: string): string {
  return title
    .toLowerCase()
    .normalize('NFKD')
    .replace(/\p{M}/gu, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

/** One key per raw product (undefined for one without a title), each unlike the earlier ones. */
export function planKeys(list: readonly unknown[]): Array<string | undefined> {
  const taken = new Set<string>();
  return list.map((raw) => {
    const title = titleOf(raw);
    if (title === undefined) return undefined;
    const product = raw as Raw;
    let key = text(product.key) ?? text(product.handle) ?? titleSlug(title);
    for (let n = 2; taken.has(key); n++) key = `${key}-${n}`;
    taken.add(key);
    return key;
  });
}

function readVariant(raw: unknown): SeedVariant | null {
  if (!isPlainObject(raw)) return null;
  const amount = price(raw.price);
  if (amount === undefined) return null;
  const variant: SeedVariant = { price: amount };
  if (isPlainObject(raw.options)) variant.options = raw.options;
  if (raw.compareAtPrice !== undefined) variant.compareAtPrice = price(raw.compareAtPrice) ?? null;
  const sku = text(raw.sku);
  if (sku !== undefined) variant.sku = sku;
  return variant;
}

function readProduct(raw: Raw, key: string, title: string): SeedProduct {
  const product: SeedProduct = { key, title, status: readStatus(raw.status) };
  for (const field of ['handle', 'description', 'vendor', 'productType', 'note', 'error'] as const) {
    const value = text(raw[field]);
    if (value !== undefined) product[field] = value;
  }
  for (const field of ['tags', 'collections', 'images'] as const) {
    if (Array.isArray(raw[field])) product[field] = texts(raw[field]);
  }
  if (Array.isArray(raw.options)) {
    product.options = raw.options
      .filter(isPlainObject)
      .map((o) => ({ name: text(o.name) ?? '', values: texts(o.values) }))
      .filter((o) => o.name !== '');
  }
  if (Array.isArray(raw.variants)) {
    const variants = raw.variants.map(readVariant).filter((v): v is SeedVariant => v !== null);
    if (variants.length > 0) product.variants = variants;
  }
  if (raw.price !== undefined && raw.price !== null) product.price = price(raw.price) ?? null;
  if (raw.compareAtPrice !== undefined && raw.compareAtPrice !== null) product.compareAtPrice = price(raw.compareAtPrice) ?? null;
  if (isPlainObject(raw.created) && text(raw.created.id) !== undefined) product.created = { ...raw.created } as SeedCreated;
  return product;
}

/** The raw product list of a parsed file: the value itself, or its `products`. */
function rawProducts(value: unknown): unknown[] | null {
  if (Array.isArray(value)) return value;
  if (isPlainObject(value) && Array.isArray(value.products)) return value.products;
  return null;
}

export function parseSeedPlan(source: string): { plan: SeedPlan | null; error: string } {
  let value: unknown;
  try {
    value = JSON.parse(source);
  } catch (error) {
    return { plan: null, error: `seed/plan.json isn't valid JSON: ${error instanceof Error ? error.message : String(error)}` };
  }
  const list = rawProducts(value);
  if (!list) return { plan: null, error: 'seed/plan.json has no list of products.' };
  const keys = planKeys(list);
  const products: SeedProduct[] = [];
  list.forEach((raw, i) => {
    const key = keys[i];
    if (key !== undefined) products.push(readProduct(raw as Raw, key, titleOf(raw) as string));
  });
  const plan: SeedPlan = { version: 1, products };
  if (isPlainObject(value)) {
    const store = text(value.store);
    const currency = text(value.currency);
    if (store !== undefined) plan.store = store;
    if (currency !== undefined) plan.currency = currency;
    if (isPlainObject(value.images)) plan.images = value.images;
    if (Array.isArray(value.collections)) plan.collections = value.collections;
  }
  return { plan, error: '' };
}

function written(value: unknown): string {
  return JSON.stringify(value, null, 2) + '\n';
}

/** Sets a decision on the parsed products; true when one changed. */
function decide(list: unknown[], keys: Array<string | undefined>, key: string, status: SeedStatus, note?: string): boolean {
  const at = keys.indexOf(key);
  if (at < 0) return false;
  const raw = list[at] as Raw;
  if (readStatus(raw.status) === 'created') return false;
  raw.status = status;
  const trimmed = note?.trim() ?? '';
  if (status === 'change' && trimmed !== '') raw.note = trimmed;
  else delete raw.note;
  if (status === 'accepted') delete raw.error;
  return true;
}

/** The text with the user's decision on one product; a created product or an unknown key leaves it as it is. */
export function decideInPlan(source: string, key: string, status: SeedStatus, note?: string): string {
  const value: unknown = JSON.parse(source);
  const list = rawProducts(value);
  if (!list || !decide(list, planKeys(list), key, status, note)) return source;
  return written(value);
}

/** The text with every proposed product accepted. */
export function acceptAllInPlan(source: string): string {
  const value: unknown = JSON.parse(source);
  const list = rawProducts(value);
  if (!list) return source;
  const keys = planKeys(list);
  let changed = false;
  list.forEach((raw, i) => {
    const key = keys[i];
    if (key !== undefined && readStatus((raw as Raw).status) === 'proposed') changed = decide(list, keys, key, 'accepted') || changed;
  });
  return changed ? written(value) : source;
}

/** The text with `created.synced` set to `at` on the named active products not synced yet. */
export function markSyncedInPlan(source: string, keys: readonly string[], at: string): string {
  const value: unknown = JSON.parse(source);
  const list = rawProducts(value);
  if (!list) return source;
  const all = planKeys(list);
  let changed = false;
  for (const key of keys) {
    const raw = list[all.indexOf(key)];
    if (!isPlainObject(raw) || !isPlainObject(raw.created) || !raw.created.active || raw.created.synced) continue;
    raw.created.synced = at;
    changed = true;
  }
  return changed ? written(value) : source;
}

export function seedStatusCounts(plan: SeedPlan | null): Record<SeedStatus, number> {
  const counts = Object.fromEntries(SEED_STATUSES.map((s) => [s, 0])) as Record<SeedStatus, number>;
  for (const product of plan?.products ?? []) counts[product.status]++;
  return counts;
}

export function isActive(product: SeedProduct): boolean {
  return product.status === 'created' && Boolean(product.created?.active);
}

export function isSynced(product: SeedProduct): boolean {
  return Boolean(product.created?.synced);
}

export function onSale(product: SeedProduct): boolean {
  return Boolean(product.compareAtPrice) || (product.variants ?? []).some((v) => Boolean(v.compareAtPrice));
}

// Making a number format is far dearer than using one: a plan view formats
// every card's prices, so each locale and currency gets one, made once.
const formats = new Map<string, Intl.NumberFormat>();

function numberFormat(currency: string | undefined, locale: string | undefined): Intl.NumberFormat {
  const key = `${locale ?? ''}|${currency ?? ''}`;
  let format = formats.get(key);
  if (!format) {
    format = currency
      ? new Intl.NumberFormat(locale, { style: 'currency', currency })
      : new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
    formats.set(key, format);
  }
  return format;
}

function formatPrice(amount: number, currency: string | undefined, locale: string | undefined): string {
  try {
    return numberFormat(currency, locale).format(amount);
  } catch {
    return amount.toFixed(2);
  }
}

/** "€12.00", or "€12.00 – €18.00" over the variants; "" when there is no price. */
export function priceRange(product: SeedProduct, currency?: string, locale?: string): string {
  const prices = (product.variants ? product.variants.map((v) => v.price) : [product.price])
    .map((p) => (p === undefined || p === null ? NaN : Number(p)))
    .filter((n) => Number.isFinite(n));
  if (prices.length === 0) return '';
  const min = Math.min(...prices);
  const max = Math.max(...prices);
  return min === max ? formatPrice(min, currency, locale) : `${formatPrice(min, currency, locale)} – ${formatPrice(max, currency, locale)}`;
}

/** "3 sizes · 2 colours" for the options with more than one value. */
export function optionsSummary(product: SeedProduct): string {
  return (product.options ?? [])
    .filter((o) => o.values.length > 1)
    .map((o) => {
      const name = o.name.toLowerCase();
      return `${o.values.length} ${name.endsWith('s') ? name : `${name}s`}`;
    })
    .join(' · ');
}

/** The shop's host: the domain, with Shopify's store domain appended when it has no ".". */
export function shopHost(domain: string, suffix: string = settings.shopifyDomain): string {
  const host = domain.trim();
  return host.includes('.') ? host : `${host}.${suffix}`;
}

/**
 * The Shopify admin's page of a created product. The shop handle and the id
 * segment are percent-encoded, so that neither can change the address.
 */
export function adminProductUrl(shop: string, createdId: string, options: { admin?: string; suffix?: string } = {}): string {
  const suffix = options.suffix ?? settings.shopifyDomain;
  const admin = (options.admin ?? settings.shopifyAdminUrl).replace(/\/+$/, '');
  const host = shopHost(shop, suffix);
  const handle = host.endsWith(`.${suffix}`) ? host.slice(0, -suffix.length - 1) : host;
  const id = createdId.split('/').pop() ?? '';
  return `${admin}/store/${encodeURIComponent(handle)}/products/${encodeURIComponent(id)}`;
}

/**
 * A text made fit to be typed into a terminal as part of one line: line
 * breaks and other control characters (escape sequences included), with the
 * blanks around them, become one blank.
 */
export function oneLine(value: string): string {
  return value.replace(/\s*[\p{Cc}\u2028\u2029]+\s*/gu, ' ');
}
