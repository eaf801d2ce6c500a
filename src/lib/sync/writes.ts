/**
 * How a sync run changes the Webflow CMS: the batch writer that splits a
 * refused page in halves to isolate bad items (`writeBatch`), the slug plan
 * that keeps new items off Webflow's automatic copy slugs (`planSlugs`), the
 * creation page with its recovery and copy check (`createPage`), the
 * deletion of orphans (`removeOrphans`), and the field comparison and Number
 * rounding the engine decides updates with (`changedFields`,
 * `roundToFieldPrecision`).
 *
 * Used by the sync engine, one language at a time.
 */
import type { SchemaField } from '../webflow/schema';
import { recordThrown, type Entity, type ItemRef, type Operation, type ViveZarorCollector } from './errors';
import type { SyncLogger } from './logs';
import { zeroCounts, type EntityCounts, type Kind } from './reports';
import {
  PAGE_SIZE,
  shopifyIdOf,
  WebflowApiError,
  type RawItem,
  type SiteLocale,
  type WebflowClient,
  type WebflowItem
} from '../webflow/client';
import { errorMessage } from '../error';
import { pluralS as s } from '../format';
import { digestOf, isDeferred, type Deferred, type Digest } from '../digest';

export type FieldData = Record<string, unknown>;

export const SPLIT_BUDGET = 32;

export interface WriteRun {
  collector: ViveZarorCollector;
  log: SyncLogger;
}

export interface WriteOp<T> {
  entity: Entity;
  operation: Operation;
  locale: string;
  counts: EntityCounts;
  describe(item: T): ItemRef;
}

const VERBS: Partial<Record<Operation, string>> = {
  create: 'Created',
  update: 'Updated',
  delete: 'Deleted',
  unpublish: 'Unpublished',
  publish: 'Published'
};
const pages = <T>(list: T[], size = PAGE_SIZE): T[][] => {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
};
export { pages as inPages };

function refusal(error: unknown): string | null {
  if (!(error instanceof WebflowApiError)) return null;
  return `${error.status ?? ''}|${error.message}|${JSON.stringify(error.body ?? null)}`;
}

function splittable(error: unknown): boolean {
  return error instanceof WebflowApiError && !error.isRateLimited && (error.status ?? 500) < 500;
}

function batchDetail<T>(items: T[], describe: (item: T) => ItemRef): string {
  const names = items.slice(0, 10).map((item) => {
    const ref = describe(item);
    return ref.slug || ref.name || '?';
  });
  return `batch of ${items.length}: ${names.join(', ')}${items.length > 10 ? ', …' : ''}`;
}

/**
 * Sends the items; a refused page is split in halves (budget 32 requests per
 * call) until the refused items stand alone. Both halves are sent before
 * either is split further; when two splits in a row have both halves
 * refused with the page's own answer, the refusal is taken to hold for every
 * item and those parts fail whole. Returns the items that were written.
 */
