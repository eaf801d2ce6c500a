// Whole sync runs through the real engine and clients, against the loopback
// Webflow and Storefront peers over HTTPS (each peer in a process of its own,
// so its work is not counted here), at zero latency:
//   node bench/sync-engine.bench.mjs [--products 5000] [--collections 200] [--vendors 100] [--languages EN,DE] [--changes 20]
//
// Three runs of one site, one after the other: a first full sync into empty
// collections, an unchanged full sync, and an incremental run after
// `--changes` products changed in Shopify. For each: requests per endpoint
// (Webflow and Storefront), the engine's CPU time (user + system of this
// process) and wall time, the peak memory of this process (RSS, sampled),
// the backup it kept (raw JSON and gzipped size), and the wall time Webflow's
// rate limit of 60 or 120 requests a minute would give, worked out from the
// request count and the client's rule (send until 429, then wait the
// server's Retry-After, which the client stretches by 1 to 1.5).
//
// Goals, each checked (exit status 1 when one fails): the unchanged full
// sync sends no write; the incremental run deletes nothing; the first full
// sync sends no more Webflow requests than the least its rules allow (pages
// of 100); the peak RSS stays under 300 MB.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const script = fileURLToPath(import.meta.url);

// Node reads NODE_EXTRA_CA_CERTS only when it starts: make the test CA, then
// run this file again in a process that trusts it.
if (!process.env.TARNWICK_TEST_TLS) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tarnwick-bench-tls-'));
  const made = spawnSync('bash', [path.join(root, 'tests/peers/tls/test-ca.sh'), 'make', dir], { stdio: 'inherit' });
  let status = made.status ?? 1;
  if (status === 0) {
    const run = spawnSync(process.execPath, [script, ...process.argv.slice(2)], {
      stdio: 'inherit',
      env: { ...process.env, TARNWICK_TEST_TLS: dir, NODE_EXTRA_CA_CERTS: path.join(dir, 'ca.crt') }
    });
    status = run.status ?? 1;
  }
  rmSync(dir, { recursive: true, force: true });
  process.exit(status);
}

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const P = Number(arg('products', 5000));
const C = Number(arg('collections', 200));
const V = Number(arg('vendors', 100));
const LANGS = arg('languages', 'EN,DE').split(',');
const CHANGES = Number(arg('changes', 20));
const PAGE = 100;
const MEMORY_GOAL = 300 * 1024 * 1024;

const { createServer } = await import('vite');
const { DOMParser } = await import('linkedom');
const { spawnWebflowPeer } = await import('../tests/peers/webflow/serve.mjs');
const { spawnShopifyPeer } = await import('../tests/peers/shopify/serve.mjs');

const vite = await createServer({
  root,
  configFile: false,
  logLevel: 'error',
  appType: 'custom',
  server: { middlewareMode: true, hmr: false, ws: false },
  optimizeDeps: { noDiscovery: true, include: [] }
});
const load = (file) => vite.ssrLoadModule(path.join(root, file));
const { WebflowClient } = await load('ui/lib/sync/webflow.ts');
const { ShopifySource } = await load('ui/lib/sync/shopify.ts');
const { MemoryKeyValue, plainFetch } = await load('ui/lib/sync/request.ts');
const { runSync } = await load('ui/lib/sync/engine.ts');
const { readBackupIndex } = await load('ui/lib/sync/backups.ts');
const { setPageInterface } = await load('ui/lib/shell/index.ts');
const { NodeShell } = await load('ui/lib/shell/node.ts');

const tlsDir = process.env.TARNWICK_TEST_TLS;
const catalogOptions = { products: P, collections: C, vendors: V, languages: LANGS, seed: 1 };
const [wf, shop] = await Promise.all([
  spawnWebflowPeer({ tlsDir, options: { rateLimit: 1_000_000_000 } }),
  spawnShopifyPeer({ tlsDir, token: 'bench-storefront', catalog: catalogOptions })
]);
const shell = await NodeShell.create();
setPageInterface(shell);
for (const level of ['info', 'warn']) console[level] = () => {};

/** Wall time of `n` requests at zero latency under a limit of `perMinute` in a sliding minute, the client waiting Retry-After x `stretch` on each 429. */
function rateLimitedMs(n, perMinute, stretch) {
  const windowMs = 60_000;
  const hits = [];
  let t = 0;
  let first = 0;
  for (let i = 0; i < n; i++) {
    for (;;) {
      while (first < hits.length && hits[first] <= t - windowMs) first++;
      if (hits.length - first < perMinute) break;
      const retryAfter = Math.max(1, Math.ceil((hits[first] + windowMs - t) / 1000));
      t += Math.round(retryAfter * 1000 * stretch);
    }
    hits.push(t);
  }
  return t;
}
const minutes = (ms) => `${(ms / 60_000).toFixed(1)} min`;

