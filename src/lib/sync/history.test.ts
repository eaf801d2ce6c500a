import { describe, expect, test } from 'vitest';
import type { ViveZaror } from './errors';
import type { LogRecord } from './logs';
import { zeroCounts, type SyncReport, type SyncReportSummary } from './reports';
import type { CmsBackup } from './backups';
import {
  copyText,
  defaultFilters,
  groupErrors,
  logLimitNote,
  rawBlock,
  recordPasses,
  RunHistory,
  runLine,
  visibleLog,
  type RunSource
} from './history.svelte';

const totals = { product: { ...zeroCounts(), created: 1, updated: 2 }, collection: zeroCounts(), vendor: { ...zeroCounts(), deleted: 1 } };

function summary(runId: string, startedAt: string, over: Partial<SyncReportSummary> = {}): SyncReportSummary {
  return {
    runId,
    siteId: 's',
    startedAt,
    durationMs: 61_000,
    outcome: 'success',
    mode: 'full',
    trigger: 'manual',
    totals,
    pendingPublish: 0,
    logFile: `logs/s/${runId}.jsonl`,
    errorCount: 0,
    ...over
  };
}

const error = (over: Partial<ViveZaror>): ViveZaror => ({
  code: 'webflow_fetch',
  operation: 'update',
  entity: 'product',
  locale: 'en',
  itemRef: { slug: 'linen-shirt' },
  message: 'Webflow refused a field',
  fatal: false,
  retryable: false,
  at: '2025-01-01T10:00:00Z',
  ...over
});

function reportOf(s: SyncReportSummary, errors: ViveZaror[] = [], backup: string | null = null): SyncReport {
  return {
    ...s,
    version: 1,
    siteName: 'Linen',
    watermarkUsed: null,
    finishedAt: s.startedAt,
    locales: [],
    errors,
    errorsTruncated: 0,
    appVersion: '1',
    backup
  };
}

const rec = (level: LogRecord['level'], msg: string, over: Partial<LogRecord> = {}): LogRecord => ({
  ts: '2025-01-01T10:00:00Z',
  level,
  runId: 'r',
  msg,
  ...over
});

function source(
  reports: SyncReport[],
  logs: Record<string, LogRecord[]> = {},
  backups: Record<string, CmsBackup> = {}
): RunSource & { reads: string[] } {
  const reads: string[] = [];
  return {
    reads,
    readReportIndex: async () => reports.map((r) => summary(r.runId, r.startedAt, { outcome: r.outcome, errorCount: r.errors.length })),
    readReport: async (_, id) => reports.find((r) => r.runId === id) ?? null,
    readLog: async (_, id) => logs[id] ?? [],
    readBackup: async (_, id) => {
      reads.push(id);
      return backups[id] ?? null;
    }
  };
}

describe('RunHistory', () => {
  test('a site with no reports has no runs and nothing selected', async () => {
    const h = new RunHistory('s', source([]));
    await h.open();
    expect([h.loading, h.runs, h.selectedId, h.report]).toEqual([false, [], null, null]);
  });

  test('an unreadable index shows its message in the run list', async () => {
    const h = new RunHistory('s', { ...source([]), readReportIndex: async () => Promise.reject(new Error('disk gone')) });
    await h.open();
    expect(h.loadError).toBe("Couldn't read the sync history: disk gone");
  });

  test('opens the newest run; a run with errors opens on its errors, one without on its log', async () => {
    const older = reportOf(summary('a', '2025-01-01T09:00:00Z'), [error({})]);
    const newer = reportOf(summary('b', '2025-01-02T09:00:00Z'));
    const h = new RunHistory('s', source([older, newer]));
    await h.open();
    expect(h.runs.map((r) => r.runId)).toEqual(['b', 'a']);
    expect([h.selectedId, h.tab]).toEqual(['b', 'log']);
    await h.select('a');
    expect(h.tab).toBe('errors');
  });

  test('the backup is read when its tab opens; a pruned one reads as gone', async () => {
    const run = reportOf(summary('a', '2025-01-01T09:00:00Z'), [], 'old-run');
    const src = source([run]);
    const h = new RunHistory('s', src);
    await h.open();
    expect(h.backup).toBeUndefined();
    h.setTab('backup');
    await new Promise((r) => setTimeout(r, 0));
    expect(src.reads).toEqual(['old-run']);
    expect(h.backup).toBeNull();
  });

  test('a late answer for a run that is no longer selected is dropped', async () => {
    const a = reportOf(summary('a', '2025-01-01T09:00:00Z'), [error({})]);
    const b = reportOf(summary('b', '2025-01-02T09:00:00Z'));
    let release: () => void = () => {};
    const slow = source([a, b]);
    const h = new RunHistory('s', {
      ...slow,
      readReport: async (site, id) => {
        if (id === 'a') await new Promise<void>((r) => (release = r));
        return slow.readReport(site, id);
      }
    });
    await h.open();
    const first = h.select('a');
    await h.select('b');
    release();
    await first;
    expect([h.selectedId, h.report?.runId]).toEqual(['b', 'b']);
  });
});

