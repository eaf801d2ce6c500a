// Runs the program is stopped in: a sync or a restore held at a request of
// the Webflow peer (the point a kill would come), what is on disk at that
// moment, how the history shows a run that never ended, what the backup
// comparison finds of a half-done restore and how restoring again finishes
// it, and the part and temporary files a stopped write leaves.
import { mkdir, readFile, utimes, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { gzipSync } from 'node:zlib';
import { describe, expect, it, test, vi } from 'vitest';
import type { PeerLogEntry } from '../../../tests/peers/webflow/server.mjs';
import { diffBackup, type ChangedItem } from './backup-compare';
import { restoreRun } from './backup-restore';
import { readBackup, readBackupIndex, removeBackupLeftovers, type CmsBackup, type Schemas, type Trees } from './backups';
import { runSync } from './engine';
import { RunHistory, stoppedNote } from './history.svelte';
import { lastFullRun, readReport, readReportIndex, runIsLive, type Kind, type SyncReport } from './reports';
import { removeWriteLeftovers } from '../stores/appdata';
import { MemoryKeyValue, plainFetch } from '../request';
import { addMappedSite, shell, shop, shopSource, useSyncPeers, webflow } from './testing';
import { runTag } from './views';
import { WebflowClient } from '../webflow/client';

const TOKEN = 'wf-interrupted-token';
useSyncPeers({ token: TOKEN, catalog: { products: 6, collections: 2, vendors: 2, languages: ['EN', 'DE'], seed: 11 } });

function site() {
  const { s, vendors, collections, products } = addMappedSite((refs) => [
    { displayName: 'Description', type: 'RichText' },
    { displayName: 'Shopify ID', type: 'PlainText' },
    { displayName: 'Vendor', type: 'Reference', metadata: { collectionId: refs.vendors } },
    { displayName: 'Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
    { displayName: 'Collections', type: 'MultiReference', metadata: { collectionId: refs.collections } },
    { displayName: 'Notes For Staff', type: 'PlainText' }
  ]);
  const kv = new MemoryKeyValue({
    collection_settings: { product: { id: products.id }, collection: { id: collections.id }, vendor: { id: vendors.id } }
  });
  const client = new WebflowClient({
    token: TOKEN,
    siteId: s.id,
    fileKVStore: kv,
    request: plainFetch,
    apiBase: webflow.url,
    sleep: async () => {}
  });
  const [en, de] = webflow.localeIds(s);
  const ids: Record<Kind, string> = { vendor: vendors.id, collection: collections.id, product: products.id };
  const sync = () => runSync(client, shopSource(), { appVersion: async () => '1.0.0', siteName: 'Acme' });
  const current = async () => {
    const schemas = {} as Schemas;
    const trees = {} as Trees;
    for (const kind of ['vendor', 'collection', 'product'] as const) {
      schemas[kind] = await client.getCollectionSchema(ids[kind]);
      trees[kind] = await client.getAllCollectionItems(ids[kind]);
    }
    return { schemas, trees };
  };
  return { s, ids, client, en, de, sync, current };
}

const onDisk = (relative: string) => readFile(nodePath.join(shell.appData, relative), 'utf8');
const logOnDisk = async (siteId: string, runId: string) =>
  (await onDisk(`logs/${siteId}/${runId}.jsonl`).catch(() => ''))
    .split('\n')
    .filter(Boolean)
    .map((l) => (JSON.parse(l) as { msg: string }).msg);
/** The run's report as the next start of the program reads it from disk. */
const reportOnDisk = async (siteId: string, runId: string) => JSON.parse(await onDisk(`reports/${siteId}/${runId}.json`)) as SyncReport;

const patchOf = (collectionId: string, itemId: string, cmsLocaleId: string) => (e: PeerLogEntry) =>
  e.method === 'PATCH' &&
  e.path === `/collections/${collectionId}/items/live` &&
  (e.body?.items ?? []).some((i: { id: string; cmsLocaleId: string }) => i.id === itemId && i.cmsLocaleId === cmsLocaleId);

describe('a sync stopped after it overwrote an item made in Webflow', () => {
  it('is in the history from its start, with its backup and the log of what it was writing, before the overwrite', async () => {
    const t = site();
    const hand = webflow.addItem(t.ids.product, { name: 'Written by hand', slug: 'product-3', 'notes-for-staff': 'mine' });
    const overwrite = webflow.hold(patchOf(t.ids.product, hand, t.en));
    const running = t.sync();

    // The request that overwrites the item has come, and is not carried out yet.
    await overwrite.reached;
    const [entry] = await readReportIndex(t.s.id);
    expect(entry.outcome).toBe('unfinished');
    const record = await reportOnDisk(t.s.id, entry.runId);
    expect(record.backup).toBe(entry.runId);
    expect(record.adopted?.map((a) => [a.webflowId, a.backup])).toEqual([[hand, entry.runId]]);
    const log = await logOnDisk(t.s.id, entry.runId);
    expect(log[0]).toBe('Sync started (full, manual)');
    expect(log).toContain('Backed up the CMS: 1 products, 0 collections, 0 vendors');
    expect(log.some((m) => m.startsWith('Taking over 1 product made in Webflow'))).toBe(true);
    // While it goes on it is running, and not the site's last run yet.
    expect(runTag(entry)).toEqual({ tone: 'running', text: 'Running' });
    expect(stoppedNote(record)).toBeNull();
    expect(await lastFullRun(t.s.id)).toBeNull();
    // A history opened now follows the run to its end.
    const history = new RunHistory(t.s.id);
    await history.open();
    expect([history.following, history.report?.outcome]).toEqual([true, 'unfinished']);

    // Overwritten, and stopped at the next language.
    const nextLanguage = webflow.hold(patchOf(t.ids.product, hand, t.de));
    overwrite.release();
    await nextLanguage.reached;
    expect(webflow.stagedEntries(t.ids.product, t.en).find((e) => e.id === hand)!.fieldData.name).not.toBe('Written by hand');
    const later = await reportOnDisk(t.s.id, entry.runId);
    expect([later.outcome, later.backup, later.locales.map((l) => l.locale)]).toEqual(['unfinished', entry.runId, ['en']]);
    // What the second language's write is about is on disk before it is sent.
    expect((await logOnDisk(t.s.id, entry.runId)).filter((m) => /^Products: \d+ to create, \d+ to update/.test(m))).toHaveLength(2);

    // The backup it names holds the item as it was: the way back.
    const backup = (await readBackup(t.s.id, later.backup!))!;
    const now = await t.current();
    const diff = diffBackup(backup, now.trees, now.schemas);
    expect(diff.changed.map((c) => c.id)).toEqual([hand]);
    expect(diff.changed[0].fields.map((f) => f.displayName)).toContain('Name');

    nextLanguage.release();
    const report = await running;
    expect(report.outcome).toBe('success');
    // Its end took the place of its start: one entry, finished.
    expect((await readReportIndex(t.s.id)).map((s) => [s.runId, s.outcome])).toEqual([[report.runId, 'success']]);
    expect(runIsLive(report.runId)).toBe(false);
    await history.refresh();
    expect([history.following, history.runs[0].outcome, history.report?.outcome]).toEqual([false, 'success', 'success']);
  });
});

test.each([
  [
    { outcome: 'unfinished', errorCount: 0, runId: 'a-run-of-an-earlier-start' },
    { tone: 'failed', text: 'Stopped before it finished' }
  ],
  [
    { outcome: 'success', errorCount: 0, runId: 'a-run-of-an-earlier-start' },
    { tone: 'ok', text: 'Synced' }
  ]
] as const)('a run of an earlier start: %j', (summary, tag) => {
  expect(runTag(summary)).toEqual(tag);
});

test('a run or restore stopped before it finished says so over its detail, naming its backup when it kept one', () => {
  const base = { runId: 'an-earlier-run', outcome: 'unfinished', backup: 'an-earlier-run' } as SyncReport;
  expect(stoppedNote(base)?.title).toBe('This run stopped before it finished');
  expect(stoppedNote(base)?.text).toMatch(/Its Backup tab holds the CMS as it was before this run\.$/);
  expect(stoppedNote({ ...base, backup: null })?.text).not.toMatch(/Backup tab/);
  expect(stoppedNote({ ...base, restore: { from: 'x', items: 1 } })?.title).toBe('This restore stopped before it finished');
  expect(stoppedNote({ ...base, outcome: 'failed' })).toBeNull();
});

describe('a restore stopped between making an item and its last write', () => {
  const points = [
    {
      name: 'before it published the item',
      at: (t: ReturnType<typeof site>) => (e: PeerLogEntry) =>
        e.method === 'POST' && e.path === `/collections/${t.ids.product}/items/publish`,
      found: ['Not on the live site', 'Name in de', 'Description in de']
    },
    {
      name: 'before it wrote the second language',
      at: (t: ReturnType<typeof site>) => (e: PeerLogEntry) =>
        e.method === 'PATCH' && (e.body?.items ?? []).some((i: { cmsLocaleId: string }) => i.cmsLocaleId === t.de),
      found: ['Name in de', 'Description in de']
    }
  ];
  for (const point of points) {
    it(`${point.name}: recorded with its backup; the comparison finds the item and restoring again makes it whole`, async () => {
      const t = site();
      await t.sync();
      const [gone] = shop.catalog.products.splice(2, 1);
      const removal = await t.sync();
      expect(removal.totals.product.deleted).toBe(1);
      const source = (await readBackup(t.s.id, removal.backup!))!;
      const compare = async () => {
        const { trees, schemas } = await t.current();
        return diffBackup(source, trees, schemas);
      };
      const restore = (chosen: ChangedItem[], removed: boolean) =>
        restoreRun({
          client: t.client,
          backup: source,
          chosen,
          removedIds: new Set(removed ? chosen.map((c) => c.id) : []),
          restored: new Map(),
          collectionIds: t.ids,
          appVersion: '1.0.0'
        });
      const removed = (await compare()).removed;
      expect(removed.map((r) => r.slug)).toEqual([gone.handle]);

      const stop = webflow.hold(point.at(t));
      const first = restore(removed, true);
      const held = await stop.reached;
      const index = await readReportIndex(t.s.id);
      expect(index[0].restore).toEqual({ from: removal.backup, items: 1 });
      expect(index[0].outcome).toBe('unfinished');
      const record = await reportOnDisk(t.s.id, index[0].runId);
      expect(record.backup).toBe(index[0].runId);
      expect((await readBackup(t.s.id, record.backup!))?.collections.product.items.some((i) => i.fieldData.slug === gone.handle)).toBe(
        false
      );
      expect(await logOnDisk(t.s.id, record.runId)).toContain(`Restoring product ${removed[0].name}`);
      // Stopped there: the request and those after it never reach the CMS.
      webflow.fault({ method: held.method, path: held.path, drop: true, times: 50 });
      vi.spyOn(console, 'error').mockImplementation(() => {});
      stop.drop();
      await first;
      webflow.faults.length = 0;

      const half = await compare();
      expect(half.removed).toEqual([]);
      expect(half.changed.map((c) => [c.slug, c.fields.map((f) => f.displayName)])).toEqual([[gone.handle, point.found]]);

      const again = await restore(half.changed, false);
      expect(again.results.map((r) => r.ok)).toEqual([true]);
      expect((await compare()).changed).toEqual([]);
      // One item, live in both languages with each language's own texts.
      for (const [locale, tag] of [
        [t.en, 'en'],
        [t.de, 'de']
      ]) {
        const was = source.collections.product.items.find((i) => i.fieldData.slug === gone.handle && i.locale === tag)!;
        const live = webflow.liveEntries(t.ids.product, locale).filter((e) => e.fieldData.slug === gone.handle);
        expect(live.map((e) => [e.fieldData.name, e.fieldData.description])).toEqual([[was.fieldData.name, was.fieldData.description]]);
      }
    });
  }
});

describe('files a stopped write left', () => {
  it('are removed at the next start, and never read as data', async () => {
    const t = site();
    await t.sync();
    const [kept] = await readBackupIndex(t.s.id);
    const full = (relative: string) => nodePath.join(shell.appData, relative);
    const backup = (await readBackup(t.s.id, kept.runId)) as CmsBackup;
    // A backup of another run, cut off before it took its name; a store write and a report write cut off before the rename.
    const part = `backups/${t.s.id}/2026-01-01T00-00-00-000Z-abcdef.json.gz.part`;
    const leftovers = [part, `stores/webflow/${t.s.id}.json.mk3x0.tmp`, `reports/${t.s.id}/index.json.mk3x1.tmp`];
    await mkdir(full(`stores/webflow`), { recursive: true });
    await writeFile(full(part), gzipSync(JSON.stringify({ ...backup, runId: '2026-01-01T00-00-00-000Z-abcdef' })));
    await writeFile(full(leftovers[1]), '{"half');
    await writeFile(full(leftovers[2]), '[{"runId"');
    // One of this page life, still being written: left to its write.
    const ours = `stores/webflow/${t.s.id}.json.zzz9.tmp`;
    await writeFile(full(ours), '{}');
    const earlier = new Date(Date.now() - 3_600_000);
    for (const file of leftovers) await utimes(full(file), earlier, earlier);

    // An index made again from the folder's files takes no part file.
    await writeFile(full(`backups/${t.s.id}/index.json`), 'not json');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect((await readBackupIndex(t.s.id)).map((e) => e.runId)).toEqual([kept.runId]);

    const removed = [...(await removeWriteLeftovers()), ...(await removeBackupLeftovers())];
    expect(removed.map((p) => nodePath.relative(shell.appData, p)).sort()).toEqual([...leftovers].sort());
    for (const file of leftovers) await expect(readFile(full(file))).rejects.toThrow(/ENOENT/);
    expect(await readFile(full(ours), 'utf8')).toBe('{}');
    expect(await readReport(t.s.id, (await readReportIndex(t.s.id))[0].runId)).not.toBeNull();
  });
});
