// The screens as a user sees them in the default 1200 × 660 window: nothing
// covers the controls a user reaches for, no title or hint is cut, a dialog
// keeps its buttons in the window, and the numbers and texts say what they
// mean. First with the sites a test build lists while nobody is signed in
// (an Astro site with a project and its history, one without, a Webflow
// site's Check section), then signed in against the peers (18450, 18460,
// 18461, over HTTPS with a test CA) through the Webflow site's set-up and
// syncs, with the fake `claude` on the login shell's PATH.
//
// Screens go to $SCREENS_DIR (default: a folder in the temporary folder,
// kept and named in the output), as screens-<name>.png.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitReady, resetAppData, writeFixtureSites } from './app.mjs';
import { bounded, pageOf } from './page.mjs';
import { startAccountPeer } from '../peers/account/server.mjs';
import { startWebflowPeer } from '../peers/webflow/server.mjs';
import { startShopifyPeer } from '../peers/shopify/server.mjs';
import { generateCatalog } from '../peers/shopify/fixtures.mjs';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const caLabel = 'tarnwick-screens-test-ca';
const screens = process.env.SCREENS_DIR ?? mkdtempSync(path.join(tmpdir(), 'tarnwick-screens-'));
const isRoot = process.getuid?.() === 0;
const skip = !isRoot && 'needs root for the test certificate authority';
const STOREFRONT_TOKEN = 'sf-screens-e2e';
// More than one page of creates in two languages (50 a page), so the live panel pages them.
const PRODUCTS = 120;

let work, bin, account, webflow, shop, app, site, caInstalled, searchPath, shellLog;

before(async () => {
  if (!isRoot) return;
  resetAppData();
  mkdirSync(screens, { recursive: true });
  console.log(`# screens in ${screens}`);
  work = mkdtempSync(path.join(tmpdir(), 'tarnwick-screens-run-'));
  bin = path.join(work, 'bin');
  mkdirSync(bin);
  symlinkSync(process.execPath, path.join(bin, 'node'));
  symlinkSync(path.join(root, 'tests/peers/fake-claude/claude'), path.join(bin, 'claude'));
  // Claude Code installed and signed in with a Claude account: the site's Claude opens in a terminal.
  writeFileSync(
    path.join(bin, 'fake-claude.json'),
    JSON.stringify({
      log: path.join(work, 'claude.log'),
      version: '2.1.220 (Claude Code)\n',
      auth: { loggedIn: true, authMethod: 'claude.ai', apiProvider: 'firstParty', subscriptionType: 'max' },
      plugins: [
        { id: 'tarnwick@tarnwick', version: '2.1.0', enabled: true },
        { id: 'shopify-ai-toolkit@claude-plugins-official', version: '1.0.0', enabled: true }
      ]
    })
  );
  searchPath = `${bin}:/usr/bin:/bin`;
  shellLog = path.join(work, 'shells.log');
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
    catalog: generateCatalog({ products: PRODUCTS, collections: 4, vendors: 6, languages: ['EN', 'DE'], seed: 11 })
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
});

after(async () => {
  if (!isRoot) return;
  const quietly = (p) => Promise.resolve(p).catch((e) => console.log(`# cleanup: ${e?.message ?? e}`));
  if (app) await quietly(bounded(app.stop(), 20_000, 'the app to stop'));
  await Promise.all([account, webflow, shop].map((peer) => peer && quietly(bounded(peer.close(), 10_000, 'a peer to close'))));
  if (caInstalled) await quietly(run(caScript, ['remove', caLabel], { timeout: 30_000 }));
  const home = process.env.HOME ?? '/nonexistent';
  rmSync(path.join(home, 'Tarnwick Studio'), { recursive: true, force: true });
  rmSync(path.join(home, '.claude.json'), { force: true });
  rmSync(path.join(home, '.claude'), { recursive: true, force: true });
  resetAppData();
  if (work) rmSync(work, { recursive: true, force: true });
});

