// The Build section of a Webflow site in the real app, after a sign-in with
// the account peer (18450) and the Webflow peer (18460; the Shopify peer on
// 18461 answers the store): the site's folder holds two scripts (one inline,
// one to host) and a products plan. The section lists them; the toolkit's
// button opens the Claude Code page with its command; the plan view shows the
// plan and writes a decision into its file; the script page's copy buttons
// put their texts on the clipboard; "Build in Webflow" opens the Designer in
// the default browser and starts the `webflow` session; "Move to Trash"
// puts the script's folder in the freedesktop Trash. Claude Code is the fake
// behind a wrapper that logs every start; the default browser is a fake that
// logs its addresses. Screens go to out/screens/build-*.png.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitReady, resetAppData } from './app.mjs';
import { bounded, pageOf } from './page.mjs';
import { startAccountPeer } from '../peers/account/server.mjs';
import { startWebflowPeer } from '../peers/webflow/server.mjs';
import { startShopifyPeer } from '../peers/shopify/server.mjs';
import { generateCatalog } from '../peers/shopify/fixtures.mjs';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const caLabel = 'tarnwick-build-test-ca';
const screens = path.join(root, 'out/screens');
const isRoot = process.getuid?.() === 0;
const skip = !isRoot && 'needs root for the test certificate authority';
const STOREFRONT_TOKEN = 'sf-build-e2e';
const SITE_NAME = 'Linen Works';
const DESIGN = 'https://www.figma.com/design/AbC123/Shop';
const TOOLKIT = 'shopify-ai-toolkit@claude-plugins-official';

let work, bin, config, starts, opened, account, webflow, shop, app, site, caInstalled;
const siteFolder = () => path.join(process.env.HOME, 'Tarnwick Studio', SITE_NAME);

/** The fake's configuration, merged with what is there. */
function configure(over) {
  const now = existsSync(config) ? JSON.parse(readFileSync(config, 'utf8')) : {};
  writeFileSync(config, JSON.stringify({ ...now, ...over }, null, 2));
}
const lines = (file) =>
  existsSync(file)
    ? readFileSync(file, 'utf8')
        .trim()
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];

/** The site's folder as a person who worked on it before would have it: two scripts and a plan. */
function writeSiteFolder(siteId) {
  const script = (slug, title, port, module) => {
    const dir = path.join(siteFolder(), slug);
    mkdirSync(path.join(dir, 'dist'), { recursive: true });
    const project = { title, site: { id: siteId, name: SITE_NAME, origins: ['https://linen-works.webflow.io'] }, port };
    writeFileSync(path.join(dir, 'tarnwick.json'), `${JSON.stringify(project, null, 2)}\n`);
    writeFileSync(path.join(dir, 'dist/script.js'), module);
  };
  script('checkout-rules', 'Checkout rules', 5173, 'Tarnwick.push(() => { document.body.dataset.x = "</SCRIPT>"; });\n  \n');
  const hosted = 'Tarnwick.push(() => {});//';
  script('price-table', 'Price table', 5174, hosted + 'x'.repeat(12345 - hosted.length));
  mkdirSync(path.join(siteFolder(), 'seed'), { recursive: true });
  const plan = {
    version: 1,
    store: 'linen-works.myshopify.com',
    currency: 'EUR',
    products: [
      { key: 'house-blend', title: 'House Blend', productType: 'Coffee', price: '12.00', status: 'proposed' },
      { title: 'Cold Brew Kit', price: '24.50', status: 'Approved', from: 'the interview' },
      { title: 'Mug', price: '9.00', status: 'created', created: { id: 'gid://shopify/Product/42', handle: 'mug', at: '2026-01-02' } }
    ]
  };
  writeFileSync(path.join(siteFolder(), 'seed/plan.json'), `${JSON.stringify(plan, null, 2)}\n`);
}

