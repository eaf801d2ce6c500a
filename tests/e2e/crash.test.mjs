// The sync and the restore when the program is killed in the middle of them,
// in the real app against the peers (account 18450, Webflow 18460, Shopify
// 18461, over HTTPS with a test CA). The Webflow peer holds the request at
// which each kill comes unanswered until the program is gone (SIGKILL); the
// app is then started again in the same home. A full sync killed after it
// overwrote an item made by hand in Webflow is in the history as stopped,
// with its backup and its log, and the item comes back from that backup; a
// restore killed after it made an item and before it published it leaves
// an item the comparison finds, and restoring again makes it whole; the
// part and temporary files a killed write leaves are gone after the start;
// the next sync writes every item once per language. Screens go to
// out/screens/crash-*.png.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { busOwnerPid, resetAppData, startApp, waitReady } from './app.mjs';
import { bounded, pageOf } from './page.mjs';
import { startAccountPeer } from '../peers/account/server.mjs';
import { startWebflowPeer } from '../peers/webflow/server.mjs';
import { startShopifyPeer } from '../peers/shopify/server.mjs';
import { generateCatalog } from '../peers/shopify/fixtures.mjs';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const caLabel = 'tarnwick-crash-test-ca';
const screens = path.join(root, 'out/screens');
const isRoot = process.getuid?.() === 0;
const skip = !isRoot && 'needs root for the test certificate authority';

const STOREFRONT_TOKEN = 'sf-crash-e2e';
const PRODUCTS = 24;
const HAND_SLUG = 'product-3';
const HAND = { name: 'Written by hand', slug: HAND_SLUG };

let work, account, webflow, shop, app, site, caInstalled;
const appData = () => path.join(process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share'), 'desktop.tarnwick');

before(async () => {
  if (!isRoot) return;
  resetAppData();
  work = mkdtempSync(path.join(tmpdir(), 'tarnwick-crash-'));
  execFileSync(caScript, ['make', path.join(work, 'ca')]);
  execFileSync(caScript, ['install', path.join(work, 'ca'), caLabel]);
  caInstalled = true;
  const tls = { cert: readFileSync(path.join(work, 'ca/leaf.crt')), key: readFileSync(path.join(work, 'ca/leaf.key')) };
  account = await startAccountPeer({ tls, port: 18450 });
  webflow = await startWebflowPeer({ tls, port: 18460, rateLimit: 1_000_000 });
  shop = await startShopifyPeer({
    tls,
    port: 18461,
    token: STOREFRONT_TOKEN,
    catalog: generateCatalog({ products: PRODUCTS, collections: 3, vendors: 2, languages: ['EN', 'DE'], seed: 9 })
  });
  site = webflow.addSite({
    displayName: 'Linen Works',
    shortName: 'linen-works',
    lastPublished: new Date().toISOString(),
    locales: [{ tag: 'en' }, { tag: 'de' }]
  });
  account.webflowTokens.set(site.id, webflow.addToken(`wf-${site.id}`, { sites: [site.id] }));
  const gid = account.addSite({ project_id: site.id, name: 'Linen Works', shopify_domain: 'linen-works', shopify_token: STOREFRONT_TOKEN });
  account.addCustomer({ email: 'ada@example.com', firstName: 'Ada', lastName: 'Lovelace', sites: [gid] });
  mkdirSync(screens, { recursive: true });
});

after(async () => {
  if (!isRoot) return;
  const quietly = (p) => Promise.resolve(p).catch((e) => console.log(`# cleanup: ${e?.message ?? e}`));
  for (const hold of webflow?.holds ?? []) hold.drop();
  if (app) await quietly(bounded(app.stop(), 20_000, 'the app to stop'));
  await Promise.all([account, webflow, shop].map((peer) => peer && quietly(bounded(peer.close(), 10_000, 'a peer to close'))));
  if (caInstalled) await quietly(run(caScript, ['remove', caLabel], { timeout: 30_000 }));
  resetAppData();
  if (work) rmSync(work, { recursive: true, force: true });
});

const { driverCall, until, text, shows, find, tab, click, screenshot, step } = pageOf(() => app, screens);

// ---- the peers' side ---------------------------------------------------------

function collections() {
  const list = [...webflow.collections.values()].filter((c) => c.siteId === site.id);
  const by = (name) => list.find((c) => c.displayName === name);
  return { product: by('Products'), collection: by('Collections'), vendor: by('Vendors') };
}
const cmsLocale = (tag) => [site.locales.primary, ...site.locales.secondary].find((l) => l.tag === tag).cmsLocaleId;
const staged = (tag) => webflow.stagedEntries(made.product.id, cmsLocale(tag));
const live = (tag) => webflow.liveEntries(made.product.id, cmsLocale(tag));

/** Files under the app data folder whose names end so, as paths relative to it. */
function filesEnding(...endings) {
  const out = [];
  const walk = (dir) => {
    if (!existsSync(dir)) return;
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (endings.some((end) => e.name.endsWith(end))) out.push(path.relative(appData(), p));
    }
  };
  walk(appData());
  return out;
}
const leftovers = () => filesEnding('.part', '.tmp');
const reportIndex = () => JSON.parse(readFileSync(path.join(appData(), 'reports', site.id, 'index.json'), 'utf8'));