const { driverCall, until, text, shows, find, tab, click, button, screenshot: shoot, step: journeyStep } = pageOf(() => app, screens);
const step = (name, body, ms) => journeyStep(name, body, { ms, skip });
const screenshot = (name) => shoot(`screens-${name}`);
const js = (what, script, ...args) => driverCall(what, () => app.driver.executeScript(script, ...args));

/**
 * What covers the middle of `el` (a WebElement): null when the element itself
 * (or one of its children) is on top there, else a description of what is.
 */
const coverOf = (el) =>
  js(
    'what lies over an element',
    `const el = arguments[0], r = el.getBoundingClientRect();
     const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
     if (top && (top === el || el.contains(top))) return null;
     return top ? (top.outerHTML.slice(0, 160)) : 'nothing (outside the window)';`,
    el
  );
async function assertUncovered(el, what) {
  assert.equal(await coverOf(el), null, `${what} is not covered`);
}
/** Whether the box of the element `css` lies inside the window. */
const inWindow = (el) =>
  js(
    'an element inside the window',
    `const r = arguments[0].getBoundingClientRect();
     return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth && r.height > 0;`,
    el
  );
/** The elements matching `css` whose text is cut (wider than their box). */
const cut = (css) =>
  js(
    'the cut texts',
    `return [...document.querySelectorAll(arguments[0])].filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent.trim());`,
    css
  );
const css = (selector) => find(selector, selector);
const escape = () => driverCall('Escape', () => app.driver.actions().sendKeys(Key.ESCAPE).perform());

/** Where a section row's title sits from the panel's left edge, and how far down its text starts from the title. */
const rowInsets = (title) =>
  js(
    'the insets of a row',
    `const panel = document.querySelector('#section-panel').getBoundingClientRect();
     const row = document.querySelector('section[aria-label="' + arguments[0] + '"]');
     const h = row.querySelector('h3').getBoundingClientRect(), c = row.querySelector('.content')?.firstElementChild?.getBoundingClientRect();
     return { inset: Math.round(h.left - panel.left), title: Math.round(h.top), text: c ? Math.round(c.top) : null };`,
    title
  );

async function openApp() {
  await driverCall('the workbench', () => app.driver.get('tarnwick://localhost/app'));
  await waitReady(app.driver);
}

// ---- without signing in: the sites of the test build ------------------------

const fixtureSites = [
  { id: 'as-1', name: 'Stoneware Studio', platform: 'astro', status: 'code', plan: 'basic', domain: 'stoneware' },
  { id: 'as-2', name: 'Kiln House', platform: 'astro', status: 'code', plan: 'basic', domain: 'kiln-house' },
  { id: 'wf-1', name: 'Fern & Fig', platform: 'webflow', status: 'ready', plan: 'server', domain: 'fern-fig' }
];

/** An Astro project with a history of one version and a change not saved yet. */
function makeProject(home) {
  const dir = path.join(home, 'Tarnwick Studio', 'Stoneware Studio', 'astro');
  mkdirSync(path.join(dir, 'src/pages'), { recursive: true });
  writeFileSync(path.join(dir, 'tarnwick.config.mjs'), 'export default { version: 3 };\n');
  writeFileSync(path.join(dir, 'astro.config.mjs'), "import { defineConfig } from 'astro/config';\nexport default defineConfig({});\n");
  writeFileSync(path.join(dir, 'package.json'), '{ "name": "stoneware", "private": true }\n');
  writeFileSync(path.join(dir, 'src/pages/index.astro'), '<h1>Stoneware</h1>\n');
  const git = (...args) =>
    execFileSync('git', args, {
      cwd: dir,
      env: {
        ...process.env,
        GIT_AUTHOR_NAME: 'Ada',
        GIT_AUTHOR_EMAIL: 'ada@example.com',
        GIT_COMMITTER_NAME: 'Ada',
        GIT_COMMITTER_EMAIL: 'ada@example.com'
      }
    });
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-q', '-m', 'History turned on by Tarnwick Studio');
  writeFileSync(path.join(dir, 'src/pages/index.astro'), '<h1>Stoneware, by hand</h1>\n');
}

