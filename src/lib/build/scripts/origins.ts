/**
 * The web addresses a custom script is served to and its dev loader key:
 * the site's Webflow staging address and its custom domains, and the key the
 * dev loader knows the script by. Used by the scripts' CLAUDE.md, the audit
 * prompt and the scripts store.
 */
import { WEBFLOW_STAGING_DOMAIN } from '../../webflow/texts';

/** The site's web origins: its staging address, then each custom domain ("https://" added), without trailing slashes or repeats. */
export function scriptOrigins(
  shortName: string | null | undefined,
  customDomains: readonly string[],
  stagingDomain = WEBFLOW_STAGING_DOMAIN
): string[] {
  const all: string[] = [];
  if (shortName) all.push(`https://${shortName}${stagingDomain}`);
  for (const domain of customDomains) {
    const text = domain.trim();
    if (text === '') continue;
    all.push(/^https?:\/\//i.test(text) ? text : `https://${text}`);
  }
  return [...new Set(all.map((o) => o.replace(/\/+$/, '')))];
}

/** The dev loader's key of a script: "cs:" and the slug with "_" for "-". */
export function devLoaderKey(slug: string): string {
  return `cs:${slug.replaceAll('-', '_')}`;
}