export async function writeBatch<T>(
  run: WriteRun,
  op: WriteOp<T>,
  items: T[],
  send: (items: T[]) => Promise<RawItem[] | undefined | void>,
  onItems?: (items: RawItem[]) => void
): Promise<T[]> {
  let spent = 0;
  const fail = (list: T[], error: unknown) => {
    op.counts.failed += list.length;
    recordThrown(run.collector, error, {
      operation: op.operation,
      entity: op.entity,
      locale: op.locale,
      ...(list.length === 1 ? { itemRef: op.describe(list[0]) } : { detail: batchDetail(list, (item) => op.describe(item)) })
    });
  };
  const attempt = async (list: T[]): Promise<{ ok: true } | { ok: false; error: unknown }> => {
    try {
      const answer = await send(list);
      if (op.operation === 'create') op.counts.created += list.length;
      else if (op.operation === 'update') op.counts.updated += list.length;
      else if (op.operation === 'delete') op.counts.deleted += list.length;
      onItems?.(Array.isArray(answer) ? answer : []);
      run.log.info(`${VERBS[op.operation] ?? 'Wrote'} ${list.length} ${op.entity}${s(list.length)}`, {
        locale: op.locale,
        entity: op.entity,
        op: op.operation
      });
      return { ok: true };
    } catch (error) {
      return { ok: false, error };
    }
  };
  // `alike` counts the splits in a row whose two halves were both refused
  // with the page's own answer; at two, the refusal holds for every item.
  const settle = async (list: T[], error: unknown, alike: number): Promise<T[]> => {
    if (list.length <= 1 || spent >= SPLIT_BUDGET || !splittable(error) || alike >= 2) {
      fail(list, error);
      return [];
    }
    spent += 2;
    const cut = Math.ceil(list.length / 2);
    const first = list.slice(0, cut);
    const second = list.slice(cut);
    const a = await attempt(first);
    const b = await attempt(second);
    const sig = refusal(error);
    const same = !a.ok && !b.ok && sig !== null && refusal(a.error) === sig && refusal(b.error) === sig;
    const next = same ? alike + 1 : 0;
    const written: T[] = [];
    written.push(...(a.ok ? first : await settle(first, a.error, next)));
    written.push(...(b.ok ? second : await settle(second, b.error, next)));
    return written;
  };
  if (items.length === 0) return [];
  const whole = await attempt(items);
  return whole.ok ? items : settle(items, whole.error, 0);
}

// ---------------------------------------------------------------------------
// The run's item maps

/**
 * One kind's Webflow items for a run. Webflow links an item's languages by
 * its id: `items` holds every variant under `<tag>/<slug>`, `variants` the
 * keys of each item's variants by language, `byShopify` the items that carry
 * each Shopify id (the identity of an item the sync made), and `claimed` the
 * items an entry of this run answers to (never orphans). Change them through
 * `putVariant` and `dropItem` only.
 */
export interface KindMap {
  kind: Kind;
  collectionId: string;
  /** `<tag>/<slug>` to item: read at the start, plus what this run wrote. */
  items: Map<string, WebflowItem>;
  /** Ids read at the start of the run. */
  fetched: Set<string>;
  /** Item id to its variants: language tag to the key in `items`. */
  variants: Map<string, Map<string, string>>;
  /** Shopify id (without its gid prefix) to the ids of the items that carry it. */
  byShopify: Map<string, string[]>;
  claimed: Set<string>;
}

function tagOfKey(key: string): string {
  return key.slice(0, key.indexOf('/'));
}

/** Notes that the item carries the Shopify id (when there is one). */
export function noteShopifyId(map: KindMap, shopifyId: string | undefined, id: string): void {
  if (shopifyId === undefined) return;
  const ids = map.byShopify.get(shopifyId);
  if (!ids) map.byShopify.set(shopifyId, [id]);
  else if (!ids.includes(id)) ids.push(id);
}

/** A run's map of the items read at its start (`<tag>/<slug>` to item). */
export function kindMap(kind: Kind, collectionId: string, items: Map<string, WebflowItem>): KindMap {
  const map: KindMap = { kind, collectionId, items, fetched: new Set(), variants: new Map(), byShopify: new Map(), claimed: new Set() };
  for (const [key, item] of items) {
    map.fetched.add(item.id);
    if (!map.variants.has(item.id)) map.variants.set(item.id, new Map());
    map.variants.get(item.id)!.set(tagOfKey(key), key);
    noteShopifyId(map, item.shopify_id, item.id);
  }
  return map;
}

/** Enters (or replaces) an item's variant in one language. */
export function putVariant(map: KindMap, tag: string, item: WebflowItem): void {
  const key = `${tag}/${String(item.fieldData?.slug ?? '')}`;
  let keys = map.variants.get(item.id);
  if (!keys) map.variants.set(item.id, (keys = new Map()));
  const old = keys.get(tag);
  if (old !== undefined && old !== key && map.items.get(old)?.id === item.id) map.items.delete(old);
  keys.set(tag, key);
  map.items.set(key, item);
  noteShopifyId(map, item.shopify_id, item.id);
}