/** A Webflow site's folder with one custom script and a products plan with one product proposed. */
function makeWebflowFolder(home) {
  const dir = path.join(home, 'Tarnwick Studio', 'Fern & Fig');
  mkdirSync(path.join(dir, 'checkout-rules/dist'), { recursive: true });
  const project = {
    title: 'Checkout rules',
    site: { id: 'wf-1', name: 'Fern & Fig', origins: ['https://fern-fig.webflow.io'] },
    port: 5173
  };
  writeFileSync(path.join(dir, 'checkout-rules/tarnwick.json'), `${JSON.stringify(project, null, 2)}\n`);
  writeFileSync(path.join(dir, 'checkout-rules/dist/script.js'), 'Tarnwick.push(() => {});\n');
  mkdirSync(path.join(dir, 'seed'), { recursive: true });
  const plan = {
    version: 1,
    store: 'fern-fig.myshopify.com',
    currency: 'EUR',
    products: [
      { key: 'house-blend', title: 'House Blend', productType: 'Coffee', price: '12.00', status: 'proposed' },
      { title: 'Mug', price: '9.00', status: 'accepted' }
    ]
  };
  writeFileSync(path.join(dir, 'seed/plan.json'), `${JSON.stringify(plan, null, 2)}\n`);
}

step('opens in the default window of 1200 × 660', async () => {
  app = await startApp({
    env: {
      SHELL: path.join(root, 'tests/peers/login-shell/login-shell'),
      LOGIN_SHELL_PATH: searchPath,
      LOGIN_SHELL_LOG: shellLog,
      PATH: searchPath
    }
  });
  await waitReady(app.driver);
  const home = await writeFixtureSites(app.driver, fixtureSites);
  makeProject(home);
  makeWebflowFolder(home);
  await openApp();
  const size = await js('the window size', 'return [innerWidth, innerHeight]');
  assert.deepEqual(size, [1200, 660]);
});

step("the What's new page covers the workbench only: the sidebar stays the way back, and Escape leaves it", async () => {
  // The release toast of a first start: the pointer over it passes to what is under it.
  const toastEl = await css('[data-sonner-toast]');
  await screenshot('01-release-toast');
  const passes = await js(
    'what a press on the toast reaches',
    `const r = arguments[0].getBoundingClientRect(), top = document.elementFromPoint(r.left + 20, r.top + 12);
     return !arguments[0].contains(top);`,
    toastEl
  );
  assert.equal(passes, true, 'a press on the toast (away from its button) reaches the view beneath');
  await click("What's new");
  await shows('the page', /What changed in each version of Tarnwick Studio/);
  const site = await css('nav[aria-label=Sites] button');
  await assertUncovered(site, "the sidebar's first site");
  await screenshot('02-whats-new');
  await escape();
  await until('the page closed', async () => !/What changed in each version/.test(await text()));
});

step('the Claude Code page has its Close button and Escape, and leaves the sidebar free', async () => {
  await driverCall('a click on the Claude Code entry', async () => (await css('button.entry[aria-pressed]')).click());
  await shows('the page', /Some jobs can be handed to your own Claude Code/);
  await assertUncovered(await css('nav[aria-label=Sites] button'), "the sidebar's first site");
  await assertUncovered(await css('button.entry[aria-pressed]'), 'the Claude Code entry');
  await screenshot('03-claude-code');
  await escape();
  await until('the page closed by Escape', async () => !/Some jobs can be handed/.test(await text()));
  await driverCall('a click on the Claude Code entry', async () => (await css('button.entry[aria-pressed]')).click());
  await shows('the page again', /Some jobs can be handed to your own Claude Code/);
  await click('Close');
  await until('the page closed by Close', async () => !/Some jobs can be handed/.test(await text()));
  // A site chosen in the sidebar while the page shows closes it too.
  await driverCall('a click on the Claude Code entry', async () => (await css('button.entry[aria-pressed]')).click());
  await shows('the page once more', /Some jobs can be handed to your own Claude Code/);
  await click('Stoneware Studio');
  await until('the site shown', async () => !/Some jobs can be handed/.test(await text()));
});

