// Sign-in, the account and its sites in the real app against the account
// peer (OAuth, Customer Account API, Storefront, backend: port 18450) and
// the Webflow peer (18460), both over HTTPS with a test CA: sign in through
// the sign-in window, land on "/app" with the account's sites and their
// statuses; quit and start again, still signed in; an expired access token
// is refreshed and the rotated token kept; sign out. No token is ever
// written where the pages keep their files.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { homedir, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import { startApp, waitReady, waitFor } from './app.mjs';
import { startAccountPeer } from '../peers/account/server.mjs';
import { startWebflowPeer } from '../peers/webflow/server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const caLabel = 'tarnwick-account-test-ca';
const isRoot = process.getuid?.() === 0;
const skip = !isRoot && 'needs root for the test certificate authority';

const dataHome = process.env.XDG_DATA_HOME ?? path.join(homedir(), '.local/share');
const appData = path.join(dataHome, 'desktop.tarnwick');

// What the site list must say of each site, once its checks are done.
const expected = [
  ['Hat Shop', 'Auto · Never synced'],
  ['Fresh Site', 'Choose collections'],
  ['Code Shop', 'Ready'],
  ['Lost Token', 'Reconnect Webflow'],
  ['No Store', 'No Shopify store']
];

let work, peer, webflow, app;

before(async () => {
  if (!isRoot) return;
  work = mkdtempSync(path.join(tmpdir(), 'tarnwick-account-'));
  execFileSync(caScript, ['make', path.join(work, 'ca')]);
  execFileSync(caScript, ['install', path.join(work, 'ca'), caLabel]);
  const tls = { cert: readFileSync(path.join(work, 'ca/leaf.crt')), key: readFileSync(path.join(work, 'ca/leaf.key')) };
  peer = await startAccountPeer({ tls, port: 18450 });
  webflow = await startWebflowPeer({ tls, port: 18460 });

  const full = ['sites:read', 'sites:write', 'cms:read', 'cms:write'];
  const webflowSite = () => {
    const site = webflow.addSite();
    const token = webflow.addToken(`wf-${site.id}`, { scopes: full, sites: [site.id] });
    peer.webflowTokens.set(site.id, token);
    return site.id;
  };
  const hats = webflowSite();
  const fresh = webflowSite();
  const shop = { shopify_domain: 'hats', shopify_token: 'sf-public' };
  peer.addCustomer({
    email: 'ada@example.com',
    firstName: 'Ada',
    lastName: 'Lovelace',
    sites: [
      peer.addSite({ project_id: hats, name: 'Hat Shop', ...shop, webflow_domain: 'hats.example.com' }),
      peer.addSite({ project_id: fresh, name: 'Fresh Site', ...shop }),
      peer.addSite({ project_id: 'astro-1', name: 'Code Shop', platform: 1, ...shop }),
      peer.addSite({ project_id: 'gone', name: 'Lost Token', ...shop }),
      peer.addSite({ project_id: 'bare', name: 'No Store', shopify_domain: 'bare' })
    ]
  });
  // The first site's collections were chosen on an earlier run.
  mkdirSync(path.join(appData, 'stores/webflow'), { recursive: true });
  writeFileSync(
    path.join(appData, `stores/webflow/${hats}.json`),
    JSON.stringify({ collection_settings: { product: { id: 'p' }, collection: { id: 'c' }, vendor: { id: 'v' } } }, null, 2)
  );
});

after(async () => {
  if (!isRoot) return;
  if (app) await app.stop();
  await Promise.all([peer?.close(), webflow?.close()]);
  execFileSync(caScript, ['remove', caLabel]);
  rmSync(work, { recursive: true, force: true });
});

const pathOf = async () => new URL(await app.driver.getCurrentUrl()).pathname.replace(/\.html$/, '');
const bodyText = () => app.driver.executeScript('return document.body.innerText');

/** The site list's rows as [name, status] text, whatever the markup inside. */
async function siteRows() {
  const lines = await app.driver.executeScript(`
    const list = document.querySelector('[aria-label="Sites"]') ?? document.body;
    return list.innerText.split('\\n').map((l) => l.trim()).filter(Boolean);`);
  return expected.map(([name]) => {
    const at = lines.indexOf(name);
    return [name, at >= 0 ? lines[at + 1] : undefined];
  });
}
const sitesShown = () =>
  waitFor('the site list', async () => {
    const rows = await siteRows();
    if (JSON.stringify(rows) !== JSON.stringify(expected)) throw new Error(JSON.stringify(rows));
    return rows;
  });

