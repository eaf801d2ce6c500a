/**
 * Chosen items of a kept CMS backup written back (`restoreItems`): a
 * removed item made again under its own slug in the languages it had (of
 * those the site has now), each with its own values, a changed one given
 * back its compared fields (and, made by a restore that stopped half-way,
 * published and given its languages' texts); and the restore run of the
 * backup view (`restoreRun`), a recorded run like a sync: in the history
 * from its start, with the backup of the CMS as it was before and its log.
 *
 * Uses: the backup view's store (./compare.svelte.ts).
 */
import type { Clock } from '../clock';
import { differing, groupsOf, makeResolver, notLive, pairsOf, type ChangedItem, type Resolver } from './backup-compare';
import { buildBackup, KINDS, saveBackup, type BackupItem, type CmsBackup, type Schemas, type Trees } from './backups';
import type { ViveZaror } from './errors';
import { loggedWrites, SyncLogger } from './logs';
import { newRunId, runLabel, saveReport, zeroCounts, type Kind, type Outcome, type SyncReport, type Totals } from './reports';
import { WebflowApiError, type ItemInput, type SiteLocale, type WebflowClient } from '../webflow/client';
import type { SchemaField } from '../webflow/schema';
import { webflowProblem } from '../webflow/texts';
import { errorMessage } from '../error';

export interface RestoreWriter {
  /** Makes one staged item with a variant in each of the languages (the first the primary); returns its id and the slug it got. */
  create(collectionId: string, cmsLocaleIds: string[], item: ItemInput): Promise<{ id: string; slug: string }>;
  publish(collectionId: string, itemId: string, cmsLocaleIds: string[]): Promise<unknown>;
  /** Takes an item out again in the languages. */
  remove(collectionId: string, itemId: string, cmsLocaleIds: string[]): Promise<unknown>;
  /** The id of the live item that holds the slug in the language, or null. */
  liveHolder(collectionId: string, cmsLocaleId: string, slug: string): Promise<string | null>;
  hasDraft(collectionId: string, itemId: string): Promise<boolean>;
  /** Takes an item off the live site in the languages. */
  unpublish(collectionId: string, itemId: string, cmsLocaleIds: string[]): Promise<unknown>;
  update(collectionId: string, cmsLocaleId: string, itemId: string, item: ItemInput): Promise<unknown>;
}

/**
 * Makes a removed item again under its own slug. A live copy left by an item
 * gone from the CMS that still holds the slug is taken off the live site
 * first (as the slug plan frees slugs for new items); an item of the CMS that
 * holds it fails the restore. A copy slug Webflow gives anyway is taken out
 * again and fails it: a copy is never reported as restored.
 */
async function createUnderOwnSlug(
  writer: RestoreWriter,
  collectionId: string,
  cmsLocaleIds: string[],
  item: ItemInput,
  current: Set<string>
): Promise<string> {
  const slug = String(item.fieldData.slug ?? '');
  const holder = slug === '' ? null : await writer.liveHolder(collectionId, cmsLocaleIds[0], slug);
  if (holder !== null) {
    if (current.has(holder) || (await writer.hasDraft(collectionId, holder))) {
      throw new Error(`Its slug "${slug}" is held by another item in Webflow now. Change the slug of that item, then restore again.`);
    }
    await writer.unpublish(collectionId, holder, cmsLocaleIds);
  }
  const made = await writer.create(collectionId, cmsLocaleIds, item);
  if (made.slug !== slug) {
    await writer.remove(collectionId, made.id, cmsLocaleIds);
    throw new Error(
      `Webflow would have made it a copy at "${made.slug}": "${slug}" is still held on the live site. Publish the Webflow site, then restore again.`
    );
  }
  if (!item.isDraft && !item.isArchived) await writer.publish(collectionId, made.id, cmsLocaleIds);
  return made.id;
}
export interface RestoreResult {
  change: ChangedItem;
  ok: boolean;
  lost: string[];
  message?: string;
}

function imageOut(value: unknown): unknown {
  const v = (value && typeof value === 'object' ? value : { url: value }) as { url?: unknown; alt?: unknown };
  if (typeof v.url !== 'string' || v.url === '') return null;
  return v.alt ? { url: v.url, alt: v.alt } : { url: v.url };
}