step('an Astro project with changes not saved offers to save them while saving after each task', async () => {
  await tab('build');
  await shows('the history panel', /There are changes that aren.t saved as a version yet\./, 60_000);
  const save = await button('Save them now');
  await assertUncovered(save, 'Save them now');
  assert.match(await text(), /Save a version after each Claude task/);
  await screenshot('04-history-save-now');
  await driverCall('a click on Save them now', () => save.click());
  await find('the save form', 'input[aria-label="A short description of this version"]');
  await screenshot('05-history-save-form');
  await click('Cancel');
});

step('the hosting choice tells Static and On demand apart in full', async () => {
  await click('Kiln House');
  await tab('build');
  await shows('the hosting choice', /Static \(SSG\)[\s\S]*On demand \(ISR\)/);
  assert.deepEqual(await cut('[role=radiogroup] .desc'), [], 'no hint is cut');
  assert.match(await text(), /The fastest and cheapest\./, "the chosen mode's full hint shows");
  await screenshot('06-hosting');
});

step('the Check section lines up with the other sections', async () => {
  await click('Kiln House');
  await tab('check');
  await find('the site audit', 'section[aria-label="Site audit"]');
  const check = await rowInsets('Site audit');
  await screenshot('07-check');
  await tab('build');
  await find('the Astro project row', 'section[aria-label="Astro project"]');
  const build = await rowInsets('Astro project');
  assert.equal(check.inset, build.inset, 'Check and Build rows sit at one inset');
  assert.ok(Math.abs(check.text - check.title) <= 4, `the audit's text starts level with its title (${JSON.stringify(check)})`);
});

step("a script's page keeps the section's inset; the plan accepts its one proposed product in words", async () => {
  await click('Fern & Fig');
  await tab('build');
  await click('Checkout rules');
  await find('the script page', 'section[aria-label="On the site"]');
  const script = await rowInsets('On the site');
  await screenshot('08-script-page');
  assert.equal(script.inset, 24, `the script page's rows sit at the section's inset (${JSON.stringify(script)})`);
  await tab('build');
  await click('Open the plan');
  await shows('the plan', /Products to start with[\s\S]*House Blend/);
  assert.doesNotMatch(await text(), /Accept all 1\b/);
  await button('Accept the proposed product');
  await screenshot('09-plan');
});

// ---- signed in: the Webflow site against the peers -------------------------

step('signs in, and the collections dialog keeps its buttons in the window after creating', async () => {
  await app.stop();
  app = null;
  resetAppData();
  app = await startApp({
    env: {
      SHELL: path.join(root, 'tests/peers/login-shell/login-shell'),
      LOGIN_SHELL_PATH: searchPath,
      LOGIN_SHELL_LOG: shellLog,
      PATH: searchPath
    }
  });
  await waitReady(app.driver);
  await click('Sign in with Shopify');
  await shows('the site, to be set up', /Linen Works\s+Choose collections/);
  await click('Linen Works');
  await shows('the empty set-up', /No collections to choose from/);
  await screenshot('10-setup-empty');
  await click('Create collections');
  await shows('the creation dialog', /Choose how the image is kept to continue\./);
  assert.doesNotMatch(await text(), /\b0 fields\b/, 'no collection reads "0 fields"');
  await driverCall('a click on the Image field option', async () =>
    (await app.driver.findElement(By.xpath("//label[contains(., 'Image field')]"))).click()
  );
  await screenshot('11-create-form');
  const submit = await find('the creation submit button', 'dialog button[type="submit"]');
  await driverCall('a click on Create collections', () => submit.click());
  await shows('the collections made', /Made: finish the settings in the Designer|All three are ready|Made, with fields to check/);
  const use = await button('Use these collections');
  const dialogFits = await js(
    'the dialog in the window',
    `const d = document.querySelector('dialog[open]').getBoundingClientRect(); return d.top >= 0 && d.bottom <= innerHeight;`
  );
  assert.equal(dialogFits, true, 'the dialog fits the window');
  assert.equal(await inWindow(use), true, 'Use these collections is inside the window');
  assert.equal(await inWindow(await css('dialog[open] h2')), true, "the dialog's title is inside the window");
  await assertUncovered(use, 'Use these collections');
  await screenshot('12-create-done');
  await driverCall('a click on Use these collections', () => use.click());
  await shows('the saved mapping', /Collections saved/);
  webflow.sites.get(site.id).lastPublished = new Date(Date.now() + 1000).toISOString();
  await tab('setup');
  await shows('the setup summary', /Field settings[\s\S]*Featured image/);
  assert.doesNotMatch(await text(), /Products\s+Products/, 'the summary does not read "Products Products"');
  await screenshot('13-setup-summary');
});

