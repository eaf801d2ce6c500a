/**
 * How the account's site fields read: the platform number as a
 * `SitePlatform`, and the site address normaliser. Used by the sites store.
 */
import type { SitePlatform } from '../sync/site';

/** Missing, 0 or any falsy value: webflow; 1: astro; any other value: unsupported. */
export function sitePlatform(value: unknown): SitePlatform {
  if (!value) return 'webflow';
  if (value === 1) return 'astro';
  return 'unsupported';
}

const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

/** A site address: trimmed; null when empty; kept when it has a scheme; else https:// in front. */
export function normalizeSiteUrl(value: unknown): string | null {
  const text = typeof value === 'string' ? value.trim() : '';
  if (text === '') return null;
  return HAS_SCHEME.test(text) ? text : `https://${text}`;
}