let ok = true;
const failed = (text) => {
  ok = false;
  console.log(`  FAILED: ${text}`);
};

try {
  const token = await wf.call('addToken', 'bench-webflow-token');
  const site = await wf.call('addSite', {
    shortName: 'bench',
    lastPublished: '2026-01-01T00:00:00.000Z',
    locales: LANGS.map((l) => ({ tag: l.toLowerCase().replace('_', '-') }))
  });
  const createdOn = '2025-01-01T00:00:00.000Z';
  const vendors = await wf.call('addCollection', site.id, { displayName: 'Vendors', createdOn });
  const collections = await wf.call('addCollection', site.id, {
    displayName: 'Collections',
    createdOn,
    fields: [
      { displayName: 'Image', type: 'Image' },
      { displayName: 'Description', type: 'RichText' },
      { displayName: 'Shopify ID', type: 'PlainText' }
    ]
  });
  const products = await wf.call('addCollection', site.id, {
    displayName: 'Products',
    createdOn,
    fields: [
      { displayName: 'Image', type: 'Image' },
      { displayName: 'Description', type: 'RichText' },
      { displayName: 'Shopify ID', type: 'PlainText' },
      { displayName: 'Is Gift Card', type: 'Switch' },
      { displayName: 'Vendor', type: 'Reference', metadata: { collectionId: vendors.id } },
      { displayName: 'Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
      { displayName: 'Price Formatted', type: 'PlainText' },
      { displayName: 'Compare At Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
      { displayName: 'Compare At Price Formatted', type: 'PlainText' },
      { displayName: 'Collections', type: 'MultiReference', metadata: { collectionId: collections.id } },
      { displayName: 'SEO Title', type: 'PlainText' },
      { displayName: 'Thumbhash', type: 'PlainText' },
      { displayName: 'Images JSON', type: 'PlainText' }
    ]
  });
  const kv = new MemoryKeyValue({ collection_settings: { product: { id: products.id }, collection: { id: collections.id }, vendor: { id: vendors.id } } });
  const client = new WebflowClient({ token, siteId: site.id, fileKVStore: kv, request: plainFetch, apiBase: wf.url });
  const parseHtml = (html) => new DOMParser().parseFromString(`<!doctype html><html><body>${html}</body></html>`, 'text/html');
  const source = () =>
    new ShopifySource({ token: 'bench-storefront', store: 'bench', request: plainFetch, kv: new MemoryKeyValue(), host: shop.url, parseHtml, warn: () => {} });

  const L = LANGS.length;
  const pages = (n) => Math.ceil(n / PAGE);
  const listPages = (n) => Math.floor(n / PAGE) + 1; // a list ends on a short (or empty) page
  const counts = { vendor: V, collection: C, product: P };

  const run = async (title, options, least) => {
    await Promise.all([wf.call('clearLog'), shop.call('clearLog')]);
    globalThis.gc?.();
    const baseline = process.memoryUsage().rss;
    let peak = process.memoryUsage().rss;
    const sampler = setInterval(() => (peak = Math.max(peak, process.memoryUsage().rss)), 20);
    const cpu = process.cpuUsage();
    const t = performance.now();
    const report = await runSync(client, source(), { siteName: 'Bench', appVersion: async () => 'bench', ...options });
    const used = process.cpuUsage(cpu);
    const wall = performance.now() - t;
    clearInterval(sampler);
    peak = Math.max(peak, process.memoryUsage().rss);

    const got = await wf.call('counts');
    const shopCounts = await shop.call('counts');
    const total = Object.values(got).reduce((a, b) => a + b, 0);
    console.log(`\n${title}: ${report.outcome}, mode ${report.mode}, ${report.errors.length} errors`);
    for (const e of report.errors.slice(0, 5)) console.log(`  error: ${e.code} ${e.message}`);
    const tt = report.totals;
    console.log(
      `  totals: products ${JSON.stringify(tt.product)}\n          collections ${JSON.stringify(tt.collection)}\n          vendors ${JSON.stringify(tt.vendor)}`
    );
    console.log(`  Webflow requests (${total})`);
    for (const key of new Set([...Object.keys(got), ...Object.keys(least ?? {})])) {
      const n = got[key] ?? 0;
      const want = least?.[key];
      const mark = want === undefined ? '' : n > want ? `  <- more than the least (${want})` : `  (least ${want})`;
      if (want !== undefined && n > want) ok = false;
      console.log(`    ${key.padEnd(42)} ${String(n).padStart(6)}${mark}`);
    }
    console.log(`  Storefront requests (${Object.values(shopCounts).reduce((a, b) => a + b, 0)})`);
    for (const [key, n] of Object.entries(shopCounts)) console.log(`    ${key.padEnd(42)} ${String(n).padStart(6)}`);
    const mb = (n) => `${(n / 2 ** 20).toFixed(0)} MB`;
    console.log(`  engine CPU ${((used.user + used.system) / 1000).toFixed(0)} ms, wall ${wall.toFixed(0)} ms, peak RSS ${mb(peak)} (${mb(peak - baseline)} above the ${mb(baseline)} before the run)`);
    console.log(
      `  at 60 requests a minute: ${minutes(rateLimitedMs(total, 60, 1))} to ${minutes(rateLimitedMs(total, 60, 1.5))}; at 120: ${minutes(rateLimitedMs(total, 120, 1))} to ${minutes(rateLimitedMs(total, 120, 1.5))}`
    );
    if (report.backup) {
      const entry = (await readBackupIndex(site.id)).find((e) => e.runId === report.backup);
      const file = path.join(shell.appData, entry.file);
      const packed = statSync(file).size;
      const bytes = readFileSync(file);
      const raw = bytes[0] === 0x1f && bytes[1] === 0x8b ? gunzipSync(bytes).length : bytes.length;
      const own = report.backup === report.runId ? 'written by this run' : 'kept from an earlier run';
      console.log(`  backup (${own}): ${JSON.stringify(entry.counts)}, raw ${(raw / 1024).toFixed(0)} KiB, gzipped ${(packed / 1024).toFixed(0)} KiB`);
    }
    if (peak > MEMORY_GOAL) failed(`peak RSS ${(peak / 2 ** 20).toFixed(0)} MB is over 300 MB`);
    if (report.outcome !== 'success') failed(`the run ended ${report.outcome}`);
    return { report, got };
  };

  // The least a first full sync into empty collections can send: the site,
  // three schemas, one empty item page each; per language and kind one
  // look at the live slugs (none in the first language; every live item,
  // paged, in the next, where the first language's creates stand); creates
  // in pages of 100 in the first language, the other languages' texts as
  // updates in pages of 100.
  const least = {
    'GET /v2/sites/:id': 1,
    'GET /v2/collections/:id': 3,
    'GET /v2/collections/:id/items': 3,
    'GET /v2/collections/:id/items/live': Object.values(counts).reduce((n, c) => n + 1 + (L - 1) * listPages(c), 0),
    'POST /v2/collections/:id/items/live': Object.values(counts).reduce((n, c) => n + pages(c), 0),
    'PATCH /v2/collections/:id/items/live': Object.values(counts).reduce((n, c) => n + (L - 1) * pages(c), 0)
  };
  console.log(`Catalog: ${P} products, ${C} collections, ${V} vendors, languages ${LANGS.join(', ')}; zero latency`);
  const first = await run('First full sync', { mode: 'full' }, least);

  const second = await run('Unchanged full sync', { mode: 'full' });
  const writes = Object.entries(second.got).filter(([key]) => !key.startsWith('GET '));
  if (writes.length > 0) failed(`the unchanged full sync wrote: ${writes.map(([k, n]) => `${k} ${n}`).join(', ')}`);

  const at = new Date().toISOString();
  const catalog = await shop.call('catalog');
  const patches = catalog.products.slice(0, CHANGES).map((p) => ({ handle: p.handle, updatedAt: at, title: Object.fromEntries(Object.entries(p.title).map(([l, t]) => [l, `${t} (new)`])) }));
  await shop.call('patchProducts', patches);
  const third = await run(`Incremental run after ${CHANGES} changes`, { mode: 'incremental', trigger: 'auto' });
  const deletes = Object.entries(third.got).filter(([key]) => key.startsWith('DELETE '));
  if (deletes.length > 0) failed(`the incremental run deleted: ${deletes.map(([k, n]) => `${k} ${n}`).join(', ')}`);
  const updated = third.report.totals.product.updated;
  if (updated !== CHANGES * L) failed(`the incremental run updated ${updated} products, not ${CHANGES * L}`);
  void first;

  if (!ok) {
    console.log('\nFAILED: a goal was missed (see above).');
    process.exitCode = 1;
  } else console.log('\nAll goals met.');
} finally {
  setPageInterface(null);
  await shell.dispose();
  await Promise.all([wf.close(), shop.close()]);
  await vite.close();
}
