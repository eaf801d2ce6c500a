// The catalog sync in the real app against the peers: the account peer
// (sign-in and the site's Webflow token, 18450), the Webflow peer (an empty
// two-language site, 18460) and the Shopify peer (a seeded catalog, 18461),
// over HTTPS with a test CA. From a clean app data folder: signs in, sets the
// site up from empty collections (creates them, then maps them), runs a full
// sync, an incremental auto-sync run after a change in Shopify (started in
// the tray, stopped by a click on the icon), a run whose items Webflow
// refuses (its errors in the history, and copied), and restores of removed
// products from the backup, one by one and with "Restore all", whose file
// and log "Show file" shows in the file manager; Setup's checks read back what
// was done in the Designer, and the image element is chosen; then signs out. Each screen is written to
// out/screens/<name>.png.
//
// Every wait is bounded (page.mjs): a stall fails with what was awaited, the
// page's text and a screenshot. After a failed step the later ones are skipped.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitReady, inPage, resetAppData } from './app.mjs';
import { bounded, CALL_MS, pageOf } from './page.mjs';
import { startAccountPeer } from '../peers/account/server.mjs';
import { startWebflowPeer } from '../peers/webflow/server.mjs';
import { startShopifyPeer } from '../peers/shopify/server.mjs';
import { generateCatalog } from '../peers/shopify/fixtures.mjs';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const caLabel = 'tarnwick-sync-test-ca';
const screens = path.join(root, 'out/screens');
const isRoot = process.getuid?.() === 0;
const skip = !isRoot && 'needs root for the test certificate authority';

const STOREFRONT_TOKEN = 'sf-sync-e2e';
const PRODUCTS = 400;

let work, account, webflow, shop, app, site, trayLog, watcher, caInstalled;

before(async () => {
  if (!isRoot) return;
  resetAppData();
  work = mkdtempSync(path.join(tmpdir(), 'tarnwick-sync-'));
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
    catalog: generateCatalog({ products: PRODUCTS, collections: 4, vendors: 3, languages: ['EN', 'DE'], seed: 3 })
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

  // A panel's tray: a watcher with a host, so that auto-sync hides the window behind the icon.
  trayLog = path.join(work, 'tray.log');
  watcher = spawn(path.join(root, 'tests/peers/dbus-status-notifier-watcher.py'), [trayLog], { stdio: ['ignore', 'pipe', 'inherit'] });
  await bounded(
    new Promise((resolve, reject) => {
      watcher.stdout.on('data', (d) => String(d).includes('ready') && resolve());
      watcher.once('exit', (code) => reject(new Error(`the tray watcher ended with ${code}`)));
    }),
    10_000,
    'the tray watcher to own its name'
  );
});

// Everything is let go even when a step failed or hung: the app, the watcher,
// the three peers (their ports are shared with other test files), the CA, and
// the app data (the rig is left signed out).
after(async () => {
  if (!isRoot) return;
  const quietly = (p) => Promise.resolve(p).catch((e) => console.log(`# cleanup: ${e?.message ?? e}`));
  if (app) await quietly(bounded(app.stop(), 20_000, 'the app to stop'));
  if (watcher && watcher.exitCode === null) watcher.kill();
  await Promise.all([account, webflow, shop].map((peer) => peer && quietly(bounded(peer.close(), 10_000, 'a peer to close'))));
  if (caInstalled) await quietly(run(caScript, ['remove', caLabel], { timeout: 30_000 }));
  resetAppData();
  if (work) rmSync(work, { recursive: true, force: true });
});

const { driverCall, until, text, shows, find, tab, click, screenshot, step: journeyStep } = pageOf(() => app, screens);
const visible = async () =>
  (await bounded(inPage(app.driver, 'async (shell) => shell.invoke("window.is_visible")'), CALL_MS, 'window.is_visible')).ok;

/** The Webflow peer's collections of the site, by kind. */
function collections() {
  const list = [...webflow.collections.values()].filter((c) => c.siteId === site.id);
  const by = (name) => list.find((c) => c.displayName === name);
  return { product: by('Products'), collection: by('Collections'), vendor: by('Vendors') };
}
/** The site's cmsLocaleId of a language tag. */
const cmsLocale = (tag) => [site.locales.primary, ...site.locales.secondary].find((l) => l.tag === tag).cmsLocaleId;
const liveNames = (collection, tag) => webflow.liveEntries(collection.id, cmsLocale(tag)).map((e) => e.fieldData.name);
const touch = (product, title) => {
  product.title = title;
  product.updatedAt = new Date().toISOString();
};