function writtenData(entry: BackupItem, fields: SchemaField[], resolver: Resolver, lost: Set<string>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const f of fields) {
    if (!(f.slug in entry.fieldData)) continue;
    const value = entry.fieldData[f.slug];
    const target = String((f.validations as { collectionId?: unknown } | null | undefined)?.collectionId ?? '');
    if (f.type === 'Image') out[f.slug] = imageOut(value);
    else if (f.type === 'MultiImage') out[f.slug] = Array.isArray(value) ? value.map(imageOut).filter((v) => v !== null) : value;
    else if (f.type === 'Reference' && typeof value === 'string') {
      const id = resolver(target, value, entry.locale);
      if (id === null) lost.add(f.displayName);
      out[f.slug] = id;
    } else if (f.type === 'MultiReference' && Array.isArray(value)) {
      const ids = value.map((v) => resolver(target, String(v), entry.locale));
      if (ids.some((id) => id === null)) lost.add(f.displayName);
      out[f.slug] = ids.filter((id) => id !== null);
    } else out[f.slug] = value;
  }
  return out;
}

export async function restoreItems(
  backup: CmsBackup,
  changes: ChangedItem[],
  trees: Trees,
  schemas: Schemas,
  locales: SiteLocale[],
  writer: RestoreWriter,
  restored: Map<string, string>
): Promise<RestoreResult[]> {
  const resolver = makeResolver(backup, trees, restored);
  const ordered = KINDS.flatMap((kind) => changes.filter((c) => c.kind === kind));
  const results: RestoreResult[] = [];
  const localeOf = new Map(locales.map((l) => [l.tag, l.id]));
  for (const change of ordered) {
    const lost = new Set<string>();
    const kind = change.kind;
    const collectionId = schemas[kind].id;
    try {
      const group = (groupsOf(backup, kind).find((g) => g[0].id === change.id) ?? []).filter((e) => localeOf.has(e.locale));
      if (group.length === 0) throw new Error('None of its languages is on the site now.');
      if (restored.has(change.id)) throw new Error("It's been restored already.");
      const pairs = pairsOf(trees, kind, group);
      if (pairs.every(([, c]) => c === undefined)) {
        // One item again, in the languages it had at once (Webflow links an
        // item's languages only so), from its first language's fields; each
        // other language then gets its own. A language it did not have stays
        // without it, never a copy of another language's texts.
        const all = schemas[kind].fields ?? [];
        const first = group[0];
        const everywhere = group.map((entry) => localeOf.get(entry.locale)!);
        const current = new Set([...trees[kind].values()].map((i) => i.id));
        const madeId = await createUnderOwnSlug(
          writer,
          collectionId,
          everywhere,
          { fieldData: writtenData(first, all, resolver, lost), isDraft: !!first.isDraft, isArchived: !!first.isArchived },
          current
        );
        restored.set(change.id, madeId);
        for (const entry of group.slice(1)) {
          const fieldData = writtenData(entry, all, resolver, lost);
          await writer.update(collectionId, localeOf.get(entry.locale)!, madeId, {
            fieldData,
            isDraft: !!entry.isDraft,
            isArchived: !!entry.isArchived
          });
        }
      } else {
        // Made and left staged by a restore that stopped before it published it: on the live site first, then written.
        const staged = new Map<string, string[]>();
        for (const [entry, current] of pairs)
          if (current && notLive(entry, current)) staged.set(current.id, [...(staged.get(current.id) ?? []), localeOf.get(entry.locale)!]);
        for (const [id, cmsLocaleIds] of staged) await writer.publish(collectionId, id, cmsLocaleIds);
        for (const [entry, current] of pairs) {
          if (!current) continue;
          const fields = differing(kind, entry, current, backup, schemas[kind], resolver);
          if (fields.length === 0) continue;
          await writer.update(collectionId, localeOf.get(entry.locale)!, current.id, {
            fieldData: writtenData(entry, fields, resolver, lost),
            isDraft: !!current.isDraft,
            isArchived: !!current.isArchived
          });
        }
      }
      results.push({ change, ok: true, lost: [...lost] });
    } catch (error) {
      results.push({ change, ok: false, lost: [...lost], message: errorMessage(error) });
    }
  }
  return results;
}