step('a full sync: its live lines, and what each language wrote', async () => {
  await tab('sync');
  await shows('the first sync offered', /Nothing synced yet\./);
  await js(
    'the live panel recorder',
    `window.__lines = new Set();
     new MutationObserver(() => {
       for (const li of document.querySelectorAll('section[aria-label="Syncing"] ol li')) window.__lines.add(li.textContent);
     }).observe(document.body, { subtree: true, childList: true, characterData: true });`
  );
  await click('Sync now');
  await shows('the finished full sync', /Last sync[\s\S]*Synced/, 180_000);
  const lines = await js('the live lines', 'return [...window.__lines]');
  const paged = lines.filter((l) => /Page \d+ \/ \d+/.test(l));
  assert.ok(paged.length > 0, `the creates were paged (${lines.slice(0, 12).join(' | ')})`);
  for (const l of paged) assert.match(l, /\S - Page \d+ \/ \d+/, `a space before the page: ${l}`);
  const vendors = await js(
    'the Vendors cells',
    `return [...document.querySelectorAll('section[aria-label="Last sync"] tbody tr')].map((tr) => tr.querySelectorAll('td')[3].textContent.trim())`
  );
  assert.equal(vendors.length, 2);
  assert.match(vendors[0], /^6 of 6$/);
  assert.equal(vendors[1], 'Shared', 'German vendors: one item in every language, said so');
  await screenshot('14-synced');
});

step('"Already up to date" leaves "Sync it" free, and the sidebar says auto-sync runs once it does', async () => {
  await click('Sync now');
  const upToDate = await until('the up-to-date toast', async () => {
    for (const t of await app.driver.findElements(By.css('[data-sonner-toast]')))
      if (/Already up to date/.test(await t.getText())) return t;
    return null;
  });
  // At once, while the toast shows: the field is free (the button, disabled
  // while it is empty, takes no pointer), then the button once a handle is typed.
  await assertUncovered(await css('#one-product'), 'the product field');
  // The pointer over the toast: it fades, and the press goes through to the button.
  const field = await css('#one-product');
  await driverCall('typing a handle', () => field.sendKeys('product-3'));
  const it = await button('Sync it');
  await driverCall('the pointer over Sync it', () => app.driver.actions().move({ origin: it }).perform());
  await screenshot('15-toast-over-sync-it');
  const over = await js(
    'the toast over the button',
    `const t = arguments[0].getBoundingClientRect(), b = arguments[1].getBoundingClientRect();
     const x = b.left + b.width / 2, y = b.top + b.height / 2;
     return { over: x >= t.left && x <= t.right && y >= t.top && y <= t.bottom, faded: arguments[0].hasAttribute('data-see-through') };`,
    upToDate,
    it
  ).catch(() => ({ over: false }));
  if (over.over) assert.equal(over.faded, true, 'the toast under the pointer fades');
  await assertUncovered(it, '"Sync it" with a handle typed');
  await driverCall('clearing the field', () => field.clear());

  const panel = () => js('the auto-sync panel', `return document.querySelector('section[aria-label="Auto-sync"]')?.innerText ?? ''`);
  assert.doesNotMatch(await panel(), /Running/);
  const meta = await css('section[aria-label="Auto-sync"] .meta');
  assert.equal(
    await js('the meta on one line', 'return arguments[0].getClientRects().length', meta),
    1,
    '"1 site · every 5 min" on one line'
  );
  const fits = await js(
    'the panel in the sidebar',
    `const p = document.querySelector('section[aria-label="Auto-sync"]'), side = p.closest('aside').getBoundingClientRect();
     return [...p.querySelectorAll('*')].every((e) => e.getBoundingClientRect().right <= side.right - 8);`
  );
  assert.equal(fits, true, 'the auto-sync panel keeps inside the sidebar');
  await screenshot('16-before-auto-sync');
  await click('Start in the tray');
  await until('the panel saying it runs', async () => /Running: changes every 5 min/.test(await panel()));
  await shows('the way to stop it', /Stop auto-sync/);
  await screenshot('17-auto-sync-running');
  await click('Stop auto-sync');
  await shows('auto-sync stopped', /Start in the tray/);
});

