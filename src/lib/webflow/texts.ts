/**
 * What a Webflow failure and a site's publish state mean to the user.
 *
 * - `webflowErrorText`: the sentence a sync error carries.
 * - `webflowProblem`: the `Problem` the site and sync screens show.
 * - `latestPublish`, `publishTargets`, `publishTargetFor`: where a site is
 *   published and what to publish for an address (the review section).
 * - `collectionsCreatedAfterPublish`, `unpublishedMessage`: whether the live
 *   site has the mapped collections yet (the sync engine's first check).
 */
import { settings } from '../settings';
import type { Problem } from '../problem';
import { WebflowApiError, type PublishTarget, type SiteData } from './client';
import type { CollectionSchema } from './schema';
import { errorMessage } from '../error';

export type { Problem };

/** Webflow's staging domain, as this build's settings give it. */
export const WEBFLOW_STAGING_DOMAIN = settings.webflowStagingDomain;

export type ProblemAction = NonNullable<Problem['action']>;

export function reconnectWebflowAction(): ProblemAction {
  return { label: 'Reconnect Webflow', href: settings.webflowReconnectUrl };
}

function detailTexts(body: unknown): string[] {
  const details = (body as { details?: unknown } | undefined)?.details;
  if (!Array.isArray(details)) return [];
  const texts: string[] = [];
  for (const entry of details) {
    let text = '';
    if (typeof entry === 'string') text = entry;
    else if (entry && typeof entry === 'object') {
      const { param, description } = entry as { param?: unknown; description?: unknown };
      if (typeof description === 'string') {
        const name = typeof param === 'string' ? param.replace(/^fieldData\./, '') : '';
        text = name && !description.includes(name) ? `${name}: ${description}` : description;
      }
    }
    if (text.trim() !== '') texts.push(text);
  }
  return texts;
}

export function webflowErrorText(error: unknown): string {
  if (!(error instanceof WebflowApiError)) return errorMessage(error);
  const { status } = error;
  if (status === undefined) return "Couldn't reach Webflow. Check the internet connection, then sync again.";
  if (status === 401) return "Webflow no longer accepts this site's token. Reconnect the site in the Tarnwick dashboard.";
  if (status === 403)
    return "This site's token can't write to Webflow's CMS. Reconnect the site in the Tarnwick dashboard and grant CMS access.";
  if (status === 404 && error.path.includes('/items'))
    return "Webflow doesn't have this item any more: it was likely deleted in Webflow since the last sync. A full sync creates it again.";
  if (status === 429) return 'Webflow asked to slow down (too many requests). Studio tries these again.';
  if (status >= 500) return `Webflow had a problem on its side (${status}). Sync again in a few minutes.`;
  const details = detailTexts(error.body);
  if (details.length > 0) {
    let joined = details.slice(0, 3).join('; ');
    if (details.length > 3) joined += `; and ${details.length - 3} more`;
    return `Webflow refused ${details.length > 1 ? 'some fields' : 'a field'}: ${joined}. Check the field's settings in the collection.`;
  }
  return error.message;
}

export function webflowProblem(error: unknown): Problem {
  if (!(error instanceof WebflowApiError)) {
    return { title: 'Something went wrong', message: errorMessage(error), retryable: true };
  }
  const { status } = error;
  const rawCode = (error.body as { code?: unknown } | undefined)?.code;
  const code = rawCode === undefined || rawCode === null ? '' : String(rawCode);
  const reconnect = reconnectWebflowAction();
  if (status === undefined)
    return {
      title: "Can't reach Webflow",
      message: "The request didn't get through. Check your internet connection and try again.",
      retryable: true
    };
  if (status === 401 || code === 'unauthorized')
    return {
      title: 'Webflow access has expired',
      message: "Webflow is no longer accepting this site's token. Reconnect it in the Tarnwick dashboard, then come back here.",
      action: reconnect,
      retryable: false
    };
  if (status === 403 || code === 'missing_scopes')
    return {
      title: 'Missing Webflow permissions',
      message: "The token for this site can't read and write CMS items. Reconnect the site from the dashboard and grant CMS access.",
      action: reconnect,
      retryable: false
    };
  if (status === 404)
    return {
      title: 'Webflow site not found',
      message:
        'This token no longer has access to the site — that usually means the project was moved to a different Webflow account, or deleted. Reconnect it from the dashboard to link the new account.',
      action: reconnect,
      retryable: false
    };
  if (status === 429)
    return {
      title: 'Webflow is rate limiting us',
      message: 'Too many requests in a short time. Wait a minute and try again.',
      retryable: true
    };
  if (status >= 500)
    return {
      title: 'Webflow is having trouble',
      message: `Webflow returned ${status}. This is on their side — try again in a few minutes.`,
      retryable: true
    };
  if (status === 409 || error.isSlugConflict)
    return {
      title: 'Slug already taken',
      message:
        "An item with this slug still exists in Webflow. If it was removed but the site hasn't been published since, publish it and try again.",
      retryable: true
    };
  return {
    title: 'Webflow rejected the request',
    message: error.message || `Webflow returned ${status}.`,
    retryable: false
  };
}

export function latestPublish(site: SiteData): string | null {
  return site.lastPublished ?? null;
}

export function publishTargets(site: SiteData): { shortName: string | null; customDomains: string[] } {
  return {
    shortName: site.subdomainPublished && site.shortName ? site.shortName : null,
    customDomains: (site.customDomains ?? []).filter((d) => d?.lastPublished).map((d) => d.url)
  };
}

function normalAddress(address: string): string {
  return String(address ?? '')
    .trim()
    .replace(/^https?:\/\//i, '')
    .replace(/\/+$/, '')
    .toLowerCase();
}

export function publishTargetFor(address: string, site: SiteData, stagingDomain: string = WEBFLOW_STAGING_DOMAIN): PublishTarget | null {
  const wanted = normalAddress(address);
  if (wanted === '') return null;
  if (site.shortName && wanted === normalAddress(`${site.shortName}${stagingDomain}`)) {
    return { subdomain: true, customDomains: [] };
  }
  const domain = (site.customDomains ?? []).find((d) => d?.url && normalAddress(d.url) === wanted);
  return domain ? { subdomain: false, customDomains: [domain.id] } : null;
}

export function collectionsCreatedAfterPublish(lastPublished: string | null | undefined, schemas: CollectionSchema[]): CollectionSchema[] {
  if (!lastPublished) return [...schemas];
  const published = Date.parse(lastPublished);
  if (Number.isNaN(published)) return [];
  return schemas.filter((schema) => {
    const created = Date.parse(schema.createdOn ?? '');
    return !Number.isNaN(created) && created > published;
  });
}

function joinNames(names: string[]): string {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export function unpublishedMessage(lastPublished: string | null | undefined, schemas: CollectionSchema[]): string {
  if (!lastPublished) {
    return 'The site has never been published, and Studio writes to the live site. Publish it once in Webflow, then sync again.';
  }
  const late = collectionsCreatedAfterPublish(lastPublished, schemas);
  const many = late.length > 1;
  return `${joinNames(late.map((s) => s.displayName))} ${many ? 'were' : 'was'} created after the site's last publish, so the live site doesn't have ${many ? 'them' : 'it'} yet, and Studio writes there. Publish the site in Webflow, then sync again.`;
}
