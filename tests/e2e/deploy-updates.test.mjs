// The Deploy section's automatic updates in the real app, against the account
// service's webhook registrations (the account peer on 18450, trusted through
// the test certificate authority) and the fake wrangler installed as the
// project's own package: an Astro site of the signed-in account put online
// by Claude; its domain added and read from the account; automatic updates
// turned on; a metaobject Shopify keeps private and its
// "Open Shopify"; the update address moved to the free Cloudflare address;
// "Update now" after a refresh the service refused; a new secret code, once
// refused by Cloudflare and stored again; the static site's deploy hook with
// "Open Cloudflare"; and turning it off. Address buttons open the default
// browser, a logging stand-in.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Key } from 'selenium-webdriver';
import { startApp, waitReady, resetAppData } from './app.mjs';
import { bounded, pageOf } from './page.mjs';
import { startAccountPeer } from '../peers/account/server.mjs';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const caLabel = 'tarnwick-deploy-updates-test-ca';
const screens = path.join(root, 'out/screens');
const isRoot = process.getuid?.() === 0;
const skip = !isRoot && 'needs root for the test certificate authority';
const home = process.env.HOME;
const SITE = { id: 'as-7', name: 'Kiln Works' };
const WORKERS = 'https://kiln-works.dev-account.workers.dev';
const DOMAIN = 'https://kiln.example.com';
const HOOK = 'https://api.cloudflare.com/client/v4/workers/builds/deploy_hooks/5ec7e7';
const project = path.join(home, 'Tarnwick Studio', SITE.name, 'astro');
const wranglerConfig = path.join(process.env.XDG_CONFIG_HOME ?? path.join(home, '.config'), '.wrangler/config/default.toml');
const secrets = path.join(home, '.fake-cloudflare/workers/kiln-works/secrets');
/** While this file exists, the project's wrangler has no network. */
const offline = path.join(home, '.wrangler-offline');

let work, bin, account, gid, app, browserLog;
const opened = () => (existsSync(browserLog) ? readFileSync(browserLog, 'utf8').trim().split('\n') : []);
const secret = (name) => (existsSync(path.join(secrets, name)) ? readFileSync(path.join(secrets, name), 'utf8') : null);

const astroConfig = (onDemand) =>
  `export default defineConfig({ adapter: cloudflare(),${onDemand ? ' cache: { maxAge: 60 },' : ''} integrations: [tarnwick({ webhook: { debounce: 60 } })] });\n`;

function writeProject() {
  rmSync(path.join(home, 'Tarnwick Studio'), { recursive: true, force: true });
  const files = {
    'package.json': JSON.stringify({ name: 'kiln-works', private: true }),
    'package-lock.json': '{}\n',
    'astro.config.mjs': astroConfig(true),
    'wrangler.jsonc': `{
  "name": "kiln-works",
  "main": "./src/worker.ts",
  "durable_objects": { "bindings": [{ "name": "TARNWICK_WEBHOOK_DEBOUNCER", "class_name": "TarnwickWebhookDebouncer" }] },
  "migrations": [{ "tag": "v1", "new_sqlite_classes": ["TarnwickWebhookDebouncer"] }]
}
`,
    'src/worker.ts': 'export { TarnwickWebhookDebouncer } from "@tarnwick/astro/worker";\n',
    'src/content.config.ts': "tarnwickPages();\ntarnwickMetaobjects({ type: 'faq' });\n"
  };
  for (const [file, body] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(project, file)), { recursive: true });
    writeFileSync(path.join(project, file), body);
  }
  // The project's wrangler: the fake, without network while the flag file is there.
  mkdirSync(path.join(project, 'node_modules/.bin'), { recursive: true });
  writeFileSync(
    path.join(project, 'node_modules/.bin/wrangler'),
    `#!/bin/sh\n[ -e "${offline}" ] && export FAKE_WRANGLER_OFFLINE=1\nexec "${root}/tests/peers/fake-wrangler/wrangler" "$@"\n`
  );
  chmodSync(path.join(project, 'node_modules/.bin/wrangler'), 0o755);
}