/** Takes an item out of the map in every language. */
export function dropItem(map: KindMap, id: string): void {
  for (const key of map.variants.get(id)?.values() ?? []) {
    const item = map.items.get(key);
    if (item?.id !== id) continue;
    map.items.delete(key);
    const ids = item.shopify_id === undefined ? undefined : map.byShopify.get(item.shopify_id);
    if (!ids) continue;
    const left = ids.filter((x) => x !== id);
    if (left.length === 0) map.byShopify.delete(item.shopify_id!);
    else map.byShopify.set(item.shopify_id!, left);
  }
  map.variants.delete(id);
}

export function variantOf(map: KindMap, id: string, tag: string): WebflowItem | undefined {
  const key = map.variants.get(id)?.get(tag);
  return key === undefined ? undefined : map.items.get(key);
}

/** The cmsLocaleIds of the languages an item has (all of the run's when the map knows none). */
export function localesOf(map: KindMap, id: string, languages: SiteLocale[]): string[] {
  const tags = map.variants.get(id);
  const ids = languages.filter((l) => tags?.has(l.tag)).map((l) => l.id);
  return ids.length > 0 ? ids : languages.map((l) => l.id);
}

/** Whether any variant of the item carries a Shopify id: an item the sync made. */
export function madeBySync(map: KindMap, id: string): boolean {
  for (const key of map.variants.get(id)?.values() ?? []) if (map.items.get(key)?.shopify_id !== undefined) return true;
  return false;
}

/**
 * The item an entry answers to: the item that carries its Shopify id (the
 * one with a variant in `tag` when several do), else, while the sync has not
 * made one, the item of no Shopify id that holds its slug in `tag` and has a
 * variant in every one of `tags` (the site's languages), which then carries
 * the id; an item made in Webflow in only some languages, or one of
 * `refused`, is never taken.
 * Claims what it finds; `variant` is the item's variant in `tag`, absent
 * when the item lacks that language.
 */
export function itemFor(
  map: KindMap,
  shopifyId: string | undefined,
  slug: string,
  tag: string,
  tags: string[] = [tag],
  refused: ReadonlySet<string> = new Set()
): { id: string; variant?: WebflowItem } | null {
  let ids = shopifyId === undefined ? [] : (map.byShopify.get(shopifyId) ?? []);
  if (ids.length === 0) {
    const held = map.items.get(`${tag}/${slug}`);
    if (!held || madeBySync(map, held.id) || !inEvery(map, held.id, tags) || refused.has(held.id)) return null;
    ids = [held.id];
    noteShopifyId(map, shopifyId, held.id);
  }
  for (const id of ids) map.claimed.add(id);
  const id = ids.find((x) => variantOf(map, x, tag) !== undefined) ?? ids[0];
  return { id, variant: variantOf(map, id, tag) };
}

/** Whether the item has a variant in each of the languages. */
export function inEvery(map: KindMap, id: string, tags: string[]): boolean {
  const keys = map.variants.get(id);
  return tags.every((t) => keys?.has(t));
}

export function knownIds(map: KindMap): Set<string> {
  return new Set(map.variants.keys());
}

export function entriesOfLanguage(map: KindMap, tag: string): Array<[string, WebflowItem]> {
  const prefix = `${tag}/`;
  return [...map.items.entries()].filter(([key]) => key.startsWith(prefix));
}

export interface LanguageRun extends WriteRun {
  client: WebflowClient;
  language: SiteLocale;
  languages: SiteLocale[];
  full: boolean;
  /** Unpublishing and deleting items the run did not make is allowed (a full run with a kept backup). */
  destructive: boolean;
}

