// Whole sync runs through the real engine and clients, against the loopback
// Webflow and Storefront peers over HTTPS (each peer in a process of its own,
// so its work is not counted here), at zero latency:
//   node bench/sync-engine.bench.mjs [--sizes 5000,10000 | --products 5000] [--collections 200] [--vendors 100] [--languages EN,DE] [--changes 20] [--repeat] [--phases] [--snapshots DIR] [--profile DIR] [--heap 300]
//
// Three runs of one site, one after the other: a first full sync into empty
// collections, an unchanged full sync, and an incremental run after
// `--changes` products changed in Shopify. The unchanged full sync finds a
// CMS its backup does not hold yet (the first run's backup is of the empty
// collections), so it writes one; `--repeat` adds a second unchanged full
// sync, which finds the CMS as that backup has it and keeps it. For each:
// requests per endpoint (Webflow and Storefront), the engine's CPU time and
// wall time, the peak memory of this process (RSS and JS heap, sampled; in
// total and above what the process held before the run, after a garbage
// collection, and what the run left behind once it ended),
// the longest stretch the run held the event loop without a break (frames
// the app's page could not draw; the run shares the page's main thread),
// the backup it kept (raw JSON and gzipped size), and the wall time Webflow's
// rate limit of 60 or 120 requests a minute would give, worked out from the
// request count and the client's rule (send until 429, then wait the
// server's Retry-After, which the client stretches by 1 to 1.5).
//
// Beside each run's CPU, its floor, measured in the same run: the time to
// decode and `JSON.parse` the very answers the Webflow peer served it (every
// page of every locale, kept by the HTTP facility's process as it served
// them), and for a full run the time to SHA-256 the backup's bytes (its
// text and its file) with OpenSSL, natively; printed with the engine
// thread's CPU as a ratio. `--sizes 5000,10000` (the default when no
// `--products` is given) runs the whole bench once per catalog size, each
// in a process of its own, and ends with each run's peak memory above its
// start at every size and its growth per 1,000 products.
//
// Goals, each checked (exit status 1 when one fails): the unchanged full
// sync sends no write; the incremental run deletes nothing; the first full
// sync sends no more Webflow requests than the least its rules allow (pages
// of 100); the engine's peak memory stays under 300 MB. The engine's share is
// the peak RSS above the process's RSS before the first run: the bench
// process itself holds Vite, its module graph and the test tooling (about
// 200 MB) that the app does not have. `--phases` prints the live JS heap at
// each phase of each run (after a collection) to see where memory goes;
// `--snapshots DIR` writes a heap snapshot after each run into DIR, to find
// what outlives a run (open it in a browser's memory tools); `--profile DIR`
// writes a CPU profile of each run into DIR (open it in a browser's
// performance tools), to see where a run's time goes.
//
// In the app the HTTP facility is native and runs outside the page, handing
// it each answer's bytes; so here the requests go to the test shell's HTTP
// facility in a process of its own (./http-facility.mjs: Node's fetch, its
// TLS and HTTP parsing), which hands the bytes back as they arrive, and
// neither its CPU nor its memory is counted as the engine's. CPU time is
// given three ways: this process's (user + system), the engine's thread
// alone (the main thread, where the engine runs as it does on the app's
// page; the rest of the process is V8's helper threads for garbage
// collection and compilation, and the thread pool for the backup's gzip and
// file I/O), and, beside them, the HTTP facility's process.
//
// The web view encodes bytes for the bridge with its own Base64 methods
// (`Uint8Array.prototype.toBase64`, `Uint8Array.fromBase64`); Node 20 has
// neither, and the shell client's fallback for an engine without them took
// seconds of a run's CPU for the backup's parts. So this process lends
// Uint8Array the web view's two methods, done by Node's Buffer, and the
// figures count the engine's own work, as the app runs it.
//
// V8 lets garbage grow to about four times the live heap before a full
// collection when collections are cheap next to the work, as they are here,
// so with no bound the sampled RSS says more about V8's allowance than about
// what a run needs. So this process runs with V8's old space capped at the
// goal, `--heap 300` MB (--max-old-space-size; the tooling's 33 MB of heap
// included): a run that needs more ends in V8's out-of-memory crash, a goal
// missed; one that fits shows its RSS under the bound. `--heap 0` runs
// without a cap.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, statSync } from 'node:fs';
import { loadavg } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';
import { arg, goal, mainThreadCpuMs, median, startProfile, trustTestCa, uiModules } from './support.mjs';
import { httpFacility } from './http-facility.mjs';