// ---- the steps -------------------------------------------------------------

let made;
/** A step of the journey; with SYNC_E2E_DEBUG a failure prints the peers' last requests. */
const step = (name, body, ms) =>
  journeyStep(name, body, {
    ms,
    skip,
    onFail: () => {
      if (!process.env.SYNC_E2E_DEBUG) return;
      console.log('shopify', JSON.stringify(shop.log.slice(-5), null, 1).slice(0, 3000));
      console.log('webflow', JSON.stringify(webflow.log.filter((e) => e.status >= 400).slice(-5), null, 1).slice(0, 3000));
    }
  });

step('signs in and sets the site up from empty collections', async () => {
  app = await startApp();
  await waitReady(app.driver);
  await click('Sign in with Shopify');
  await until(
    '/app',
    async () => new URL(await driverCall('the address', () => app.driver.getCurrentUrl())).pathname.replace(/\.html$/, '') === '/app'
  );
  await shows('the site, to be set up', /Linen Works\s+Choose collections/);
  await click('Linen Works');

  await shows('the empty set-up', /No collections to choose from/);
  await screenshot('01-setup-empty');
  assert.match(await text(), /This Webflow site has no CMS collections yet\./);
  // "Check again" asks Webflow for the site's collections again; still none, the notice stays.
  const listed = () => webflow.requests({ method: 'GET', path: new RegExp(`^/sites/${site.id}/collections$`) }).length;
  const asked = listed();
  await click('Check again');
  await until('Webflow asked again', () => listed() > asked);
  await shows('still no collections', /No collections to choose from/);
  await click('Create collections');
  await shows('the creation dialog', /Create the collections[\s\S]*Choose how the image is kept to continue\./);
  await driverCall('a click on the URL image option', async () =>
    (await app.driver.findElement(By.xpath("//label[contains(., 'Image URL and alt text')]"))).click()
  );
  await shows('the chosen mode', /Saved for this site: components built later follow it\./);
  const submit = await find('the creation submit button', 'dialog button[type="submit"], [role="dialog"] button[type="submit"]');
  await driverCall('a click on Create collections', () => submit.click());
  await shows('the collections made', /All three are ready|Made: finish the settings in the Designer|Made, with fields to check/);
  await screenshot('02-collections-created');
  made = collections();
  assert.ok(made.product && made.collection && made.vendor, 'the three collections are on the site');
  assert.ok(
    made.product.fields.some((f) => f.displayName === 'Image URL'),
    'the URL image mode made an Image URL field'
  );
  // The user publishes the site in Webflow, so the new collections are on the live site.
  webflow.sites.get(site.id).lastPublished = new Date(Date.now() + 1000).toISOString();
  await click('Use these collections');
  await shows('the saved mapping', /Collections saved/);
  await tab('setup');
  await shows('the setup summary', /Field settings[\s\S]*Featured image/);
  await screenshot('03-setup-summary');
  assert.match(await text(), /Image URL and alt text\./);
  // "Show me how" opens the guide to the Designer's settings; its Close closes it.
  await click('Show me how');
  await shows('the guide', /Finish the field settings[\s\S]*Open the Designer/);
  const close = await find("the guide's Close", 'dialog button[aria-label="Close"], [role=dialog] button[aria-label="Close"]');
  await driverCall("a click on the guide's Close", () => close.click());
  await until('the guide closed', async () => !/Finish the field settings/.test(await text()));

  // "Change" opens the mapping on the saved collections; Cancel goes back, and saving it again keeps them.
  const press = (label) =>
    until(`the button "${label}" pressed`, () =>
      app.driver.executeScript(
        `const b = [...document.querySelectorAll('button')].find((b) => b.offsetParent && !b.disabled && b.textContent.trim() === arguments[0]);
         if (b) b.click();
         return !!b;`,
        label
      )
    );
  const productChoice = () =>
    driverCall('the products choice', () =>
      app.driver.executeScript(`return document.querySelector('select[aria-label="Products collection"]')?.value ?? null`)
    );
  await press('Change');
  await shows('the mapping', /Choose where each type syncs/);
  assert.equal(await productChoice(), made.product.id);
  await press('Cancel');
  await shows('the summary again', /Field settings[\s\S]*Featured image/);
  await press('Change');
  await shows('the mapping', /Choose where each type syncs/);
  await press('Save collections');
  await until('the summary after saving', async () => (await productChoice()) === null && /Field settings/.test(await text()), 60_000);
});

