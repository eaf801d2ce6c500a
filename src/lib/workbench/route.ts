/**
 * What the site view draws: which body fills the detail column for the
 * selected site, section, view and store state, and the marks on the
 * section tabs. Pure functions of the site view's props, so that the
 * routing order is tested without a page.
 */
import type { SectionId, SiteViewName } from '../sites/sections';
import { lastRunFailed, type SiteRecord, type SyncBinding } from '../sync/site';

/** The body without a selected site. */
export type EmptyBody = 'loading' | 'load-error' | 'empty';

export function emptyBody(loading: boolean, loadError: string): EmptyBody {
  if (loading) return 'loading';
  if (loadError) return 'load-error';
  return 'empty';
}

/** The body under the title strip of a selected site. */
export type SiteBody =
  | 'history'
  | 'seed'
  | 'script'
  | 'build'
  | 'deploy'
  | 'checking'
  | 'problem'
  | 'reconnect'
  | 'reading'
  | 'sync-problem'
  | 'mapping'
  | 'setup-summary'
  | 'iterate'
  | 'check'
  | 'live'
  | 'overview'
  | 'choose-collections'
  /** A section whose own screen has not been given to the view. */
  | 'blank';

export interface RouteInput {
  site: SiteRecord;
  section: SectionId;
  view: SiteViewName | undefined;
  syncing: boolean;
  viveza: SyncBinding;
  /** The stores and records the view was given (null when not). */
  seed?: unknown;
  scriptOpen?: boolean;
  deploy?: unknown;
  iterate?: unknown;
}

/** The first matching body, in the order the site view tests them. */
export function siteBody(input: RouteInput): SiteBody {
  const { section, view } = input;
  if (section === 'sync' && view === 'history') return 'history';
  if (section === 'build' && view === 'seed' && input.seed) return 'seed';
  if (section === 'build' && view === 'script' && input.scriptOpen) return 'script';
  return panelBody(input);
}

/** The body inside the section panel (the sync section adds the sync band above it). */
function panelBody({ site, section, view, syncing, viveza, deploy, iterate }: RouteInput): SiteBody {
  if (section === 'build') return 'build';
  if (section === 'deploy' && deploy) return 'deploy';
  if (site.status === 'checking') return 'checking';
  if (site.status === 'problem' && site.problem) return 'problem';
  if (site.status === 'no-token' || site.status === 'no-shopify') return 'reconnect';
  const webflow = site.platform === 'webflow';
  if (webflow && (!viveza.bound || (viveza.processing && !syncing))) return 'reading';
  if (webflow && viveza.problem) return 'sync-problem';
  if (section === 'setup') return view === 'mapping' || !viveza.complete ? 'mapping' : 'setup-summary';
  if (section === 'iterate' && iterate) return 'iterate';
  if (section === 'check') return 'check';
  // What follows are the sync section's bodies; another section whose store
  // is missing shows its empty panel rather than the sync's set-up hint.
  if (section !== 'sync') return 'blank';
  if (syncing) return 'live';
  if (viveza.complete) return 'overview';
  return 'choose-collections';
}

/** Whether the sync band sits over the section panel. */
export function showsSyncBand(body: SiteBody, section: SectionId): boolean {
  return section === 'sync' && body !== 'history';
}

export interface MarksInput {
  site: SiteRecord;
  syncing: boolean;
  viveza: SyncBinding;
  fieldsNeedWork: boolean;
  /** The review store's mark for the site, when it has one. */
  reviewMark?: string | null;
}

/** The class of each section tab's square, for the tabs that have one. */
export function tabMarks({ site, syncing, viveza, fieldsNeedWork, reviewMark }: MarksInput): Partial<Record<SectionId, string>> {
  const marks: Partial<Record<SectionId, string>> = {};
  if (site.status === 'setup' || (viveza.bound && !viveza.complete) || fieldsNeedWork) marks.setup = 'sq-setup';
  if (syncing) marks.sync = 'sq-on working';
  else if (lastRunFailed(site.last)) marks.sync = 'sq-bad';
  if (reviewMark) marks.iterate = reviewMark;
  return marks;
}
