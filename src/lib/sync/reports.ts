/**
 * Sync reports: the record of one sync or restore run in
 * `reports/<siteId>/<runId>.json`, the per-site index of the 50 newest
 * (`reports/<siteId>/index.json`), the run id, the counts, and the small
 * formatting functions the sync screens use to show runs and progress lines.
 *
 * Written by the sync engine and the restore; read by the site list (last
 * run), the last-sync panel and the sync history.
 */
import { appDataPath, ensureParentDir, readJson, readJsonOrCreate, removeIfExists, writeFileAtomic } from '../stores/appdata';
import type { ViveZaror } from './errors';
import { checkedSegment } from './paths';
import { pluralS } from '../format';
import type { Random } from '../request';

export const REPORTS_KEPT = 50;

export interface EntityCounts {
  created: number;
  updated: number;
  deleted: number;
  skipped: number;
  failed: number;
}

export type Kind = 'product' | 'collection' | 'vendor';
/**
 * How a run ended; "unfinished" while it runs, and ever after for a run the
 * program was stopped in (it never wrote its end).
 */
export type Outcome = 'success' | 'completed_with_errors' | 'failed' | 'unfinished';
export type SyncMode = 'full' | 'incremental';
export type Trigger = 'manual' | 'auto';

export interface LocaleReport {
  locale: string;
  localeId: string;
  product: EntityCounts;
  collection: EntityCounts;
  vendor: EntityCounts;
  shopifyFetched: { products: number; collections: number; vendors: number };
  durationMs: number;
  outcome: 'success' | 'completed_with_errors';
}

export interface Totals {
  product: EntityCounts;
  collection: EntityCounts;
  vendor: EntityCounts;
}

export interface SyncReport {
  version: 1;
  runId: string;
  siteId: string;
  siteName: string;
  trigger: Trigger;
  mode: SyncMode;
  watermarkUsed: string | null;
  startedAt: string;
  finishedAt: string;
  durationMs: number;
  outcome: Outcome;
  locales: LocaleReport[];
  totals: Totals;
  errors: ViveZaror[];
  errorsTruncated: number;
  pendingPublish: 0;
  appVersion: string;
  logFile: string;
  backup: string | null;
  only?: string;
  restore?: { from: string; items: number };
  /** Items made in Webflow, not by the sync, that the run took over, and the backup that holds each as it was. */
  adopted?: AdoptedItem[];
}

export interface AdoptedItem {
  kind: Kind;
  webflowId: string;
  slug: string;
  name: string;
  backup: string;
}

export interface SyncReportSummary {
  runId: string;
  siteId: string;
  startedAt: string;
  durationMs: number;
  outcome: Outcome;
  mode: SyncMode;
  trigger: Trigger;
  totals: Totals;
  pendingPublish: 0;
  logFile: string;
  only?: string;
  restore?: { from: string; items: number };
  errorCount: number;
}

export interface SyncPhase {
  locale: string | null;
  text: string;
}

export function newRunId(now: number = Date.now(), random: Random = Math.random): string {
  const stamp = new Date(now).toISOString().replace(/[:.]/g, '-');
  const tail = random().toString(36).slice(2, 8).padEnd(6, '0');
  return `${stamp}-${tail}`;
}

export function zeroCounts(): EntityCounts {
  return { created: 0, updated: 0, deleted: 0, skipped: 0, failed: 0 };
}

export function newLocaleReport(tag: string, id: string): LocaleReport {
  return {
    locale: tag,
    localeId: id,
    product: zeroCounts(),
    collection: zeroCounts(),
    vendor: zeroCounts(),
    shopifyFetched: { products: 0, collections: 0, vendors: 0 },
    durationMs: 0,
    outcome: 'success'
  };
}

function addCounts(into: EntityCounts, from: EntityCounts): void {
  into.created += from.created;
  into.updated += from.updated;
  into.deleted += from.deleted;
  into.skipped += from.skipped;
  into.failed += from.failed;
}

export function reportTotals(locales: LocaleReport[]): Totals {
  const totals: Totals = { product: zeroCounts(), collection: zeroCounts(), vendor: zeroCounts() };
  for (const l of locales) {
    addCounts(totals.product, l.product);
    addCounts(totals.collection, l.collection);
    addCounts(totals.vendor, l.vendor);
  }
  return totals;
}

const folderOf = (siteId: string) => `reports/${checkedSegment(siteId, 'site id')}`;
const indexOf = (siteId: string) => `${folderOf(siteId)}/index.json`;
const reportFile = (siteId: string, runId: string) => `${folderOf(siteId)}/${checkedSegment(runId, 'run id')}.json`;

export function summaryOf(report: SyncReport): SyncReportSummary {
  const summary: SyncReportSummary = {
    runId: report.runId,
    siteId: report.siteId,
    startedAt: report.startedAt,
    durationMs: report.durationMs,
    outcome: report.outcome,
    mode: report.mode,
    trigger: report.trigger,
    totals: report.totals,
    pendingPublish: 0,
    logFile: report.logFile,
    errorCount: report.errors.length + report.errorsTruncated
  };
  if (report.only !== undefined) summary.only = report.only;
  if (report.restore !== undefined) summary.restore = report.restore;
  return summary;
}

