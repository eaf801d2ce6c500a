// The Build section of a Webflow site in the real app, after a sign-in with
// the account peer (18450) and the Webflow peer (18460; the Shopify peer on
// 18461 answers the store; the script templates come from the template peer
// on 18454): the site's folder holds two scripts (one inline, one to host)
// and a products plan. The section lists them; the toolkit's button opens
// the Claude Code page with its command; the plan view shows the plan and
// writes each decision into its file; the script page's copy buttons put
// their texts on the clipboard, and Update brings its old files up to date;
// "New script" makes one from the templates; "Build in Webflow" opens the
// Designer in the default browser and starts the `webflow` session; "Move to
// Trash" puts the script's folder in the freedesktop Trash; the buttons of
// the scripts, the script page and the plan cards open the folder, the
// editor, the terminals and Shopify's admin; the plan's Claude comes forward
// in the drawer. With Claude Code signed out or without the skills or the
// toolkit, the rows' and the script page's buttons lead to its set-up page
// or run the toolkit's install; without a plan "Plan products with Claude"
// starts the interview; the plan's "Accept all", "Try again" and the ask
// form's Cancel write (or keep) the file, and "Sync now" syncs the site once
// its collections are set up, after which the plan notes the product synced;
// a scripts folder that can't be read offers "Try again"; an Astro site of
// the same customer starts its Figma sessions. Claude Code is the fake
// behind a wrapper that logs every start; the default browser, the file
// manager and `code` are fakes that log what they are handed. Screens go to
// out/screens/build-*.png.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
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
import { startTemplateRepo } from '../peers/templates/server.mjs';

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
const SIGNED_IN = { loggedIn: true, authMethod: 'claude.ai', apiProvider: 'firstParty', subscriptionType: 'max' };
const SKILLS = { id: 'tarnwick@tarnwick', version: '2.1.0', enabled: true };
// An Astro site of the same customer, with its project made by this Studio.
const ASTRO = { id: 'as-kiln', name: 'Kiln Works' };

// The script templates the test build reads (on 18454, tests/ui-settings.json).
const TYPES = 'declare const Tarnwick: { push(f: () => void): void };\n';
const TEMPLATES = {
  'index.json': JSON.stringify({ version: 1, template: ['package.json', 'src/main.ts', 'src/tarnwick.d.ts'], skill: 'skill/SKILL.md' }),
  'template/package.json': JSON.stringify({ name: 'template', private: true }),
  'template/src/main.ts': 'Tarnwick.push(() => {});\n',
  'template/src/tarnwick.d.ts': TYPES,
  'skill/SKILL.md': '# Custom script skill\n'
};

let work, bin, config, starts, opened, handed, account, webflow, shop, templates, app, site, caInstalled;
const siteFolder = () => path.join(process.env.HOME, 'Tarnwick Studio', SITE_NAME);
const astroFolder = () => path.join(process.env.HOME, 'Tarnwick Studio', ASTRO.name);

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
  // Its types from an older template.
  mkdirSync(path.join(siteFolder(), 'checkout-rules/src'), { recursive: true });
  writeFileSync(path.join(siteFolder(), 'checkout-rules/src/tarnwick.d.ts'), 'declare const Tarnwick: unknown;\n');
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
  handed = path.join(work, 'handed.log');
  configure({ auth: SIGNED_IN, plugins: [SKILLS, { id: TOOLKIT, version: '1.0.0', enabled: false }] });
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
  // The file manager and VS Code's command: log what they are handed.
  for (const [name, where] of [
    ['fake-files', work],
    ['code', bin]
  ]) {
    writeFileSync(
      path.join(where, name),
      `#!${process.execPath}\nrequire('node:fs').appendFileSync(${JSON.stringify(handed)}, ${JSON.stringify(name)} + ' ' + process.argv[2] + '\\n');\n`
    );
    chmodSync(path.join(where, name), 0o755);
  }
  writeFileSync(
    path.join(apps, 'fake-files.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Files\nExec=${path.join(work, 'fake-files')} %f\nMimeType=inode/directory;\n`
  );
  await run('xdg-mime', ['default', 'fake-files.desktop', 'inode/directory']);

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
  templates = await startTemplateRepo(TEMPLATES, { tls, port: 18454 });
  site = webflow.addSite({ displayName: SITE_NAME, shortName: 'linen-works', locales: [{ tag: 'en' }] });
  account.webflowTokens.set(site.id, webflow.addToken(`wf-${site.id}`, { sites: [site.id] }));
  const gid = account.addSite({ project_id: site.id, name: SITE_NAME, shopify_domain: 'linen-works', shopify_token: STOREFRONT_TOKEN });
  const astroGid = account.addSite({
    project_id: ASTRO.id,
    name: ASTRO.name,
    platform: 1,
    shopify_domain: 'kiln-works',
    shopify_token: STOREFRONT_TOKEN
  });
  account.addCustomer({ email: 'ada@example.com', firstName: 'Ada', lastName: 'Lovelace', sites: [gid, astroGid] });
  rmSync(siteFolder(), { recursive: true, force: true });
  writeSiteFolder(site.id);
  rmSync(astroFolder(), { recursive: true, force: true });
  mkdirSync(path.join(astroFolder(), 'astro'), { recursive: true });
  writeFileSync(path.join(astroFolder(), 'astro/tarnwick.config.mjs'), 'export const scaffoldVersion = 8;\n');
  writeFileSync(path.join(astroFolder(), 'astro/astro.config.mjs'), 'export default {};\n');
  mkdirSync(screens, { recursive: true });
});