export interface SlugPlan {
  create: FieldData[];
  /** Entries that an item on its way out takes instead of a new item. */
  updates: Array<{ item: FieldData; id: string }>;
}

const slugOf = (data: FieldData) => String(data.slug ?? '');

async function unpublishEverywhere(run: LanguageRun, map: KindMap, items: Array<{ id: string; slug?: string; name?: string }>) {
  const throwaway = zeroCounts();
  const done: typeof items = [];
  for (const page of pages(items)) {
    const written = await writeBatch(
      run,
      {
        entity: map.kind,
        operation: 'unpublish',
        locale: run.language.tag,
        counts: throwaway,
        describe: (i) => ({ webflowId: i.id, slug: i.slug, name: i.name })
      },
      page,
      async (list) => {
        await run.client.bulkUnpublishCollectionItems(
          map.collectionId,
          list.map((i) => ({ id: i.id, cmsLocaleIds: localesOf(map, i.id, run.languages) }))
        );
      }
    );
    done.push(...written);
  }
  return done;
}

export async function planSlugs(run: LanguageRun, map: KindMap, toCreate: FieldData[], orphans: Set<string>): Promise<SlugPlan> {
  if (toCreate.length === 0) return { create: [], updates: [] };
  const tag = run.language.tag;
  const total = entriesOfLanguage(map, tag).length;
  let held: Map<string, string>;
  try {
    held = await run.client.liveSlugHolders(map.collectionId, run.language.id, toCreate.map(slugOf), total);
  } catch (error) {
    const n = toCreate.length;
    run.log.warn(`Couldn't check the live site for the slugs of ${n} new ${map.kind}${s(n)}: ${errorMessage(error)}`, {
      locale: tag,
      entity: map.kind,
      op: 'create'
    });
    return { create: [...toCreate], updates: [] };
  }
  const ids = knownIds(map);
  const create: FieldData[] = [];
  const updates: SlugPlan['updates'] = [];
  const residues = new Map<string, string>();
  const taken = new Set<string>();
  for (const item of toCreate) {
    const holder = held.get(slugOf(item));
    if (!holder || !ids.has(holder)) create.push(item);
    else if (run.destructive && orphans.has(holder) && !taken.has(holder)) {
      // An item on its way out holds the slug: it takes the new entry instead
      // (only with the run's backup kept, which holds the item as it was).
      taken.add(holder);
      map.claimed.add(holder);
      updates.push({ item, id: holder });
    } else {
      create.push(item);
      if (map.fetched.has(holder) && !residues.has(holder)) residues.set(holder, slugOf(item));
    }
  }
  const gone: Array<{ id: string; slug: string }> = [];
  for (const [id, slug] of residues) {
    try {
      if (!(await run.client.hasDraft(map.collectionId, id))) gone.push({ id, slug });
    } catch {
      // an item we cannot ask about is left as it is
    }
  }
  if (gone.length > 0) {
    const n = gone.length;
    const slugs = gone.map((g) => g.slug).join(', ');
    if (run.destructive) {
      run.log.info(
        `Took ${n} ${map.kind}${s(n)} off the live site, published with ${n === 1 ? 'its' : 'their'} draft gone, to free ${n === 1 ? 'its slug' : 'their slugs'}: ${slugs}`,
        { locale: tag, entity: map.kind, op: 'unpublish' }
      );
      await unpublishEverywhere(run, map, gone);
    } else {
      run.log.warn(
        `${n} ${map.kind}${s(n)} deleted in Webflow but still on the live site hold ${n === 1 ? 'a slug' : 'slugs'} (${slugs}); only a full sync with a backup takes ${n === 1 ? 'it' : 'them'} off the live site.`,
        {
          locale: tag,
          entity: map.kind,
          op: 'unpublish'
        }
      );
    }
  }
  return { create, updates };
}

