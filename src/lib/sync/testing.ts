/**
 * What the sync suites share: the Webflow and Shopify peers for a test file,
 * a fresh Node shell and app data folder for each test, a quiet console, and
 * a published site with the three collections the sync maps.
 *
 * `useSyncPeers` registers the hooks; `webflow`, `shop` and `shell` are live
 * bindings that hold the current peers and shell once the hooks have run
 * (each test file has its own copy of this module).
 */
import { DOMParser } from 'linkedom';
import { afterAll, afterEach, beforeAll, beforeEach, expect, vi } from 'vitest';
import { generateCatalog } from '../../../tests/peers/shopify/fixtures.mjs';
import { startShopifyPeer, type ShopifyPeer } from '../../../tests/peers/shopify/server.mjs';
import { startWebflowPeer, type WebflowPeer } from '../../../tests/peers/webflow/server.mjs';
import type { NodeShell } from '../shell/node';
import { MemoryKeyValue, plainFetch } from '../request';
import { ShopifySource } from '../shopify/source';
import { useNodeShell } from '../stores/testing';

export let webflow: WebflowPeer;
export let shop: ShopifyPeer;
export let shell: NodeShell;

export const parseHtml = (html: string) =>
  new DOMParser().parseFromString(`<!doctype html><html><body>${html}</body></html>`, 'text/html') as unknown as Document;

type CatalogOptions = Parameters<typeof generateCatalog>[0];

/** The peers for this file, the Webflow token `token` on a clean peer and `catalog` in the shop before each test. */
export function useSyncPeers({ token, catalog }: { token: string; catalog: CatalogOptions }) {
  useNodeShell((created) => (shell = created));
  beforeAll(async () => {
    webflow = await startWebflowPeer({ rateLimit: 1_000_000 });
    shop = await startShopifyPeer({ token: 'sf', catalog: generateCatalog(catalog) });
  });
  afterAll(async () => {
    await webflow.close();
    await shop.close();
  });
  beforeEach(async () => {
    webflow.sites.clear();
    webflow.collections.clear();
    webflow.tokens.clear();
    webflow.faults.length = 0;
    webflow.holds.length = 0;
    webflow.log.length = 0;
    webflow.bodyErrors.length = 0;
    webflow.addToken(token);
    shop.catalog = generateCatalog(catalog);
    shop.faults.length = 0;
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(async () => {
    const refused = [...webflow.bodyErrors];
    vi.restoreAllMocks();
    // Every body the program sent passed the SDK's schemas, unknown keys refused.
    expect(refused).toEqual([]);
  });
}

/** A Shopify source for the shop peer. */
export function shopSource({ token = 'sf', store = 'acme', request = plainFetch } = {}) {
  return new ShopifySource({
    token,
    store,
    request,
    kv: new MemoryKeyValue(),
    host: shop.host,
    parseHtml,
    warn: () => {},
    sleep: async () => {}
  });
}

type FieldSpec = { displayName: string; type: string; [key: string]: unknown };

const COLLECTION_FIELDS: FieldSpec[] = [
  { displayName: 'Image', type: 'Image' },
  { displayName: 'Description', type: 'RichText' },
  { displayName: 'Shopify ID', type: 'PlainText' }
];

/**
 * A published site in `locales` with Vendors, Collections (by default image,
 * description, Shopify id) and Products, whose fields `productFields` gives
 * from the two other collections' ids.
 */
export function addMappedSite(
  productFields: (refs: { vendors: string; collections: string }) => FieldSpec[],
  { locales = ['en', 'de'], collectionFields = COLLECTION_FIELDS }: { locales?: string[]; collectionFields?: FieldSpec[] } = {}
) {
  const s = webflow.addSite({ lastPublished: '2026-01-01T00:00:00.000Z', locales: locales.map((tag) => ({ tag })) });
  const createdOn = '2025-06-01T00:00:00.000Z';
  const vendors = webflow.addCollection(s.id, { displayName: 'Vendors', createdOn });
  const collections = webflow.addCollection(s.id, { displayName: 'Collections', createdOn, fields: collectionFields });
  const products = webflow.addCollection(s.id, {
    displayName: 'Products',
    createdOn,
    fields: productFields({ vendors: vendors.id, collections: collections.id })
  });
  return { s, vendors, collections, products };
}
