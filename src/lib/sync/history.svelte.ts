/**
 * The sync history of one site as the history view shows it: the runs from
 * the report index (newest first), the chosen run's report and log, its
 * errors grouped, the log through its filters, and its backup read on
 * demand. `RunHistory` holds the view's state; the functions below it are
 * the pure parts (grouping, filtering, copy texts).
 *
 * Used by the SyncHistory component; the source is the report, log and
 * backup readers by default, a fake in tests and in the gallery.
 */
import { readBackup } from './backups';
import type { CmsBackup } from './backups';
import type { ViveZaror } from './errors';
import { readLog, type LogLevel, type LogRecord } from './logs';
import { formatNumber, plural } from '../format';
import {
  changedCount,
  formatDuration,
  readReport,
  readReportIndex,
  runIsLive,
  runLabel,
  stoppedBeforeEnd,
  type SyncReport,
  type SyncReportSummary
} from './reports';
import { errorMessage } from '../error';

export interface RunSource {
  readReportIndex(siteId: string): Promise<SyncReportSummary[]>;
  readReport(siteId: string, runId: string): Promise<SyncReport | null>;
  readLog(siteId: string, runId: string): Promise<LogRecord[]>;
  readBackup(siteId: string, runId: string): Promise<CmsBackup | null>;
}

export const defaultRunSource: RunSource = { readReportIndex, readReport, readLog, readBackup };

/** What the history view needs outside the page: the clipboard, the file manager, toasts. */
export interface HistoryEnv {
  copy(text: string): Promise<void>;
  reveal(path: string): Promise<void>;
  /** The absolute path of a run's log (by its relative path) or of a backup (by its run id). */
  filePath(siteId: string, kind: 'log' | 'backup', relativeOrRunId: string): Promise<string | null>;
  toast: { success(title: string): unknown; error(title: string, options?: { description?: string }): unknown };
}

export type HistoryTab = 'errors' | 'log' | 'backup';

export const LOG_LEVELS: readonly LogLevel[] = ['error', 'warn', 'info', 'debug'];
export const LOG_LIMIT = 2000;

export interface LogFilters {
  levels: Record<LogLevel, boolean>;
  /** A language tag, or '' for all. */
  locale: string;
  search: string;
}

export function defaultFilters(): LogFilters {
  return { levels: { error: true, warn: true, info: true, debug: false }, locale: '', search: '' };
}

/** Newest first by `startedAt`, compared as text. */
export function sortRuns(runs: SyncReportSummary[]): SyncReportSummary[] {
  return [...runs].sort((a, b) => (a.startedAt < b.startedAt ? 1 : a.startedAt > b.startedAt ? -1 : 0));
}

/** `<runLabel> · <duration> · <n> change(s)` */
export function runLine(summary: SyncReportSummary): string {
  const t = summary.totals;
  const n = t ? changedCount(t.product) + changedCount(t.collection) + changedCount(t.vendor) : 0;
  return `${runLabel(summary)} · ${formatDuration(summary.durationMs)} · ${plural(n, 'change')}`;
}

export interface ErrorGroup {
  locale: string | null;
  entity: string;
  operation: string;
  /** Positions in the report's error list. */
  items: Array<{ index: number; error: ViveZaror }>;
}

/** The errors grouped by language, entity and operation, groups in order of first appearance. */
export function groupErrors(errors: ViveZaror[]): ErrorGroup[] {
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a local lookup
  const groups = new Map<string, ErrorGroup>();
  errors.forEach((error, index) => {
    const key = JSON.stringify([error.locale ?? null, error.entity, error.operation]);
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { locale: error.locale ?? null, entity: error.entity, operation: error.operation, items: [] }));
    group.items.push({ index, error });
  });
  return [...groups.values()];
}

/** What an error line names besides its code and message: the slug, else the name. */
export function errorItemName(error: ViveZaror): string {
  return error.itemRef?.slug || error.itemRef?.name || '';
}

/** The raw block of an expanded error: the text itself, or the JSON of another value. */
export function rawBlock(raw: unknown): string {
  if (typeof raw === 'string') return raw;
  return JSON.stringify(raw ?? {}, null, 2);
}

export function recordPasses(record: LogRecord, filters: LogFilters): boolean {
  if (!filters.levels[record.level]) return false;
  if (filters.locale && record.locale !== filters.locale) return false;
  const needle = filters.search.toLowerCase();
  if (needle === '') return true;
  const hay = `${record.msg ?? ''} ${record.entity ?? ''} ${record.op ?? ''} ${JSON.stringify(record.itemRef ?? {})}`.toLowerCase();
  return hay.includes(needle);
}

export function visibleLog(records: LogRecord[], filters: LogFilters): { passing: LogRecord[]; shown: LogRecord[] } {
  const passing = records.filter((r) => recordPasses(r, filters));
  return { passing, shown: passing.slice(0, LOG_LIMIT) };
}

/** The note under a cut log, or null when every passing line shows. */
export function logLimitNote(passing: number): string | null {
  if (passing <= LOG_LIMIT) return null;
  return `Showing the first ${formatNumber(LOG_LIMIT)} of ${formatNumber(passing)} lines. Narrow the filters to see the rest.`;
}