function copyOf(slug: string, wanted: Set<string>): string | null {
  if (wanted.has(slug)) return null;
  let best: string | null = null;
  for (const w of wanted) {
    if (slug.startsWith(`${w}-`) && /^[a-z0-9]+$/.test(slug.slice(w.length + 1)) && (best === null || w.length > best.length)) best = w;
  }
  return best;
}

function recoverable(error: unknown): boolean {
  return error instanceof WebflowApiError && (error.status === undefined || error.status === 408 || error.status >= 500);
}

/** How many items one bulk create may make: 100 variants, every language counted. */
export function createPageSize(languages: SiteLocale[]): number {
  return Math.max(1, Math.floor(PAGE_SIZE / Math.max(1, languages.length)));
}

/**
 * Creates a page of items of one kind (at most `createPageSize`), each one
 * item with a variant in every language of the run, from this language's
 * field data, staged; enters them in the map and returns them. The caller
 * publishes them (`publishCreated`).
 */
export async function createPage(run: LanguageRun, map: KindMap, page: FieldData[], counts: EntityCounts): Promise<RawItem[]> {
  const tag = run.language.tag;
  const locales = run.languages.map((l) => l.id);
  const wanted = new Set(page.map(slugOf));
  const created: RawItem[] = [];
  const send = async (list: FieldData[]): Promise<RawItem[]> => {
    try {
      return await run.client.bulkCreateCollectionItems(map.collectionId, locales, false, false, list);
    } catch (error) {
      if (!recoverable(error)) throw error;
      // Webflow may have made them without answering: staged items that hold
      // the slugs and that the run did not read are this create's.
      let now: Map<string, string>;
      try {
        now = await run.client.stagedSlugHolders(map.collectionId, run.language.id, list.map(slugOf), entriesOfLanguage(map, tag).length);
      } catch {
        throw error;
      }
      const ids = knownIds(map);
      const found = list.map((item) => {
        const holder = now.get(slugOf(item));
        return holder && !ids.has(holder) ? holder : null;
      });
      if (found.some((h) => h === null)) throw error;
      run.log.warn(
        `Webflow made ${list.length} ${map.kind}${s(list.length)} without answering (${errorMessage(error)}): found in the CMS, counted as created`,
        { locale: tag, entity: map.kind, op: 'create' }
      );
      return list.map((item, i) => ({ id: found[i]!, cmsLocaleId: run.language.id, fieldData: { ...item } }));
    }
  };
  const written = await writeBatch(
    run,
    {
      entity: map.kind,
      operation: 'create',
      locale: tag,
      counts,
      describe: (i: FieldData) => ({ slug: slugOf(i), name: String(i.name ?? '') })
    },
    page,
    send,
    (items) => created.push(...items)
  );
  const copies: Array<{ id: string; slug: string; name: string }> = [];
  const made: RawItem[] = [];
  const answered = new Set<string>();
  for (const raw of created) {
    const slug = String(raw.fieldData?.slug ?? '');
    const original = copyOf(slug, wanted);
    answered.add(original ?? slug);
    const name = String(raw.fieldData?.name ?? '');
    if (original === null) {
      made.push(raw);
      const item = toWebflowItem(raw);
      for (const l of run.languages) putVariant(map, l.tag, { ...item, cmsLocaleId: l.id });
      continue;
    }
    counts.created--;
    counts.failed++;
    copies.push({ id: raw.id, slug, name });
    run.collector.record({
      code: 'webflow_slug_conflict',
      operation: 'create',
      entity: map.kind,
      locale: tag,
      itemRef: { slug: original, name, webflowId: raw.id },
      message: `"${original}" is still taken by another item in Webflow, so this ${map.kind} wasn't created: it would have been a copy at "${slug}". Publish the Webflow site, or change the item that holds the slug, then sync again.`
    });
  }
  for (const item of written) {
    if (answered.has(slugOf(item))) continue;
    // Counted as created, but Webflow named no item for it: the next run finds it by its Shopify id.
    counts.created--;
    counts.failed++;
    run.collector.record({
      code: 'webflow_fetch',
      operation: 'create',
      entity: map.kind,
      locale: tag,
      itemRef: { slug: slugOf(item), name: String(item.name ?? '') },
      message: `Webflow didn't say which item it made for "${slugOf(item)}", so its other languages weren't written. The next sync finds it and writes them.`
    });
  }
  if (copies.length > 0) {
    // This run's own copies, never published: taking them out again loses nothing of the user's.
    const throwaway = zeroCounts();
    for (const part of pages(copies)) {
      await writeBatch(
        run,
        {
          entity: map.kind,
          operation: 'delete',
          locale: tag,
          counts: throwaway,
          describe: (i) => ({ webflowId: i.id, slug: i.slug, name: i.name })
        },
        part,
        (list) =>
          deleteItems(
            run,
            map,
            list.map((i) => ({ id: i.id, cmsLocaleIds: locales }))
          )
      );
    }
  }
  return made;
}

