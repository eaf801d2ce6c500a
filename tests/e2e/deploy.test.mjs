// The Deploy section of an Astro site in the real window, against the fake
// wrangler installed as the project's own package: signed out, signed in
// (as `wrangler login` in a terminal leaves it), online once the deploy
// record names the address (as Claude writes it), and the address pasted
// by hand refused or taken.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, symlinkSync, writeFileSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { startApp, waitReady, inPage, resetAppData, writeFixtureSites } from './app.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const home = process.env.HOME;
const shots = process.env.DEPLOY_SHOTS;
const site = { id: 'as-1', name: 'Stoneware Studio', platform: 'astro', status: 'code', plan: 'basic', domain: 'stoneware' };
const project = path.join(home, 'Tarnwick Studio', site.name, 'astro');
const wranglerConfig = path.join(process.env.XDG_CONFIG_HOME ?? path.join(home, '.config'), '.wrangler/config/default.toml');

let app;

async function shot(name) {
  if (shots) writeFileSync(`${shots}/deploy-${name}.png`, await app.driver.takeScreenshot(), 'base64');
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

async function openDeploy() {
  await app.driver.get('tarnwick://localhost/app');
  await waitReady(app.driver);
  await app.driver.wait(async () => (await app.driver.executeScript('return !!document.querySelector("#section-deploy")')) === true, 10000);
  await app.driver.findElement(By.css('#section-deploy')).click();
  await app.driver.wait(async () => (await text('[data-body=deploy] .lead')) !== null, 10000);
}

before(async () => {
  resetAppData();
  rmSync(wranglerConfig, { force: true });
  writeProject();
  app = await startApp({ env: { npm_config_registry: 'http://127.0.0.1:9/', npm_config_update_notifier: 'false' } });
  await waitReady(app.driver);
  await writeFixtureSites(app.driver, [site]);
});
after(async () => {
  if (app) await app.stop();
  rmSync(wranglerConfig, { force: true });
});

test('signed out, the section asks to sign in to Cloudflare', async () => {
  await openDeploy();
  await app.driver.wait(async () => (await step('account')) === 'Sign in to Cloudflare to put the site online.', 30000);
  assert.equal(await text('[data-body=deploy] .lead'), 'Put the site online, keep it in step with your store, and use your own domain.');
  assert.equal(await step('deploy'), 'Connect to Cloudflare first.');
  const labels = await buttons();
  assert.ok(labels.includes('Sign in to Cloudflare'), labels.join('|'));
  assert.ok(!labels.some((l) => l.startsWith('Check again')), labels.join('|'));
  await shot('signed-out');
});

test('signed in through wrangler, the account is named and the site can go online', async () => {
  mkdirSync(path.dirname(wranglerConfig), { recursive: true });
  writeFileSync(wranglerConfig, 'oauth_token = "fake"\n');
  await openDeploy();
  await app.driver.wait(async () => (await step('account')) === 'Connected to Cloudflare as dev@example.com.', 30000);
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
  await app.driver.wait(async () => (await step('deploy')) === 'The site is online.', 30000);
  assert.equal(await text('[data-body=deploy] .addresses'), 'https://stoneware.dev-account.workers.dev');
  assert.equal(await step('domain'), "Add your domain in Cloudflare, then set it as the site's domain in Tarnwick.");
  const labels = await buttons();
  assert.ok(labels.includes('Open the site') && labels.includes("I've added it in Cloudflare"), labels.join('|'));
  await shot('online');

  // The user says the domain is added: the step and its button follow, and the state is kept.
  await app.driver.findElement(By.xpath('//button[normalize-space()="I\'ve added it in Cloudflare"]')).click();
  await app.driver.wait(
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