before(async () => {
  if (skip) return;
  resetAppData();
  work = mkdtempSync(path.join(tmpdir(), 'tarnwick-deploy-updates-'));
  mkdirSync(screens, { recursive: true });
  writeProject();
  rmSync(path.join(home, '.fake-cloudflare'), { recursive: true, force: true });
  rmSync(offline, { force: true });
  // The site's Worker, made when it was put online.
  mkdirSync(secrets, { recursive: true });
  writeFileSync(path.join(path.dirname(secrets), 'deployments'), '2026-12-16T10:00:00.000Z\n');
  // Signed in to Cloudflare, with a login that lasts.
  mkdirSync(path.dirname(wranglerConfig), { recursive: true });
  writeFileSync(wranglerConfig, 'oauth_token = "fake"\nexpiration_time = "2099-01-01T00:00:00.000Z"\nrefresh_token = "r"\n');
  // The login shell keeps this PATH, where the fake claude is signed in with the skills.
  bin = path.join(work, 'bin');
  mkdirSync(bin);
  writeFileSync(path.join(bin, 'login-bash'), '#!/bin/sh\nexec /bin/bash --noprofile --norc -i\n');
  chmodSync(path.join(bin, 'login-bash'), 0o755);
  symlinkSync(path.join(root, 'tests/peers/fake-claude/claude'), path.join(bin, 'claude'));
  writeFileSync(
    path.join(bin, 'fake-claude.json'),
    JSON.stringify({
      auth: { loggedIn: true, authMethod: 'claude.ai', apiProvider: 'firstParty' },
      plugins: [{ id: 'tarnwick@tarnwick', version: '2.0.0-beta.16', enabled: true }],
      log: path.join(work, 'claude.log'),
      trustAll: true,
      // Claude puts the site online and writes the deploy record.
      interactive: {
        files: { 'astro/.tarnwick/deploy.json': `{"url": "${WORKERS}", "deployedAt": "2026-12-16T10:00:00Z"}\n` },
        text: 'The site is online. Bye!\n'
      }
    })
  );
  // The default browser: logs each address it is asked to open.
  browserLog = path.join(work, 'opened.log');
  const apps = path.join(process.env.XDG_DATA_HOME ?? path.join(home, '.local/share'), 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    path.join(work, 'fake-browser'),
    `#!${process.execPath}\nrequire('node:fs').appendFileSync(${JSON.stringify(browserLog)}, process.argv[2] + '\\n');\n`
  );
  chmodSync(path.join(work, 'fake-browser'), 0o755);
  writeFileSync(
    path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${path.join(work, 'fake-browser')} %u\nMimeType=x-scheme-handler/https;\n`
  );
  execFileSync('xdg-mime', ['default', 'fake-browser.desktop', 'x-scheme-handler/https']);

  execFileSync(caScript, ['make', path.join(work, 'ca')]);
  execFileSync(caScript, ['install', path.join(work, 'ca'), caLabel]);
  const tls = { cert: readFileSync(path.join(work, 'ca/leaf.crt')), key: readFileSync(path.join(work, 'ca/leaf.key')) };
  account = await startAccountPeer({ tls, port: 18450 });
  // Shopify keeps the FAQ metaobject from the Storefront: the registration leaves it out.
  account.skipMetaobjects.set('faq', 'NOT_PUBLIC');
  gid = account.addSite({
    project_id: SITE.id,
    name: SITE.name,
    platform: 1,
    shopify_domain: 'kiln-works',
    shopify_token: 'sf-kiln'
  });
  account.addCustomer({ email: 'ada@example.com', firstName: 'Ada', lastName: 'Lovelace', sites: [gid] });
});

after(async () => {
  if (skip) return;
  const quietly = (p) => Promise.resolve(p).catch((e) => console.log(`# cleanup: ${e?.message ?? e}`));
  if (app) await quietly(bounded(app.stop(), 20_000, 'the app to stop'));
  if (account) await quietly(bounded(account.close(), 10_000, 'the account peer to close'));
  if (work) await quietly(run(caScript, ['remove', caLabel], { timeout: 30_000 }));
  resetAppData();
  rmSync(wranglerConfig, { force: true });
  rmSync(offline, { force: true });
  for (const made of ['Tarnwick Studio', '.fake-cloudflare']) rmSync(path.join(home, made), { recursive: true, force: true });
  if (work) rmSync(work, { recursive: true, force: true });
});

const { driverCall, until, shows, click, tab, screenshot, step: journeyStep } = pageOf(() => app, screens);
const step = (name, body) => journeyStep(name, body, { skip });
const row = 'Automatic updates';
const rowText = () =>
  driverCall('the row', () =>
    app.driver.executeScript(
      `return document.querySelector('[data-body=deploy] section[aria-label="${row}"]')?.textContent.replace(/\\s+/g, ' ').trim() ?? ''`
    )
  );
/** Presses the row's enabled button of that label, in the page (a toast may lie over it). */
const press = (label, where = row) =>
  until(`the button "${label}"`, () =>
    app.driver.executeScript(
      `const b = [...document.querySelectorAll('[data-body=deploy] section[aria-label="' + arguments[1] + '"] button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled);
       if (b) b.click();
       return !!b;`,
      label,
      where
    )
  );
/** Presses a button of the details popover, opened first. */
async function pressDetail(label) {
  await until('the details popover', () =>
    app.driver.executeScript(
      `const open = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && b.offsetParent);
       if (open) return true;
       document.querySelector('[aria-label="Details about automatic updates"]')?.click();
       return false;`,
      label
    )
  );
  await until(`"${label}" pressed`, () =>
    app.driver.executeScript(
      `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && b.offsetParent && !b.disabled);
       if (b) b.click();
       return !!b;`,
      label
    )
  );
}
async function pressOpens(label, where = row) {
  const before = opened().length;
  await press(label, where);
  await until(`the browser opened by "${label}"`, () => opened().length > before);
  return opened()[before];
}
const registration = () => account.webhooks.get(SITE.id) ?? null;

/** The terminal's screen and scroll-back as text (null until it exists). */
const screen = (id) =>
  app.driver.executeScript(
    `const t = document.querySelector('[data-session="' + arguments[0] + '"] .host')?.terminal;
     if (!t) return null;
     const b = t.buffer.active, rows = [];
     for (let i = 0; i < b.length; i++) rows.push(b.getLine(i).translateToString(true));
     return rows.join('\\n');`,
    id
  );
const stepLine = (id) =>
  driverCall(`the ${id} step`, () =>
    app.driver.executeScript(`return document.querySelector('[data-step=${id}]')?.textContent.replace(/\\s+/g, ' ').trim() ?? null`)
  );

step('signs in; "Put it online with Claude" opens the Deploy session, and the record Claude writes puts the site online', async () => {
  app = await startApp({
    env: {
      SHELL: path.join(bin, 'login-bash'),
      PATH: `${bin}:${process.env.PATH}`,
      PS1: '$ ',
      npm_config_registry: 'http://127.0.0.1:9/',
      npm_config_update_notifier: 'false'
    }
  });
  await waitReady(app.driver);
  await driverCall('the start page', () => app.driver.get('tarnwick://localhost/'));
  await click('Sign in with Shopify');
  await shows('the site in the list', /Kiln Works/);
  await click('Kiln Works');
  await tab('deploy');
  await shows('the Cloudflare account', /Connected to Cloudflare as dev@example\.com\./, 30_000);
  await until('not online yet', async () => (await stepLine('deploy')) === 'Not online yet.');
  await press('Put it online with Claude', 'Put the site online');
  const id = await until('the deploy session', () =>
    app.driver.executeScript(`return window.__workbench.stores.sessions.sessions.find((s) => s.kind === 'deploy')?.id ?? null`)
  );
  await until('Claude done', async () => /The site is online\. Bye!/.test((await screen(id)) ?? ''));
  const [start] = readFileSync(path.join(work, 'claude.log'), 'utf8')
    .trim()
    .split('\n')
    .map((l) => JSON.parse(l))
    .filter((e) => e.interactive);
  assert.match(start.prompt, /^Deploy my Astro site, Kiln Works \(Tarnwick site id as-7\), to Cloudflare Workers/);
  const input = await driverCall('the terminal input', () =>
    app.driver.executeScript(`return document.querySelector('[data-session="' + arguments[0] + '"] .xterm-helper-textarea')`, id)
  );
  await driverCall('exit typed', () => input.sendKeys('exit', Key.ENTER));
  await until('the site online', async () => (await stepLine('deploy')) === 'The site is online.');
  await shows('the address', new RegExp(WORKERS.replace(/\./g, '\\.')));
});

step('the domain: marked as added, "Check the domain" reads it from the account, and "Open the site" opens it', async () => {
  const domainRow = 'Your own domain';
  await press("I've added it in Cloudflare", domainRow);
  const reads = account.log.length;
  await press('Check the domain', domainRow);
  // Not set in the dashboard yet: the account is asked, and the step stays.
  await until('the account asked', () => account.log.length > reads);
  assert.equal(await stepLine('domain'), 'Added in Cloudflare. Now set the same domain for this site in the Tarnwick dashboard.');
  // Set in the dashboard: the site record has it now.
  account.metaobjects.get(gid).fields.push({ key: 'webflow_domain', value: 'kiln.example.com' });
  await press('Check the domain', domainRow);
  assert.equal(await pressOpens('Open the site', domainRow), DOMAIN);
  await screenshot('deploy-updates-00-domain');
});

step('turns on automatic updates: Shopify is connected at the domain, the code stored on the Worker', async () => {
  await shows('the updates off', /Off · the site only changes when you put it online again\./, 30_000);
  await press('Turn on automatic updates');
  await until('the registration', () => registration(), 30_000);
  // The domain is added in Cloudflare: it takes the updates.
  assert.equal(registration().url, DOMAIN);
  await until('the code on the Worker', () => secret('TARNWICK_WEBHOOK_TOKEN') === registration().token);
  await until('the row on', async () => (await rowText()).includes(`Updates go to ${DOMAIN}`));
  assert.ok(registration().topics.includes('PAGES_UPDATE'), registration().topics.join(','));
  await screenshot('deploy-updates-01-on');
});

step('the metaobject Shopify keeps private says so, and "Open Shopify" opens its settings', async () => {
  await until('the skipped line', async () => /turn on Storefront access for this metaobject in Shopify/.test(await rowText()));
  assert.match(await pressOpens('Open Shopify'), /\/store\/kiln-works\/settings\/custom_data\/metaobjects$/);
});

step('"Update address" moves the registration to the free Cloudflare address', async () => {
  await until('the address choice', () =>
    app.driver.executeScript(
      `const r = [...document.querySelectorAll('[data-body=deploy] [role=radio], [data-body=deploy] input[type=radio]')].find((b) => (b.closest('label') ?? b).textContent.includes(arguments[0]));
       if (r) r.click();
       return !!r;`,
      WORKERS
    )
  );
  await press('Update address');
  await until('the registration moved', () => registration()?.url === WORKERS);
  await until('the hint', async () => (await rowText()).includes(`Updates now go to ${WORKERS}.`));
});

step('"Update now" sends the content the project has now, after the automatic update was refused', async () => {
  writeFileSync(
    path.join(project, 'src/content.config.ts'),
    "tarnwickPages();\ntarnwickArticles();\ntarnwickMetaobjects({ type: 'faq' });\n"
  );
  // The refresh on coming back is refused once; the registration keeps the old content.
  account.fault({ route: 'webhooks', status: 409, body: { error: 'NOT_CONNECTED' } });
  await tab('build');
  await tab('deploy');
  await until('the refused refresh', () => account.requests('webhooks').some((r) => r.status === 409));
  assert.equal(registration().topics.includes('ARTICLES_UPDATE'), false);
  await pressDetail('Update now');
  await until('the articles followed', () => registration()?.topics.includes('ARTICLES_UPDATE'));
  assert.equal(registration().url, WORKERS);
});

step('"Replace the secret code" stores a new code on the Worker; refused by Cloudflare, the row offers to store it again', async () => {
  const old = registration().token;
  await pressDetail('Replace the secret code');
  await until('a new code on the Worker', () => registration().token !== old && secret('TARNWICK_WEBHOOK_TOKEN') === registration().token);

  writeFileSync(offline, '');
  const before = registration().token;
  await pressDetail('Replace the secret code');
  await until('the new code handed out', () => registration().token !== before);
  await until('the refusal on the row', async () =>
    (await rowText()).includes("Updates are registered, but the site doesn't have the new code yet: Studio couldn't reach Cloudflare.")
  );
  // The code handed out is kept: the retry stores that one.
  const retry = 'Try again';
  assert.notEqual(secret('TARNWICK_WEBHOOK_TOKEN'), registration().token);
  await screenshot('deploy-updates-02-code-refused');
  rmSync(offline);
  // Pressed again while an automatic try of the refused code may still be under way (the button is off then).
  await until('the code stored at last', async () => {
    await app.driver.executeScript(
      `[...document.querySelectorAll('[data-body=deploy] section[aria-label="${row}"] button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled)?.click()`,
      retry
    );
    return secret('TARNWICK_WEBHOOK_TOKEN') === registration().token;
  });
});

step('a static site needs a deploy hook: "Open Cloudflare" opens the dashboard, and the pasted link is stored on the Worker', async () => {
  writeFileSync(path.join(project, 'astro.config.mjs'), astroConfig(false));
  await tab('build');
  await tab('deploy');
  await until('the hook form', async () => /create a deploy hook in Cloudflare and paste its link here/.test(await rowText()));
  assert.match(await pressOpens('Open Cloudflare'), /workers-and-pages$/);
  const field = await until('the link field', () =>
    app.driver.executeScript(`return document.querySelector('#deploy-hook input, input#deploy-hook')`)
  );
  await driverCall('the link typed', () => field.sendKeys(HOOK));
  await press('Save');
  await until('the hook on the Worker', () => secret('TARNWICK_DEPLOY_HOOK') === HOOK);
  await until('the row on again', async () => (await rowText()).includes(`Updates go to ${WORKERS}`));
  await screenshot('deploy-updates-03-static');
});

step('"Turn off automatic updates" removes the registration, and the row goes with it', async () => {
  await pressDetail('Turn off automatic updates');
  await until('no registration', () => registration() === null);
  // A static site built on this computer, without a registration, has no automatic updates to offer.
  await until('the row gone', async () => (await rowText()) === '');
  assert.equal(secret('TARNWICK_DEPLOY_HOOK'), HOOK);
});