/** Publishes items this run made, in every language, 100 a request. */
export async function publishCreated(run: LanguageRun, map: KindMap, ids: string[]): Promise<void> {
  const throwaway = zeroCounts();
  for (const part of pages(ids)) {
    await writeBatch(
      run,
      { entity: map.kind, operation: 'publish', locale: run.language.tag, counts: throwaway, describe: (id) => ({ webflowId: id }) },
      part,
      async (list) => {
        await run.client.publishItems(
          map.collectionId,
          list.map((id) => ({ id, cmsLocaleIds: localesOf(map, id, run.languages) }))
        );
      }
    );
  }
}

/** An item of the run's maps from an answer's item: compact (`compactFieldData`). */
export function toWebflowItem(raw: RawItem): WebflowItem {
  const item: WebflowItem = { id: raw.id, fieldData: compactFieldData(raw.fieldData ?? {}) };
  const updated = raw.lastUpdated ?? raw.lastPublished ?? undefined;
  if (updated) item.lastUpdated = updated;
  if (raw.isDraft) item.isDraft = true;
  if (raw.isArchived) item.isArchived = true;
  if (raw.cmsLocaleId) item.cmsLocaleId = raw.cmsLocaleId;
  const shopifyId = shopifyIdOf(raw.fieldData?.['shopify-id']);
  if (shopifyId !== undefined) item.shopify_id = shopifyId;
  return item;
}

const gone = (error: unknown) => error instanceof WebflowApiError && error.status === 404;

/**
 * Sends a removal (unpublish or delete) for the list. An item Webflow no
 * longer has is as good as removed: a single item's 404 counts as done, and
 * a list answered 404 (one of them is gone, e.g. taken out in every language
 * by an earlier language's delete) is sent again item by item.
 */
async function removal<T>(list: T[], send: (list: T[]) => Promise<unknown>): Promise<void> {
  try {
    await send(list);
  } catch (error) {
    if (!gone(error)) throw error;
    if (list.length === 1) return;
    for (const item of list) {
      try {
        await send([item]);
      } catch (again) {
        if (!gone(again)) throw again;
      }
    }
  }
}

async function deleteItems(run: LanguageRun, map: KindMap, list: Array<{ id: string; cmsLocaleIds: string[] }>): Promise<void> {
  await removal(list, (part) => run.client.bulkDeleteCollectionItems(map.collectionId, part));
}

export interface Orphan {
  id: string;
  slug: string;
  name: string;
}