// One bench per catalog size, each in a process of its own; then the growth.
const SIZES = arg('sizes', process.argv.includes('--products') ? null : '5000,10000');
if (SIZES !== null && !process.env.TARNWICK_TEST_TLS) {
  const sizes = SIZES.split(',').map(Number);
  const peaks = new Map();
  /** The sizes whose bench did not run to its end (with the heap capped, most likely out of memory). */
  const ended = new Set();
  let status = 0;
  const rest = process.argv.slice(2).filter((a, i, all) => a !== '--sizes' && all[i - 1] !== '--sizes');
  for (const size of sizes) {
    console.log(`\n===== ${size.toLocaleString('en')} products`);
    // The cap is the goal's 300 MB for 5,000 products and grows in step
    // with a larger catalog, so that a larger size measures growth instead of
    // ending at the smaller size's bound.
    const heap = process.argv.includes('--heap') ? [] : ['--heap', String(Math.max(300, Math.round((300 * size) / 5000)))];
    const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--products', String(size), ...heap, ...rest], {
      stdio: ['ignore', 'pipe', 'inherit']
    });
    let pending = '';
    child.stdout.on('data', (d) => {
      process.stdout.write(d);
      pending += d;
      for (let at = pending.indexOf('\n'); at >= 0; at = pending.indexOf('\n')) {
        const m = /^ {2}peak above this run's start: (.+): ([\d.]+) MB$/.exec(pending.slice(0, at));
        if (m) peaks.set(`${m[1]}|${size}`, Number(m[2]));
        pending = pending.slice(at + 1);
      }
    });
    const code = await new Promise((r) => child.once('exit', (c) => r(c ?? 1)));
    if (code !== 0) {
      status = code;
      ended.add(size);
    }
  }
  console.log(`\nthe engine's peak memory (RSS) above its run's start, by catalog size (each with ${arg('languages', 'EN,DE')}):`);
  const titles = [...new Set([...peaks.keys()].map((k) => k.split('|')[0]))];
  for (const title of titles) {
    const at = sizes.map((n) => peaks.get(`${title}|${n}`));
    const [a, b] = [at[0], at.at(-1)];
    const growth = a !== undefined && b !== undefined && sizes.length > 1 ? ((b - a) / (sizes.at(-1) - sizes[0])) * 1000 : NaN;
    console.log(
      `  ${title}: ${sizes.map((n, i) => `${at[i]?.toFixed(0) ?? (ended.has(n) ? 'did not finish' : '?')}${at[i] === undefined ? '' : ' MB'} at ${n.toLocaleString('en')}`).join(', ')}; ` +
        `growth ${Number.isNaN(growth) ? '?' : growth.toFixed(1)} MB per 1,000 products`
    );
  }
  process.exit(status);
}

const heapCap = Number(arg('heap', 300));
trustTestCa(import.meta.url, {
  nodeArgs: ['--expose-gc', ...(heapCap > 0 ? [`--max-old-space-size=${heapCap}`] : [])],
  onSignal: (signal) =>
    console.log(
      `\nFAILED: the bench ended on ${signal}; with V8's heap capped, an out-of-memory crash means a run needs more than the cap.`
    )
});

if (typeof Uint8Array.prototype.toBase64 !== 'function') {
  Object.defineProperty(Uint8Array.prototype, 'toBase64', {
    value() {
      return Buffer.from(this.buffer, this.byteOffset, this.byteLength).toString('base64');
    }
  });
  Object.defineProperty(Uint8Array, 'fromBase64', { value: (text) => new Uint8Array(Buffer.from(text, 'base64')) });
}

const P = Number(arg('products', 5000));
const C = Number(arg('collections', 200));
const V = Number(arg('vendors', 100));
const LANGS = arg('languages', 'EN,DE').split(',');
const CHANGES = Number(arg('changes', 20));
const PAGE = 100;
const MEMORY_GOAL = 300 * 1024 * 1024;
const PHASES = process.argv.includes('--phases');
const SNAPSHOTS = arg('snapshots', null);
const PROFILES = arg('profile', null);
const REPEAT = process.argv.includes('--repeat');
const gc = globalThis.gc ?? (() => {});
const MB = (n) => `${(n / 2 ** 20).toFixed(0)} MB`;

const { DOMParser } = await import('linkedom');
const { spawnWebflowPeer } = await import('../tests/peers/webflow/serve.mjs');
const { spawnShopifyPeer } = await import('../tests/peers/shopify/serve.mjs');

