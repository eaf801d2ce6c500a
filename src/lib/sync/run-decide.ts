/**
 * A sync run's decisions about each entry Shopify answered: the distinct
 * slugs of entries that would share one, the vendor item of a slug, the
 * slug plan of new items, the items no entry answers to, whether an item
 * is to be updated, and which updates of items made in Webflow may go ahead
 * (only once a backup holds them as they are).
 *
 * Uses: the writing phase (./run-write.ts).
 */
import { buildBackupInSlices, saveBackup } from './backups';
import { newRunId, type Kind, type LocaleReport } from './reports';
import type { Run } from './run';
import { stillInCmsNote } from '../shopify/source';
import { shopifyIdOf, type WebflowItem } from '../webflow/client';
import {
  changedFields,
  noteShopifyId,
  planSlugs,
  variantOf,
  type FieldData,
  type KindMap,
  type LanguageRun,
  type Orphan,
  type RoundingNote,
  type SlugPlan
} from './writes';
import { errorMessage } from '../error';
import { pluralS as s } from '../format';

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

/** The vendor item of a vendor's slug: by its slug in the primary language, else in this one. */
export function vendorIdOf(sync: Run, map: KindMap, slug: string, tag: string): string | undefined {
  const primary = sync.languages[0]?.tag ?? tag;
  return (map.items.get(`${primary}/${slug}`) ?? map.items.get(`${tag}/${slug}`))?.id;
}

/** Slug plan of the items to create; the orphans that take a new entry instead carry its Shopify id. */
export async function plan(
  sync: Run,
  run: LanguageRun,
  map: KindMap,
  creates: FieldData[],
  shopifyKey: string | undefined
): Promise<SlugPlan> {
  const plan = await planSlugs(run, map, creates, new Set(orphansOf(sync, map).map((o) => o.id)));
  for (const u of plan.updates) noteShopifyId(map, shopifyKey ? shopifyIdOf(u.item[shopifyKey]) : undefined, u.id);
  return plan;
}

/** The items of a kind no entry of this run answers to. */
export function orphansOf(sync: Run, map: KindMap): Orphan[] {
  const primary = sync.languages[0]?.tag ?? '';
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
export function decide(
  sync: Run,
  existing: WebflowItem,
  wanted: FieldData,
  updatedAt: string | undefined,
  word: string,
  tag: string
): boolean {
  const name = String(wanted.name ?? '');
  const changedOnShopify = !(Date.parse(updatedAt ?? '') < Date.parse(existing.lastUpdated ?? ''));
  const fields = changedFields(existing.fieldData, wanted);
  const entity = word === 'Product' ? 'product' : 'collection';
  // An item made but never published (a run cut off before its publish) is written, which publishes it.
  if (sync.forceImportNext || changedOnShopify || fields.length > 0 || existing.unpublished) {
    const detail = fields.length > 0 ? `: ${fields.join(', ')}` : existing.unpublished ? ' (never published)' : ' (changed on Shopify)';
    sync.log.debug(`${word} ${name} will be updated${detail}`, {
      locale: tag,
      entity,
      itemRef: { slug: String(wanted.slug ?? ''), name }
    });
    return true;
  }
  sync.log.debug(`${word} ${name} already up-to-date`, { locale: tag, entity, itemRef: { slug: String(wanted.slug ?? ''), name } });
  return false;
}

export function stillInCms(
  sync: Run,
  kind: 'product' | 'collection',
  left: Parameters<typeof stillInCmsNote>[1],
  map: KindMap,
  tag: string,
  full: boolean
) {
  const note = stillInCmsNote(kind, left, (slug) => map.items.has(`${tag}/${slug}`), full);
  if (!note) return;
  if (full) sync.log.info(note, { locale: tag, entity: kind });
  else sync.log.warn(note, { locale: tag, entity: kind });
}

export function noteRounding(sync: Run, kind: Kind, notes: RoundingNote[]) {
  for (const note of notes) sync.rounding.set(`${kind}:${note.slug}`, { kind, note });
}

/**
 * The updates that may be sent. One that would change an item the sync did
 * not make (made in Webflow, holding an entry's slug) goes ahead only once
 * the item's current state is in a backup that read back: the run's own,
 * or else one taken here of those items, whatever the run's mode. Without
 * one the item is left as it is and reported. Adopted items go in the log
 * and the report.
 */
export async function adoptable(
  sync: Run,
  run: LanguageRun,
  map: KindMap,
  updates: Array<{ item: FieldData; id: string }>,
  counts: LocaleReport['vendor']
) {
  updates = updates.filter((u) => !sync.leftAlone.has(u.id));
  const theirs = [...new Set(updates.map((u) => u.id))].filter((id) => sync.handMade[map.kind].has(id) && !sync.adopted.has(id));
  if (theirs.length === 0) return updates;
  let backup = sync.destructive ? sync.backup : null;
  let failure = '';
  if (backup === null) {
    try {
      backup = await backUpItems(sync, map, theirs);
    } catch (error) {
      failure = errorMessage(error);
    }
  }
  const tag = run.language.tag;
  const describe = (id: string) => {
    const item = variantOf(map, id, tag) ?? variantOf(map, id, sync.languages[0]?.tag ?? tag);
    return { slug: String(item?.fieldData.slug ?? ''), name: String(item?.fieldData.name ?? '') };
  };
  if (backup === null) {
    for (const id of theirs) {
      const { slug, name } = describe(id);
      counts.failed++;
      sync.collector.record({
        code: 'unknown',
        operation: 'update',
        entity: map.kind,
        locale: tag,
        itemRef: { slug, name, webflowId: id },
        message: `"${name || slug}" was made in Webflow, not by the sync, and holds the slug of a Shopify ${map.kind}: it was left as it is, because its current state couldn't be kept in a backup first (${failure}). Sync again.`
      });
    }
    for (const id of theirs) sync.leftAlone.add(id);
    return updates.filter((u) => !sync.leftAlone.has(u.id));
  }
  for (const id of theirs) sync.adopted.set(id, { kind: map.kind, webflowId: id, ...describe(id), backup });
  const n = theirs.length;
  const list = theirs
    .map((id) => sync.adopted.get(id)!)
    .map((a) => (a.name && a.slug ? `${a.name} (${a.slug})` : a.slug || a.name || a.webflowId));
  sync.log.info(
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
async function backUpItems(sync: Run, map: KindMap, ids: string[]): Promise<string> {
  const trees: Record<Kind, Map<string, WebflowItem>> = { vendor: new Map(), collection: new Map(), product: new Map() };
  for (const id of ids) {
    for (const language of sync.languages) {
      if (!variantOf(map, id, language.tag)) continue;
      const item = await sync.client.getItem(map.collectionId, id, language.id);
      trees[map.kind].set(`${language.tag}/${String(item.fieldData.slug ?? '')}`, item);
    }
  }
  const runId = newRunId(sync.now(), sync.o.random);
  const backup = await buildBackupInSlices(
    {
      runId,
      siteId: sync.client.siteId,
      siteName: sync.o.siteName ?? '',
      at: new Date(sync.now()).toISOString(),
      locales: sync.languages
    },
    sync.schemas!,
    trees
  );
  return saveBackup(backup);
}
