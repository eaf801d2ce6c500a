/**
 * Site records for tests: `siteRecord` fills in a record's defaults, and
 * `fixtureSites` reads the records the end-to-end tests keep in the store
 * file `fixture-sites.json` (key `sites`). Only the sites source of a test
 * build reads that file; a released build leaves this module out.
 */
import { FileKVStore } from '../stores/kv';
import type { SiteRecord } from '../sync/site';

/** A site record with every field the given one leaves out at its default. */
export function siteRecord(fields: Partial<SiteRecord> & { id: string }): SiteRecord {
  return {
    name: 'Untitled site',
    domain: '',
    storefrontToken: '',
    previewUrl: null,
    platform: 'webflow',
    siteUrl: null,
    plan: null,
    wfSite: null,
    status: 'checking',
    problem: null,
    problemTag: 'Webflow',
    note: '',
    autoSync: false,
    last: null,
    ...fields
  };
}

/** The sites kept in `fixture-sites.json`; none when the file or key is missing. */
export async function fixtureSites(store = new FileKVStore('fixture-sites.json')): Promise<SiteRecord[]> {
  const listed = await store.get<unknown>('sites');
  if (!Array.isArray(listed)) return [];
  return listed
    .filter((s): s is Partial<SiteRecord> & { id: string } => !!s && typeof s === 'object' && typeof s.id === 'string')
    .map((s) => siteRecord(s));
}