/** Takes the orphans of one kind off the site, each item in all its languages at once (full runs only). */
export async function removeOrphans(run: LanguageRun, map: KindMap, orphans: Orphan[], counts: EntityCounts): Promise<void> {
  const tag = run.language.tag;
  const describe = (o: Orphan): ItemRef => ({ webflowId: o.id, slug: o.slug, name: o.name });
  const removed: Orphan[] = [];
  for (const page of pages(orphans)) {
    const unpublished = await writeBatch(run, { entity: map.kind, operation: 'unpublish', locale: tag, counts, describe }, page, (list) =>
      removal(
        list.map((o) => ({ id: o.id, cmsLocaleIds: localesOf(map, o.id, run.languages) })),
        (part) => run.client.bulkUnpublishCollectionItems(map.collectionId, part)
      )
    );
    const deleted = await writeBatch(run, { entity: map.kind, operation: 'delete', locale: tag, counts, describe }, unpublished, (list) =>
      deleteItems(
        run,
        map,
        list.map((o) => ({ id: o.id, cmsLocaleIds: localesOf(map, o.id, run.languages) }))
      )
    );
    for (const o of deleted) {
      dropItem(map, o.id);
      removed.push(o);
    }
  }
  if (removed.length > 0) {
    const list = removed.map((o) => (o.name && o.slug ? `${o.name} (${o.slug})` : o.slug || o.name || o.id)).join(', ');
    run.log.info(`Removed from the CMS, no longer synced from Shopify: ${removed.length} ${map.kind}${s(removed.length)}: ${list}`, {
      locale: tag,
      entity: map.kind,
      op: 'delete'
    });
  }
}

// ---------------------------------------------------------------------------
// Compact items

/** Texts longer than this are held by the run's maps as digests. */
export const LONG_TEXT = 512;

/**
 * A long text as its digest (`digestOf`): what a comparison needs of an
 * item's image placeholders, image lists and rich text, in a few bytes
 * instead of kilobytes. It matches the same text, or a `Deferred` value
 * (placeholders not rendered yet) that renders to it.
 */
export class TextDigest {
  readonly length: number;
  readonly hash: string;
  constructor(text: string | Deferred) {
    const d = typeof text === 'string' ? digestOf(text) : text.digest();
    this.length = d.length;
    this.hash = d.hash;
  }
  matches(value: unknown): boolean {
    let d: Digest;
    if (typeof value === 'string') {
      if (value.length !== this.length) return false;
      d = digestOf(value);
    } else if (isDeferred(value)) d = value.digest();
    else return false;
    return d.length === this.length && d.hash === this.hash;
  }
}

/**
 * The field data a run's map keeps of an item: every top-level text longer
 * than `LONG_TEXT` (but `name` and `slug`) as a `TextDigest`, the rest as it
 * is. The full data goes to the backup before; the maps serve comparisons,
 * slug plans and orphans, which need no more.
 */
export function compactFieldData(fieldData: FieldData): FieldData {
  const out: FieldData = {};
  for (const [key, value] of Object.entries(fieldData)) {
    const long = (typeof value === 'string' && value.length > LONG_TEXT) || isDeferred(value);
    out[key] = long && key !== 'name' && key !== 'slug' ? new TextDigest(value) : value;
  }
  return out;
}

/** An item of one's own made compact where it lies: its long texts are replaced by their digests, with no copy of the item or its data. */
export function compactInPlace(item: WebflowItem): WebflowItem {
  const data = (item.fieldData ??= {});
  for (const key in data) {
    const value = data[key];
    if (key !== 'name' && key !== 'slug' && ((typeof value === 'string' && value.length > LONG_TEXT) || isDeferred(value)))
      data[key] = new TextDigest(value);
  }
  return item;
}

// ---------------------------------------------------------------------------
// Comparing and rounding

function empty(value: unknown): boolean {
  return value === null || value === undefined || value === '' || (Array.isArray(value) && value.length === 0);
}

function fileName(value: unknown): string | null {
  const text = value && typeof value === 'object' ? (value as { url?: unknown }).url : value;
  if (typeof text !== 'string') return null;
  const last = text.split('?')[0].split('/').pop() ?? '';
  return last.split('.')[0].toLowerCase();
}

const altOf = (value: unknown) => String((value as { alt?: unknown }).alt ?? '');

