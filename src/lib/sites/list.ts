/**
 * What the sidebar shows of the account: each site row's one-line status
 * and its status square, and the account footer's name, version and links.
 * Used by the `SiteList` and `AccountFooter` components, which only draw
 * these.
 */
import { relativeTime } from '../format';
import { settings } from '../settings';
import type { SiteRecord } from '../sync/site';

/** The class of a row's status square (beside the kit's `sq`); '' is the plain outline. */
export type SiteSquare = 'sq-on' | 'sq-setup' | 'sq-bad' | '';

type RowSite = Pick<SiteRecord, 'id' | 'platform' | 'status' | 'problemTag' | 'autoSync' | 'last'>;

// A run that never ended (the program was stopped in it) is no success either.
const lastFailed = (site: RowSite) => site.last?.outcome === 'failed' || site.last?.outcome === 'unfinished';
const lastWithErrors = (site: RowSite) => site.last?.outcome === 'completed_with_errors';

/** The status line of a site row; the first rule that applies wins. */
export function siteStatusText(site: RowSite, syncingId: string | null, now?: number): string {
  if (site.id === syncingId) return 'Syncing…';
  if (site.platform === 'unsupported') return 'Update Studio';
  switch (site.status) {
    case 'checking':
      return 'Checking Webflow…';
    case 'setup':
      return 'Choose collections';
    case 'code':
      return 'Ready';
    case 'no-shopify':
      return 'No Shopify store';
    case 'no-token':
      return 'Reconnect Webflow';
    case 'problem':
      return site.problemTag === 'Tarnwick' ? 'Token unavailable' : "Can't reach Webflow";
  }
  const prefix = site.autoSync ? 'Auto · ' : '';
  if (!site.last) return `${prefix}Never synced`;
  if (lastFailed(site)) return `${prefix}Last sync failed`;
  if (lastWithErrors(site)) return `${prefix}Synced with errors`;
  const when = relativeTime(site.last.startedAt, now);
  return `${prefix}Synced${when ? ` ${when}` : ''}`;
}

/** The status square of a site row; the first rule that applies wins. */
export function siteSquare(site: RowSite, syncingId: string | null): SiteSquare {
  if (site.id === syncingId) return 'sq-on';
  if (site.status === 'setup') return 'sq-setup';
  if (site.status === 'no-shopify' || site.status === 'no-token' || site.status === 'problem') return 'sq-bad';
  if (lastFailed(site) || lastWithErrors(site)) return 'sq-bad';
  if (site.status === 'ready' && site.autoSync) return 'sq-on';
  return '';
}

/** The platform mark before a site's name, with its title; none for an unsupported platform. */
export function platformMark(platform: SiteRecord['platform']): { icon: 'webflow' | 'astro'; title: string } | null {
  if (platform === 'webflow') return { icon: 'webflow', title: 'Webflow site' };
  if (platform === 'astro') return { icon: 'astro', title: 'Astro site' };
  return null;
}

/** Whether a row is disabled: while a sync runs, every row but the syncing site's. */
export function rowDisabled(siteId: string, locked: boolean, syncingId: string | null): boolean {
  return locked && siteId !== syncingId;
}

/** The footer's name line: the customer's name, or "Signed in" without one. */
export function footerName(name: string | null | undefined): string {
  const text = (name ?? '').trim();
  return text === '' ? 'Signed in' : text;
}

/** The version as the footer writes it, or '' without one. */
export function versionLabel(version: string | null | undefined): string {
  const text = (version ?? '').trim();
  return text === '' ? '' : `v${text}`;
}

export interface FooterLink {
  label: string;
  href: string;
}

/** The footer's links, in order: the maker's dashboard and documentation. */
export function footerLinks(s: Pick<typeof settings, 'dashboardUrl' | 'docsUrl'> = settings): FooterLink[] {
  return [
    { label: 'Dashboard', href: s.dashboardUrl },
    { label: 'Docs', href: s.docsUrl }
  ];
}
