// The live sync panel under load, in the real app against the peers: a
// full sync of a 5,000-product catalog (2 languages) streams its progress
// while the page records the gaps between animation frames and, beside
// them, the holds of its own thread (a frame gap without one is the
// drawing's, or the UI process's that shows the frames); the main page's
// web process reports its memory at its highest during the run and at the
// end (PSS from /proc/PID/smaps_rollup, shared pages split fairly).
//
//   TARNWICK_TEST_BINARY=... tests/rig/run.sh node bench/sync-live.bench.mjs [--sizes 5000,10000 | --products 5000] [--languages EN,DE] [--runs 1]
//
// The whole run is done once per catalog size (`--sizes`, by default 5,000
// and 10,000 products; `--products` for one), each with new peers and a new
// app session; the end gives the main page's highest PSS at each size, its
// growth per 1,000 products, and the longest frame gap at each size, beside
// their goals.
// Needs root (the test CA goes into the system store for the run) and the
// fixed peer ports 18450, 18460, 18461. `--products` and `--languages`
// change the catalog; `--runs` runs the sync that many times in one
// session, to see the page's memory over repeated runs.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import { startApp, waitReady } from '../tests/e2e/app.mjs';
import { arg, goal, pssMb } from './support.mjs';
import { startAccountPeer } from '../tests/peers/account/server.mjs';
import { startWebflowPeer } from '../tests/peers/webflow/server.mjs';
import { startShopifyPeer } from '../tests/peers/shopify/server.mjs';
import { generateCatalog } from '../tests/peers/shopify/fixtures.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const caLabel = 'tarnwick-bench-live-ca';
const SIZES = (process.argv.includes('--products') ? arg('products') : arg('sizes', '5000,10000')).split(',').map(Number);
const LANGUAGES = arg('languages', 'EN,DE').split(',');
const TOKEN = 'sf-bench-live';
const RUNS = Number(arg('runs', 1));

const work = mkdtempSync(path.join(tmpdir(), 'tarnwick-bench-live-'));
execFileSync(caScript, ['make', path.join(work, 'ca')]);
execFileSync(caScript, ['install', path.join(work, 'ca'), caLabel]);
const tls = { cert: readFileSync(path.join(work, 'ca/leaf.crt')), key: readFileSync(path.join(work, 'ca/leaf.key')) };
let account, webflow, shop, app;
const sizes = [];
try {
  for (const size of SIZES) {
    console.log(`\n===== ${size.toLocaleString('en')} products`);
    sizes.push({ size, ...(await live(size)) });
  }
} finally {
  try {
    execFileSync(caScript, ['remove', caLabel]);
  } catch {}
  rmSync(work, { recursive: true, force: true });
}
console.log(`\nthe main page's web process, by catalog size (each with ${LANGUAGES.join(', ')}):`);
for (const s of sizes)
  console.log(
    `  ${s.size.toLocaleString('en')} products: highest PSS ${s.peakMb.toFixed(0)} MB, longest frame gap ${s.longestGap.toFixed(0)} ms`
  );
if (sizes.length > 1) {
  const [a, b] = [sizes[0], sizes.at(-1)];
  const growth = ((b.peakMb - a.peakMb) / (b.size - a.size)) * 1000;
  goal(
    `web process peak PSS in a live sync grows by ≤ 10 MB per 1,000 products (${a.peakMb.toFixed(0)} MB at ${a.size.toLocaleString('en')}, ${b.peakMb.toFixed(0)} MB at ${b.size.toLocaleString('en')}: ${growth.toFixed(1)} MB)`,
    growth <= 10
  );
}
const at5000 = sizes.find((s) => s.size === 5000);
if (at5000)
  goal(
    `longest frame gap during a live 5,000 × ${LANGUAGES.length} sync < 50 ms (${at5000.longestGap.toFixed(0)} ms)`,
    at5000.longestGap < 50
  );