// ---------------------------------------------------------------------------
// The restore run of the backup view

export type RestoreMark = { id: string; state: 'working' | 'done' | 'failed'; text: string };

export interface RestoreRunOptions {
  client: WebflowClient;
  backup: CmsBackup;
  chosen: ChangedItem[];
  /** Whether each chosen item was removed (created back) in the comparison. */
  removedIds: Set<string>;
  restored: Map<string, string>;
  collectionIds: Record<Kind, string>;
  appVersion: string;
  onMark?: (mark: RestoreMark) => void;
  now?: Clock['now'];
}

export interface RestoreRunResult {
  ok: boolean;
  results: RestoreResult[];
  report: SyncReport | null;
  message: string;
}

/**
 * Keeps the CMS as it is now, writes the chosen items back and records the
 * restore in the history: from its start, as not finished until it ends,
 * with its before-backup once kept, and a log whose lines are on disk
 * before the writes they tell of. A restore the program is stopped in
 * stays in the history as such, with that backup.
 */
export async function restoreRun(o: RestoreRunOptions): Promise<RestoreRunResult> {
  const now = o.now ?? Date.now;
  const started = now();
  const runId = newRunId(started);
  const siteId = o.backup.siteId;
  const log = new SyncLogger(siteId, runId, { now });
  const totals: Totals = { product: zeroCounts(), collection: zeroCounts(), vendor: zeroCounts() };
  const errors: ViveZaror[] = [];
  let keptId: string | null = null;
  const reportAs = (outcome: Outcome): SyncReport => {
    const finished = now();
    return {
      version: 1,
      runId,
      siteId,
      siteName: o.backup.siteName,
      trigger: 'manual',
      mode: 'incremental',
      watermarkUsed: null,
      startedAt: new Date(started).toISOString(),
      finishedAt: new Date(finished).toISOString(),
      durationMs: finished - started,
      outcome,
      locales: [],
      totals,
      errors,
      errorsTruncated: 0,
      pendingPublish: 0,
      appVersion: o.appVersion,
      logFile: log.path,
      backup: keptId,
      restore: { from: o.backup.runId, items: o.chosen.length }
    };
  };
  /** The restore as it stands, unfinished; false when it couldn't be written. */
  const record = async () => {
    try {
      await log.flush();
      await saveReport(reportAs('unfinished'));
      return true;
    } catch (error) {
      console.error('Could not record the restore', error);
      return false;
    }
  };
  const mark = (text: string, state: RestoreMark['state']) => o.chosen.forEach((c) => o.onMark?.({ id: c.id, state, text }));
  mark('Keeping the CMS as it is now…', 'working');
  log.info(`Restore started: ${o.chosen.length} item${o.chosen.length === 1 ? '' : 's'} from the backup of ${o.backup.at}`, {
    data: { runId, from: o.backup.runId }
  });
  await record();
  let trees: Trees;
  let schemas: Schemas;
  let locales: SiteLocale[];
  try {
    await o.client.siteData();
    locales = await o.client.getLanguages();
    schemas = {} as Schemas;
    trees = {} as Trees;
    for (const kind of KINDS) {
      try {
        schemas[kind] = await o.client.getCollectionSchema(o.collectionIds[kind]);
      } catch (error) {
        if (error instanceof WebflowApiError && error.status === 404)
          throw new Error(`The collection "${o.backup.collections[kind].name}" is no longer on the site.`, { cause: error });
        throw error;
      }
      trees[kind] = await o.client.getAllCollectionItems(o.collectionIds[kind]);
    }
    keptId = await saveBackup(
      buildBackup({ runId, siteId, siteName: o.backup.siteName, at: new Date(now()).toISOString(), locales }, schemas, trees),
      { keep: o.backup.runId }
    );
  } catch (error) {
    const text = `Nothing restored: couldn't keep the CMS as it is now first. ${webflowProblem(error).message}`;
    mark(text, 'failed');
    // Written nowhere: the history says so, rather than show a restore that never ended.
    errors.push({
      code: 'unknown',
      operation: 'fetch',
      entity: 'site',
      locale: null,
      itemRef: null,
      message: text,
      retryable: true,
      fatal: true,
      at: new Date(now()).toISOString()
    });
    log.error(errors[0]);
    await log.close();
    await saveReport(reportAs('failed')).catch((e: unknown) => console.error('Could not record the restore', e));
    return { ok: false, results: [], report: null, message: text };
  }
  log.info(keptId === runId ? 'Kept the CMS as it is now' : `The CMS is as backup ${keptId} has it: kept that one`);
  await record();
  mark('Restoring…', 'working');
  for (const c of o.chosen)
    log.info(`Restoring ${c.kind} ${c.name}`, {
      entity: c.kind,
      op: o.removedIds.has(c.id) ? 'create' : 'update',
      itemRef: { slug: c.slug, name: c.name }
    });
  const client = loggedWrites(o.client, log);
  const writer: RestoreWriter = {
    create: (...a) => client.createStagedItem(...a),
    publish: (collectionId, id, cmsLocaleIds) => client.publishItems(collectionId, [{ id, cmsLocaleIds }]),
    remove: (collectionId, id, cmsLocaleIds) => client.bulkDeleteCollectionItems(collectionId, [{ id, cmsLocaleIds }]),
    // One slug is asked for alone, never by paging the live items.
    liveHolder: async (collectionId, cmsLocaleId, slug) =>
      (await client.liveSlugHolders(collectionId, cmsLocaleId, [slug], Infinity)).get(slug) ?? null,
    hasDraft: (...a) => client.hasDraft(...a),
    unpublish: async (collectionId, id, cmsLocaleIds) => {
      // Language by language: a live copy may be gone in some already.
      for (const cmsLocaleId of cmsLocaleIds) {
        await client.bulkUnpublishCollectionItems(collectionId, [{ id, cmsLocaleIds: [cmsLocaleId] }]).catch((error) => {
          if (!(error instanceof WebflowApiError && error.status === 404)) throw error;
        });
      }
    },
    update: (...a) => client.updateItemAs(...a)
  };
  const results = await restoreItems(o.backup, o.chosen, trees, schemas, locales, writer, o.restored);
  for (const r of results) {
    const created = o.removedIds.has(r.change.id);
    const itemRef = { slug: r.change.slug, name: r.change.name };
    if (r.ok) {
      totals[r.change.kind][created ? 'created' : 'updated']++;
      const text = r.lost.length ? `Restored · without its link in ${r.lost.join(', ')}` : 'Restored';
      log.info(`${text}: ${r.change.kind} ${r.change.name}`, { entity: r.change.kind, op: created ? 'create' : 'update', itemRef });
      o.onMark?.({ id: r.change.id, state: 'done', text });
    } else {
      totals[r.change.kind].failed++;
      const message = r.message || "Couldn't restore it";
      o.onMark?.({ id: r.change.id, state: 'failed', text: message });
      const error: ViveZaror = {
        code: 'unknown',
        operation: created ? 'create' : 'update',
        entity: r.change.kind,
        locale: null,
        itemRef,
        message,
        retryable: true,
        fatal: false,
        at: new Date(now()).toISOString()
      };
      errors.push(error);
      log.error(error);
    }
  }
  const failed = results.filter((r) => !r.ok).length;
  const outcome: Outcome = failed === 0 ? 'success' : failed === results.length ? 'failed' : 'completed_with_errors';
  log.info(`Restore finished: ${outcome}`, { data: totals });
  await log.close();
  const report = reportAs(outcome);
  try {
    await saveReport(report);
  } catch {
    return { ok: failed === 0, results, report, message: "Restored, but the restore couldn't be written in the history." };
  }
  const label = runLabel(report);
  return {
    ok: failed === 0,
    results,
    report,
    message: `The CMS as it was before is kept: History, "${label}", its Backup tab. Restoring from there undoes this.`
  };
}