/** Webflow's image object and the wanted image name the same file (Webflow hosts it as `<fileId>_<name>`) with the same alt text. */
function sameImage(current: unknown, wanted: unknown): boolean {
  if (!current || typeof current !== 'object' || !('fileId' in current)) return false;
  const fileId = String((current as { fileId?: unknown }).fileId ?? '').toLowerCase();
  let ours = fileName(current);
  const theirs = fileName(wanted);
  if (ours === null || theirs === null) return false;
  if (fileId && ours.startsWith(`${fileId}_`)) ours = ours.slice(fileId.length + 1);
  if (wanted && typeof wanted === 'object' && altOf(current) !== altOf(wanted)) return false;
  return ours === theirs;
}

const own = (o: object, key: string) => Object.prototype.hasOwnProperty.call(o, key);
const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object';
const isEmptyObject = (v: unknown) => isObject(v) && Object.keys(v).length === 0;

/**
 * Whether a deep difference of `a` and `b` (both present under one key)
 * names the key: objects and lists compared key by key, where an empty one
 * stands for no difference only when `a` is empty too or `b` is not.
 */
function keyDiffers(a: unknown, b: unknown): boolean {
  return !(sameDeep(a, b) && (isEmptyObject(a) || !isEmptyObject(b)));
}

/** Whether the deep difference of `a` and `b` is empty, worked out without making it. */
function sameDeep(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!isObject(a) || !isObject(b)) return isEmptyObject(b);
  for (const key of Object.keys(a)) if (!own(b, key)) return false;
  for (const key of Object.keys(b)) if (!own(a, key) || keyDiffers(a[key], b[key])) return false;
  return true;
}

/**
 * The top-level keys whose values differ between an item's field data and
 * the wanted data. A value of the item's that is held as a `TextDigest`
 * (a compact item of the run's maps) differs unless the wanted value is the
 * text it was made from. Worked out in place: the run decides thousands of
 * items, and makes no copy or difference object for any of them.
 */
export function changedFields(current: FieldData, wanted: FieldData): string[] {
  const now = current ?? {};
  const want = wanted ?? {};
  const changed: string[] = [];
  const digested = (key: string) => now[key] instanceof TextDigest;
  for (const key of Object.keys(now)) if (digested(key) && !(now[key] as TextDigest).matches(want[key])) changed.push(key);
  const differs = (key: string) => {
    const a = now[key];
    const b = want[key];
    if (empty(a) && empty(b)) return;
    if (sameImage(a, b)) return;
    changed.push(key);
  };
  for (const key of Object.keys(now)) if (!digested(key) && !own(want, key)) differs(key);
  for (const key of Object.keys(want)) if (!digested(key) && (!own(now, key) || keyDiffers(now[key], want[key]))) differs(key);
  return changed;
}

export interface RoundingNote {
  slug: string;
  name: string;
  from: number;
  to: number;
}

function precisionOf(field: SchemaField): number | null {
  const v = (field.validations ?? {}) as { format?: unknown; precision?: unknown };
  if (v.format === 'integer') return 0;
  if (v.format === 'decimal' && typeof v.precision === 'number' && v.precision >= 0) return v.precision;
  return null;
}

/** Rounds Number values to their field's precision in place; returns a note for each changed value. */
export function roundToFieldPrecision(fieldData: FieldData, fields: SchemaField[]): RoundingNote[] {
  const notes: RoundingNote[] = [];
  for (const field of fields ?? []) {
    if (field.type !== 'Number') continue;
    const p = precisionOf(field);
    const value = fieldData[field.slug];
    if (p === null || typeof value !== 'number' || !Number.isFinite(value)) continue;
    const scale = 10 ** p;
    const rounded = Math.floor(value * scale + 0.5) / scale;
    if (rounded !== value) {
      fieldData[field.slug] = rounded;
      notes.push({ slug: field.slug, name: field.displayName, from: value, to: rounded });
    }
  }
  return notes;
}