describe('the log', () => {
  const records = [
    rec('error', 'Webflow refused', { locale: 'en', entity: 'product', op: 'update', itemRef: { slug: 'linen-shirt' } }),
    rec('debug', 'page 2 read'),
    rec('info', 'Wrote 12 items', { locale: 'de' })
  ];

  test.each([
    ['the default filters hide debug', {}, ['Webflow refused', 'Wrote 12 items']],
    ['a language', { locale: 'de' }, ['Wrote 12 items']],
    ['a search in the item reference, any case', { search: 'LINEN-SHIRT' }, ['Webflow refused']],
    ['a search in the operation', { search: 'update' }, ['Webflow refused']],
    ['nothing passing', { search: 'nope' }, []]
  ])('%s', (_, over, msgs) => {
    const filters = { ...defaultFilters(), ...over };
    expect(records.filter((r) => recordPasses(r, filters)).map((r) => r.msg)).toEqual(msgs);
  });

  test('copy takes only the records that pass', () => {
    const { passing } = visibleLog(records, defaultFilters());
    const copied = copyText('log', {} as SyncReport, passing);
    expect(JSON.parse(copied.text)).toHaveLength(2);
    expect(copied.toast).toBe('2 log lines copied');
    expect(copyText('log', {} as SyncReport, passing.slice(0, 1)).toast).toBe('1 log line copied');
  });

  test('2500 passing records show 2000 lines and a note', () => {
    const many = Array.from({ length: 2500 }, (_, i) => rec('info', `step ${i}`));
    const { passing, shown } = visibleLog(many, defaultFilters());
    expect([passing.length, shown.length]).toEqual([2500, 2000]);
    expect(logLimitNote(passing.length)).toBe('Showing the first 2,000 of 2,500 lines. Narrow the filters to see the rest.');
    expect(logLimitNote(2000)).toBeNull();
  });
});

describe('errors and run lines', () => {
  test('errors group by language, entity and operation in order of first appearance', () => {
    const errors = [
      error({}),
      error({ locale: 'de' }),
      error({ entity: 'vendor', operation: 'create' }),
      error({ message: 'again' }),
      error({ locale: null, entity: 'site', operation: 'fetch' })
    ];
    expect(groupErrors(errors).map((g) => [g.locale, g.entity, g.operation, g.items.map((i) => i.index)])).toEqual([
      ['en', 'product', 'update', [0, 3]],
      ['de', 'product', 'update', [1]],
      ['en', 'vendor', 'create', [2]],
      [null, 'site', 'fetch', [4]]
    ]);
  });

  test('the raw block is the text, or indented JSON', () => {
    expect(rawBlock('HTTP 400')).toBe('HTTP 400');
    expect(rawBlock({ code: 1 })).toBe('{\n  "code": 1\n}');
    expect(rawBlock(undefined)).toBe('{}');
  });

  test('a run line names the run, its duration and its changes', () => {
    expect(runLine(summary('a', 'x'))).toBe('Full sync · 1 min 1 s · 4 changes');
    expect(
      runLine(
        summary('a', 'x', {
          restore: { from: 'b', items: 1 },
          totals: { ...totals, product: { ...zeroCounts(), created: 1 }, vendor: zeroCounts() }
        })
      )
    ).toBe('Restore · 1 item · 1 min 1 s · 1 change');
  });
});
