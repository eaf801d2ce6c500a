/**
 * A sync run's reading phase: the site's collection settings, languages,
 * schemas and price format, the choice of a full or an incremental run, and
 * every item of the three collections (backed up first on a full run, and
 * the run recorded with its backup before it writes).
 *
 * Uses: the sync engine (./engine.ts).
 */
import type { Schemas } from './backups';
import { BackupStream } from './backup-stream';
import { recordThrown } from './errors';
import { imageAltError } from '../webflow/fields';
import { productLabel } from './product-ref';
import { sAbove1, type Run } from './run';
import { recordProgress } from './run-finish';
import type { Kind } from './reports';
import type { CollectionSettings } from '../shopify/queries';
import { decideMode, readSyncState, schemaHashOf } from './state';
import { collectionsCreatedAfterPublish, unpublishedMessage } from '../webflow/texts';
import { compactInPlace, kindMap, madeBySync, type KindMap } from './writes';
import { errorMessage } from '../error';
import { pluralS as s } from '../format';

/** The site's collection settings, once all three collections are mapped; else recorded as the run's fatal error. */
export async function mappedSettings(sync: Run): Promise<CollectionSettings | null> {
  const settings = await sync.client.fileKVStore.get<CollectionSettings>('collection_settings').catch(() => undefined);
  if (settings?.product?.id && settings.collection?.id && settings.vendor?.id) return settings;
  sync.collector.record({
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
export async function readSite(sync: Run, settings: CollectionSettings): Promise<Schemas | null> {
  let schemas: Schemas;
  let lastPublished: string | null;
  try {
    const site = await sync.client.siteData();
    lastPublished = site.lastPublished;
    sync.languages = await sync.client.getLanguages();
    const tags = sync.languages.map((l) => l.tag);
    sync.toast(`Webflow language${sAbove1(tags.length)}: ${tags.join(',')}`);
    const [vendor, collection, product] = await Promise.all([
      sync.client.getCollectionSchema(settings.vendor.id),
      sync.client.getCollectionSchema(settings.collection.id),
      sync.client.getCollectionSchema(settings.product.id)
    ]);
    schemas = { vendor, collection, product };
    sync.schemas = schemas;
    const format = await sync.source.setupFormatter();
    sync.log.info(`Price format: ${format}`, { entity: 'site', op: 'fetch' });
  } catch (error) {
    recordThrown(sync.collector, error, { operation: 'fetch', entity: 'schema', locale: null, fatal: true });
    return null;
  }
  const all = [schemas.vendor, schemas.collection, schemas.product];
  if (collectionsCreatedAfterPublish(lastPublished, all).length > 0) {
    sync.collector.record({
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
export async function chooseMode(sync: Run, schemas: Schemas): Promise<void> {
  sync.state = readSyncState(await sync.client.fileKVStore.get('syncState').catch(() => undefined));
  sync.hash = schemaHashOf({ vendors: schemas.vendor, collections: schemas.collection, products: schemas.product });
  const decision = decideMode(
    sync.asked === 'full' || sync.forceImportNext ? 'full' : 'incremental',
    sync.state,
    sync.hash,
    sync.languages.map((l) => l.tag)
  );
  if (sync.o.only) {
    sync.mode = 'incremental';
    sync.log.info(`One product: ${productLabel(sync.o.only)}`, { entity: 'product', op: 'fetch' });
  } else {
    sync.mode = decision.mode;
    if (sync.mode !== sync.asked) sync.log.info(`Running a full sync instead: ${decision.reason ?? 'forced'}`);
  }
}

/** An Image Alt field of the wrong type is an error of the run, and the field is left out. */
export function noteImageAltErrors(sync: Run, schemas: Schemas): void {
  for (const kind of ['product', 'collection'] as const) {
    const text = imageAltError(schemas[kind].fields);
    if (text) {
      sync.collector.record({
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

/**
 * Every item of the three collections, as maps by kind; a full run backs
 * the CMS up as it reads it. The maps serve comparisons, slug plans and
 * orphans, for which compact items do (`compactInPlace`): each item is made
 * compact as its page is parsed, once the backup has its text, so no page's
 * full data outlives it. A read cut off leaves no backup.
 */
export async function readCms(sync: Run, schemas: Schemas): Promise<Record<Kind, KindMap>> {
  const maps = {} as Record<Kind, KindMap>;
  const names: Record<Kind, string> = { vendor: 'vendors', collection: 'collections', product: 'products' };
  const backsUp = sync.mode === 'full' && !sync.o.only;
  const stream = backsUp
    ? new BackupStream({ runId: sync.runId, siteId: sync.client.siteId, siteName: sync.o.siteName ?? '', locales: sync.languages }, schemas)
    : null;
  try {
    for (const kind of ['vendor', 'collection', 'product'] as const) {
      sync.progress(`Fetching all Webflow ${names[kind]}`);
      const items = await sync.client.getAllCollectionItems(
        schemas[kind].id,
        (n) => sync.progress(`Fetched Webflow ${names[kind]}: ${n}`),
        stream
          ? (item, tag) => {
              stream.add(kind, item, tag);
              return compactInPlace(item);
            }
          : compactInPlace,
        stream ? () => stream.settle() : undefined
      );
      maps[kind] = kindMap(kind, schemas[kind].id, items);
      // Vendors hold only what the sync owns (name and slug); a product or collection may hold what the user wrote.
      if (kind !== 'vendor') sync.handMade[kind] = new Set([...maps[kind].variants.keys()].filter((id) => !madeBySync(maps[kind], id)));
      // Items, not their variants: an item in two languages is one.
      const held = maps[kind].variants.size;
      sync.log.info(`Already on Webflow: ${held} ${kind}${s(held)}`, { entity: kind, op: 'fetch' });
    }
  } catch (error) {
    stream?.abandon();
    throw error;
  }
  sync.client.primeSlugIndex(schemas.product.id, maps.product.items);
  sync.client.primeSlugIndex(schemas.collection.id, maps.collection.items);
  if (stream) await takeBackup(sync, stream);
  return maps;
}

async function takeBackup(sync: Run, stream: BackupStream) {
  sync.progress('Backing up the CMS');
  try {
    const kept = await stream.save(new Date(sync.now()).toISOString());
    const c = stream.counts();
    const counts = `${c.product} products, ${c.collection} collections, ${c.vendor} vendors`;
    // A backup is named only once its file read back whole: items may be taken off the site.
    sync.backup = kept;
    sync.destructive = true;
    if (kept === sync.runId) sync.log.info(`Backed up the CMS: ${counts}`);
    else sync.log.info(`The CMS is as the last backup has it (${counts}): kept that one`);
  } catch (error) {
    sync.log.warn(`No backup before this run: ${errorMessage(error)}`);
  }
  // Before anything is written: a run stopped from here on is in the history with its backup.
  await recordProgress(sync);
}
