// Reading a whole catalog for a sync, through the real clients, from the
// loopback Webflow and Storefront peers over HTTPS (each peer in a process
// of its own, so its work is not counted here):
//   node bench/sync-read.bench.mjs [--products 5000] [--collections 20] [--vendors 8] [--languages EN,DE] [--profile DIR]
//
// The Webflow side reads what a run reads first: the site's languages, the
// three schemas, every item of the three collections in all languages at
// once (and primes the slug index with them). The Shopify side builds the
// item data of every language: the money format, products and collections
// in pages, metafields with product and collection references resolved
// through the slug index. Printed: requests per endpoint against the least
// the paging rules allow (100 per page; an item page is followed by another
// only while the answer's total says there are more), and each client's CPU
// time (user + system of this process) and wall time. Any request count
// above the least fails the run.
// The requests go out from the benchmarks' HTTP facility in a process of its
// own (http-facility.mjs), as the app's go out from its native facility in
// another process; each client's CPU time is told apart as the page thread's
// (this thread: the client's own work, reading and parsing the answers, what
// the page's thread spends in the app), the rest of this process's (V8's
// helper threads: the garbage collector's, the optimising compiler's) and the
// HTTP process's (Node's fetch and TLS).
// Every image of the catalog has a thumbhash of its own, as a shop's photos
// have: the source renders none of them for a read.
//
// `--profile DIR` writes a CPU profile of each client's read into DIR.
//
// Peers allow more than Webflow's 60 or 120 requests a minute here: the
// figure is the number of requests, not the time a rate limit would add.
import { performance } from 'node:perf_hooks';
import path from 'node:path';
import { httpFacility } from './http-facility.mjs';
import { arg, goal, mainThreadCpuMs, startProfile, trustTestCa, uiModules } from './support.mjs';

trustTestCa(import.meta.url);

const P = Number(arg('products', 5000));
const C = Number(arg('collections', 20));
const V = Number(arg('vendors', 8));
const LANGS = arg('languages', 'EN,DE').split(',');
const PAGE = 100;
const PROFILES = arg('profile', null);

const { DOMParser } = await import('linkedom');
const { spawnWebflowPeer } = await import('../tests/peers/webflow/serve.mjs');
const { spawnShopifyPeer } = await import('../tests/peers/shopify/serve.mjs');
const { generateCatalog } = await import('../tests/peers/shopify/fixtures.mjs');

// The clients are TypeScript: one Vite module graph for all of them.
const ui = await uiModules();
const load = ui.load;
const { WebflowClient } = await load('src/lib/webflow/client.ts');
const { ShopifySource } = await load('src/lib/shopify/source.ts');
const { MemoryKeyValue } = await load('src/lib/request.ts');
const { slugify } = await load('src/lib/slug.ts');

const tlsDir = process.env.TARNWICK_TEST_TLS;
const http = await httpFacility();
const catalogOptions = { products: P, collections: C, vendors: V, languages: LANGS, seed: 1 };
const [wf, shop] = await Promise.all([
  spawnWebflowPeer({ tlsDir, options: { rateLimit: 1_000_000_000 } }),
  spawnShopifyPeer({ tlsDir, token: 'bench-storefront', catalog: catalogOptions })
]);

