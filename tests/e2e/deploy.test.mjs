// The Deploy section of an Astro site in the real window, against the fake
// wrangler installed as the project's own package: signed out, signed in
// through the terminal that "Sign in to Cloudflare" opens with the login
// typed (the account is checked again when that shell ends), online once
// the deploy record names the address (as Claude writes it), the domain
// marked as added and then read from the account, the email row, a login
// that lapsed afterwards, and the project put online through GitHub (the
// fake gh and the git-over-HTTP peer) with Cloudflare's build followed
// through wrangler. Address buttons open the default browser, a logging
// stand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitFor, waitReady, inPage, resetAppData, writeFixtureSites } from './app.mjs';
import { pageOf, screenshotOf } from './page.mjs';
import { startGitHub } from '../peers/github-git/server.mjs';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const home = process.env.HOME;
const shots = process.env.DEPLOY_SHOTS;
const site = { id: 'as-1', name: 'Stoneware Studio', platform: 'astro', status: 'code', plan: 'basic', domain: 'stoneware' };
const project = path.join(home, 'Tarnwick Studio', site.name, 'astro');
const wranglerConfig = path.join(process.env.XDG_CONFIG_HOME ?? path.join(home, '.config'), '.wrangler/config/default.toml');

let app, hub, bin;
const fakeGh = path.join(root, 'tests/peers/fake-gh/gh');
const browserLog = path.join(mkdtempSync(path.join(tmpdir(), 'deploy-opened-')), 'opened.log');
/** The addresses the default browser was asked to open, in order. */
const opened = () => (existsSync(browserLog) ? readFileSync(browserLog, 'utf8').trim().split('\n') : []);
/** Presses the section's button of that label (in the page: the changelog's toast may lie over a row's last buttons). */
const press = (label, row = null) =>
  app.driver.executeScript(
    `const scope = arguments[1] ? document.querySelector('[data-body=deploy] section[aria-label="' + arguments[1] + '"]') : document.querySelector('[data-body=deploy]');
     const b = [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled);
     if (!b) throw new Error('no button ' + arguments[0]);
     b.click();`,
    label,
    row
  );
/** Presses a button that opens an address, and answers the address the browser got. */
async function pressOpens(label, row) {
  const before = opened().length;
  await press(label, row);
  await waitFor(`the browser opened by "${label}"`, async () => opened().length > before, 10000);
  return opened()[before];
}
const screens = path.resolve('out/screens');
mkdirSync(screens, { recursive: true });
const { until } = pageOf(() => app, screens);

async function shot(name) {
  if (shots) writeFileSync(`${shots}/deploy-${name}.png`, await screenshotOf(app.driver), 'base64');
}

