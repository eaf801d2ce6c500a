/**
 * A sync run's record and its end. The run is in the history from its
 * start: its report is saved as "unfinished" then, and again as it goes
 * (with its backup once written, the items it took over, each language
 * done), so a run the program is stopped in shows there with its backup and
 * its log. At the end: the outcome, the sync state kept for the next run,
 * the report saved and the last step said; a run that could not start is
 * counted as a failure in a row.
 *
 * Uses: the sync engine (./engine.ts), which hands over how to read the
 * application's version; the reading and writing phases, which record the
 * run as it goes.
 */
import { reportTotals, saveReport, type Outcome, type SyncReport } from './reports';
import { productLabel } from './product-ref';
import type { Run } from './run';
import { readSyncState, type SyncState } from './state';
import { pluralS as s } from '../format';

/** The run's outcome: the state kept for the next run, the report saved, the last step said. */
export async function end(sync: Run, version: () => Promise<string>): Promise<SyncReport> {
  const outcome: Outcome = sync.collector.hasFatal ? 'failed' : sync.collector.count > 0 ? 'completed_with_errors' : 'success';
  if (!sync.o.only) await saveState(sync, outcome);
  const report = await finish(sync, outcome, version);
  if (outcome === 'success') sync.progress('Synced!');
  else if (outcome === 'completed_with_errors') sync.progress(`Synced with ${report.errors.length} error${s(report.errors.length)}`);
  else sync.progress('Sync failed');
  return report;
}

async function saveState(sync: Run, outcome: Outcome) {
  const kv = sync.client.fileKVStore;
  try {
    // A run that got every item it could through clears the forced rewrite;
    // items that failed are tried again through `retryLocales`.
    if (outcome !== 'failed') await kv.set('forceImportNext', false);
    const state: SyncState = { ...sync.state, localeWatermarks: { ...sync.state.localeWatermarks, ...sync.newWatermarks } };
    state.schemaHash = sync.hash;
    state.lastRunId = sync.runId;
    state.consecutiveFailures = outcome === 'failed' ? sync.state.consecutiveFailures + 1 : 0;
    if (outcome !== 'failed') {
      if (sync.mode === 'full') state.lastFullSyncAt = new Date(sync.start).toISOString();
      else state.lastIncrementalSyncAt = new Date(sync.start).toISOString();
    }
    const retry = new Set(sync.state.retryLocales ?? []);
    for (const t of sync.cleanLocales) retry.delete(t);
    for (const t of sync.dirtyLocales) retry.add(t);
    state.retryLocales = [...retry];
    await kv.set('syncState', state);
  } catch (error) {
    console.error('Could not persist sync state', error);
  }
}

export async function failEarly(sync: Run, version: () => Promise<string>): Promise<SyncReport> {
  if (!sync.o.only) {
    try {
      const kv = sync.client.fileKVStore;
      const state = readSyncState(await kv.get('syncState'));
      await kv.set('syncState', { ...state, consecutiveFailures: state.consecutiveFailures + 1, lastRunId: sync.runId });
    } catch (error) {
      console.error('Could not persist sync state', error);
    }
  }
  return finish(sync, 'failed', version);
}

/** The application's version as a report gives it, read once a run. */
const versions = new WeakMap<Run, Promise<string>>();

function versionOf(sync: Run, version: () => Promise<string>): Promise<string> {
  let known = versions.get(sync);
  if (!known) {
    known = Promise.resolve()
      .then(version)
      .then(
        (v) => v || 'unknown',
        () => 'unknown'
      );
    versions.set(sync, known);
  }
  return known;
}

const ownVersion = (sync: Run) => async () => (await sync.o.appVersion?.()) ?? '';

/** The run's report as it stands, with the outcome given. */
async function reportOf(sync: Run, outcome: Outcome, version: () => Promise<string>): Promise<SyncReport> {
  const finished = sync.now();
  const appVersion = await versionOf(sync, version);
  const totals = reportTotals(sync.locales);
  const report: SyncReport = {
    version: 1,
    runId: sync.runId,
    siteId: sync.client.siteId,
    siteName: sync.o.siteName ?? '',
    trigger: sync.trigger,
    mode: sync.mode,
    watermarkUsed: sync.watermarkUsed,
    startedAt: new Date(sync.start).toISOString(),
    finishedAt: new Date(finished).toISOString(),
    durationMs: finished - sync.start,
    outcome,
    locales: sync.locales,
    totals,
    errors: sync.collector.errors,
    errorsTruncated: sync.collector.truncated,
    pendingPublish: 0,
    appVersion,
    logFile: sync.log.path,
    backup: sync.backup
  };
  if (sync.o.only) report.only = productLabel(sync.o.only);
  if (sync.adopted.size > 0) report.adopted = [...sync.adopted.values()];
  return report;
}

/**
 * Records the run as it stands, "unfinished": in the history from its start
 * on, with what it has done so far. The log is on disk first, so the
 * history shows it with the run. A failure to record is reported to the
 * console; the run goes on.
 */
export async function recordProgress(sync: Run): Promise<void> {
  try {
    const report = await reportOf(sync, 'unfinished', ownVersion(sync));
    await sync.log.flush();
    await saveReport(report);
  } catch (error) {
    console.error('Could not record the sync run', error);
  }
}

/** The report of the run, saved with the log closed; `version` reads the application's version for it. */
async function finish(sync: Run, outcome: Outcome, version: () => Promise<string>): Promise<SyncReport> {
  const report = await reportOf(sync, outcome, version);
  sync.log.info(`Sync finished: ${outcome}`, { data: report.totals });
  await sync.log.close();
  try {
    await saveReport(report);
  } catch (error) {
    console.error('Could not save the sync report', error);
  }
  return report;
}