before(async () => {
  if (!isRoot) return;
  resetAppData();
  work = mkdtempSync(path.join(tmpdir(), 'tarnwick-build-'));
  bin = path.join(work, 'bin');
  mkdirSync(bin);
  config = path.join(work, 'fake-claude.json');
  starts = path.join(work, 'claude-starts.log');
  opened = path.join(work, 'browser.log');
  configure({
    auth: { loggedIn: true, authMethod: 'claude.ai', apiProvider: 'firstParty', subscriptionType: 'max' },
    plugins: [
      { id: 'tarnwick@tarnwick', version: '2.1.0', enabled: true },
      { id: TOOLKIT, version: '1.0.0', enabled: false }
    ]
  });
  // Claude Code: the fake answers the queries; every start is logged, and a
  // terminal session (the fake has no interactive mode) waits as Claude would.
  writeFileSync(
    path.join(bin, 'claude'),
    `#!${process.execPath}
const { appendFileSync } = require('node:fs');
const { spawnSync } = require('node:child_process');
const args = process.argv.slice(2);
appendFileSync(${JSON.stringify(starts)}, JSON.stringify({ at: Date.now(), argv: args }) + '\\n');
if (['--version', 'auth', 'plugin'].includes(args[0]) || args.includes('-p')) {
  const r = spawnSync(${JSON.stringify(path.join(root, 'tests/peers/fake-claude/claude'))}, args, {
    stdio: 'inherit',
    env: { ...process.env, FAKE_CLAUDE_CONFIG: ${JSON.stringify(config)} }
  });
  process.exit(r.status ?? 1);
}
setInterval(() => {}, 60000);
`
  );
  chmodSync(path.join(bin, 'claude'), 0o755);
  // The default browser: logs the time and the address.
  const apps = path.join(process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share'), 'applications');
  mkdirSync(apps, { recursive: true });
  const browser = path.join(work, 'fake-browser');
  writeFileSync(
    browser,
    `#!${process.execPath}\nrequire('node:fs').appendFileSync(${JSON.stringify(opened)}, JSON.stringify({ at: Date.now(), url: process.argv[2] }) + '\\n');\n`
  );
  chmodSync(browser, 0o755);
  writeFileSync(
    path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`
  );
  await run('xdg-mime', ['default', 'fake-browser.desktop', 'x-scheme-handler/https']);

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
    catalog: generateCatalog({ products: 3, collections: 1, vendors: 1, languages: ['EN'], seed: 7 })
  });
  site = webflow.addSite({ displayName: SITE_NAME, shortName: 'linen-works', locales: [{ tag: 'en' }] });
  account.webflowTokens.set(site.id, webflow.addToken(`wf-${site.id}`, { sites: [site.id] }));
  const gid = account.addSite({ project_id: site.id, name: SITE_NAME, shopify_domain: 'linen-works', shopify_token: STOREFRONT_TOKEN });
  account.addCustomer({ email: 'ada@example.com', firstName: 'Ada', lastName: 'Lovelace', sites: [gid] });
  rmSync(siteFolder(), { recursive: true, force: true });
  writeSiteFolder(site.id);
  mkdirSync(screens, { recursive: true });
});

after(async () => {
  if (!isRoot) return;
  const quietly = (p) => Promise.resolve(p).catch((e) => console.log(`# cleanup: ${e?.message ?? e}`));
  if (app) await quietly(bounded(app.stop(), 20_000, 'the app to stop'));
  await Promise.all([account, webflow, shop].map((peer) => peer && quietly(bounded(peer.close(), 10_000, 'a peer to close'))));
  if (caInstalled) await quietly(run(caScript, ['remove', caLabel], { timeout: 30_000 }));
  resetAppData();
  if (work) rmSync(work, { recursive: true, force: true });
});

const { driverCall, until, text, shows, find, tab, button, click, screenshot, step: journeyStep } = pageOf(() => app, screens);
/** A person's click (the clipboard takes only those), with the element in the middle of the view, away from the toasts. */
async function press(element, what) {
  await driverCall(`${what} into view`, () => app.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", element));
  await driverCall(`a click on ${what}`, () => element.click());
}
const step = (name, body) => journeyStep(name, body, { skip });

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
  const value = await driverCall('the pasted text', () =>
    app.driver.executeScript(`const t = document.getElementById('paste-probe'); const v = t.value; t.remove(); return v;`)
  );
  return value;
}
/** Clicks a copy button and answers what reached the clipboard, once its toast says so. */
async function copied(label, toast) {
  await press(await button(label), `"${label}"`);
  await shows(`the toast "${toast}"`, new RegExp(toast));
  return clipboard();
}
step('the Build section lists the scripts and the plan of the site folder', async () => {
  app = await startApp({
    // A locale that groups thousands, as the person's does.
    env: { SHELL: path.join(root, 'tests/peers/login-shell/login-shell'), LOGIN_SHELL_PATH: `${bin}:/usr/bin:/bin`, LANG: 'en_US.UTF-8' }
  });
  await waitReady(app.driver);
  await driverCall('the start page', () => app.driver.get('tarnwick://localhost/'));
  await click('Sign in with Shopify');
  await shows('the site', new RegExp(`${SITE_NAME}\\s+Choose collections`));
  await click(SITE_NAME);
  await tab('build');
  await shows('the scripts', /Checkout rules[\s\S]*\d[\d,]* chars · Inline[\s\S]*Price table[\s\S]*12,345 chars · Hosted/);
  await shows('the toolkit turned off', /Shopify's AI Toolkit is in your Claude Code, turned off\./);
  assert.match(await text(), /Components[\s\S]*Add them from the Tarnwick app in the Webflow Designer\./);
  await until('the list drawn', async () => (await find('the list', 'ul[aria-label=Scripts]')).isDisplayed());
  await screenshot('build-section');
});

step("the toolkit's button opens the Claude Code page with the command that turns it on", async () => {
  const before = lines(starts).length;
  await click('Turn the toolkit on');
  await until('the command run in the page terminal', () =>
    lines(starts)
      .slice(before)
      .some((s) => s.argv.join(' ') === `plugin enable ${TOOLKIT}`)
  );
  configure({
    plugins: [
      { id: 'tarnwick@tarnwick', version: '2.1.0', enabled: true },
      { id: TOOLKIT, version: '1.0.0', enabled: true }
    ]
  });
  await click('Check again');
  await driverCall('a click on the Claude Code entry', () =>
    app.driver.executeScript(`document.querySelector('button.entry[aria-pressed]').click()`)
  );
  await shows('the products row with the toolkit on', /1 proposed · 1 accepted · 1 created[\s\S]*Open the plan/);
});

step('the plan view shows the plan and writes a decision into its file', async () => {
  await click('Open the plan');
  await shows('the cards', /Products to start with[\s\S]*House Blend[\s\S]*Cold Brew Kit[\s\S]*Mug/);
  await shows('the statuses', /Proposed[\s\S]*Accepted[\s\S]*Created · draft/);
  await screenshot('build-plan');
  await click('Accept the proposed product');
  await until('the decision in the file', () => {
    const plan = JSON.parse(readFileSync(path.join(siteFolder(), 'seed/plan.json'), 'utf8'));
    return plan.products[0].status === 'accepted' && plan.products[1].from === 'the interview' && plan;
  });
  await shows('both accepted in the view', /Create 2 accepted/);
  await tab('build');
});

step("the plan's Show Claude and its sends bring the Products session forward over the site's other session", async () => {
  const current = () =>
    driverCall('the current session', () =>
      app.driver.executeScript(`const s = window.__workbench.stores.sessions; return { kind: s.current?.kind ?? null, shown: s.visible };`)
    );
  const siteClaude = async () => {
    const header = await find("the header's Claude", '.joined button[aria-pressed]');
    await driverCall("a click on the header's Claude", () => header.click());
    await until("the site's Claude session current", async () => (await current()).kind === 'site');
    // The drawer is put away, as the plan's buttons lie under it.
    await click('Terminal');
    await until('the drawer put away', async () => !(await current()).shown);
  };
  await click('Open the plan');
  await click('Talk to Claude');
  await until('the Products session current', async () => (await current()).kind === 'seed');
  await siteClaude();
  await click('Show Claude');
  await until('the Products session brought forward', async () => {
    const now = await current();
    return now.kind === 'seed' && now.shown;
  });
  await siteClaude();
  await click('Make 1 active');
  await until('the Products session brought forward by the send', async () => (await current()).kind === 'seed');
  const sessions = await driverCall('the sessions', () =>
    app.driver.executeScript('return window.__workbench.stores.sessions.sessions.map((s) => s.kind).sort()')
  );
  assert.deepEqual(sessions, ['seed', 'site'], 'the send went into the running session, no new one');
  await driverCall('the sessions closed', () =>
    app.driver.executeScript('const s = window.__workbench.stores.sessions; for (const x of [...s.sessions]) s.close(x.id);')
  );
  await until(
    'no session left',
    async () =>
      (await driverCall('the count', () => app.driver.executeScript('return window.__workbench.stores.sessions.sessions.length'))) === 0
  );
  await tab('build');
});

step("the script page's copy buttons put the texts on the clipboard", async () => {
  await click('Checkout rules');
  await shows('the inline build', /\d+ characters, so it goes inline/);
  await screenshot('build-script');
  assert.equal(
    await copied('Copy the snippet', 'The snippet is on the clipboard'),
    '<script type="module">\nTarnwick.push(() => { document.body.dataset.x = "<\\/SCRIPT>"; });\n</script>'
  );
  await driverCall('the loader block', async () => (await app.driver.findElement(By.css('details.loader summary'))).click());
  const copyButtons = await driverCall('the Copy buttons', () => app.driver.findElements(By.css('details.loader button')));
  await press(copyButtons[0], 'the loader Copy');
  await shows('the loader toast', /The loader is on the clipboard/);
  assert.equal(
    await clipboard(),
    [
      '<script type="module">',
      '  const address = localStorage.getItem("cs:checkout_rules");',
      '  if (address && /^https:\\/\\/localhost:\\d+\\//.test(address)) import(address);',
      '</script>'
    ].join('\n')
  );
  await press(copyButtons[1], 'the line Copy');
  await shows('the line toast', /The line is on the clipboard/);
  assert.equal(await clipboard(), 'localStorage.setItem("cs:checkout_rules", "https://localhost:5173/src/main.ts")');
  await tab('build');
});

step("a script's Claude starts its conversation, then continues it", async () => {
  const claudeStarts = (from) =>
    lines(starts)
      .slice(from)
      .filter((s) => !['--version', 'auth', 'plugin'].includes(s.argv[0]));
  const sessions = () =>
    driverCall('the sessions', () => app.driver.executeScript('return window.__workbench.stores.sessions.sessions.length'));
  await click('Checkout rules');
  const before = lines(starts).length;
  await click('Write with Claude');
  const [first] = await until("the script's first conversation", () => claudeStarts(before).length === 1 && claudeStarts(before));
  assert.equal(first.argv[0], '--session-id');
  assert.match(first.argv[2], /Checkout rules/);
  await click('Stop');
  await until('the session ended', async () => (await sessions()) === 0);
  await click('Continue with Claude');
  const [, second] = await until('the conversation continued', () => claudeStarts(before).length === 2 && claudeStarts(before));
  assert.deepEqual(second.argv, ['--continue']);
  assert.match(await text(), /New conversation/);
  await click('Stop');
  await until('the session ended', async () => (await sessions()) === 0);
  await tab('build');
});

step('a hosted build: its policy and its tag', async () => {
  await click('Price table');
  await shows('the hosted build', /12,345 characters, over 10,000: host it/);
  assert.equal(
    await copied('Copy the policy', 'The CORS policy is on the clipboard'),
    JSON.stringify(
      [
        { AllowedOrigins: ['https://linen-works.webflow.io'], AllowedMethods: ['GET', 'HEAD'], AllowedHeaders: ['*'], MaxAgeSeconds: 86400 }
      ],
      null,
      2
    )
  );
  const address = await find('the address field', 'input[placeholder$="/price-table.js"]');
  await driverCall('the address', () => address.sendKeys('https://scripts.linen.example/price-table.js?v=1&a="b"'));
  assert.equal(
    await copied('Copy the tag', 'The tag is on the clipboard'),
    '<script type="module" src="https://scripts.linen.example/price-table.js?v=1&amp;a=%22b%22"></script>'
  );
});

step('"Move to Trash" puts the script folder in the Trash', async () => {
  await click('Move to Trash');
  await shows('the question', /Move Price table to the Trash\? Its folder can be put back from there\./);
  const confirm = await find('the red button', 'button.btn-danger');
  await driverCall('the confirmation', () => confirm.click());
  await shows('the toast', /Price table is in the Trash/);
  const trash = path.join(process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share'), 'Trash');
  assert.equal(existsSync(path.join(siteFolder(), 'price-table')), false);
  assert.ok(existsSync(path.join(trash, 'files/price-table/tarnwick.json')));
  assert.match(readFileSync(path.join(trash, 'info/price-table.trashinfo'), 'utf8'), /^Path=.*price-table$/m);
  const listed = () =>
    driverCall('the listed scripts', () =>
      app.driver.executeScript(`return [...document.querySelectorAll('ul[aria-label=Scripts] .title')].map((t) => t.textContent.trim())`)
    );
  await until('the overview without it', async () => JSON.stringify(await listed()) === JSON.stringify(['Checkout rules']));
});

step('"Build in Webflow" opens the Designer and starts the webflow session', async () => {
  const field = await find('the Figma field', 'input[placeholder="https://www.figma.com/design/…"]');
  await driverCall('the design address', () => field.sendKeys(DESIGN));
  const before = lines(starts).length;
  await click('Build in Webflow');
  const session = await until('the webflow session', () =>
    lines(starts)
      .slice(before)
      .find((s) => !['--version', 'auth', 'plugin'].includes(s.argv[0]))
  );
  const designer = await until('the Designer in the browser', () =>
    lines(opened).find((o) => o.url === 'https://linen-works.design.webflow.com/')
  );
  // The opener hands the address to the browser on its own time, so the two
  // logs can't tell the order; the actions' test holds it.
  assert.ok(designer);
  assert.ok(
    session.argv.includes(
      `Build this annotated Figma design in my Webflow site, ${SITE_NAME} (site id ${site.id}), with the figma-to-webflow-tarnwick skill: ${DESIGN}. I'm opening the site in the Webflow Designer.`
    ),
    JSON.stringify(session.argv)
  );
  await shows('the session named', /Claude is on it, in the terminal: Webflow build/);
  assert.match(readFileSync(path.join(siteFolder(), 'CLAUDE.md'), 'utf8'), /Linen Works/);
  await screenshot('build-figma');
});