/** What the detail of a run that was stopped before it finished says over its tabs; null for any other run. */
export function stoppedNote(report: SyncReport): { title: string; text: string } | null {
  if (!stoppedBeforeEnd(report)) return null;
  if (report.restore)
    return {
      title: 'This restore stopped before it finished',
      text:
        'Studio was closed or stopped while it wrote, so items may be restored only in part. Compare the backup it restored from with the site again: what is still missing or different shows there, and restoring it finishes the job.' +
        (report.backup ? ' Its Backup tab holds the CMS as it was before this restore.' : '')
    };
  return {
    title: 'This run stopped before it finished',
    text:
      'Studio was closed or stopped while it ran. What it wrote stays written, and the next sync writes the rest; its log shows how far it got.' +
      (report.backup ? ' Its Backup tab holds the CMS as it was before this run.' : '')
  };
}

/** What "Copy" copies on a tab, and the toast that says so. */
export function copyText(tab: 'errors' | 'log', report: SyncReport, passing: LogRecord[]): { text: string; toast: string } {
  if (tab === 'errors') return { text: JSON.stringify(report.errors, null, 2), toast: 'Errors copied' };
  const n = passing.length;
  return { text: JSON.stringify(passing, null, 2), toast: `${plural(n, 'log line')} copied` };
}

export class RunHistory {
  // Runs, reports, logs and backups are only ever replaced whole: kept raw,
  // so a long log or a whole backup is not wrapped item by item.
  runs = $state.raw<SyncReportSummary[]>([]);
  loading = $state(true);
  loadError = $state('');
  selectedId = $state<string | null>(null);
  report = $state.raw<SyncReport | null>(null);
  records = $state.raw<LogRecord[]>([]);
  tab = $state<HistoryTab>('log');
  /** undefined: not read yet; null: gone. */
  backup = $state.raw<CmsBackup | null | undefined>(undefined);
  filters = $state<LogFilters>(defaultFilters());
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- replaced whole, never changed in place
  expanded = $state<Set<number>>(new Set());

  readonly siteId: string;
  readonly #source: RunSource;

  constructor(siteId: string, source: RunSource = defaultRunSource) {
    this.siteId = siteId;
    this.#source = source;
  }

  /** Reads the index and selects the newest run. */
  async open(): Promise<void> {
    this.loading = true;
    this.loadError = '';
    try {
      this.runs = sortRuns(await this.#source.readReportIndex(this.siteId));
    } catch (error) {
      this.runs = [];
      this.loadError = `Couldn't read the sync history: ${errorMessage(error)}`;
    } finally {
      this.loading = false;
    }
    const first = this.runs[0];
    if (first) await this.select(first.runId);
  }

  /**
   * Reads the index again without the loading state (after a restore, and
   * while a run goes on); the selected run is read again once it has ended.
   */
  async refresh(): Promise<void> {
    const selected = this.runs.find((r) => r.runId === this.selectedId);
    try {
      this.runs = sortRuns(await this.#source.readReportIndex(this.siteId));
    } catch {
      // the list stays as it was
      return;
    }
    const now = this.runs.find((r) => r.runId === this.selectedId);
    if (selected && now && selected.outcome === 'unfinished' && now.outcome !== 'unfinished') {
      const tab = this.tab;
      await this.select(now.runId);
      if (this.selectedId === now.runId && tab !== this.tab) this.setTab(tab);
    }
  }

  /** Whether a run of the list is still going in this page, so the list is to be read again until it ends. */
  get following(): boolean {
    return this.runs.some((r) => r.outcome === 'unfinished' && runIsLive(r.runId));
  }

  async select(runId: string): Promise<void> {
    this.selectedId = runId;
    // eslint-disable-next-line svelte/prefer-svelte-reactivity -- replaced whole, never changed in place
    this.expanded = new Set();
    this.backup = undefined;
    this.report = null;
    this.records = [];
    const [report, records] = await Promise.all([
      this.#source.readReport(this.siteId, runId).catch(() => null),
      this.#source.readLog(this.siteId, runId).catch(() => [] as LogRecord[])
    ]);
    if (this.selectedId !== runId) return;
    this.report = report;
    this.records = records;
    this.tab = report && report.errors.length > 0 ? 'errors' : 'log';
  }

  setTab(tab: HistoryTab): void {
    this.tab = tab;
    if (tab === 'backup') void this.#loadBackup();
  }

  async #loadBackup(): Promise<void> {
    const report = this.report;
    const runId = this.selectedId;
    if (!report?.backup || this.backup !== undefined || !runId) return;
    const backup = await this.#source.readBackup(this.siteId, report.backup).catch(() => null);
    if (this.selectedId === runId && this.report === report) this.backup = backup ?? null;
  }

  toggle(index: number): void {
    // eslint-disable-next-line svelte/prefer-svelte-reactivity -- replaced whole, never changed in place
    const next = new Set(this.expanded);
    if (next.has(index)) next.delete(index);
    else next.add(index);
    this.expanded = next;
  }

  get errorGroups(): ErrorGroup[] {
    return groupErrors(this.report?.errors ?? []);
  }

  get log(): { passing: LogRecord[]; shown: LogRecord[] } {
    return visibleLog(this.records, this.filters);
  }
}