const text = (css) =>
  app.driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent.replace(/\\s+/g, ' ').trim() ?? null`);
const step = (id) => text(`[data-step=${id}]`);
const buttons = () =>
  app.driver.executeScript(
    `return [...document.querySelectorAll('[data-body=deploy] button')].map((b) => b.textContent.trim() + (b.disabled ? ' (disabled)' : ''))`
  );

function writeProject() {
  rmSync(path.join(home, 'Tarnwick Studio'), { recursive: true, force: true });
  const files = {
    'package.json': JSON.stringify({ name: 'stoneware', private: true }),
    'package-lock.json': '{}\n',
    'astro.config.mjs': 'export default defineConfig({ integrations: [tarnwick({ webhook: { debounce: 60 } })] });\n',
    'wrangler.jsonc': '{\n  "name": "stoneware",\n  "main": "./src/worker.ts",\n  "send_email": [{ "name": "MAIL" }]\n}\n',
    'src/content.config.ts': 'tarnwickPages();\n'
  };
  for (const [file, body] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(project, file)), { recursive: true });
    writeFileSync(path.join(project, file), body);
  }
  mkdirSync(path.join(project, 'node_modules/.bin'), { recursive: true });
  symlinkSync(path.join(root, 'tests/peers/fake-wrangler/wrangler'), path.join(project, 'node_modules/.bin/wrangler'));
}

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

async function openDeploy() {
  await app.driver.get('tarnwick://localhost/app');
  await waitReady(app.driver);
  await waitFor(
    'the Deploy section',
    async () => (await app.driver.executeScript('return !!document.querySelector("#section-deploy")')) === true,
    10000
  );
  await app.driver.findElement(By.css('#section-deploy')).click();
  await waitFor("the Deploy section's lead", async () => (await text('[data-body=deploy] .lead')) !== null, 10000);
}

before(async () => {
  resetAppData();
  rmSync(wranglerConfig, { force: true });
  writeProject();
  // The login shell: bash without the system profile, which would set its own PATH.
  bin = mkdtempSync(path.join(tmpdir(), 'deploy-bin-'));
  writeFileSync(path.join(bin, 'login-bash'), '#!/bin/sh\nexec /bin/bash --noprofile --norc -i\n');
  chmodSync(path.join(bin, 'login-bash'), 0o755);
  // The fake claude, signed in with the skills, on the PATH the login shell keeps.
  symlinkSync(path.join(root, 'tests/peers/fake-claude/claude'), path.join(bin, 'claude'));
  writeFileSync(
    path.join(bin, 'fake-claude.json'),
    JSON.stringify({
      auth: { loggedIn: true, authMethod: 'claude.ai', apiProvider: 'firstParty' },
      plugins: [{ id: 'tarnwick@tarnwick', version: '2.0.0-beta.16', enabled: true }],
      log: path.join(bin, 'claude.log'),
      trustAll: true,
      interactive: { text: 'Checked the build. Bye!\n' }
    })
  );
  // The default browser: logs each address it is asked to open.
  const apps = path.join(process.env.XDG_DATA_HOME ?? path.join(home, '.local/share'), 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    path.join(bin, 'fake-browser'),
    `#!${process.execPath}\nrequire('node:fs').appendFileSync(${JSON.stringify(browserLog)}, process.argv[2] + '\\n');\n`
  );
  chmodSync(path.join(bin, 'fake-browser'), 0o755);
  writeFileSync(
    path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${path.join(bin, 'fake-browser')} %u\nMimeType=x-scheme-handler/https;\n`
  );
  execFileSync('xdg-mime', ['default', 'fake-browser.desktop', 'x-scheme-handler/https']);
  // GitHub's git, for the token the fake gh's sign-in saves; git's credential helper (the fake gh) answers for its address.
  hub = await startGitHub({ root: path.join(home, '.fake-github'), token: 'gho_fake' });
  app = await startApp({
    env: {
      SHELL: path.join(bin, 'login-bash'),
      PATH: `${bin}:${process.env.PATH}`,
      FAKE_GH_GIT_HOST: hub.url,
      PS1: '$ ',
      npm_config_registry: 'http://127.0.0.1:9/',
      npm_config_update_notifier: 'false'
    }
  });
  await waitReady(app.driver);
  await writeFixtureSites(app.driver, [site]);
});
after(async () => {
  if (app) await app.stop();
  await hub?.close();
  rmSync(wranglerConfig, { force: true });
  for (const made of ['.gitconfig', '.config/gh', '.fake-github', '.fake-cloudflare'])
    rmSync(path.join(home, made), { recursive: true, force: true });
});

test('signed out, the section asks to sign in to Cloudflare', async () => {
  await openDeploy();
  await waitFor('the sign-in step', async () => (await step('account')) === 'Sign in to Cloudflare to put the site online.', 30000);
  assert.equal(await text('[data-body=deploy] .lead'), 'Put the site online, keep it in step with your store, and use your own domain.');
  assert.equal(await step('deploy'), 'Connect to Cloudflare first.');
  const labels = await buttons();
  assert.ok(labels.includes('Sign in to Cloudflare'), labels.join('|'));
  assert.ok(!labels.some((l) => l.startsWith('Check again')), labels.join('|'));
  await shot('signed-out');
});

test('signing in opens a terminal with the login typed; when that shell ends, the account is named', async () => {
  await app.driver.findElement(By.xpath('//button[normalize-space()="Sign in to Cloudflare"]')).click();
  const id = await until('the shell session', () =>
    app.driver.executeScript(`return window.__workbench.stores.sessions.sessions.find((s) => s.kind === 'shell')?.id ?? null`)
  );
  await until('the login typed, not run', async () => /npx wrangler login/.test((await screen(id)) ?? ''));
  // While the shell runs, signing in again is off and the account can be checked.
  await until('the buttons of an open shell', async () => {
    const labels = await buttons();
    return labels.includes('Sign in to Cloudflare (disabled)') && labels.includes('Check again');
  });
  await shot('signing-in');
  const input = () =>
    app.driver.executeScript(`return document.querySelector('[data-session="' + arguments[0] + '"] .xterm-helper-textarea')`, id);
  await (await input()).sendKeys(Key.ENTER);
  await until('the login done', async () => /Successfully logged in\./.test((await screen(id)) ?? ''));
  assert.equal(await step('account'), 'Sign in to Cloudflare to put the site online.');
  await (await input()).sendKeys('exit', Key.ENTER);
  await waitFor('the Cloudflare account', async () => (await step('account')) === 'Connected to Cloudflare as dev@example.com.', 30000);
  // The shell's end closed its terminal.
  assert.equal(await app.driver.executeScript('return window.__workbench.stores.sessions.sessions.length'), 0);
  assert.equal(await step('deploy'), 'Not online yet.');
  assert.equal(await step('domain'), 'Put the site online first.');
  await shot('signed-in');
});

test('the deploy record Claude writes puts the site online; Build and back reads it', async () => {
  mkdirSync(path.join(project, '.tarnwick'), { recursive: true });
  writeFileSync(
    path.join(project, '.tarnwick/deploy.json'),
    '{"url": "https://stoneware.dev-account.workers.dev", "deployedAt": "2026-12-16T10:00:00Z"}\n'
  );
  await app.driver.findElement(By.css('#section-build')).click();
  await app.driver.findElement(By.css('#section-deploy')).click();
  await waitFor('the site to be online', async () => (await step('deploy')) === 'The site is online.', 30000);
  assert.equal(await text('[data-body=deploy] .addresses'), 'https://stoneware.dev-account.workers.dev');
  assert.equal(await step('domain'), "Add your domain in Cloudflare, then set it as the site's domain in Tarnwick.");
  const labels = await buttons();
  assert.ok(labels.includes('Open the site') && labels.includes("I've added it in Cloudflare"), labels.join('|'));
  await shot('online');
  // Each address button opens its page in the default browser.
  assert.equal(await pressOpens('Open the site', 'Put the site online'), 'https://stoneware.dev-account.workers.dev');
  assert.equal(await pressOpens('https://stoneware.dev-account.workers.dev'), 'https://stoneware.dev-account.workers.dev');
  assert.equal(
    await pressOpens('How to add it in Cloudflare', 'Your own domain'),
    'https://developers.cloudflare.com/workers/configuration/routing/custom-domains/'
  );
  assert.match(await pressOpens('Open the Tarnwick dashboard', 'Your own domain'), /^https:\/\/[^/]+\/dashboard$/);

  // The site sends email from its forms: the row follows what the user says.
  assert.equal(await step('email'), 'Forms send email through Cloudflare, which needs a few settings first.');
  assert.equal(
    await pressOpens('How to set it up', 'Email for forms'),
    'https://developers.cloudflare.com/email-routing/email-workers/send-email-workers/'
  );
  await press("I've set it up", 'Email for forms');
  await waitFor('email marked as set up', async () => (await step('email')) === 'Email for forms is set up.', 10000);
  await press('Mark as not set up', 'Email for forms');
  await waitFor('email marked as not set up', async () => (await step('email')) !== 'Email for forms is set up.', 10000);
  assert.ok((await buttons()).includes("I've set it up"));

  // The user says the domain is added: the step and its button follow, and the state is kept.
  // Clicked in the page: the changelog's toast may lie over the row's last buttons.
  await app.driver.executeScript(
    `[...document.querySelectorAll('[data-body=deploy] button')].find((b) => b.textContent.trim() === "I've added it in Cloudflare").click()`
  );
  await waitFor(
    'the domain marked as added',
    async () => (await step('domain')) === 'Added in Cloudflare. Now set the same domain for this site in the Tarnwick dashboard.',
    10000
  );
  assert.ok((await buttons()).includes('Mark as not added'));
  await press('Mark as not added', 'Your own domain');
  await waitFor(
    'the domain marked as not added',
    async () => (await step('domain')) === "Add your domain in Cloudflare, then set it as the site's domain in Tarnwick.",
    10000
  );
  await press("I've added it in Cloudflare", 'Your own domain');
  await waitFor('the domain added again', async () => (await buttons()).includes('Check the domain'), 10000);
  const readStored = () =>
    inPage(
      app.driver,
      `async (shell) => {
    const dir = await shell.invoke('path.resolve_directory', { directory: 'AppData' });
    return JSON.parse(await shell.invoke('fs.read_text_file', { path: dir + '/stores/deploy.json' }));
  }`
    );
  // The store is written after the row has changed.
  let stored;
  await waitFor('the domain kept as added', async () => (stored = await readStored()).ok?.sites?.['as-1']?.domainAdded === true, 10000);
  assert.deepEqual(stored.ok.sites['as-1'], {
    deployedUrl: 'https://stoneware.dev-account.workers.dev',
    deployedAt: '2026-12-16T10:00:00.000Z',
    domainAdded: true,
    emailReady: false
  });
  assert.equal(
    readFileSync(path.join(project, '.tarnwick/deploy.json'), 'utf8'),
    '{"url": "https://stoneware.dev-account.workers.dev", "deployedAt": "2026-12-16T10:00:00Z"}\n'
  );
  await shot('domain-added');
});

test('"Put it online again with Claude" opens the deploy session with its prompt, and the row follows it', async () => {
  await press('Put it online again with Claude', 'Put the site online');
  const id = await until('the deploy session', () =>
    app.driver.executeScript(`return window.__workbench.stores.sessions.sessions.find((s) => s.kind === 'deploy')?.id ?? null`)
  );
  const status = () => text('[data-body=deploy] section[aria-label="Put the site online"] .status:not([data-step])');
  await waitFor('the row on the session', async () => (await status()) === 'Claude is working on it, in the terminal: Deploy', 10000);
  await until('Claude done', async () => /Checked the build\. Bye!/.test((await screen(id)) ?? ''));
  const [start] = readFileSync(path.join(bin, 'claude.log'), 'utf8')
    .trim()
    .split('\n')
    .map((l) => JSON.parse(l))
    .filter((e) => e.interactive);
  assert.match(start.prompt, /^Deploy my Astro site, Stoneware Studio \(Tarnwick site id as-1\), to Cloudflare Workers/);
  assert.match(start.prompt, /wrangler\.jsonc/);
  const input = () =>
    app.driver.executeScript(`return document.querySelector('[data-session="' + arguments[0] + '"] .xterm-helper-textarea')`, id);
  await (await input()).sendKeys('exit', Key.ENTER);
  await waitFor('the step again', async () => (await step('deploy')) === 'The site is online.', 30000);
  assert.equal(await status(), null);
});

test('a login that lapsed after the check: saving a deploy hook reads "Sign in to Cloudflare first."', async () => {
  // An expired login: wrangler can't renew it without a browser, and the fake answers what the real one printed.
  writeFileSync(wranglerConfig, 'oauth_token = "fake"\nexpiration_time = "2020-01-01T00:00:00.000Z"\nrefresh_token = "r"\n');
  const answer = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const deploy = window.__workbench.stores.deploy;
     deploy.saveHook('https://api.cloudflare.com/client/v4/workers/builds/deploy_hooks/5ec7e7').then(
       (saved) => done({ saved, error: deploy.view.error }),
       (e) => done({ thrown: String(e) })
     );`
  );
  assert.deepEqual(answer, { saved: false, error: 'Sign in to Cloudflare first.' });
});

