/**
 * The addresses a site can be reviewed on: for an Astro project its domain,
 * its deploy address and its dev server (the kind the user chose last moved
 * first), for a Webflow site its published addresses, the staging one
 * first. Pure functions; the application page feeds them the site's records.
 */
import { publishTargets, WEBFLOW_STAGING_DOMAIN } from '../webflow/texts';
import type { SiteData } from '../webflow/client';

export type OriginKind = 'domain' | 'deploy' | 'dev';

export interface ReviewOrigin {
  kind: OriginKind;
  /** An origin, without a trailing slash. */
  url: string;
  label: string;
}

/** Where an Astro dev server listens when its session reports nothing. */
export const DEV_SERVER_ADDRESS = 'http://localhost:4321';

/** The origin of an http or https address, or null for anything else. */
export function originOf(address: string | null | undefined): string | null {
  if (!address) return null;
  try {
    const url = new URL(address.trim());
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.origin : null;
  } catch {
    return null;
  }
}

/** An origin without its scheme, as the views show it. */
export const withoutScheme = (origin: string): string => origin.replace(/^[a-z]+:\/\//i, '');

/** The origins of an Astro project, in the order domain, deploy, dev; each once. */
export function reviewOrigins(addresses: { domain?: string | null; deploy?: string | null; dev?: string | null }): ReviewOrigin[] {
  const list: ReviewOrigin[] = [];
  for (const kind of ['domain', 'deploy', 'dev'] as const) {
    const url = originOf(addresses[kind]);
    if (!url || list.some((o) => o.url === url)) continue;
    list.push({ kind, url, label: `${withoutScheme(url)}${kind === 'dev' ? ' · dev server' : ''}` });
  }
  return list;
}

/** The list with the first origin of the remembered kind moved to the front. */
export function rememberedFirst(origins: ReviewOrigin[], kind: string | null | undefined): ReviewOrigin[] {
  const at = origins.findIndex((o) => o.kind === kind);
  if (at <= 0) return origins;
  return [origins[at], ...origins.slice(0, at), ...origins.slice(at + 1)];
}

/** A Webflow site's published origins: its staging address when published there, then each published custom domain. */
export function webflowOrigins(site: SiteData, stagingDomain: string = WEBFLOW_STAGING_DOMAIN): string[] {
  const { shortName, customDomains } = publishTargets(site);
  const addresses = [...(shortName ? [`${shortName}${stagingDomain}`] : []), ...customDomains];
  const list: string[] = [];
  for (const address of addresses) {
    const text = address.trim().replace(/\/+$/, '');
    if (!text) continue;
    const url = /^https?:\/\//i.test(text) ? text : `https://${text}`;
    if (!list.includes(url)) list.push(url);
  }
  return list;
}

/** The host of an origin (the text itself when it is not an address). */
export function hostOf(origin: string): string {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
}