step('runs a full sync, watched in the live panel', async () => {
  await tab('sync');
  await shows('the first sync offered', /Nothing synced yet\./);
  // The page records what the live panel showed (WebDriver's calls may wait behind the run's work).
  await driverCall('the live panel recorder', () =>
    app.driver.executeScript(`
      window.__live = { shown: false, lines: 0 };
      new MutationObserver(() => {
        const panel = document.querySelector('section[aria-label="Syncing"]');
        if (!panel) return;
        window.__live.shown ||= /recent steps/i.test(panel.innerText);
        window.__live.lines = Math.max(window.__live.lines, panel.querySelectorAll('ol li').length);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`)
  );
  await click('Sync now');
  await shows('the live panel', /Recent steps/, 30_000, 50);
  await screenshot('04-sync-live');
  await shows('the finished full sync', /Last sync[\s\S]*Synced/, 120_000);
  await screenshot('05-sync-done');
  const live = await driverCall('the live panel record', () => app.driver.executeScript('return window.__live'));
  assert.equal(live.shown, true, 'the live panel showed while the run went');
  assert.ok(live.lines >= 1 && live.lines <= 7, `the ticker keeps at most 7 lines (${live.lines})`);
  assert.equal(liveNames(made.product, 'en').length, PRODUCTS, 'every product is live in English');
  assert.equal(webflow.liveEntries(made.product.id, cmsLocale('de')).length, PRODUCTS, 'and in German');
  assert.match(await text(), /Last sync\s+[^\n]+\s+·\s+Full sync\s+·/i, 'the run is a full one');
});

step('carries a change in Shopify over by auto-sync, from the tray', async () => {
  touch(shop.catalog.products[5], { EN: 'Harbour Linen Shirt', DE: 'Hafen-Leinenhemd' });
  const patchesBefore = webflow.requests({ method: 'PATCH' }).length;
  await shows('the auto-sync panel', /Auto-sync\s+1 site · every 5 min/);
  await click('Start in the tray');
  const item = await until('the tray icon', () => {
    const lines = existsSync(trayLog)
      ? readFileSync(trayLog, 'utf8')
          .split('\n')
          .filter(Boolean)
          .map((l) => JSON.parse(l))
      : [];
    return lines.find((e) => e.event === 'registered' && e.id === 'auto-sync-global');
  });
  assert.equal(item.tooltip, 'Tarnwick auto-sync is on. Click to stop and open the app.');
  await until('the window hidden behind the icon', async () => (await visible()) === false);
  // The run writes one language after the other: wait for both.
  await until(
    'the change in Webflow, in both languages',
    () => liveNames(made.product, 'en').includes('Harbour Linen Shirt') && liveNames(made.product, 'de').includes('Hafen-Leinenhemd'),
    60_000
  );
  const patched = webflow.requests({ method: 'PATCH' }).slice(patchesBefore);
  assert.ok(patched.length >= 1 && patched.length <= 4, `an incremental run writes only the change (${patched.length} PATCH requests)`);
  await run(
    'gdbus',
    ['call', '--session', '--dest', item.bus, '--object-path', item.path, '--method', 'org.kde.StatusNotifierItem.Activate', '10', '20'],
    { timeout: 10_000 }
  );
  await until('the window back', async () => (await visible()) === true);
  await shows('the auto run in the last sync', /Last sync\s+[^\n]+\s+·\s+Auto-sync\s+·/, 30_000);
  await screenshot('06-after-auto-sync');
});

step('syncs one product by its handle; a run that fails leaves the handle for another try', async () => {
  await tab('sync');
  const field = () => find('the one-product field', '#one-product');
  const value = async () => driverCall('the field value', async () => (await field()).getAttribute('value'));
  // Sent with Enter: a toast of the last run may cover the button.
  await driverCall('typing a handle the shop lacks', async () => (await field()).sendKeys('no-such-product', Key.ENTER));
  await shows('the failed one-product run', /Couldn.t sync no-such-product/, 60_000);
  assert.equal(await value(), 'no-such-product', 'the field keeps the handle after the run failed');

  const product = shop.catalog.products[7];
  touch(product, { EN: 'Tidewater Apron', DE: 'Gezeiten-Schürze' });
  await driverCall('clearing the field', async () => (await field()).clear());
  await driverCall('typing the handle', async () => (await field()).sendKeys(product.handle, Key.ENTER));
  await until(
    'the product in Webflow, in both languages',
    () => liveNames(made.product, 'en').includes('Tidewater Apron') && liveNames(made.product, 'de').includes('Gezeiten-Schürze'),
    60_000
  );
  await until('the field emptied after the run', async () => (await value()) === '');
});