try {
  // ---- the CMS as a previous sync left it ----------------------------------
  const catalog = generateCatalog(catalogOptions);
  const token = await wf.call('addToken', 'bench-webflow-token');
  const site = await wf.call('addSite', {
    shortName: 'bench',
    lastPublished: '2026-01-01T00:00:00.000Z',
    locales: LANGS.map((l) => ({ tag: l.toLowerCase().replace('_', '-') }))
  });
  const localeIds = [site.locales.primary, ...site.locales.secondary].map((l) => l.cmsLocaleId);
  const vendors = await wf.call('addCollection', site.id, { displayName: 'Vendors' });
  const collections = await wf.call('addCollection', site.id, {
    displayName: 'Collections',
    fields: [
      { displayName: 'Image', type: 'Image' },
      { displayName: 'Description', type: 'RichText' },
      { displayName: 'Shopify ID', type: 'PlainText' }
    ]
  });
  const products = await wf.call('addCollection', site.id, {
    displayName: 'Products',
    fields: [
      { displayName: 'Image', type: 'Image' },
      { displayName: 'Image Alt', type: 'PlainText' },
      { displayName: 'Description', type: 'RichText' },
      { displayName: 'Shopify ID', type: 'PlainText' },
      { displayName: 'Is Gift Card', type: 'Switch' },
      { displayName: 'Vendor', type: 'Reference', metadata: { collectionId: vendors.id } },
      { displayName: 'Price', type: 'Number' },
      { displayName: 'Price Formatted', type: 'PlainText' },
      { displayName: 'Compare At Price', type: 'Number' },
      { displayName: 'Compare At Price Formatted', type: 'PlainText' },
      { displayName: 'Collections', type: 'MultiReference', metadata: { collectionId: collections.id } },
      { displayName: 'SEO Title', type: 'PlainText' },
      { displayName: 'Thumbhash', type: 'PlainText' },
      { displayName: 'Images JSON', type: 'PlainText' },
      // Filled from metafields, two of them references.
      { displayName: 'Organic', type: 'Switch' },
      { displayName: 'Care', type: 'PlainText' },
      { displayName: 'Sizes', type: 'PlainText' },
      { displayName: 'Weight', type: 'PlainText' },
      { displayName: 'Notes', type: 'RichText' },
      { displayName: 'Pair', type: 'Reference', metadata: { collectionId: '' } },
      { displayName: 'Featured In', type: 'MultiReference', metadata: { collectionId: '' } }
    ]
  });
  const perLocale = (fieldData) => Object.fromEntries(localeIds.map((l) => [l, fieldData]));
  const seed = async (collectionId, list) => {
    for (let i = 0; i < list.length; i += 1000) {
      await wf.call('addItems', collectionId, list.slice(i, i + 1000).map(perLocale), { byLocale: true });
    }
  };
  const vendorNames = [...new Set(catalog.products.map((p) => p.vendor).filter(Boolean))];
  await seed(
    vendors.id,
    vendorNames.map((name) => ({ name, slug: slugify(name) }))
  );
  await seed(
    collections.id,
    catalog.collections.map((c) => ({ name: c.handle, slug: c.handle, 'shopify-id': c.id }))
  );
  await seed(
    products.id,
    catalog.products.map((p) => ({ name: p.handle, slug: p.handle, 'shopify-id': p.id }))
  );
  await Promise.all([wf.call('clearLog'), shop.call('clearLog')]);

  const measure = async (name, body) => {
    const profiler = PROFILES ? await startProfile() : null;
    const [httpCpu, page, cpu, t] = [http.cpuMs(), mainThreadCpuMs(), process.cpuUsage(), performance.now()];
    const result = await body();
    const wallMs = performance.now() - t;
    const used = process.cpuUsage(cpu);
    const pageMs = mainThreadCpuMs() - page;
    const httpMs = http.cpuMs() - httpCpu;
    if (profiler) console.log(`CPU profile: ${await profiler.stop(path.join(PROFILES, `${name}.cpuprofile`))}`);
    const cpuMs = (used.user + used.system) / 1000;
    return { result, cpuMs, pageMs, httpMs, otherMs: cpuMs - pageMs, wallMs };
  };

  // ---- Webflow: languages, schemas, every item -----------------------------
  const client = new WebflowClient({ token, siteId: site.id, fileKVStore: new MemoryKeyValue(), request: http.request, apiBase: wf.url });
  const webflowRead = await measure('webflow-read', async () => {
    const languages = await client.getLanguages();
    const ids = [vendors.id, collections.id, products.id];
    const [vSchema, cSchema, pSchema] = await Promise.all(ids.map((id) => client.getCollectionSchema(id)));
    const entries = {};
    for (const id of ids) {
      const items = await client.getAllCollectionItems(id);
      client.primeSlugIndex(id, items);
      entries[id] = items.size;
    }
    return { languages, schemas: { vendors: vSchema, collections: cSchema, products: pSchema }, entries };
  });
  const { languages, schemas, entries } = webflowRead.result;
  // The reference fields point at the products and collections collections
  // (the peer checks nothing of them here; the source reads their ids).
  for (const f of schemas.products.fields) {
    if (f.slug === 'pair') f.validations = { collectionId: products.id };
    if (f.slug === 'featured-in') f.validations = { collectionId: collections.id };
  }

  // ---- Shopify: item data of every language --------------------------------
  const parseHtml = (html) => new DOMParser().parseFromString(`<!doctype html><html><body>${html}</body></html>`, 'text/html');
  const source = new ShopifySource({
    token: 'bench-storefront',
    store: 'bench',
    request: http.request,
    kv: new MemoryKeyValue(),
    host: shop.url,
    parseHtml,
    warn: (message) => console.error(message)
  });
  const settings = { product: { id: products.id }, collection: { id: collections.id }, vendor: { id: vendors.id } };
  const shopifyRead = await measure('shopify-read', async () => {
    await source.setupFormatter();
    const out = [];
    for (const language of languages) {
      const data = await source.getSiteProductsData(settings, language.tag, language.id, schemas, client);
      out.push({
        tag: language.tag,
        products: data.products.length,
        collections: data.collections.length,
        vendors: data.vendors.length,
        data
      });
    }
    return out;
  });

  // ---- figures -------------------------------------------------------------
  const pagesFor = (n) => Math.max(1, Math.ceil(n / PAGE)); // up to the total the answers give
  const L = languages.length;
  const wantWebflow = {
    'GET /v2/sites/:id': 1,
    'GET /v2/collections/:id': 3,
    'GET /v2/collections/:id/items': pagesFor(vendorNames.length * L) + pagesFor(C * L) + pagesFor(P * L)
  };
  const shopLanguages = languages.map((l) => l.tag.toUpperCase().split('-')[0]);
  const wantShopify = { 'shop (money format)': 1 };
  for (const tag of shopLanguages) {
    wantShopify[`Products ${tag}`] = Math.max(1, Math.ceil(P / PAGE));
    wantShopify[`Collections ${tag}`] = Math.max(1, Math.ceil(C / PAGE));
  }
  const gotWebflow = await wf.call('counts');
  const gotShopify = {};
  for (const e of await shop.call('requests')) {
    const key = e.operation ? `${e.operation} ${e.language}` : 'shop (money format)';
    gotShopify[key] = (gotShopify[key] ?? 0) + 1;
  }

  let ok = true;
  const table = (title, want, got) => {
    console.log(`\n${title}`);
    console.log(`  ${'endpoint'.padEnd(34)} ${'requests'.padStart(8)} ${'least'.padStart(6)}`);
    for (const key of new Set([...Object.keys(want), ...Object.keys(got)])) {
      const n = got[key] ?? 0;
      const least = want[key] ?? 0;
      const mark = n === least ? '' : '  <- not the least';
      if (n !== least) ok = false;
      console.log(`  ${key.padEnd(34)} ${String(n).padStart(8)} ${String(least).padStart(6)}${mark}`);
    }
  };
  const ms = (x) => `${x.toFixed(0)} ms`;
  console.log(
    `Catalog: ${P} products, ${C} collections, ${vendorNames.length} vendors, languages ${languages.map((l) => l.tag).join(', ')}`
  );
  console.log(
    `Webflow entries read: vendors ${entries[vendors.id]}, collections ${entries[collections.id]}, products ${entries[products.id]}`
  );
  for (const r of shopifyRead.result)
    console.log(`Item data ${r.tag}: ${r.products} products, ${r.collections} collections, ${r.vendors} vendors`);
  table('Webflow requests', wantWebflow, gotWebflow);
  table('Storefront requests', wantShopify, gotShopify);
  console.log(
    '\nClient CPU time (user + system of this process: the page thread, its other threads; the HTTP process beside it) and wall time'
  );
  const times = (r) =>
    `cpu ${ms(r.cpuMs)} (page thread ${ms(r.pageMs)}, other threads ${ms(r.otherMs)}; HTTP process ${ms(r.httpMs)}), wall ${ms(r.wallMs)}`;
  console.log(`  Webflow client:  ${times(webflowRead)}`);
  console.log(`  Shopify source:  ${times(shopifyRead)}`);
  goal(
    `Shopify source CPU, page thread, ${P.toLocaleString('en')} × ${LANGS.length} < 0.6 s (${(shopifyRead.pageMs / 1000).toFixed(2)} s)`,
    shopifyRead.pageMs < 600
  );
  const sample = shopifyRead.result[0].data.products[1];
  const refs = shopifyRead.result.every((r) => r.data.products.slice(1).every((p) => typeof p.pair === 'string'));
  console.log(`  references resolved through the slug index: ${refs ? 'all' : 'NOT ALL'} (e.g. pair ${sample?.pair})`);
  if (!refs) ok = false;
  if (!ok) {
    console.log('\nFAILED: a count differs from the least the paging rules allow, or a reference was not resolved.');
    process.exitCode = 1;
  }
} finally {
  await Promise.all([wf.close(), shop.close(), http.close()]);
  await ui.close();
}
