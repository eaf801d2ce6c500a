// A backup written as the CMS is read, item by item in the listing's order,
// against the one `saveBackup` writes of the same items: the same file text,
// the same content hash, so an unchanged CMS is found unchanged whichever way
// each snapshot was made; and what a stream given up leaves (nothing).
import { readdir, readFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BackupStream } from './backup-stream';
import { buildBackup, readBackup, readBackupIndex, saveBackup, type Schemas, type Trees } from './backups';
import type { Kind } from './reports';
import type { NodeShell } from '../shell/node';
import { fs } from '../stores/appdata';
import { useNodeShell } from '../stores/testing';
import type { WebflowItem } from '../webflow/client';

let shell: NodeShell;
useNodeShell((created) => (shell = created));
afterEach(() => vi.restoreAllMocks());

const SITE = 'site-1';
const locales = [
  { id: 'loc-en', tag: 'en' },
  { id: 'loc-de', tag: 'de' }
];
const meta = (runId: string) => ({ runId, siteId: SITE, siteName: 'Acme', locales });
const AT = '2026-03-01T10:00:00.000Z';

const schemas: Schemas = {
  vendor: { id: 'c-vendor', displayName: 'Vendors', slug: 'vendors', fields: [{ slug: 'name', displayName: 'Name', type: 'PlainText' }] },
  collection: { id: 'c-collection', displayName: 'Collections', slug: 'collections', fields: [] },
  product: {
    id: 'c-product',
    displayName: 'Products',
    slug: 'products',
    fields: [
      { slug: 'name', displayName: 'Name', type: 'PlainText' },
      { slug: 'vendor', displayName: 'Vendor', type: 'Reference', validations: { collectionId: 'c-vendor' } },
      { slug: 'description', displayName: 'Description', type: 'RichText' }
    ]
  }
};

/**
 * Items in the order a listing gives them: ids in no order, an item's
 * languages together but not in tag order; texts beyond ASCII (two- to
 * four-byte characters), long texts, texts that hardly compress (so a run's
 * compressed bytes come in several pieces), the flags an entry may carry.
 */
function listing(): Array<{ kind: Kind; tag: string; item: WebflowItem }> {
  const out: Array<{ kind: Kind; tag: string; item: WebflowItem }> = [];
  let seed = 1;
  const noise = (n: number) => Array.from({ length: n }, () => ((seed = (seed * 48271) % 2147483647) % 36).toString(36)).join('');
  const counts: Record<Kind, number> = { vendor: 3, collection: 0, product: 40 };
  for (const kind of ['vendor', 'collection', 'product'] as const) {
    for (let i = 0; i < counts[kind]; i++) {
      const id = `${((i * 7919) % 97).toString(16).padStart(2, '0')}${kind[0]}${i}`;
      for (const tag of ['en', 'de']) {
        if (kind === 'product' && i % 9 === 4 && tag === 'de') continue;
        const item: WebflowItem = {
          id,
          cmsLocaleId: `loc-${tag}`,
          lastUpdated: `2026-02-0${(i % 9) + 1}T00:00:00.000Z`,
          fieldData: {
            name: tag === 'de' ? `Grüße ${i} ☕` : `Item ${i} 𝄞`,
            slug: `item-${i}`,
            ...(kind === 'product' ? { vendor: 'v1', description: `<p>${'long text '.repeat(i * 20)}</p><p>${noise(i * 60)}</p>` } : {})
          }
        };
        if (i % 5 === 1) item.isDraft = true;
        if (i % 7 === 2) item.unpublished = true;
        out.push({ kind, tag, item });
      }
    }
  }
  return out;
}

const trees = (list: ReturnType<typeof listing>): Trees => {
  const t: Trees = { vendor: new Map(), collection: new Map(), product: new Map() };
  for (const { kind, tag, item } of list) t[kind].set(`${tag}/${String(item.fieldData.slug)}`, item);
  return t;
};

async function streamed(runId: string, runUnits?: number) {
  const stream = new BackupStream(meta(runId), schemas, { runUnits });
  for (const { kind, tag, item } of listing()) {
    stream.add(kind, structuredClone(item), tag);
    await stream.settle();
  }
  return { stream, kept: await stream.save(AT, { compress: false }) };
}

const folder = () => nodePath.join(shell.appData, 'backups', SITE);
const fileText = async (runId: string) => {
  const entry = (await readBackupIndex(SITE)).find((e) => e.runId === runId)!;
  return readFile(nodePath.join(shell.appData, entry.file), 'utf8');
};

describe('a backup written as the CMS is read', () => {
  it.each([
    ['in one run', undefined],
    ['in runs of a few items', 3000],
    ['in runs of one item', 1]
  ])('%s: is the file saveBackup writes of the same items', async (_name, runUnits) => {
    const whole = buildBackup({ ...meta('whole'), siteId: 'site-2', at: AT }, schemas, trees(listing()));
    await saveBackup(whole, { compress: false });
    const { stream, kept } = await streamed('streamed', runUnits);
    expect(kept).toBe('streamed');
    expect(stream.counts()).toEqual({ vendor: 3, collection: 0, product: 40 });

    const wholeEntry = (await readBackupIndex('site-2'))[0];
    const entry = (await readBackupIndex(SITE))[0];
    expect(entry.hash).toBe(wholeEntry.hash);
    const text = await fileText('streamed');
    const wholeText = await readFile(nodePath.join(shell.appData, wholeEntry.file), 'utf8');
    expect(text.slice(text.indexOf(',"locales":'))).toBe(wholeText.slice(wholeText.indexOf(',"locales":')));
    expect(await readBackup(SITE, 'streamed')).toEqual({ ...whole, siteId: SITE, runId: 'streamed' });
    // Nothing but the backup and its index.
    expect((await readdir(folder())).sort()).toEqual(['index.json', 'streamed.json']);
  });

  it('of a CMS as the newest backup has it, keeps that backup and writes nothing', async () => {
    await saveBackup(buildBackup({ ...meta('earlier'), at: '2026-02-28T10:00:00.000Z' }, schemas, trees(listing())), { compress: false });
    const { kept } = await streamed('later', 3000);
    expect(kept).toBe('earlier');
    expect((await readBackupIndex(SITE)).map((e) => e.runId)).toEqual(['earlier']);
    expect((await readdir(folder())).sort()).toEqual(['earlier.json', 'index.json']);
  });

  it('given up after it made sorted runs (a read cut off), wrote nothing and leaves nothing', async () => {
    const writes = vi.spyOn(fs, 'writeFile');
    const stream = new BackupStream(meta('cut'), schemas, { runUnits: 1 });
    for (const { kind, tag, item } of listing().slice(0, 30)) {
      stream.add(kind, item, tag);
      await stream.settle();
    }
    stream.abandon();
    expect(writes).not.toHaveBeenCalled();
    expect(await readdir(folder()).catch(() => [])).toEqual([]);
    expect(await readBackupIndex(SITE)).toEqual([]);
    await expect(stream.save(AT)).rejects.toThrow('the backup was already kept or given up');
  });
});