// ---- the app's side ----------------------------------------------------------

/** Starts the app in the rig's home as it is, and opens the site's Sync section. */
async function startAndOpen() {
  app = await startApp();
  await waitReady(app.driver);
  await until('/app', async () => /^\/app/.test(await driverCall('the path', () => app.driver.executeScript('return location.pathname'))));
  await shows('the site in the list', /Linen Works/);
  await click('Linen Works');
  await tab('sync');
}

/** Kills the program with SIGKILL while the peer holds `hold`'s request, then lets the request go unanswered. */
async function killAt(hold) {
  const [program] = app.family();
  assert.ok(program, 'the program runs');
  process.kill(program.pid, 'SIGKILL');
  await until('the killed program to be gone', () => {
    try {
      return readFileSync(`/proc/${program.pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
    } catch {
      return true;
    }
  });
  hold.drop();
  await bounded(app.stop(), 20_000, 'the driver to stop');
  app = null;
  await until('the single-instance name released', async () => (await busOwnerPid()) === null);
}

/** The run list's buttons, newest first. */
const runButtons = () => driverCall('the run list', () => app.driver.findElements(By.css('aside[aria-label="Runs"] button')));
const runListText = () => driverCall('the run list text', () => app.driver.findElement(By.css('aside[aria-label="Runs"]')).getText());

/** The Restore button of the row that names `name`. */
const restoreOf = (name) =>
  until(`the Restore button of ${name}`, async () => {
    const rows = await app.driver.findElements(
      By.xpath(`//li[span[normalize-space(.)=${JSON.stringify(name)}]]//button[normalize-space(.)='Restore']`)
    );
    for (const b of rows) if (await b.isEnabled()) return b;
    return null;
  });

/** Opens the Backup tab of the run selected and compares it with the site. */
async function compareSelected() {
  await click('Backup');
  await click('Compare with the site now', 60_000);
  await until('the comparison', async () => /Removed since|Webflow's own fields changed|Nothing's missing/i.test(await text()), 60_000);
}

/** Sync now, to its end: a success, with every product of the shop once in each language, staged and live, in that language's texts. */
async function syncCompletesOncePerLanguage() {
  const before = reportIndex()[0]?.runId;
  await tab('sync');
  await click('Sync now');
  await until('the run to end', () => reportIndex()[0]?.runId !== before && reportIndex()[0].outcome !== 'unfinished', 120_000);
  await shows('the finished run', /Last sync[\s\S]*Synced/, 60_000);
  assert.equal(reportIndex()[0].outcome, 'success');
  for (const tag of ['en', 'de']) {
    for (const entries of [staged(tag), live(tag)]) {
      const slugs = entries.map((e) => e.fieldData.slug);
      assert.equal(new Set(slugs).size, slugs.length, `${tag}: a slug twice`);
      assert.deepEqual([...slugs].sort(), shop.catalog.products.map((p) => p.handle).sort(), `${tag}: every product once`);
    }
  }
  const names = new Map(live('de').map((e) => [e.fieldData.slug, e.fieldData.name]));
  for (const p of shop.catalog.products) assert.equal(names.get(p.handle), p.title.DE, `${p.handle} has its German name`);
}

let made, gone;

step(
  'signs in and maps the site; an item made by hand in Webflow holds a product handle',
  async () => {
    app = await startApp();
    await waitReady(app.driver);
    await click('Sign in with Shopify');
    await shows('the site, to be set up', /Linen Works\s+Choose collections/);
    await click('Linen Works');
    await click('Create collections');
    await shows('the creation dialog', /Create the collections/);
    await driverCall('a click on the URL image option', async () =>
      (await app.driver.findElement(By.xpath("//label[contains(., 'Image URL and alt text')]"))).click()
    );
    const submit = await find('the creation submit button', 'dialog button[type="submit"], [role="dialog"] button[type="submit"]');
    await driverCall('a click on Create collections', () => submit.click());
    await shows('the collections made', /All three are ready|Made: finish the settings in the Designer|Made, with fields to check/);
    made = collections();
    webflow.sites.get(site.id).lastPublished = new Date(Date.now() + 1000).toISOString();
    await click('Use these collections');
    await shows('the saved mapping', /Collections saved/);
    webflow.addItem(made.product.id, HAND);
  },
  { skip }
);

step(
  'a full sync killed after it overwrote the hand-made item',
  async () => {
    const hand = staged('en').find((e) => e.fieldData.slug === HAND_SLUG).id;
    // Held: the run's write of the item's second language, after its first was overwritten.
    const stop = webflow.hold(
      (e) =>
        e.method === 'PATCH' &&
        e.path === `/collections/${made.product.id}/items/live` &&
        (e.body?.items ?? []).some((i) => i.id === hand && i.cmsLocaleId === cmsLocale('de'))
    );
    await tab('sync');
    await click('Sync now');
    await bounded(stop.reached, 120_000, 'the write of the second language');
    assert.notEqual(staged('en').find((e) => e.id === hand).fieldData.name, HAND.name, 'the item was overwritten in English');
    await screenshot('crash-01-sync-held');
    await killAt(stop);

    // What the killed run left: its record, unfinished, naming its backup; its log, up to the write.
    const [entry] = reportIndex();
    assert.equal(entry.outcome, 'unfinished');
    const report = JSON.parse(readFileSync(path.join(appData(), 'reports', site.id, `${entry.runId}.json`), 'utf8'));
    assert.equal(report.backup, entry.runId);
    assert.ok(existsSync(path.join(appData(), report.logFile)), 'its log is on disk');
    assert.match(readFileSync(path.join(appData(), report.logFile), 'utf8'), /Taking over 1 product made in Webflow/);
    // And what a killed write leaves: a backup cut off before it took its name, a store write before its rename.
    const cut = path.join(appData(), 'backups', site.id, `${entry.runId.replace(/.{6}$/, 'zzzzzz')}.json.gz.part`);
    writeFileSync(cut, Buffer.from([0x1f, 0x8b, 0x08]));
    const store = path.join(appData(), 'stores', 'webflow', `${site.id}.json`);
    const torn = `${store}.mk3x0.tmp`;
    writeFileSync(torn, '{"collection_settings": {"pro');
    const earlier = new Date(Date.now() - 60_000);
    for (const f of [cut, torn]) utimesSync(f, earlier, earlier);
    assert.ok(leftovers().length >= 2);
  },
  { skip }
);

step(
  'started again: the killed run is in the history with its backup and log, and the hand-made item comes back from it',
  async () => {
    await startAndOpen();
    await until('no leftover files after the start', () => leftovers().length === 0 || null, 30_000);
    assert.match(readFileSync(path.join(appData(), 'stores', 'webflow', `${site.id}.json`), 'utf8'), /"collection_settings"/);
    // The site list and the last-sync panel do not show it as done.
    assert.doesNotMatch(await text(), /Linen Works\s+Synced/);
    await click('History');
    await until('the stopped run in the list', async () => /Stopped before it finished/.test(await runListText()));
    await shows('its detail', /This run stopped before it finished[\s\S]*Its Backup tab holds the CMS as it was before this run\./);
    await shows('its log', /Sync started \(full, manual\)[\s\S]*Taking over 1 product made in Webflow/);
    await screenshot('crash-02-history-stopped');
    await compareSelected();
    await shows('the hand-made item changed since', /Webflow's own fields changed[\s\S]*Written by hand/);
    await driverCall('a click on Restore', async () => (await restoreOf(HAND.name)).click());
    await until('the hand-made item back as it was', () => {
      const item = staged('en').find((e) => e.fieldData.slug === HAND_SLUG);
      return item?.fieldData.name === HAND.name && live('en').find((e) => e.id === item.id)?.fieldData.name === HAND.name;
    });
    await find("the restore's kept message", 'section[aria-label="Run detail"] p.kept');
    await until('the restore listed as a run', async () => /Restore · 1 item\b/.test(await runListText()));
    await screenshot('crash-03-hand-made-restored');
  },
  { skip }
);

step('the next sync completes the killed one, with each item once per language', syncCompletesOncePerLanguage, { skip });

step(
  'a restore killed after it made an item and before it published it; restoring again finishes it',
  async () => {
    // A product gone from Shopify: a full sync takes it off, its backup holds it.
    [gone] = shop.catalog.products.splice(7, 1);
    await tab('sync');
    await click('Sync now');
    await until('the product off the site', () => !staged('en').some((e) => e.fieldData.slug === gone.handle), 120_000);
    await shows('the finished run', /Last sync[\s\S]*Synced/, 60_000);
    await click('History');
    await until('the new run selected', async () => /Full sync/.test(await runListText()));
    await compareSelected();
    await shows('the removed product', new RegExp(`Removed since[\\s\\S]*${gone.title.EN}`));
    const stop = webflow.hold((e) => e.method === 'POST' && e.path === `/collections/${made.product.id}/items/publish`);
    await driverCall('a click on Restore', async () => (await restoreOf(gone.title.EN)).click());
    await bounded(stop.reached, 60_000, "the restore's publish");
    assert.ok(staged('en').some((e) => e.fieldData.slug === gone.handle) && !live('en').some((e) => e.fieldData.slug === gone.handle));
    await killAt(stop);
    const [entry] = reportIndex();
    assert.deepEqual([entry.outcome, entry.restore?.items], ['unfinished', 1]);

    await startAndOpen();
    await until('no leftover files after the start', () => leftovers().length === 0 || null, 30_000);
    await click('History');
    await until('the stopped restore in the list', async () =>
      /Restore · 1 item[\s\S]*Stopped before it finished/.test(await runListText())
    );
    await shows('its detail', /This restore stopped before it finished[\s\S]*Its Backup tab holds the CMS as it was before this restore\./);
    // The sync whose backup it restored from: second in the list.
    await driverCall('a click on the sync', async () => (await runButtons())[1].click());
    await until('the sync selected', async () => !/This restore stopped/.test(await text()));
    await compareSelected();
    await shows(
      'the half-restored product',
      new RegExp(`Webflow's own fields changed[\\s\\S]*${gone.title.EN}[\\s\\S]*Not on the live site`)
    );
    assert.doesNotMatch(await text(), /Nothing's missing/);
    await screenshot('crash-04-half-restored');
    await driverCall('a click on Restore', async () => (await restoreOf(gone.title.EN)).click());
    await until('the product live in both languages, each with its own texts', () =>
      [
        ['en', gone.title.EN],
        ['de', gone.title.DE]
      ].every(([tag, name]) => {
        const entries = live(tag).filter((e) => e.fieldData.slug === gone.handle);
        return entries.length === 1 && entries[0].fieldData.name === name;
      })
    );
    await screenshot('crash-05-restored-whole');
  },
  { skip }
);

step('and so does the sync after the restore', syncCompletesOncePerLanguage, { skip });