step('shows the items Webflow refused in the history', async () => {
  for (const p of shop.catalog.products.slice(10, 12)) touch(p, { EN: `${p.title.EN} refused`, DE: `${p.title.DE} abgelehnt` });
  webflow.fault({
    method: 'PATCH',
    path: new RegExp(`^/collections/${made.product.id}/items`),
    status: 400,
    body: {
      code: 'validation_error',
      message: 'Validation Error',
      details: [{ param: 'fieldData.price', description: 'Price is out of range' }]
    },
    times: 1000
  });
  try {
    await click('Sync now');
    await shows('the run with errors', /Last sync[\s\S]*\d+ errors?\b/, 120_000);
  } finally {
    webflow.faults.length = 0;
  }
  // The last-sync panel's red "<n> errors" button opens the history.
  const errors = await until('the errors button', async () => {
    for (const b of await app.driver.findElements(By.css('main button'))) if (/^\d+ errors?$/i.test((await b.getText()).trim())) return b;
    return null;
  });
  await driverCall('a click on the errors button', () => errors.click());
  await find('the history', 'aside[aria-label="Runs"] button');
  await find('the run detail', 'section[aria-label="Run detail"] [role="tablist"]');
  await shows('the errors tab', /Errors\s*\d+[\s\S]*(Validation Error|Price is out of range)/);
  await screenshot('07-history-errors');
  const history = await text();
  assert.match(history, /Synced/, 'the earlier runs are listed too');
  assert.doesNotMatch(history, /No errors in this run\./);

  // An error's line opens Webflow's own answer; the Log tab lists the run's records, and its search narrows them.
  const line = await find("an error's line", 'section[aria-label="Run detail"] button.eline');
  await driverCall('a click on the line', () => app.driver.executeScript('arguments[0].click()', line));
  const raw = await find("the error's raw answer", 'section[aria-label="Run detail"] pre.raw');
  assert.match(await driverCall('the raw answer', () => raw.getText()), /Price is out of range/);
  await driverCall('the Log tab', () =>
    app.driver.executeScript(
      `[...document.querySelectorAll('section[aria-label="Run detail"] [role=tab]')].find((t) => /^Log/.test(t.textContent.trim())).click()`
    )
  );
  const records = () =>
    driverCall('the log lines', () =>
      app.driver.executeScript(`return document.querySelectorAll('section[aria-label="Run detail"] ol.log li').length`)
    );
  await until('the log lines', async () => (await records()) > 1);
  const all = await records();
  const search = await find('the log search', 'input[aria-label="Search the log"]');
  await driverCall('typing a search', () => search.sendKeys('no line says this'));
  await shows('the empty search', /Nothing matches these filters\./);
  await driverCall('clearing the search', () =>
    app.driver.executeScript('arguments[0].value = ""; arguments[0].dispatchEvent(new Event("input", { bubbles: true }))', search)
  );
  await until('every line again', async () => (await records()) === all);

  // "Copy" puts the run's errors on the clipboard.
  await driverCall('the Errors tab', () =>
    app.driver.executeScript(
      `[...document.querySelectorAll('section[aria-label="Run detail"] [role=tab]')].find((t) => /^Errors/.test(t.textContent.trim())).click()`
    )
  );
  const copyButton = await until('the Copy button', async () => {
    for (const b of await app.driver.findElements(By.css('section[aria-label="Run detail"] .bar button')))
      if ((await b.getText()).trim() === 'Copy') return b;
    return null;
  });
  await driverCall('Copy into view', () => app.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", copyButton));
  await driverCall('a click on Copy', () => copyButton.click());
  await shows('the copied toast', /Errors copied/);
  assert.match(await clipboard(), /Price is out of range|Validation Error/);
});

/** What the system clipboard holds, pasted into a field of the page as a person would. */
async function clipboard() {
  await driverCall('a paste field', () =>
    app.driver.executeScript(`
      const old = document.getElementById('paste-probe'); if (old) old.remove();
      const t = document.createElement('textarea'); t.id = 'paste-probe';
      t.style.cssText = 'position:fixed;top:0;left:0;width:40px;height:40px;z-index:99999';
      document.body.append(t); t.focus();`)
  );
  const field = await find('the paste field', '#paste-probe');
  await driverCall('a paste', () => field.sendKeys(Key.chord(Key.CONTROL, 'v')));
  return driverCall('the pasted text', () =>
    app.driver.executeScript(`const t = document.getElementById('paste-probe'); const v = t.value; t.remove(); return v;`)
  );
}

step(
  'compares the backup with the site, restores a removed product, then the rest with Restore all; Show file shows the files',
  async () => {
    // Products removed from Shopify: the next full sync takes them off; the backup it kept brings them back.
    const gone = shop.catalog.products.splice(20, 3).map((p) => p.title.EN);
    const [goneName, ...rest] = gone;
    await tab('sync');
    await click('Sync now');
    await until('the products removed from Webflow', () => gone.every((n) => !liveNames(made.product, 'en').includes(n)), 120_000);
    await shows('the finished run', /Last sync[\s\S]*Synced/, 60_000);
    await click('History');
    await find('the run detail', 'section[aria-label="Run detail"] [role="tablist"]');
    await click('Backup');
    await click('Compare with the site now', 60_000);
    await shows('the comparison', /Removed since/, 60_000);
    for (const name of gone) assert.ok((await text()).includes(name), `${name} is listed as removed`);
    await screenshot('08-backup-compare');
    const restore = await until("the removed product's Restore button", async () => {
      const q = `//li[.//*[normalize-space(.)=${JSON.stringify(goneName)}]]//button[normalize-space(.)='Restore']`;
      for (const b of await app.driver.findElements(By.xpath(q))) if (await b.isEnabled()) return b;
      return null;
    });
    await driverCall('a click on Restore', () => restore.click());
    const staged = (name) => webflow.stagedEntries(made.product.id, cmsLocale('en')).some((e) => e.fieldData.name === name);
    await until('the product back in Webflow', () => staged(goneName), 60_000);
    // The restore is recorded: its kept message below the groups, and a new run in the history.
    const kept = await find("the restore's kept message", 'section[aria-label="Run detail"] p.kept');
    assert.match(await driverCall('the kept message', () => kept.getText()), /\S/);
    await until('the restore listed as a run', async () =>
      /Restore · 1 item\b/.test(
        await driverCall('the run list', () => app.driver.findElement(By.css('aside[aria-label="Runs"]')).getText())
      )
    );
    assert.ok(
      rest.every((n) => !staged(n)),
      'the others wait for their own restore'
    );
    await screenshot('09-restored');

    // "Restore all 2" asks first: Cancel keeps them off; Restore brings both back, as one more run.
    await click('Restore all 2');
    await shows('the question', /Restore 2 items on the live site\?/);
    await driverCall('Cancel', () =>
      app.driver.findElement(By.xpath("//*[@role='alertdialog']//button[normalize-space(.)='Cancel']")).click()
    );
    await until('the question gone', async () => !/Restore 2 items on the live site\?/.test(await text()));
    assert.ok(
      rest.every((n) => !staged(n)),
      'nothing restored on Cancel'
    );
    await click('Restore all 2');
    await driverCall('Restore', () =>
      app.driver.findElement(By.xpath("//*[@role='alertdialog']//button[normalize-space(.)='Restore']")).click()
    );
    await until('both back in Webflow', () => rest.every(staged), 60_000);
    await until('the second restore listed as a run', async () =>
      /Restore · 2 items\b/.test(
        await driverCall('the run list', () => app.driver.findElement(By.css('aside[aria-label="Runs"]')).getText())
      )
    );
    await until('no Restore all left', async () => !/Restore all/.test(await text()));

    // "Show file" shows the chosen tab's file: the backup, then the run's log (the file manager's folder, as no
    // file manager answers ShowItems on this bus).
    const files = fileManager();
    const dataDir = path.join(process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share'), 'desktop.tarnwick');
    await click('Show file');
    const backupFolder = await until('the backup shown', () => files.lines()[0]);
    assert.equal(backupFolder, path.join(dataDir, 'backups', site.id));
    await driverCall('the Log tab', () =>
      app.driver.executeScript(
        `[...document.querySelectorAll('section[aria-label="Run detail"] [role=tab]')].find((t) => /^Log/.test(t.textContent.trim())).click()`
      )
    );
    await click('Show file');
    const logFolder = await until('the log shown', () => files.lines()[1]);
    assert.equal(logFolder, path.join(dataDir, 'logs', site.id));
  }
);

/**
 * A file manager for the rig's desktop: the default handler of folders, a
 * program that logs each folder it is handed.
 */
function fileManager() {
  const bin = path.join(work, 'bin');
  const log = path.join(work, 'files.log');
  mkdirSync(bin, { recursive: true });
  const program = path.join(bin, 'fake-files');
  writeFileSync(program, `#!${process.execPath}\nrequire('node:fs').appendFileSync(${JSON.stringify(log)}, process.argv[2] + '\\n');\n`);
  chmodSync(program, 0o755);
  const apps = path.join(process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share'), 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    path.join(apps, 'fake-files.desktop'),
    `[Desktop Entry]\nType=Application\nName=fake-files\nExec=${program} %f\nMimeType=inode/directory;\n`
  );
  execFileSync('xdg-mime', ['default', 'fake-files.desktop', 'inode/directory']);
  return { lines: () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').filter(Boolean) : []) };
}

/**
 * What the user does in the Webflow Designer, which Webflow's API cannot do:
 * prices as decimals with two places, SEO Description on several lines, and
 * the other text fields the sync writes on one.
 */
function finishFieldSettings() {
  const oneLine = [
    'Image URL',
    'Shopify ID',
    'Price Formatted',
    'Compare At Price Formatted',
    'Image Alt',
    'SEO Title',
    'Product Type',
    'Images JSON'
  ];
  for (const collection of Object.values(made)) {
    for (const field of collection.fields) {
      const v = field.validations ?? {};
      if (field.type === 'Number' && ['Price', 'Compare At Price'].includes(field.displayName))
        field.validations = { ...v, format: 'decimal', precision: 2 };
      else if (field.type === 'PlainText' && field.displayName === 'SEO Description') field.validations = { ...v, singleLine: false };
      else if (field.type === 'PlainText' && oneLine.includes(field.displayName)) field.validations = { ...v, singleLine: true };
    }
    collection.lastUpdated = new Date(webflow.now()).toISOString();
  }
}

step("Setup's Check again reads the Designer's changes back; the image element chosen is saved", async () => {
  await tab('setup');
  await shows('the settings to finish', /\d+ to finish in the Webflow Designer/);
  // Finished in the Designer, the guide's check finds nothing left, and the summary offers its own check.
  finishFieldSettings();
  await click('Show me how');
  await click('Check again');
  await until('the guide closed', async () => !/Finish the field settings/.test(await text()));
  await shows('every setting right', /Every setting reads back right/);
  assert.match(await text(), /Image URL and alt text\./);

  // An Image field added to Products in the Designer: Check again reads it, and asks which one is built with.
  made.product.fields.push({
    id: 'image-field-added-in-the-designer',
    isEditable: true,
    isRequired: false,
    type: 'Image',
    slug: 'image',
    displayName: 'Image',
    helpText: null,
    validations: null
  });
  made.product.lastUpdated = new Date(webflow.now()).toISOString();
  await click('Check again');
  await shows('the image choice', /Products has both an Image field and Image URL, and the sync fills both\. What's built from here uses:/);
  const chosen = () =>
    driverCall('the image choice', () =>
      app.driver.executeScript(`return document.querySelector('input[name="image-mode"]:checked')?.value ?? null`)
    );
  assert.equal(await chosen(), 'url');

  // Choosing the Image element saves it for the site.
  const stored = () => {
    const file = path.join(
      process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share'),
      `desktop.tarnwick/stores/webflow/${site.id}.json`
    );
    return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')).image_mode : undefined;
  };
  assert.equal(stored(), 'url');
  await driverCall('a click on Image element', async () =>
    (await app.driver.findElement(By.xpath("//*[@role='radiogroup']//label[contains(., 'Image element')]"))).click()
  );
  await until('the image element saved', () => stored() === 'image');
  assert.equal(await chosen(), 'image');
});

step('signs out, in the same page life as the sign-in, to the login page', async () => {
  const signOut = await find('the sign-out button', 'footer.account button[aria-label="Sign out"]');
  await driverCall('a click on Sign out', () => signOut.click());
  // The start page it goes to checks for an update before it moves on.
  const path = () => driverCall('the path', () => app.driver.executeScript('return location.pathname'));
  await until('the login page', async () => /^\/login/.test(await path()), 30_000);
  assert.doesNotMatch(await text(), /Ada Lovelace|Linen Works/);
});