test('a project with history on GitHub offers where the site is built; choosing GitHub puts it online through GitHub', async () => {
  // "Check again" finds the login that lapsed; signing in again in the terminal brings the account back.
  await app.driver.executeScript(
    `[...document.querySelectorAll('[data-body=deploy] button')].find((b) => b.textContent.trim() === 'Check again').click()`
  );
  await waitFor('the lapsed login', async () => (await step('account')) === 'Sign in to Cloudflare to put the site online.', 30000);
  assert.ok((await buttons()).includes('Sign in to Cloudflare'));
  await app.driver.findElement(By.xpath('//button[normalize-space()="Sign in to Cloudflare"]')).click();
  const id = await until('the shell session', () =>
    app.driver.executeScript(`return window.__workbench.stores.sessions.sessions.find((s) => s.kind === 'shell')?.id ?? null`)
  );
  await until('the login typed', async () => /npx wrangler login/.test((await screen(id)) ?? ''));
  const input = () =>
    app.driver.executeScript(`return document.querySelector('[data-session="' + arguments[0] + '"] .xterm-helper-textarea')`, id);
  await (await input()).sendKeys(Key.ENTER);
  await until('the login done', async () => /Successfully logged in\./.test((await screen(id)) ?? ''));
  await (await input()).sendKeys('exit', Key.ENTER);
  await waitFor('the account again', async () => (await step('account')) === 'Connected to Cloudflare as dev@example.com.', 30000);

  // The project goes to GitHub as Build's "Save to GitHub" sends it: the fake gh creates the
  // repository and leaves GitHub's https remote, which reaches the git-over-HTTP peer with the token.
  const git = (...args) => execFileSync('git', ['-c', 'user.name=Dev', '-c', 'user.email=dev@example.com', ...args], { cwd: project });
  git('init', '-q');
  git('add', '-A');
  git('commit', '-qm', 'Project created');
  // With history but not on GitHub, building on Cloudflare waits for GitHub, and the hint leads to Build.
  await app.driver.findElement(By.css('#section-build')).click();
  await app.driver.findElement(By.css('#section-deploy')).click();
  const githubChoice = () =>
    app.driver.executeScript(
      `return [...document.querySelectorAll('[aria-label="Where the site is built"] [role=radio]')].map((b) => (b.disabled ? 'disabled: ' : '') + b.querySelector('.mode-hint').textContent.trim())[1] ?? null`
    );
  await until(
    'the GitHub choice waiting for GitHub',
    async () => (await githubChoice()) === 'disabled: Save the project to GitHub first, in Build.'
  );
  await press('Save the project to GitHub in Build');
  await until(
    'the Build section',
    async () =>
      (await app.driver.executeScript(`return document.querySelector('#section-build')?.getAttribute('aria-selected')`)) === 'true'
  );
  await app.driver.findElement(By.css('#section-deploy')).click();
  // Pushes only: the remote still reads as GitHub's.
  writeFileSync(path.join(home, '.gitconfig'), `[url "${hub.url}/"]\n\tpushInsteadOf = https://github.com/\n`);
  const ghEnv = { ...process.env, FAKE_GH_USER: 'dev', FAKE_GH_REMOTE: 'https', FAKE_GH_GIT_HOST: hub.url };
  execFileSync(fakeGh, ['auth', 'login'], { env: ghEnv });
  execFileSync(fakeGh, ['auth', 'setup-git'], { env: ghEnv });
  // Not execFileSync: the push reaches the peer, which answers on this process's event loop.
  await run(fakeGh, ['repo', 'create', 'stoneware', '--private', '--source', project, '--remote', 'origin', '--push'], { env: ghEnv });
  const pushed = (...args) =>
    execFileSync('git', ['-C', path.join(home, '.fake-github/dev/stoneware.git'), ...args], { encoding: 'utf8' }).trim();
  assert.equal(pushed('log', '--format=%s'), 'Project created');

  await app.driver.findElement(By.css('#section-build')).click();
  await app.driver.findElement(By.css('#section-deploy')).click();
  const modes = () =>
    app.driver.executeScript(
      `return [...document.querySelectorAll('[aria-label="Where the site is built"] [role=radio]')].map((b) => b.querySelector('.mode-label').textContent.trim() + (b.getAttribute('aria-checked') === 'true' ? ' (chosen)' : '') + (b.disabled ? ' (disabled)' : ''))`
    );
  const rows = () =>
    app.driver.executeScript(
      `return [...document.querySelectorAll('[data-body=deploy] section[aria-label]')].map((r) => r.getAttribute('aria-label'))`
    );
  await waitFor('the choice of where the site is built', async () => (await modes()).length === 2, 30000);
  assert.deepEqual(await modes(), ['Build on this computer and upload (chosen)', 'Cloudflare builds from GitHub']);
  // A static site built on this computer without a registration has no automatic updates.
  assert.deepEqual(await rows(), ['Cloudflare account', 'Put the site online', 'Your own domain', 'Email for forms']);
  await app.driver.executeScript(
    `[...document.querySelectorAll('[role=radio]')].find((b) => b.textContent.includes('Cloudflare builds from GitHub')).click()`
  );
  await waitFor('GitHub chosen', async () => (await modes())[1] === 'Cloudflare builds from GitHub (chosen)', 10000);
  // Built on Cloudflare, the static site can be rebuilt by itself: the row shows.
  await waitFor('the automatic updates row', async () => (await rows()).includes('Automatic updates'), 10000);
  assert.deepEqual(await rows(), ['Cloudflare account', 'Put the site online', 'Automatic updates', 'Your own domain', 'Email for forms']);
  assert.match(
    (await text('[data-body=deploy] section[aria-label="Automatic updates"]')) ?? '',
    /Automatic updates rebuild the site on Cloudflare/
  );
  const labels = await buttons();
  assert.ok(labels.includes('Put it online'), labels.join('|'));
  assert.ok(!labels.some((l) => l.startsWith('Put it online again with Claude')), labels.join('|'));
  assert.match((await text('[data-body=deploy]')) ?? '', /dev\/stoneware/);
  await shot('github-mode');

  // A change, then "Put it online": a version with its message reaches GitHub, and Cloudflare builds it.
  writeFileSync(path.join(project, 'src/content.config.ts'), 'tarnwickPages();\n// the about page\n');
  await app.driver.executeScript(
    `[...document.querySelectorAll('[data-body=deploy] button')].find((b) => b.textContent.trim() === 'Put it online').click()`
  );
  const status = () => text('[data-body=deploy] section[aria-label="Put the site online"] .status[role=status]');
  await until('the build under way', async () => (await status()) === 'Sent to GitHub, Cloudflare is building it…');
  assert.equal(pushed('log', '-n', '1', '--format=%s'), 'Put the site online');
  assert.match(pushed('show', '--name-only', '--format=', 'HEAD'), /src\/content\.config\.ts/);
  const stored = await inPage(
    app.driver,
    `async (shell) => {
    const dir = await shell.invoke('path.resolve_directory', { directory: 'AppData' });
    return JSON.parse(await shell.invoke('fs.read_text_file', { path: dir + '/stores/deploy.json' }));
  }`
  );
  const pushedAt = stored.ok.sites['as-1'].pushedAt;
  assert.ok(Date.parse(pushedAt) > Date.parse('2026-12-16T10:00:00Z'), pushedAt);
  // The project's deploy record notes the push too, for the next version.
  await until(
    'the push in the record',
    () => JSON.parse(readFileSync(path.join(project, '.tarnwick/deploy.json'), 'utf8')).pushedAt === pushedAt
  );
  await shot('building');

  // Cloudflare publishes the build; coming back to the section asks wrangler at once.
  const worker = path.join(home, '.fake-cloudflare/workers/stoneware');
  mkdirSync(worker, { recursive: true });
  writeFileSync(path.join(worker, 'deployments'), `2026-12-16T10:00:00.000Z\n${new Date(Date.parse(pushedAt) + 60_000).toISOString()}\n`);
  await app.driver.findElement(By.css('#section-build')).click();
  await app.driver.findElement(By.css('#section-deploy')).click();
  await until('the build online', async () => (await status()) === 'Online');
  assert.equal(await step('deploy'), 'The site is online.');
  await shot('github-online');
});