/** One catalog of `PRODUCTS` products: new peers, a new app session, `--runs` full runs; answers the main page's highest PSS and the longest frame gap. */
async function live(PRODUCTS) {
  let peakMb = 0;
  let longestGap = 0;
  async function until(what, check, ms = 60000, every = 100) {
    const end = Date.now() + ms;
    for (;;) {
      try {
        const v = await check();
        if (v) return v;
      } catch {}
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(every);
    }
  }

  /** PSS in kB of the web processes the app started, the largest (the main page's) first. */
  const webProcessPss = () =>
    app
      .family()
      .filter((p) => p.name.startsWith('WebKitWebProces'))
      .map((p) => ({ pid: p.pid, pss: Math.round(pssMb(p.pid) * 1024) }))
      .sort((a, b) => b.pss - a.pss);

  try {
    account = await startAccountPeer({ tls, port: 18450 });
    webflow = await startWebflowPeer({ tls, port: 18460, rateLimit: 1_000_000 });
    const started = Date.now();
    shop = await startShopifyPeer({
      tls,
      port: 18461,
      token: TOKEN,
      catalog: generateCatalog({ products: PRODUCTS, collections: 20, vendors: 12, languages: LANGUAGES, seed: 11 })
    });
    const site = webflow.addSite({
      displayName: 'Bench',
      shortName: 'bench',
      lastPublished: new Date().toISOString(),
      locales: LANGUAGES.map((l) => ({ tag: l.toLowerCase() }))
    });
    account.webflowTokens.set(site.id, webflow.addToken(`wf-${site.id}`, { sites: [site.id] }));
    account.addCustomer({
      email: 'bench@example.com',
      firstName: 'Bench',
      sites: [account.addSite({ project_id: site.id, name: 'Bench', shopify_domain: 'bench', shopify_token: TOKEN })]
    });
    console.log(`catalog of ${PRODUCTS} products in ${LANGUAGES.join(', ')} made in ${Date.now() - started} ms`);

    app = await startApp();
    const { driver } = app;
    await waitReady(driver);
    const text = () => driver.executeScript('return document.body.innerText');
    const click = async (label) =>
      (
        await until(`"${label}"`, async () => {
          for (const b of await driver.findElements(
            By.xpath(`//button[contains(normalize-space(.), '${label}') or @aria-label='${label}']`)
          ))
            if ((await b.isDisplayed()) && (await b.isEnabled())) return b;
          return null;
        })
      ).click();

    await click('Sign in with Shopify');
    await until('the site', async () => /Bench\s+Choose collections/.test(await text()));
    await click('Bench');
    await click('Create collections');
    await (
      await until(
        'the image option',
        async () => (await driver.findElements(By.xpath("//label[contains(., 'Image URL and alt text')]")))[0]
      )
    ).click();
    await (await driver.findElement(By.css('[role="dialog"] button[type="submit"], dialog button[type="submit"]'))).click();
    await until('the collections', async () => /All three are ready|Made/.test(await text()));
    webflow.sites.get(site.id).lastPublished = new Date(Date.now() + 1000).toISOString();
    await click('Use these collections');
    await until('the saved mapping', async () => /Collections saved/.test(await text()));
    await (await driver.findElement(By.css('#section-sync'))).click();
    await until('the sync section', async () => /Nothing synced yet\./.test(await text()));

    // Frame gaps while the run streams its progress.
    // Each gap over 100 ms is kept with the progress line shown before it and
    // the one shown after it, to tell which part of the run held the page.
    await driver.executeScript(`
    window.__gaps = [];
    window.__long = [];
    let last = performance.now();
    let before = '';
    const phase = () => document.querySelector('section[aria-label="Syncing"] .phase')?.textContent.trim() ?? '';
    const tick = (t) => {
      const gap = t - last;
      window.__gaps.push(gap);
      const now = phase();
      if (gap > 100) window.__long.push({ at: Math.round(t), gap: Math.round(gap), before, after: now });
      before = now;
      last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    // The page thread's turns: a timer every 5 ms; a frame gap whose span
    // holds a timer gap about as long was a hold of the page's own thread,
    // else of the drawing or of the UI process that shows the frames.
    window.__turns = [];
    let lastTurn = performance.now();
    const turn = () => {
      const now = performance.now();
      if (now - lastTurn > 40) window.__turns.push([Math.round(lastTurn), Math.round(now)]);
      lastTurn = now;
      setTimeout(turn, 5);
    };
    setTimeout(turn, 5);`);
    const mb = (list) => (list[0] ? (list[0].pss / 1024).toFixed(0) : '?');
    console.log(`main page before the first run: ${mb(webProcessPss())} MB`);

    // `--runs` full runs one after the other in one app session: the first
    // writes everything, the later ones read and back up everything and write
    // nothing (the catalog is unchanged), as repeated runs of a day would.
    for (let run = 1; run <= RUNS; run++) {
      await driver.executeScript('window.__gaps.length = 0; window.__long.length = 0; window.__turns.length = 0;');
      const t0 = Date.now();
      // The main page's web process while the run goes: its highest PSS, sampled every 250 ms.
      let peak = 0;
      const sampler = setInterval(() => (peak = Math.max(peak, webProcessPss()[0]?.pss ?? 0)), 250);
      await click('Sync now');
      await until('the live panel', async () => (await driver.findElements(By.css('section[aria-label="Syncing"]'))).length > 0, 60000, 50);
      await until(
        'the end of the run',
        async () => (await driver.findElements(By.css('section[aria-label="Syncing"]'))).length === 0,
        30 * 60_000,
        500
      );
      const runMs = Date.now() - t0;
      clearInterval(sampler);
      const { gaps, long, turns } = await driver.executeScript(
        'return { gaps: [...window.__gaps], long: [...window.__long], turns: [...window.__turns] };'
      );
      // The page thread's own share of each long gap: the longest timer gap inside it.
      for (const g of long) {
        const from = g.at - g.gap;
        g.held = turns.reduce((m, [a, b]) => Math.max(m, Math.min(b, g.at) - Math.max(a, from)), 0);
      }
      await sleep(2000);
      const pss = webProcessPss();
      const outcome = /Last sync[\s\S]*Synced/.test(await text()) ? 'success' : 'with errors or failed';

      const sorted = [...gaps].sort((a, b) => a - b);
      peakMb = Math.max(peakMb, peak / 1024);
      longestGap = Math.max(longestGap, sorted.at(-1));
      const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
      const over = (ms) => gaps.filter((g) => g > ms).length;
      console.log(`\nrun ${run} of ${RUNS}: ${(runMs / 1000).toFixed(1)} s, outcome ${outcome}`);
      console.log(`frames: ${gaps.length} (${(gaps.length / (runMs / 1000)).toFixed(1)} per second)`);
      console.log(
        `frame gap ms: median ${q(0.5).toFixed(1)}, p95 ${q(0.95).toFixed(1)}, p99 ${q(0.99).toFixed(1)}, max ${sorted.at(-1).toFixed(1)}`
      );
      console.log(`gaps over 50 ms: ${over(50)}, over 100 ms: ${over(100)}, over 250 ms: ${over(250)}`);
      const byPhase = new Map();
      for (const g of long) {
        const key = g.before === g.after ? g.before : `${g.before} -> ${g.after}`;
        const e = byPhase.get(key) ?? { n: 0, ms: 0, max: 0, held: 0 };
        byPhase.set(key, { n: e.n + 1, ms: e.ms + g.gap, max: Math.max(e.max, g.gap), held: e.held + g.held });
      }
      const longestTurn = turns.reduce((m, [a, b]) => Math.max(m, b - a), 0);
      console.log(`the page thread's longest hold (gap between 5 ms timer turns): ${longestTurn} ms`);
      if (byPhase.size > 0) console.log('gaps over 100 ms by progress line (before -> after):');
      for (const [key, e] of [...byPhase].sort((a, b) => b[1].ms - a[1].ms))
        console.log(
          `  ${e.n} x, ${e.ms} ms in all (${e.held} ms of it a hold of the page thread), max ${e.max} ms: ${key || '(the live panel not shown yet)'}`
        );
      console.log(
        `web processes PSS (kB): ${pss.map((p) => `${p.pid}: ${p.pss}`).join(', ')}; main page ${mb(pss)} MB, highest during the run ${(peak / 1024).toFixed(0)} MB`
      );
    }
  } finally {
    await app?.stop();
    await Promise.all([account?.close(), webflow?.close(), shop?.close()]);
    app = account = webflow = shop = undefined;
  }
  return { peakMb, longestGap };
}