// The clients are TypeScript: one Vite module graph for all of them.
const ui = await uiModules();
const load = ui.load;
const { WebflowClient } = await load('src/lib/webflow/client.ts');
const { ShopifySource } = await load('src/lib/shopify/source.ts');
const { MemoryKeyValue } = await load('src/lib/request.ts');
const { runSync } = await load('src/lib/sync/engine.ts');
const { readBackupIndex } = await load('src/lib/sync/backups.ts');
const { setPageInterface } = await load('src/lib/shell/index.ts');
const { NodeShell } = await load('src/lib/shell/node.ts');

// The Webflow peer's answers are kept as served, for the floor of each run.
let keepFrom = null;
const http = await httpFacility({ keep: (url, method) => method === 'GET' && keepFrom !== null && url.startsWith(keepFrom) });
const tlsDir = process.env.TARNWICK_TEST_TLS;
const catalogOptions = { products: P, collections: C, vendors: V, languages: LANGS, seed: 1 };
const [wf, shop] = await Promise.all([
  spawnWebflowPeer({ tlsDir, options: { rateLimit: 1_000_000_000 } }),
  spawnShopifyPeer({ tlsDir, token: 'bench-storefront', catalog: catalogOptions })
]);
keepFrom = wf.url;
const shell = await NodeShell.create();
// The test shell records every call with its arguments (the log's lines, the
// backup's Base64 parts); the app's bridge keeps none, so neither does this.
shell.calls.push = () => 0;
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
  const kv = new MemoryKeyValue({
    collection_settings: { product: { id: products.id }, collection: { id: collections.id }, vendor: { id: vendors.id } }
  });
  const client = new WebflowClient({ token, siteId: site.id, fileKVStore: kv, request: http.request, apiBase: wf.url });
  const parseHtml = (html) => new DOMParser().parseFromString(`<!doctype html><html><body>${html}</body></html>`, 'text/html');
  const source = () =>
    new ShopifySource({
      token: 'bench-storefront',
      store: 'bench',
      request: http.request,
      kv: new MemoryKeyValue(),
      host: shop.url,
      parseHtml,
      warn: () => {}
    });

  const L = LANGS.length;
  const pages = (n) => Math.ceil(n / PAGE);
  const counts = { vendor: V, collection: C, product: P };

  // What the process holds before any run: Node, Vite and its module graph, the tooling.
  gc();
  const processBase = process.memoryUsage();
  console.log(`Before the first run: RSS ${MB(processBase.rss)}, JS heap ${MB(processBase.heapUsed)}`);

  const phaseRe = /^(Fetching all Webflow \w+$|Backing up the CMS|Fetching products for language|Syncing |Synced)/;
  const run = async (title, options, least) => {
    await Promise.all([wf.call('clearLog'), shop.call('clearLog')]);
    gc();
    const base = process.memoryUsage();
    const peak = { rss: base.rss, heap: base.heapUsed + base.external, during: '' };
    let step = '';
    const sample = () => {
      const m = process.memoryUsage();
      if (m.rss > peak.rss) peak.during = step;
      peak.rss = Math.max(peak.rss, m.rss);
      peak.heap = Math.max(peak.heap, m.heapUsed + m.external);
    };
    const sampler = setInterval(sample, 20);
    // Stretches the engine held the event loop without a break (a timer due
    // every 5 ms that came late): in the app, frames the page could not draw.
    const stalls = { max: 0, over50: 0, over100: 0, at: '' };
    let tickAt = performance.now();
    const ticker = setInterval(() => {
      const now = performance.now();
      const held = now - tickAt - 5;
      tickAt = now;
      if (held > 50) stalls.over50++;
      if (held > 100) stalls.over100++;
      if (held > stalls.max) Object.assign(stalls, { max: held, at: step });
    }, 5);
    const phases = [];
    const onProcessMessage = ({ locale, text }) => {
      step = locale ? `Language ${locale} ${text}` : text;
      if (PHASES && phaseRe.test(text)) {
        gc();
        phases.push(
          `${step.slice(0, 48).padEnd(48)} heap ${MB(process.memoryUsage().heapUsed - base.heapUsed).padStart(7)} above the run's start`
        );
      }
    };
    await http.kept();
    const profiler = PROFILES ? await startProfile() : null;
    const cpu = process.cpuUsage();
    const [mainCpu, httpCpu] = [mainThreadCpuMs(), http.cpuMs()];
    const t = performance.now();
    const report = await runSync(client, source(), { siteName: 'Bench', appVersion: async () => 'bench', onProcessMessage, ...options });
    const used = process.cpuUsage(cpu);
    const wall = performance.now() - t;
    const engineMs = mainThreadCpuMs() - mainCpu;
    const httpMs = http.cpuMs() - httpCpu;
    if (profiler) console.log(`  CPU profile: ${await profiler.stop(path.join(PROFILES, `${title.replace(/\W+/g, '-')}.cpuprofile`))}`);
    clearInterval(sampler);
    clearInterval(ticker);
    sample();
    gc();
    const after = process.memoryUsage();
    if (SNAPSHOTS) {
      const { writeHeapSnapshot } = await import('node:v8');
      console.log(`  heap snapshot: ${writeHeapSnapshot(path.join(SNAPSHOTS, `${title.replace(/\W+/g, '-')}.heapsnapshot`))}`);
    }

    const served = await http.kept();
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
    const processMs = (used.user + used.system) / 1000;
    console.log(
      `  engine CPU: process ${processMs.toFixed(0)} ms, engine thread ${engineMs.toFixed(0)} ms, other threads ${Math.max(0, processMs - engineMs).toFixed(0)} ms (GC helpers, gzip, I/O); beside it the test shell's HTTP process ${httpMs.toFixed(0)} ms; wall ${wall.toFixed(0)} ms; load ${loadavg()[0].toFixed(1)}`
    );
    console.log(
      `  event loop held: longest ${stalls.max.toFixed(0)} ms (at "${stalls.at.slice(0, 60)}"), ${stalls.over50} times over 50 ms, ${stalls.over100} over 100 ms`
    );
    console.log(
      `  peak RSS ${MB(peak.rss)}: ${MB(peak.rss - processBase.rss)} above the process before the first run, ${MB(peak.rss - base.rss)} above the ${MB(base.rss)} before this run; reached at "${peak.during.slice(0, 60)}"`
    );
    console.log(
      `  peak JS heap (with external) ${MB(peak.heap)}: ${MB(peak.heap - base.heapUsed - base.external)} above this run's start; left after the run: ${MB(after.heapUsed - base.heapUsed)} of heap`
    );
    for (const line of phases) console.log(`    ${line}`);
    console.log(
      `  at 60 requests a minute: ${minutes(rateLimitedMs(total, 60, 1))} to ${minutes(rateLimitedMs(total, 60, 1.5))}; at 120: ${minutes(rateLimitedMs(total, 120, 1))} to ${minutes(rateLimitedMs(total, 120, 1.5))}`
    );
    let backupBytes = [];
    if (report.backup) {
      const entry = (await readBackupIndex(site.id)).find((e) => e.runId === report.backup);
      const file = path.join(shell.appData, entry.file);
      const packed = statSync(file).size;
      const bytes = readFileSync(file);
      const text = bytes[0] === 0x1f && bytes[1] === 0x8b ? gunzipSync(bytes) : bytes;
      const raw = text.length;
      if (report.mode === 'full') backupBytes = text === bytes ? [text] : [text, bytes];
      const own = report.backup === report.runId ? 'written by this run' : 'kept from an earlier run';
      console.log(
        `  backup (${own}): ${JSON.stringify(entry.counts)}, raw ${(raw / 1024).toFixed(0)} KiB, gzipped ${(packed / 1024).toFixed(0)} KiB`
      );
    }
    // The floor: what parsing the pages served and hashing the backup take on this thread, the median of three.
    const timed = (work) =>
      median(
        [0, 1, 2].map(() => {
          const t = mainThreadCpuMs();
          work();
          return mainThreadCpuMs() - t;
        })
      );
    const decoder = new TextDecoder();
    const parseMs = timed(() => {
      for (const body of served) JSON.parse(decoder.decode(body));
    });
    const hashMs = timed(() => {
      for (const b of backupBytes) createHash('sha256').update(b).digest();
    });
    const floorMs = parseMs + hashMs;
    const servedMb = served.reduce((n, b) => n + b.length, 0) / 2 ** 20;
    const hashedMb = backupBytes.reduce((n, b) => n + b.length, 0) / 2 ** 20;
    console.log(
      `  floor: JSON.parse of the ${served.length} answers the Webflow peer served (${servedMb.toFixed(1)} MB) ${parseMs.toFixed(0)} ms` +
        (backupBytes.length
          ? `, native SHA-256 of the backup's bytes (${hashedMb.toFixed(1)} MB: text and file) ${hashMs.toFixed(0)} ms`
          : '') +
        (floorMs >= 1
          ? `; engine thread ${engineMs.toFixed(0)} ms ÷ floor ${floorMs.toFixed(0)} ms = ${(engineMs / floorMs).toFixed(1)}`
          : '; no ratio: the run read next to nothing from Webflow')
    );
    console.log(
      `  peak above this run's start: ${title.replace(/ after \d+ changes$/, '')}: ${((peak.rss - base.rss) / 2 ** 20).toFixed(1)} MB`
    );
    // The 300 MB goal is written for a catalog of 5,000; a larger one's figure shows the growth.
    if (P <= 5000)
      goal(
        `the engine's peak RSS stays under 300 MB above the process before the first run (${MB(peak.rss - processBase.rss)})`,
        peak.rss - processBase.rss <= MEMORY_GOAL
      );
    else console.log(`  peak RSS above the process before the first run: ${MB(peak.rss - processBase.rss)}`);
    if (report.outcome !== 'success') failed(`the run ended ${report.outcome}`);
    // A full run that kept no backup did less than it must: its figures would say nothing.
    if (report.mode === 'full' && !report.backup) failed('the full run kept no backup');
    return { report, got, ratio: engineMs / floorMs, engineMs, floorMs };
  };

  // The least a first full sync into empty collections can send: the site,
  // three schemas, one empty item page each; per kind one look at the live
  // slugs of the first language; the items made in every language at once
  // (100 variants a request, so 100 / languages items), published 100 a
  // request; the other languages' texts as updates of their variants in
  // pages of 100 (vendors have none: their name is the same in every
  // language).
  const perCreate = Math.floor(PAGE / L);
  const least = {
    'GET /v2/sites/:id': 1,
    'GET /v2/collections/:id': 3,
    'GET /v2/collections/:id/items': 3,
    'GET /v2/collections/:id/items/live': 3,
    'POST /v2/collections/:id/items/bulk': Object.values(counts).reduce((n, c) => n + Math.ceil(c / perCreate), 0),
    'POST /v2/collections/:id/items/publish': Object.values(counts).reduce((n, c) => n + pages(c), 0),
    'PATCH /v2/collections/:id/items/live': (L - 1) * (pages(C) + pages(P))
  };
  console.log(
    `Catalog: ${P} products, ${C} collections, ${V} vendors, languages ${LANGS.join(', ')}; zero latency; ${heapCap > 0 ? `V8 old space capped at ${heapCap} MB` : 'no heap cap'}`
  );
  await run('First full sync', { mode: 'full' }, least);

  const second = await run('Unchanged full sync', { mode: 'full' });
  goal(
    `engine CPU, unchanged full run, ${P.toLocaleString('en')} × ${L}, ÷ its floor ≤ 2 (${(second.engineMs / 1000).toFixed(2)} s ÷ ${(second.floorMs / 1000).toFixed(2)} s = ${second.ratio.toFixed(1)})`,
    second.ratio <= 2
  );
  const writes = Object.entries(second.got).filter(([key]) => !key.startsWith('GET '));
  if (writes.length > 0) failed(`the unchanged full sync wrote: ${writes.map(([k, n]) => `${k} ${n}`).join(', ')}`);
  if (REPEAT) {
    const again = await run('Unchanged full sync again', { mode: 'full' });
    if (again.report.backup !== second.report.backup) failed('the second unchanged full sync did not keep the backup of the first');
  }

  const at = new Date().toISOString();
  const catalog = await shop.call('catalog');
  const patches = catalog.products.slice(0, CHANGES).map((p) => ({
    handle: p.handle,
    updatedAt: at,
    title: Object.fromEntries(Object.entries(p.title).map(([l, t]) => [l, `${t} (new)`]))
  }));
  await shop.call('patchProducts', patches);
  const third = await run(`Incremental run after ${CHANGES} changes`, { mode: 'incremental', trigger: 'auto' });
  goal(
    `engine CPU, incremental run with ${CHANGES} changes, ÷ its floor ≤ 2 (${(third.engineMs / 1000).toFixed(2)} s ÷ ${(third.floorMs / 1000).toFixed(2)} s = ${third.ratio.toFixed(1)})`,
    third.ratio <= 2
  );
  const deletes = Object.entries(third.got).filter(([key]) => key.startsWith('DELETE '));
  if (deletes.length > 0) failed(`the incremental run deleted: ${deletes.map(([k, n]) => `${k} ${n}`).join(', ')}`);
  const updated = third.report.totals.product.updated;
  if (updated !== CHANGES * L) failed(`the incremental run updated ${updated} products, not ${CHANGES * L}`);

  if (!ok) {
    console.log('\nFAILED: a run gave a wrong result or sent more requests than the least (see above).');
    process.exitCode = 1;
  } else console.log('\nEvery run gave the right result with the least requests.');
} finally {
  setPageInterface(null);
  await http.close();
  await shell.dispose();
  await Promise.all([wf.close(), shop.close()]);
  await ui.close();
}
