/**
 * The sync engine: `runSync` copies a Shopify store's vendors, collections
 * and products into a Webflow site's three mapped collections, per language,
 * full or incremental (or one product), with a backup before a full run, a
 * log, a report and an updated sync state. It never runs twice at once for
 * one site.
 *
 * A run (./run.ts) goes through its phases here: reading (./run-read.ts),
 * writing with its decisions (./run-write.ts, ./run-decide.ts), finishing
 * (./run-finish.ts). The engine also hands on, from the modules where they
 * live, `parseProductRef` (the one-product field), `schemaHashOf` and
 * `decideMode`. Used by the sync store and the auto-sync controllers.
 */
import { recordThrown } from './errors';
import { pruneLogs } from './logs';
import type { SyncReport } from './reports';
import { Run, type SyncOptions } from './run';
import { failEarly, end, recordProgress } from './run-finish';
import { chooseMode, mappedSettings, noteImageAltErrors, readCms, readSite } from './run-read';
import { writeAll } from './run-write';
import type { ShopifySource } from '../shopify/source';
import { holdPlaceholders } from '../shopify/thumbhash';
import type { WebflowClient } from '../webflow/client';
import { StudioError } from '../error';

export { parseProductRef, productLabel } from './product-ref';
export { distinctSlugs } from './run-decide';
export type { SyncOptions } from './run';
export { decideMode, defaultSyncState, nextWatermark, readSyncState, schemaHashOf, WATERMARK_OVERLAP_MS, type SyncState } from './state';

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
    return await go(new Run(client, source, options));
  } finally {
    release();
    running.delete(client.siteId);
  }
}

/** A run through its phases: the settings and the site read, the mode chosen, the CMS read, every language written, the end. */
async function go(sync: Run): Promise<SyncReport> {
  const version = async () => (await sync.o.appVersion?.()) ?? '';
  // Old logs that could not be pruned are pruned on a later run; this one goes ahead.
  await pruneLogs(sync.client.siteId, 20, 7, sync.start).catch(() => []);
  // In the history from here on, as not finished until it ends.
  await recordProgress(sync);
  if (sync.asked === 'full') sync.client.clearCache();
  const settings = await mappedSettings(sync);
  if (!settings) return failEarly(sync, version);
  const kv = sync.client.fileKVStore;
  // Unreadable, the flag counts as set: the run rewrites every item, which is safe.
  sync.forceImportNext = (await kv.get<boolean>('forceImportNext').catch(() => undefined)) !== false;
  sync.log.info(`Sync started (${sync.asked}, ${sync.trigger})`, { data: { runId: sync.runId, siteId: sync.client.siteId } });
  sync.progress('Loading Shopify data...');

  const schemas = await readSite(sync, settings);
  if (!schemas) return failEarly(sync, version);
  await chooseMode(sync, schemas);
  noteImageAltErrors(sync, schemas);
  try {
    const maps = await readCms(sync, schemas);
    await writeAll(sync, settings, schemas, maps);
  } catch (error) {
    recordThrown(sync.collector, error, { operation: 'fetch', entity: 'site', locale: null, fatal: true });
    return failEarly(sync, version);
  }
  return end(sync, version);
}
