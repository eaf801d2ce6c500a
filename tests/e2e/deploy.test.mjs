// The Deploy section of an Astro site in the real window, against the fake
// wrangler installed as the project's own package: signed out, signed in
// through the terminal that "Sign in to Cloudflare" opens with the login
// typed (the account is checked again when that shell ends), online once
// the deploy record names the address (as Claude writes it), the domain
// marked as added, and a login that lapsed afterwards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import { startApp, waitFor, waitReady, inPage, resetAppData, writeFixtureSites } from './app.mjs';
import { pageOf, screenshotOf } from './page.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const home = process.env.HOME;
const shots = process.env.DEPLOY_SHOTS;
const site = { id: 'as-1', name: 'Stoneware Studio', platform: 'astro', status: 'code', plan: 'basic', domain: 'stoneware' };
const project = path.join(home, 'Tarnwick Studio', site.name, 'astro');
const wranglerConfig = path.join(process.env.XDG_CONFIG_HOME ?? path.join(home, '.config'), '.wrangler/config/default.toml');

let app;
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
    'wrangler.jsonc': '{\n  "name": "stoneware",\n  "main": "./src/worker.ts"\n}\n',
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
  const bin = mkdtempSync(path.join(tmpdir(), 'deploy-bin-'));
  writeFileSync(path.join(bin, 'login-bash'), '#!/bin/sh\nexec /bin/bash --noprofile --norc -i\n');
  chmodSync(path.join(bin, 'login-bash'), 0o755);
  app = await startApp({
    env: { SHELL: path.join(bin, 'login-bash'), PS1: '$ ', npm_config_registry: 'http://127.0.0.1:9/', npm_config_update_notifier: 'false' }
  });
  await waitReady(app.driver);
  await writeFixtureSites(app.driver, [site]);
});
after(async () => {
  if (app) await app.stop();
  rmSync(wranglerConfig, { force: true });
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
  const stored = await inPage(
    app.driver,
    `async (shell) => {
    const dir = await shell.invoke('path.resolve_directory', { directory: 'AppData' });
    return JSON.parse(await shell.invoke('fs.read_text_file', { path: dir + '/stores/deploy.json' }));
  }`
  );
  assert.deepEqual(stored.ok.sites['as-1'], {
    deployedUrl: 'https://stoneware.dev-account.workers.dev',
    deployedAt: '2026-12-16T10:00:00.000Z',
    domainAdded: true
  });
  assert.equal(
    readFileSync(path.join(project, '.tarnwick/deploy.json'), 'utf8'),
    '{"url": "https://stoneware.dev-account.workers.dev", "deployedAt": "2026-12-16T10:00:00Z"}\n'
  );
  await shot('domain-added');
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
  const git = (...args) => execFileSync('git', ['-c', 'user.name=Dev', '-c', 'user.email=dev@example.com', ...args], { cwd: project });
  git('init', '-q');
  git('add', '-A');
  git('commit', '-qm', 'Project created');
  git('remote', 'add', 'origin', 'https://github.com/dev/stoneware.git');
  await app.driver.findElement(By.css('#section-build')).click();
  await app.driver.findElement(By.css('#section-deploy')).click();
  const modes = () =>
    app.driver.executeScript(
      `return [...document.querySelectorAll('[aria-label="Where the site is built"] [role=radio]')].map((b) => b.querySelector('.mode-label').textContent.trim() + (b.getAttribute('aria-checked') === 'true' ? ' (chosen)' : '') + (b.disabled ? ' (disabled)' : ''))`
    );
  await waitFor('the choice of where the site is built', async () => (await modes()).length === 2, 30000);
  assert.deepEqual(await modes(), ['Build on this computer and upload (chosen)', 'Cloudflare builds from GitHub']);
  await app.driver.executeScript(
    `[...document.querySelectorAll('[role=radio]')].find((b) => b.textContent.includes('Cloudflare builds from GitHub')).click()`
  );
  await waitFor('GitHub chosen', async () => (await modes())[1] === 'Cloudflare builds from GitHub (chosen)', 10000);
  const labels = await buttons();
  assert.ok(labels.includes('Put it online'), labels.join('|'));
  assert.ok(!labels.some((l) => l.startsWith('Put it online again with Claude')), labels.join('|'));
  assert.match((await text('[data-body=deploy]')) ?? '', /dev\/stoneware/);
  await shot('github-mode');
});
