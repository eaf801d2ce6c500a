import { createHash } from 'node:crypto';
import { access, readdir, readFile, rm, utimes, writeFile, mkdir } from 'node:fs/promises';
import nodePath from 'node:path';
import { gunzipSync, gzipSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NodeShell } from '../shell/node';
import { buildBackup, readBackup, readBackupIndex, saveBackup, type Schemas } from './backups';
import { ViveZarorCollector } from './errors';
import { LIMIT_MESSAGE, LOG_SIZE_LIMIT, pruneLogs, readLog, SyncLogger } from './logs';
import { formatDuration, newRunId, readReportIndex, runLabel, saveReport, zeroCounts, type SyncReport } from './reports';
import { WebflowApiError } from '../webflow/client';
import { changedFields, compactFieldData, LONG_TEXT, roundToFieldPrecision, writeBatch } from './writes';
import { useNodeShell } from '../stores/testing';

let shell: NodeShell;
useNodeShell((created) => (shell = created));
beforeEach(async () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(async () => {
  vi.restoreAllMocks();
});

function batchRun() {
  const collector = new ViveZarorCollector();
  const log = new SyncLogger('site', newRunId(), { append: async () => {} });
  return { collector, log };
}
const refused = (message = 'Validation Error') =>
  new WebflowApiError(message, { status: 400, body: { message }, path: '/x', method: 'POST' });

describe('writeBatch', () => {
  const items = Array.from({ length: 100 }, (_, i) => ({ slug: `p${i}` }));
  const op = (counts = zeroCounts()) => ({
    entity: 'product' as const,
    operation: 'create' as const,
    locale: 'en',
    counts,
    describe: (i: { slug: string }) => ({ slug: i.slug })
  });

  it('isolates one refused item in a page of 100 within 14 of the budget', async () => {
    const run = batchRun();
    const counts = zeroCounts();
    let requests = 0;
    const written = await writeBatch(run, op(counts), items, async (list) => {
      requests++;
      if (list.some((i) => i.slug === 'p37')) throw refused('slug p37 is bad');
    });
    await run.log.close();
    expect(written).toHaveLength(99);
    expect(counts).toMatchObject({ created: 99, failed: 1 });
    expect(run.collector.errors).toHaveLength(1);
    expect(run.collector.errors[0].itemRef).toEqual({ slug: 'p37' });
    expect(requests - 1).toBeLessThanOrEqual(14);
  });

  it('fails a rate-limited or server-failed page whole, with the batch detail', async () => {
    for (const status of [429, 503]) {
      const run = batchRun();
      const counts = zeroCounts();
      let requests = 0;
      await writeBatch(run, op(counts), items, async () => {
        requests++;
        throw new WebflowApiError('no', { status, path: '/x', method: 'POST' });
      });
      await run.log.close();
      expect(requests, String(status)).toBe(1);
      expect(counts.failed).toBe(100);
      expect(run.collector.errors[0].message).toMatch(/\(batch of 100: p0, p1, .*p9, …\)$/);
      expect(run.collector.errors[0].retryable).toBe(status === 429);
    }
  });

  it('stops splitting when every part is refused alike', async () => {
    const run = batchRun();
    const counts = zeroCounts();
    let requests = 0;
    await writeBatch(run, op(counts), items, async () => {
      requests++;
      throw refused('Field is required: price');
    });
    await run.log.close();
    expect(requests).toBe(7);
    expect(counts.failed).toBe(100);
    expect(run.collector.errors.length).toBe(4);
  });
});

describe('comparing and rounding', () => {
  it('lists the changed fields', () => {
    const long = `${'x'.repeat(LONG_TEXT)}a`;
    const table: Array<[string, Record<string, unknown>, Record<string, unknown>, string[]]> = [
      ['equal', { name: 'A', price: 1 }, { name: 'A', price: 1 }, []],
      ['changed value', { name: 'A' }, { name: 'B' }, ['name']],
      ['both empty', { notes: '' }, { notes: null, tags: [] }, []],
      ['only on Webflow', { staff: 'x' }, {}, ['staff']],
      ['same image file', { image: { fileId: 'f1', url: 'https://cdn/f1_Shirt.JPG?v=2' } }, { image: 'https://shop/shirt.jpg?v=9' }, []],
      ['other image file', { image: { fileId: 'f1', url: 'https://cdn/f1_shirt.jpg' } }, { image: 'https://shop/hat.jpg' }, ['image']],
      [
        'same image object',
        { image: { fileId: 'f1', url: 'https://cdn/f1_shirt.jpg', alt: 'Blue' } },
        { image: { url: 'https://shop/shirt.jpg', alt: 'Blue' } },
        []
      ],
      [
        'same image without alt',
        { image: { fileId: 'f1', url: 'https://cdn/f1_shirt.jpg', alt: null } },
        { image: { url: 'https://shop/shirt.jpg' } },
        []
      ],
      [
        'same image, alt changed',
        { image: { fileId: 'f1', url: 'https://cdn/f1_shirt.jpg', alt: 'Blue' } },
        { image: { url: 'https://shop/shirt.jpg', alt: 'Navy' } },
        ['image']
      ],
      ['list order', { c: ['a', 'b'] }, { c: ['b', 'a'] }, ['c']],
      // The run's maps hold long texts as digests (compactFieldData).
      ['same long text', compactFieldData({ t: long, n: 1 }), { t: long, n: 1 }, []],
      ['long text, one character changed', compactFieldData({ t: long }), { t: `${long.slice(0, -1)}b` }, ['t']],
      ['long text, and another field changed', compactFieldData({ t: long, n: 1 }), { t: long, n: 2 }, ['n']],
      ['long text gone from the wanted data', compactFieldData({ t: long }), {}, ['t']]
    ];
    expect(compactFieldData({ name: long, slug: long }), 'name and slug stay texts').toEqual({ name: long, slug: long });
    for (const [name, current, wanted, keys] of table) expect(changedFields(current, wanted), name).toEqual(keys);
  });

  it('rounds Number values to the field precision', () => {
    const fields = [
      { slug: 'price', displayName: 'Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
      { slug: 'count', displayName: 'Count', type: 'Number', validations: { format: 'integer' } },
      { slug: 'free', displayName: 'Free', type: 'Number', validations: { format: 'decimal' } }
    ];
    const data: Record<string, unknown> = { price: 19.999, count: 12.5, free: 1.23456 };
    const notes = roundToFieldPrecision(data, fields);
    expect(data).toEqual({ price: 20, count: 13, free: 1.23456 });
    expect(notes.map((n) => [n.name, n.from, n.to])).toEqual([
      ['Price', 19.999, 20],
      ['Count', 12.5, 13]
    ]);
  });
});

describe('logs', () => {
  it('flushes at 64 KiB, keeps only warnings after the size limit, and reads a damaged last line', async () => {
    const seen: string[] = [];
    // The 2-second tick never comes while the interval is held, so the file
    // can only be written by the size rule.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const log = new SyncLogger('site', '2026-01-01T00-00-00-000Z-abcdef', { onRecord: (r) => seen.push(r.level) });
    for (let i = 0; i < 80; i++) log.debug('x'.repeat(1000));
    const file = nodePath.join(shell.appData, log.path);
    try {
      const started = performance.now();
      for (;;) {
        try {
          await access(file);
          break;
        } catch (e) {
          if (performance.now() - started > 20_000) throw e;
        }
        await new Promise((r) => setTimeout(r, 20));
      }
    } finally {
      vi.useRealTimers();
    }
    // Past the limit: info reaches the callback only.
    for (let i = 0; i < 11; i++) {
      log.debug('y'.repeat(LOG_SIZE_LIMIT / 10));
      await log.flush();
    }
    expect(log.downgraded).toBe(true);
    log.info('dropped');
    log.warn('kept');
    await log.close();
    await writeFile(file, '{"ts":"t","level":"info","runId":"r","msg":"cut', { flag: 'a' });
    const records = await readLog('site', '2026-01-01T00-00-00-000Z-abcdef');
    expect(records.some((r) => r.msg === LIMIT_MESSAGE)).toBe(true);
    expect(records.some((r) => r.msg === 'dropped')).toBe(false);
    expect(records.at(-2)!.msg).toBe('kept');
    expect(records.at(-1)).toMatchObject({
      ts: '',
      level: 'warn',
      msg: 'Unreadable log line: {"ts":"t","level":"info","runId":"r","msg":"cut'
    });
    expect(seen.filter((l) => l === 'info')).toHaveLength(1);
    // Eleven megabyte-sized appends.
  }, 30_000);

  it('keeps the 20 newest logs and none older than 7 days', async () => {
    const folder = nodePath.join(shell.appData, 'logs', 'site');
    await mkdir(folder, { recursive: true });
    const now = Date.UTC(2026, 2, 20);
    for (let i = 0; i < 25; i++) {
      const name = `${newRunId(now - i * 60_000)}.jsonl`;
      await writeFile(nodePath.join(folder, name), '');
      await utimes(nodePath.join(folder, name), (now - i * 60_000) / 1000, (now - i * 60_000) / 1000);
    }
    const old = `${newRunId(now - 8 * 86_400_000)}.jsonl`;
    await writeFile(nodePath.join(folder, old), '');
    // Newest by time of change, yet named from a run 8 days old: it goes too.
    await utimes(nodePath.join(folder, old), now / 1000 + 60, now / 1000 + 60);
    const removed = await pruneLogs('site', 20, 7, now);
    expect(removed).toHaveLength(7);
    expect(removed.some((p) => p.endsWith(old))).toBe(true);
    expect((await readdir(folder)).sort()).not.toContain(old);
    expect(await readdir(folder)).toHaveLength(19);
  });
});

function report(runId: string, extra: Partial<SyncReport> = {}): SyncReport {
  const totals = { product: zeroCounts(), collection: zeroCounts(), vendor: zeroCounts() };
  return {
    version: 1,
    runId,
    siteId: 'site',
    siteName: 'S',
    trigger: 'manual',
    mode: 'full',
    watermarkUsed: null,
    startedAt: 't',
    finishedAt: 't',
    durationMs: 0,
    outcome: 'success',
    locales: [],
    totals,
    errors: [],
    errorsTruncated: 0,
    pendingPublish: 0,
    appVersion: '1',
    logFile: '',
    backup: null,
    ...extra
  };
}

describe('reports', () => {
  it('keeps 50 in the index and removes the report files that leave it', async () => {
    for (let i = 0; i < 51; i++) await saveReport(report(`r${String(i).padStart(2, '0')}`));
    const index = await readReportIndex('site');
    expect(index).toHaveLength(50);
    expect(index[0].runId).toBe('r50');
    const files = await readdir(nodePath.join(shell.appData, 'reports', 'site'));
    expect(files).not.toContain('r00.json');
    expect(files).toHaveLength(51); // 50 reports and the index
  });

  it('refuses ids that would name a file elsewhere', async () => {
    await expect(saveReport(report('../escape'))).rejects.toThrow(/can't name a file/);
  });

  it('formats durations and labels', () => {
    expect([59999, 61000, 120000, 999.4].map(formatDuration)).toEqual(['60.0 s', '1 min 1 s', '2 min', '999 ms']);
    expect(runLabel({ mode: 'full', trigger: 'auto' })).toBe('Auto-sync, full');
    expect(runLabel({ mode: 'incremental', trigger: 'manual', restore: { from: 'x', items: 1 } })).toBe('Restore · 1 item');
    expect(runLabel({ mode: 'incremental', trigger: 'manual', only: '#42' })).toBe('One product · #42');
    expect(newRunId(Date.UTC(2025, 0, 31, 10, 20, 30, 123), () => 0.5)).toMatch(/^2025-01-31T10-20-30-123Z-[0-9a-z]{6}$/);
  });
});

describe('backups', () => {
  const schema = (id: string) => ({ id, displayName: id, slug: id, fields: [{ slug: 'name', displayName: 'Name', type: 'PlainText' }] });
  const schemas: Schemas = { vendor: schema('v'), collection: schema('c'), product: schema('p') };
  const backupAt = (i: number, name = `item ${i}`) =>
    buildBackup(
      {
        runId: `b${String(i).padStart(2, '0')}`,
        siteId: 'site',
        siteName: 'S',
        at: new Date(Date.UTC(2026, 0, 1 + i)).toISOString(),
        locales: [{ id: 'l1', tag: 'en' }]
      },
      schemas,
      { vendor: new Map(), collection: new Map(), product: new Map([['en/a', { id: 'i1', fieldData: { name, slug: 'a' } }]]) }
    );

  it('dedupes an unchanged CMS, keeps 10, and reads files with and without gzip', async () => {
    expect(await saveBackup(backupAt(0, 'same'))).toBe('b00');
    expect(await saveBackup(backupAt(1, 'same'))).toBe('b00');
    for (let i = 2; i <= 11; i++) await saveBackup(backupAt(i), { compress: i !== 11 });
    const index = await readBackupIndex('site');
    expect(index).toHaveLength(10);
    expect(index.map((e) => e.runId)).not.toContain('b00');
    const files = await readdir(nodePath.join(shell.appData, 'backups', 'site'));
    expect(files).not.toContain('b00.json.gz');
    expect(files).toContain('b11.json');
    expect((await readBackup('site', 'b11'))!.collections.product.items[0].fieldData.name).toBe('item 11');
    expect((await readBackup('site', 'b05'))!.collections.product.items[0].fieldData.name).toBe('item 5');
  });

  it('writes the whole backup in parts: the same text and hash as one JSON text, gzipped or not, and earlier files still match', async () => {
    // About 1.5 MB that gzip cannot shrink much, so the file is written in several appended parts.
    let seed = 7;
    const noise = Array.from({ length: 1_500_000 }, () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'[seed % 64];
    }).join('');
    const items = new Map([
      [
        'en/a',
        {
          id: 'i2',
          fieldData: {
            name: 'Grüße — 日本 😀',
            slug: 'a',
            thumbhash: noise,
            gone: undefined,
            image: { url: 'https://x/a.png', alt: null },
            tags: ['x', 1, true]
          }
        }
      ],
      ['de/a', { id: 'i2', fieldData: { name: 'Straße', slug: 'a', thumbhash: noise }, isDraft: true as const }],
      ['en/b', { id: 'i1', fieldData: { name: 'B', slug: 'b' }, lastUpdated: '2026-01-01T00:00:00.000Z' }]
    ]);
    const meta = (runId: string) => ({
      runId,
      siteId: 'site',
      siteName: 'S "quoted"',
      at: '2026-02-01T00:00:00.000Z',
      locales: [
        { id: 'l1', tag: 'en' },
        { id: 'l2', tag: 'de' }
      ]
    });
    const backup = buildBackup(meta('big'), schemas, { vendor: new Map(), collection: new Map(), product: items });
    const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
    const hash = sha(JSON.stringify({ locales: backup.locales, collections: backup.collections }));
    const folder = nodePath.join(shell.appData, 'backups', 'site');

    for (const compress of [true, false]) {
      const runId = `big-${compress}`;
      const b = { ...backup, runId };
      expect(await saveBackup(b, { compress })).toBe(runId);
      const entry = (await readBackupIndex('site')).find((e) => e.runId === runId)!;
      expect(entry.hash).toBe(hash);
      const bytes = await readFile(nodePath.join(shell.appData, entry.file));
      expect((compress ? gunzipSync(bytes) : bytes).toString('utf8')).toBe(JSON.stringify(b));
      expect(await readBackup('site', runId)).toEqual(JSON.parse(JSON.stringify(b)));
      expect((await readdir(folder)).filter((f) => f.endsWith('.part'))).toEqual([]);
      await rm(folder, { recursive: true });
    }

    // A backup written whole, as before, stands for the same CMS and reads back.
    const old = { ...backup, runId: 'old' };
    await mkdir(folder, { recursive: true });
    await writeFile(nodePath.join(folder, 'old.json.gz'), gzipSync(JSON.stringify(old)));
    const oldEntry = {
      runId: 'old',
      at: old.at,
      file: 'backups/site/old.json.gz',
      hash,
      counts: { vendor: 0, collection: 0, product: 2 },
      locales: ['en', 'de']
    };
    await writeFile(nodePath.join(folder, 'index.json'), JSON.stringify([oldEntry]));
    expect(await saveBackup({ ...backup, runId: 'again', at: '2026-03-01T00:00:00.000Z' })).toBe('old');
    expect((await readBackup('site', 'old'))!.collections.product.items.map((i) => [i.id, i.locale])).toEqual([
      ['i1', 'en'],
      ['i2', 'de'],
      ['i2', 'en']
    ]);
    // As many items in the same languages, one text changed: hashed first, then written whole.
    const changed = structuredClone({ ...backup, runId: 'changed', at: '2026-04-01T00:00:00.000Z' });
    changed.collections.product.items[0].fieldData.name = 'B2';
    expect(await saveBackup(changed)).toBe('changed');
    const changedEntry = (await readBackupIndex('site'))[0];
    expect(changedEntry.hash).toBe(sha(JSON.stringify({ locales: changed.locales, collections: changed.collections })));
    expect(gunzipSync(await readFile(nodePath.join(shell.appData, changedEntry.file))).toString('utf8')).toBe(JSON.stringify(changed));
    // Megabytes of JSON and gzip: well past the default bound on a busy two-core machine.
  }, 30_000);

  it('writes a new file when the one the index names is gone', async () => {
    await saveBackup(backupAt(0, 'same'));
    const { rm } = await import('node:fs/promises');
    await rm(nodePath.join(shell.appData, 'backups', 'site', 'b00.json.gz'));
    expect(await saveBackup(backupAt(1, 'same'))).toBe('b01');
    expect(await readBackup('site', 'b01')).not.toBeNull();
  });
});