// ---------------------------------------------------------------------------
// Runs that go on in this page

/** Runs of this page life whose report says "unfinished": they go on. Any other unfinished run was stopped. */
const live = new Set<string>();

/** Whether an unfinished run is going on in this page, rather than stopped before it finished. */
export function runIsLive(runId: string): boolean {
  return live.has(runId);
}

/** Whether a run's summary tells of a run that was stopped before it finished (not one still going). */
export function stoppedBeforeEnd(summary: Pick<SyncReportSummary, 'outcome' | 'runId'>): boolean {
  return summary.outcome === 'unfinished' && !live.has(summary.runId);
}

/** The index writes of each site, one after the other: a run records itself several times, a restore may run beside it. */
const indexWrites = new Map<string, Promise<unknown>>();

function queued<T>(siteId: string, job: () => Promise<T>): Promise<T> {
  const next = (indexWrites.get(siteId) ?? Promise.resolve()).then(job, job);
  // The caller gets the failure through `next`; the queue only waits for it to settle.
  indexWrites.set(
    siteId,
    next.catch(() => {})
  );
  return next;
}

/** Writes pretty JSON atomically; unlike `writeJson`, a failure reaches the caller. */
export async function writeJsonOrThrow(relative: string, value: unknown): Promise<void> {
  await ensureParentDir(relative);
  await writeFileAtomic(await appDataPath(relative), JSON.stringify(value, null, 2));
}

/**
 * Writes the report and puts its summary first in the index, which keeps 50;
 * the report files of entries that fall out of the index are removed too, so
 * the folder does not grow without bound. Returns the new index. A run saves
 * its report when it starts ("unfinished"), again as it goes, and at its
 * end: each save takes the place of the one before.
 */
export function saveReport(report: SyncReport): Promise<SyncReportSummary[]> {
  if (report.outcome === 'unfinished') live.add(report.runId);
  else live.delete(report.runId);
  return queued(report.siteId, () => writeReport(report));
}

async function writeReport(report: SyncReport): Promise<SyncReportSummary[]> {
  await writeJsonOrThrow(reportFile(report.siteId, report.runId), report);
  const old = await readReportIndex(report.siteId);
  const all = [summaryOf(report), ...old.filter((s) => s.runId !== report.runId)];
  const kept = all.slice(0, REPORTS_KEPT);
  await writeJsonOrThrow(indexOf(report.siteId), kept);
  for (const gone of all.slice(REPORTS_KEPT)) {
    try {
      await removeIfExists(reportFile(report.siteId, gone.runId));
    } catch {
      // an entry whose run id cannot name a file has no file of ours
    }
  }
  return kept;
}

export async function readReportIndex(siteId: string): Promise<SyncReportSummary[]> {
  try {
    const value = await readJsonOrCreate<unknown>(indexOf(siteId), []);
    return Array.isArray(value) ? (value as SyncReportSummary[]) : [];
  } catch {
    return [];
  }
}

export async function readReport(siteId: string, runId: string): Promise<SyncReport | null> {
  try {
    return await readJson<SyncReport>(reportFile(siteId, runId));
  } catch {
    return null;
  }
}

/** The site's last sync that is not a one-product run or a restore, and not still going; null when none. */
export async function lastFullRun(siteId: string): Promise<SyncReportSummary | null> {
  const index = await readReportIndex(siteId);
  return index.find((s) => s.only === undefined && s.restore === undefined && !(s.outcome === 'unfinished' && live.has(s.runId))) ?? null;
}

// ---------------------------------------------------------------------------
// Formatting

export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)} s`;
  const minutes = Math.floor(ms / 60_000);
  const rest = Math.round((ms - minutes * 60_000) / 1000);
  return rest === 0 ? `${minutes} min` : `${minutes} min ${rest} s`;
}

export function runLabel(summary: Pick<SyncReportSummary, 'mode' | 'trigger' | 'only' | 'restore'>): string {
  if (summary.restore) return `Restore · ${summary.restore.items} item${pluralS(summary.restore.items)}`;
  if (summary.only !== undefined) return `One product · ${summary.only}`;
  if (summary.trigger === 'auto') return summary.mode === 'full' ? 'Auto-sync, full' : 'Auto-sync';
  return summary.mode === 'full' ? 'Full sync' : 'Sync';
}

export function changedCount(counts: EntityCounts): number {
  return counts.created + counts.updated + counts.deleted;
}

export function phaseShortLabel(text: string): string {
  const t = text.toLowerCase();
  if (t.includes('vendor')) return 'Vendors';
  if (t.includes('collection')) return 'Collections';
  if (t.includes('product')) return 'Products';
  if (t.includes('fetch') || t.includes('loading') || t.includes('shopify data')) return 'Reading';
  return text;
}