after(async () => {
  if (!isRoot) return;
  const quietly = (p) => Promise.resolve(p).catch((e) => console.log(`# cleanup: ${e?.message ?? e}`));
  if (app) await quietly(bounded(app.stop(), 20_000, 'the app to stop'));
  await Promise.all([account, webflow, shop, templates].map((peer) => peer && quietly(bounded(peer.close(), 10_000, 'a peer to close'))));
  if (caInstalled) await quietly(run(caScript, ['remove', caLabel], { timeout: 120_000 }));
  resetAppData();
  if (work) rmSync(work, { recursive: true, force: true });
  rmSync(astroFolder(), { recursive: true, force: true });
});

const { driverCall, until, text, shows, find, tab, button, click, screenshot, step: journeyStep } = pageOf(() => app, screens);
/** A person's click (the clipboard takes only those), with the element in the middle of the view, away from the toasts. */
async function press(element, what) {
  await driverCall(`${what} into view`, () => app.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", element));
  await driverCall(`a click on ${what}`, () => element.click());
}
const step = (name, body) => journeyStep(name, body, { skip });
/** Presses the shown button whose text is `label`, in the page: the toasts of the earlier steps may lie over it. */
const pressIn = (label) =>
  until(`the button "${label}" pressed`, () =>
    app.driver.executeScript(
      `const b = [...document.querySelectorAll('button')].find((b) => b.offsetParent && !b.disabled && b.textContent.trim() === arguments[0]);
     if (b) b.click();
     return !!b;`,
      label
    )
  );
/** The button `label` of the plan card titled `title`. */
const cardButton = (title, label) =>
  until(`"${label}" of ${title}`, async () => {
    const q = `//li[contains(@class, 'card')][.//strong[normalize-space(.)='${title}']]//button[normalize-space(.)='${label}']`;
    for (const b of await app.driver.findElements(By.xpath(q))) if (await b.isEnabled()) return b;
    return null;
  });
const handedLines = () => (existsSync(handed) ? readFileSync(handed, 'utf8').trim().split('\n').filter(Boolean) : []);
/** Clicks `label` and answers the line the file manager or the editor was handed for it. */
async function hands(label) {
  const before = handedLines().length;
  await press(await button(label), `"${label}"`);
  return until(`"${label}" handled`, () => handedLines()[before]);
}
/** The terminal sessions: kind, folder and what was typed. */
const terminals = () =>
  driverCall('the sessions', () =>
    app.driver.executeScript(
      'return window.__workbench.stores.sessions.sessions.map((s) => ({ id: s.id, kind: s.kind, cwd: s.cwd, run: s.run ?? "" }))'
    )
  );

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
    // A locale that groups thousands, as the person's does; VS Code's command
    // on the program's own PATH, as a desktop session hands it over.
    env: {
      SHELL: path.join(root, 'tests/peers/login-shell/login-shell'),
      LOGIN_SHELL_PATH: `${bin}:/usr/bin:/bin`,
      PATH: `${bin}:${process.env.PATH}`,
      LANG: 'en_US.UTF-8'
    }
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
  // The scripts' "Open folder" opens the site's folder, where they are.
  assert.equal(await hands('Open folder'), `fake-files ${siteFolder()}`);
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

  // A card's other decisions, each written into the file: undone, rejected, a change asked, accepted again.
  const status = () => JSON.parse(readFileSync(path.join(siteFolder(), 'seed/plan.json'), 'utf8')).products[0];
  for (const [label, want] of [
    ['Undo', 'proposed'],
    ['Reject', 'rejected'],
    ['Ask for a change', null]
  ]) {
    await press(await cardButton('House Blend', label), `"${label}"`);
    if (want) await until(`House Blend ${want} in the file`, () => status().status === want);
  }
  const ask = await find('the change field', 'li.card form.ask textarea');
  await driverCall('the change', () => ask.sendKeys('Make it a 250 g bag'));
  await press(await cardButton('House Blend', 'Ask for it'), '"Ask for it"');
  await until('the change in the file', () => status().status === 'change' && status().note === 'Make it a 250 g bag');
  // The plan's sends start the Products session with what they ask (each stopped again).
  const seedSends = [
    [
      'Send 1 change to Claude',
      /^Read seed\/README\.md and seed\/plan\.json first\. I've asked for changes on 1 product in seed\/plan\.json: "House Blend"\./
    ],
    [
      'Make 1 active',
      /^Read seed\/README\.md and seed\/plan\.json first\. Make the 1 product created from seed\/plan\.json active in linen-works\.myshopify\.com\b.*Only those: "Mug"\./
    ]
  ];
  for (const [label, prompt] of seedSends) {
    const from = lines(starts).length;
    await press(await button(label), `"${label}"`);
    const start = await until(`the Products session of "${label}"`, () =>
      lines(starts)
        .slice(from)
        .find((e) => !['--version', 'auth', 'plugin'].includes(e.argv[0]))
    );
    assert.ok(
      start.argv.some((a) => prompt.test(a)),
      JSON.stringify(start.argv)
    );
    await click('Stop');
    await until(
      'the Products session ended',
      async () =>
        (await driverCall('the sessions', () => app.driver.executeScript('return window.__workbench.stores.sessions.sessions.length'))) ===
        0
    );
  }
  await press(await cardButton('House Blend', 'Accept'), '"Accept"');
  await until('House Blend accepted again', () => status().status === 'accepted');
  // A created product opens in Shopify's admin.
  const before = lines(opened).length;
  await press(await cardButton('Mug', 'Open in Shopify'), '"Open in Shopify"');
  const admin = await until('the admin in the browser', () => lines(opened)[before]);
  assert.equal(admin.url, 'https://admin.shopify.com/store/linen-works/products/42');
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

  // Its types came from an older template: Update writes the current one.
  await shows('the update notice', /have changed/);
  await press(await button('Update'), '"Update"');
  await until(
    'the current types in the folder',
    () => readFileSync(path.join(siteFolder(), 'checkout-rules/src/tarnwick.d.ts'), 'utf8') === TYPES
  );
  await until('the notice gone', async () => !/have changed/.test(await text()));

  // The script's own buttons: its folder in VS Code and in the file manager, its build and its dev server in the terminal.
  const dir = path.join(siteFolder(), 'checkout-rules');
  assert.equal(await hands('Open in VS Code'), `code ${dir}`);
  assert.equal(await hands('Open folder'), `fake-files ${dir}`);
  for (const [label, kind] of [
    ['Build again', 'build'],
    ['Dev server', 'dev']
  ]) {
    await press(
      await until(`the button "${label}"`, async () => {
        for (const b of await app.driver.findElements(By.xpath(`//main//button[normalize-space(.)='${label}']`)))
          if (await b.isEnabled()) return b;
        return null;
      }),
      `"${label}"`
    );
    const session = await until(`the ${kind} terminal`, async () => (await terminals()).find((t) => t.kind === kind));
    assert.equal(session.cwd, dir);
    assert.match(session.run, new RegExp(`run ${kind}\\b`));
  }
  assert.deepEqual(
    await driverCall('the drawer tabs', () =>
      app.driver.executeScript(
        `return [...document.querySelectorAll('[aria-label=Terminals] [role=tab]')].map((t) => t.textContent.trim()).sort()`
      )
    ),
    ['Build', 'Dev server']
  );
  // Stop ends the current tab's session, then the other's.
  for (const left of [1, 0]) {
    await click('Stop');
    await until(`${left} terminals left`, async () => (await terminals()).length === left);
  }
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
  await click('Stop');
  await until('the session ended', async () => (await sessions()) === 0);
  // "New conversation" starts another one, with an id of its own.
  await click('New conversation');
  const [, , third] = await until('a new conversation', () => claudeStarts(before).length === 3 && claudeStarts(before));
  assert.equal(third.argv[0], '--session-id');
  assert.notEqual(third.argv[1], first.argv[1]);
  assert.match(third.argv[2], /Checkout rules/);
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

step('"New script" makes a script from the templates and opens it', async () => {
  // Cancel closes the form and makes nothing.
  await click('New script');
  await find("the new script's name", 'input[aria-label="The new script\'s name"]');
  await pressIn('Cancel');
  await until(
    'the form closed',
    async () => (await app.driver.findElements(By.css('input[aria-label="The new script\'s name"]'))).length === 0
  );
  await click('New script');
  const name = await find("the new script's name", 'input[aria-label="The new script\'s name"]');
  await driverCall('the name', () => name.sendKeys('Gift notes'));
  await shows('where it goes', /~\/Tarnwick Studio\/Linen Works\/gift-notes\//);
  await click('Create script');
  await shows('its page', /Gift notes[\s\S]*Open in VS Code/);
  const dir = path.join(siteFolder(), 'gift-notes');
  assert.equal(JSON.parse(readFileSync(path.join(dir, 'tarnwick.json'), 'utf8')).title, 'Gift notes');
  assert.equal(readFileSync(path.join(dir, 'src/main.ts'), 'utf8'), TEMPLATES['template/src/main.ts']);
  assert.equal(readFileSync(path.join(dir, 'src/tarnwick.d.ts'), 'utf8'), TYPES);
  await tab('build');
  await shows('it in the list', /Checkout rules[\s\S]*Gift notes/);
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

const claudeStarts = (from) =>
  lines(starts)
    .slice(from)
    .filter((s) => !['--version', 'auth', 'plugin'].includes(s.argv[0]));
/** The label of the drawer's current tab. */
const currentTab = () =>
  driverCall('the current tab', () =>
    app.driver.executeScript(
      `return document.querySelector('[aria-label=Terminals] [role=tab][aria-selected=true]')?.textContent.trim() ?? null`
    )
  );

step('"Annotate with Claude" starts the annotate session on the design', async () => {
  const before = lines(starts).length;
  await pressIn('Annotate with Claude');
  const [session] = await until('the annotate session', () => claudeStarts(before).length === 1 && claudeStarts(before));
  assert.ok(
    session.argv.some((a) => a.includes(DESIGN)),
    JSON.stringify(session.argv)
  );
  await shows('both sessions named', /Claude is on it, in the terminal: [^\n]*Figma annotations/i);
});

step("the plan's Claude: Talk to Claude starts the Products session, Show Claude and the sends bring it forward", async () => {
  await pressIn('Open the plan');
  await shows('the plan', /Products to start with/);
  const before = lines(starts).length;
  await pressIn('Talk to Claude');
  const [seed] = await until('the Products session', () => claudeStarts(before).length === 1 && claudeStarts(before));
  assert.ok(
    seed.argv.some((a) => a.startsWith("Read seed/README.md and seed/plan.json: we're planning")),
    JSON.stringify(seed.argv)
  );
  await until('the Products tab current', async () => /^Products/.test((await currentTab()) ?? ''));
  // Another session of the folder made current, then Show Claude: the Products tab again.
  await driverCall('the Webflow build tab', () =>
    app.driver.executeScript(
      `[...document.querySelectorAll('[aria-label=Terminals] [role=tab]')].find((t) => /^Webflow build/.test(t.textContent.trim())).click()`
    )
  );
  await until('the Webflow build tab current', async () => /^Webflow build/.test((await currentTab()) ?? ''));
  await pressIn('Show Claude');
  await until('the Products tab current again', async () => /^Products/.test((await currentTab()) ?? ''));
  // Creating the accepted products goes to the running session, typed into its terminal, which comes forward.
  await driverCall('the Annotate tab', () =>
    app.driver.executeScript(
      `[...document.querySelectorAll('[aria-label=Terminals] [role=tab]')].find((t) => /^Figma annotations/.test(t.textContent.trim())).click()`
    )
  );
  await pressIn('Create 2 accepted');
  await shows('the question', /Create 2 products in linen-works\.myshopify\.com, as drafts tagged tarnwick-seed\?/);
  // Cancel takes the question back; asked again, Create them sends.
  await pressIn('Cancel');
  await until('the question gone', async () => !/as drafts tagged tarnwick-seed\?/.test(await text()));
  await pressIn('Create 2 accepted');
  await pressIn('Create them');
  await until('the Products tab current', async () => /^Products/.test((await currentTab()) ?? ''));
  await until('the prompt typed into the Products terminal', async () =>
    String(
      await driverCall('the Products terminal', () =>
        app.driver.executeScript(`return document.querySelector('[role=tabpanel][aria-label=Products]')?.innerText ?? ''`)
      )
    )
      .replace(/\n/g, '')
      .includes('Create the 2 accepted products in seed/plan.json')
  );
  assert.equal(claudeStarts(before).length, 1, 'no second Products session');
});

// ---- Claude Code not ready, and the plan's other states ---------------------

/** The button `label` of the section row titled `row`. */
const rowButton = (row, label) =>
  until(`"${label}" of the ${row} row`, async () => {
    for (const b of await app.driver.findElements(By.xpath(`//section[@aria-label="${row}"]//button[normalize-space(.)="${label}"]`)))
      if (await b.isEnabled()) return b;
    return null;
  });
const SETUP_PAGE = /Some jobs can be handed to your own Claude Code/;
/** The Claude Code page's steps: key → what it says. */
const setupSteps = () =>
  driverCall('the readiness steps', () =>
    app.driver.executeScript(
      `return Object.fromEntries([...document.querySelectorAll('[data-step]')].map((li) => [li.dataset.step, li.querySelector('.detail').textContent.trim()]))`
    )
  );
/** Waits for the Claude Code page with its step `key` saying `detail`, then leaves it by its Close. */
async function setupPageAt(key, detail) {
  await shows('the Claude Code page', SETUP_PAGE);
  await until(`the ${key} step: ${detail}`, async () => (await setupSteps())[key]?.startsWith(detail));
  const close = await until("the page's Close", async () => {
    const [b] = await app.driver.findElements(By.xpath("//header[contains(@class, 'strip')]//button[normalize-space(.)='Close']"));
    return b;
  });
  await press(close, "the page's Close");
  await until('the page left', async () => !SETUP_PAGE.test(await text()));
}
/** After the fake's answers changed: the Claude Code page checks again, from the sidebar's entry. */
async function checkClaudeAgain(key, detail) {
  await driverCall('a click on the Claude Code entry', () =>
    app.driver.executeScript(`document.querySelector('button.entry[aria-pressed]').click()`)
  );
  await shows('the Claude Code page', SETUP_PAGE);
  await click('Check again');
  await setupPageAt(key, detail);
}
const planPath = () => path.join(siteFolder(), 'seed/plan.json');
const planProduct = (key) => JSON.parse(readFileSync(planPath(), 'utf8')).products.find((p) => p.key === key);
/** Hides the terminal drawer when it shows, so that the page's rows under it can be clicked. */
async function hideTerminal() {
  const open = await driverCall('the terminal button', () =>
    app.driver.executeScript(`return !!document.querySelector('header button[aria-label="Hide the terminal"]')`)
  );
  if (!open) return;
  await click('Hide the terminal');
  await until('the terminal hidden', () =>
    app.driver.executeScript(`return !!document.querySelector('header button[aria-label="Show the terminal"]')`)
  );
}
/** Leaves the Build section and comes back, as a person does: it reads the site folder again. */
async function buildAgain() {
  await tab('sync');
  await tab('build');
}

step('signed out of Claude Code, the Figma and products rows and the script page open its set-up', async () => {
  configure({ auth: { loggedIn: false } });
  await checkClaudeAgain('signin', 'Not signed in.');
  await tab('build');
  await shows(
    'both rows asking for Claude Code',
    /From Figma[\s\S]*Needs your Claude Code, set up and signed in\.[\s\S]*Products[\s\S]*Needs your Claude Code, set up and signed in\./
  );
  for (const row of ['From Figma', 'Products']) {
    await press(await rowButton(row, 'Set up Claude Code'), `"Set up Claude Code" of ${row}`);
    await setupPageAt('signin', 'Not signed in.');
  }
  await hideTerminal();
  await click('Checkout rules');
  await press(await rowButton('Work on it', 'Set up Claude Code'), '"Set up Claude Code" of the script');
  await setupPageAt('signin', 'Not signed in.');
  await tab('build');
});

step('without the skills and the toolkit: "Install the skills" opens the set-up, the toolkit\'s button runs its install', async () => {
  configure({ auth: SIGNED_IN, plugins: [] });
  await checkClaudeAgain('skills', 'Not installed.');
  await tab('build');
  await shows('the rows', /Needs Tarnwick's skills in your Claude Code\.[\s\S]*Needs Shopify's AI Toolkit in your Claude Code\./);
  await press(await rowButton('From Figma', 'Install the skills'), '"Install the skills"');
  await setupPageAt('skills', 'Not installed.');
  const before = lines(starts).length;
  await press(await rowButton('Products', "Install Shopify's AI Toolkit"), `"Install Shopify's AI Toolkit"`);
  await until('the install run in the Claude Code page', () =>
    lines(starts)
      .slice(before)
      .some((s) => s.argv.join(' ') === `plugin install ${TOOLKIT}`)
  );
  await setupPageAt('skills', 'Not installed.');
});

step('with no plan yet, "Plan products with Claude" starts the Products session with the interview', async () => {
  configure({ plugins: [SKILLS, { id: TOOLKIT, version: '1.0.0', enabled: true }] });
  rmSync(planPath());
  await checkClaudeAgain('skills', 'Version 2.1.0');
  await buildAgain();
  const before = lines(starts).length;
  await press(await rowButton('Products', 'Plan products with Claude'), '"Plan products with Claude"');
  const [seed] = await until('the Products session', () => claudeStarts(before).length === 1 && claudeStarts(before));
  assert.ok(
    seed.argv.some((a) =>
      a.startsWith(
        'Help me plan the first products for my Shopify store, linen-works.myshopify.com, for the Webflow site Linen Works, which uses Tarnwick.'
      )
    ),
    JSON.stringify(seed.argv)
  );
  assert.match(
    readFileSync(path.join(siteFolder(), 'seed/README.md'), 'utf8'),
    /^# The store's first products[\s\S]*\*\*linen-works\.myshopify\.com\*\*/
  );
});

step('the plan view: the ask form\'s Cancel, "Accept all 2", a failed product\'s "Try again"', async () => {
  const plan = {
    version: 1,
    store: 'linen-works.myshopify.com',
    currency: 'EUR',
    products: [
      { key: 'house-blend', title: 'House Blend', price: '12.00', status: 'proposed' },
      { key: 'drip-kettle', title: 'Drip Kettle', price: '39.00', status: 'proposed' },
      { key: 'filter-papers', title: 'Filter Papers', price: '4.00', status: 'failed', error: 'Handle filter-papers is already taken' },
      {
        key: 'mug',
        title: 'Mug',
        price: '9.00',
        status: 'created',
        created: { id: 'gid://shopify/Product/42', handle: 'mug', at: '2026-01-02', active: true }
      }
    ]
  };
  writeFileSync(planPath(), `${JSON.stringify(plan, null, 2)}\n`);
  await buildAgain();
  await hideTerminal();
  await press(await rowButton('Products', 'Open the plan'), '"Open the plan"');
  await shows('the cards', /House Blend[\s\S]*Drip Kettle[\s\S]*Filter Papers[\s\S]*Handle filter-papers is already taken/);
  // The ask form's Cancel closes it and writes nothing.
  const written = readFileSync(planPath(), 'utf8');
  await press(await cardButton('House Blend', 'Ask for a change'), '"Ask for a change"');
  const ask = await find('the change field', 'li.card form.ask textarea');
  await driverCall('a change', () => ask.sendKeys('Make it decaf'));
  await press(await cardButton('House Blend', 'Cancel'), 'the form\'s "Cancel"');
  await until('the form closed', async () => (await app.driver.findElements(By.css('li.card form.ask'))).length === 0);
  assert.equal(readFileSync(planPath(), 'utf8'), written);
  await pressIn('Accept all 2');
  await until('both accepted in the file', () => ['house-blend', 'drip-kettle'].every((k) => planProduct(k).status === 'accepted'));
  await press(await cardButton('Filter Papers', 'Try again'), '"Try again"');
  await until('the failed product accepted, without its error', () => {
    const p = planProduct('filter-papers');
    return p.status === 'accepted' && !('error' in p);
  });
});

step('"Sync now" under the plan syncs the site, and the plan notes the active product synced', async () => {
  await shows('the active product waiting for a sync', /Active on Tarnwick's channel: a sync brings them to Webflow\./);
  // The site's collections, made and chosen in its set-up, so that a sync can run; the set-up waits for the Build terminals to stop.
  await click('Show the terminal');
  for (let left = (await terminals()).length; left > 0; left--) {
    await click('Stop');
    await until(`${left - 1} terminals left`, async () => (await terminals()).length === left - 1);
  }
  await tab('setup');
  await click('Create collections');
  await shows('the creation dialog', /Create the collections/);
  await driverCall('the URL image option', async () =>
    (await app.driver.findElement(By.xpath("//label[contains(., 'Image URL and alt text')]"))).click()
  );
  const submit = await find('the creation submit button', 'dialog button[type="submit"]');
  await driverCall('a click on Create collections', () => submit.click());
  await shows('the collections made', /All three are ready|Made: finish the settings in the Designer|Made, with fields to check/);
  webflow.sites.get(site.id).lastPublished = new Date(Date.now() + 1000).toISOString();
  await click('Use these collections');
  await shows('the saved mapping', /Collections saved/);
  await tab('build');
  await press(await rowButton('Products', 'Open the plan'), '"Open the plan"');
  await pressIn('Sync now');
  await until('the product marked synced in the plan', () => planProduct('mug').created.synced, 120_000);
  await tab('build');
  await press(await rowButton('Products', 'Open the plan'), '"Open the plan"');
  await shows('the plan after the sync', /Active on Tarnwick's channel, and synced: they're in Webflow's CMS\./);
});

step('"Try again" lists the scripts once their folder can be read', async () => {
  const aside = `${siteFolder()}.aside`;
  renameSync(siteFolder(), aside);
  writeFileSync(siteFolder(), '');
  try {
    await buildAgain();
    await shows('the failed listing', /Couldn't read the scripts folder/);
  } finally {
    rmSync(siteFolder(), { force: true });
    renameSync(aside, siteFolder());
  }
  await press(await rowButton('Custom scripts', 'Try again'), '"Try again"');
  await until(
    'the scripts listed',
    async () => /Checkout rules[\s\S]*Gift notes/.test(await text()) && !/Couldn't read the scripts folder/.test(await text())
  );
});

step('on an Astro site, "Annotate" and "Build in Astro" start their sessions on the design, and no Designer opens', async () => {
  await click(ASTRO.name);
  await tab('build');
  await shows('the Astro Build section', /Building on the site: its Astro project/);
  const field = await find('the Figma field', 'input[placeholder="https://www.figma.com/design/…"]');
  await driverCall('the design address', () => field.sendKeys(DESIGN));
  const opens = lines(opened).length;
  for (const [label, prompt] of [
    ['Annotate', `Prepare this Figma design for my Astro site, ${ASTRO.name}, with the figma-annotate-tarnwick skill: ${DESIGN}.`],
    [
      'Build in Astro',
      `Build this annotated Figma design in my Astro site, ${ASTRO.name} (Tarnwick site id ${ASTRO.id}), in the Astro project at ${path.join(astroFolder(), 'astro')}, with the figma-to-webflow-tarnwick skill: ${DESIGN}.`
    ]
  ]) {
    const before = lines(starts).length;
    await press(await rowButton('From Figma', label), `"${label}"`);
    const [session] = await until(`the session of "${label}"`, () => claudeStarts(before).length === 1 && claudeStarts(before));
    assert.ok(
      session.argv.some((a) => a.startsWith(prompt)),
      JSON.stringify(session.argv)
    );
  }
  await shows('both sessions named', /Claude is on it, in the terminal: Figma annotations · Astro build/);
  assert.equal(lines(opened).length, opens, 'no Designer opened');
});