test('"Turn on automatic updates" on a site that needs a change first starts Claude in the Deploy session; its end saves a version', async () => {
  const config = JSON.parse(readFileSync(path.join(bin, 'fake-claude.json'), 'utf8'));
  writeFileSync(
    path.join(bin, 'fake-claude.json'),
    JSON.stringify({
      ...config,
      interactive: { files: { 'astro/src/worker.ts': 'export class TarnwickWebhookDebouncer {}\n' }, text: 'Prepared the site. Bye!\n' }
    })
  );
  const row = 'Automatic updates';
  assert.equal(await step('updates'), 'Off · the site only changes when you put it online again.');
  await press('Turn on automatic updates', row);
  const id = await until('the updates session', () =>
    app.driver.executeScript(`return window.__workbench.stores.sessions.sessions.find((s) => s.kind === 'deploy' && !s.ended)?.id ?? null`)
  );
  const status = () => text(`[data-body=deploy] section[aria-label="${row}"] .status:not([data-step])`);
  await until('the row on the session', async () => (await status()) === 'Claude is getting the site ready, in the terminal: Deploy');
  await until('Claude done', async () => /Prepared the site\. Bye!/.test((await screen(id)) ?? ''));
  const last = readFileSync(path.join(bin, 'claude.log'), 'utf8')
    .trim()
    .split('\n')
    .map((l) => JSON.parse(l))
    .filter((e) => e.interactive)
    .at(-1);
  assert.match(last.prompt, /^Turn on automatic updates for my Astro site, Stoneware Studio \(Tarnwick site id as-1\)/);
  const input = () =>
    app.driver.executeScript(`return document.querySelector('[data-session="' + arguments[0] + '"] .xterm-helper-textarea')`, id);
  await (await input()).sendKeys('exit', Key.ENTER);
  const log = () => execFileSync('git', ['-C', project, 'log', '-n', '1', '--format=%s'], { encoding: 'utf8' }).trim();
  await until('the version saved after the task', () => log() === 'Prepared automatic updates');
  assert.equal(await step('updates'), 'The site needs a small change first. Claude makes it and asks before anything goes online.');
  assert.ok((await buttons()).includes('Let Claude get the site ready'), (await buttons()).join('|'));
  // Asked again, Claude gets the site ready in a new Deploy session.
  const sessions = () =>
    app.driver.executeScript(`return window.__workbench.stores.sessions.sessions.filter((s) => s.kind === 'deploy').map((s) => s.id)`);
  await press('Let Claude get the site ready', row);
  const again = await until('the second updates session', async () => (await sessions()).find((s) => s !== id) ?? null);
  await until('the row on the session again', async () => (await status()) === 'Claude is getting the site ready, in the terminal: Deploy');
  await until('Claude done again', async () => /Prepared the site\. Bye!/.test((await screen(again)) ?? ''));
  await (
    await app.driver.executeScript(`return document.querySelector('[data-session="' + arguments[0] + '"] .xterm-helper-textarea')`, again)
  ).sendKeys('exit', Key.ENTER);
  await until('the session ended', async () => (await sessions()).length === 0);
  await shot('updates-needs-setup');
});