const grants = (type) => peer.requests('token').filter((e) => new URLSearchParams(e.body).get('grant_type') === type);

/** Every file under a folder, with its text. */
function filesUnder(dir) {
  const out = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = path.join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out.push([p, readFileSync(p, 'utf8')]);
    }
  };
  walk(dir);
  return out;
}

async function launch() {
  if (app) await app.stop();
  app = await startApp();
  await waitReady(app.driver);
}

test('signs in through the sign-in window and lands on /app with the sites and their statuses', { skip }, async () => {
  await launch();
  await waitFor('the login page', async () => (await pathOf()) === '/login');
  const start = await waitFor(
    'the sign-in button',
    async () => (await app.driver.findElements(By.xpath("//button[contains(., 'Sign in with Shopify')]")))[0]
  );
  await start.click();
  await waitFor('/app', async () => (await pathOf()) === '/app');
  await sitesShown();
  assert.match(await bodyText(), /Ada/);

  // One authorize, one code exchange with the PKCE verifier, from the window.
  assert.equal(peer.requests('authorize').length, 1);
  const [exchange] = grants('authorization_code');
  assert.equal(exchange.status, 200);
  assert.match(new URLSearchParams(exchange.body).get('code_verifier'), /^[A-Za-z0-9_-]{43}$/);
  assert.deepEqual(
    await app.driver.executeAsyncScript(`const done = arguments[0];
    window.__shell.invoke('test_windows', {}).then(done, (e) => done(String(e)));`),
    ['main']
  );

  // The tokens stay out of every file the pages can reach.
  const tokens = [...peer.accessTokens.keys(), ...peer.refreshTokens.keys(), ...peer.webflowTokens.values()];
  for (const [file, text] of filesUnder(appData)) for (const t of tokens) assert.ok(!text.includes(t), `${file} holds a token`);
});

test('quit and start again: still signed in, no second sign-in', { skip }, async () => {
  await launch();
  await waitFor('/app', async () => (await pathOf()) === '/app');
  await sitesShown();
  assert.equal(peer.requests('authorize').length, 1);
  assert.equal(grants('authorization_code').length, 1);
});

test('an expired access token is refreshed once and the rotated token is kept', { skip }, async () => {
  peer.expireAccessTokens();
  await app.driver.get('tarnwick://localhost/');
  await waitReady(app.driver);
  await waitFor('/app', async () => (await pathOf()) === '/app');
  await sitesShown();
  const refreshed = grants('refresh_token');
  assert.equal(refreshed.length, 1, 'one refresh, however many calls needed a token');
  assert.ok(
    refreshed.every((e) => e.status === 200),
    JSON.stringify(refreshed.map((e) => e.status))
  );

  // The rotated refresh token was stored: the next start needs no new sign-in.
  await launch();
  await waitFor('/app', async () => (await pathOf()) === '/app');
  await sitesShown();
  assert.equal(grants('refresh_token').length, refreshed.length);
  assert.equal(peer.requests('authorize').length, 1);
});

test('sign out: back on the login page, and a new start stays signed out', { skip }, async () => {
  const signOut = await waitFor(
    'the sign-out button',
    async () => (await app.driver.findElements(By.css('button[aria-label="Sign out"]')))[0]
  );
  await signOut.click();
  await waitFor('/login', async () => (await pathOf()) === '/login');
  await launch();
  await waitFor('/login', async () => (await pathOf()) === '/login');
  const tokens = [...peer.accessTokens.keys(), ...peer.refreshTokens.keys()];
  const secrets = path.join(process.env.XDG_STATE_HOME ?? path.join(homedir(), '.local/state'), 'desktop.tarnwick/secrets.json');
  let kept = '';
  try {
    kept = readFileSync(secrets, 'utf8');
  } catch {}
  for (const t of tokens) assert.ok(!kept.includes(t), 'an account token outlived the sign-out');
});