step("the site's title has room first, with Claude, a terminal, History and Sync now in the header", async () => {
  const claude = await css('header.strip button[title^="Claude Code in this site"]');
  await driverCall("a click on the site's Claude", () => claude.click());
  await find('a terminal', '.xterm');
  await until('the terminal button', async () => (await app.driver.findElements(By.css('button[aria-label$="the terminal"]'))).length > 0);
  await until('the title whole', async () => (await cut('header.strip .name')).length === 0, 10_000);
  await screenshot('18-header');
  // With the terminal stopped the buttons have room for their words again, and take them back.
  await click('Stop');
  await until('the terminal gone', async () => (await app.driver.findElements(By.css('button[aria-label$="the terminal"]'))).length === 0);
  await until('the words back', async () => (await app.driver.findElements(By.css('header.strip.compact'))).length === 0, 10_000);
  assert.deepEqual(await cut('header.strip .name'), []);
  await screenshot('18b-header-terminal-stopped');
  // The conversations: what each asked, never Studio's directions to Claude.
  await click("Claude's conversations on this site");
  const dialog = await css('dialog[open]');
  const said = await driverCall('the dialog text', () => dialog.getText());
  assert.doesNotMatch(said, /skill|CLAUDE\.md|--session-id/);
  await screenshot('18c-conversations');
  await escape();
  await until('the dialog closed', async () => (await app.driver.findElements(By.css('dialog[open]'))).length === 0);
});

step('the log counts the lines it shows, and says how many the filters hide', async () => {
  await click('History');
  await find('the run detail', 'section[aria-label="Run detail"] [role="tablist"]');
  // The first run, which made every item.
  const first = await until('the first run', async () => {
    for (const b of await app.driver.findElements(By.css('aside[aria-label="Runs"] button')))
      if (/Full sync · .* · [1-9][\d,]* changes/.test(await b.getText())) return b;
    return null;
  });
  await driverCall('the first run', () => first.click());
  await until('the log tab', async () => {
    for (const t of await app.driver.findElements(By.css('[role=tab]'))) if (/^Log/.test(await t.getText())) return (await t.click(), true);
    return false;
  });
  await find('the log', 'ol.log li');
  const { count, shown, hidden } = await js(
    'the log counts',
    `const tab = [...document.querySelectorAll('[role=tab]')].find((t) => /Log/.test(t.textContent));
     return { count: Number(tab.querySelector('.n').textContent.replace(/\\D/g, '')), shown: document.querySelectorAll('ol.log li').length,
              hidden: document.querySelector('.filters .hidden')?.textContent ?? null };`
  );
  assert.equal(count, shown, 'the tab counts the lines shown');
  if (hidden !== null) assert.match(hidden, /^\d+ more lines? hidden by these filters$/);
  const created = await js(
    'the created lines',
    `return [...document.querySelectorAll('ol.log li .msg')].map((m) => m.textContent).filter((t) => /^(Created|Published) \\d+ products?$/.test(t))`
  );
  const total = created.filter((t) => t.startsWith('Created')).reduce((n, t) => n + Number(t.match(/\d+/)[0]), 0);
  assert.ok(total <= PRODUCTS, `the log's creates count products, not their languages (${created.join(', ')})`);
  await screenshot('19-log');
  // The run after it read every item back: counted as items, not as their two languages' variants.
  await driverCall('the later run', async () =>
    (await app.driver.findElement(By.css('aside[aria-label="Runs"] li:first-child button'))).click()
  );
  await shows('what the later run found', new RegExp(`Already on Webflow: ${PRODUCTS} products`));
  await screenshot('20-log-later-run');
});
