/**
 * One site of the signed-in account as the sync and every store above it
 * read it, and the sync store's view of the selected site. The sites store
 * makes and updates these records; the sync reads them.
 */
import type { Problem } from '../problem';
import type { WebflowClient } from '../webflow/client';

export type SitePlatform = 'webflow' | 'astro' | 'unsupported';

export type SiteStatus = 'checking' | 'problem' | 'no-shopify' | 'code' | 'no-token' | 'ready' | 'setup';

/** The entry of a site's last run that the workbench reads. */
export interface LastRunSummary {
  /** The run's report (`SyncReportSummary.runId`). */
  runId?: string;
  outcome: string;
  startedAt?: string;
}

/** One site of the signed-in account. Fields change in place. */
export interface SiteRecord {
  id: string;
  name: string;
  domain: string;
  storefrontToken: string;
  previewUrl: string | null;
  platform: SitePlatform;
  siteUrl: string | null;
  plan: string | null;
  /** The site's Webflow client, when it has one. */
  wfSite: WebflowClient | null;
  status: SiteStatus;
  problem: Problem | null;
  problemTag: 'Webflow' | 'Tarnwick';
  note: string;
  autoSync: boolean;
  last: LastRunSummary | null;
}

/** Whether a run summary tells of a failed run, or of one that never ended. */
export function lastRunFailed(last: LastRunSummary | null | undefined): boolean {
  return last?.outcome === 'failed' || last?.outcome === 'unfinished';
}

/** The sync store's view of the selected site. */
export interface SyncBinding {
  /** The store is bound to the selected site. */
  bound: boolean;
  /** The collection mapping is complete. */
  complete: boolean;
  processing: boolean;
  problem: Problem | null;
}
