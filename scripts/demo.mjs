#!/usr/bin/env node
// The demo of the catalog sync: the Webflow peer (18460) with an empty,
// published two-language site, the Shopify peer (18461) with a seeded catalog
// of 300 products in English and German, the account peer (18450) with a
// customer who owns that site (the sign-in page signs them in at once, and
// the backend hands out the site's Webflow token), and the test program
// pointed at them on the user's own display.
//
//   scripts/demo.sh            (make demo)
//
// While it runs, type on its standard input:
//   change HANDLE [TITLE]   renames a product (both languages) and marks it updated now
//   price HANDLE AMOUNT     sets a product's price and marks it updated now
//   list                    the first product handles
//   quit                    stops the app and the peers
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { WebflowPeer } from '../tests/peers/webflow/server.mjs';
import { tlsFrom } from '../tests/peers/webflow/serve.mjs';
import { AccountPeer } from '../tests/peers/account/server.mjs';
import { ShopifyPeer } from '../tests/peers/shopify/server.mjs';
import { generateCatalog } from '../tests/peers/shopify/fixtures.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const binary = process.env.TARNWICK_TEST_BINARY ?? path.join(root, 'out/tarnwick-studio-test');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const LABEL = 'tarnwick-demo-ca';
const WEBFLOW_TOKEN = 'wf-demo-token';
const STOREFRONT_TOKEN = 'sf-demo-token';
const SHOP = 'demo-shop';

const work = mkdtempSync(path.join(tmpdir(), 'tarnwick-demo-'));
const tlsDir = path.join(work, 'tls');
const stops = [];
let stopping = false;

async function stop(code = 0) {
  if (stopping) return;
  stopping = true;
  for (const fn of stops.reverse()) await Promise.resolve().then(fn).catch(() => {});
  rmSync(work, { recursive: true, force: true });
  process.exit(code);
}
process.on('SIGINT', () => void stop(0));
process.on('SIGTERM', () => void stop(0));
// A fixed port already taken (another demo or test run) ends the demo cleanly.
process.on('uncaughtException', (error) => {
  process.stderr.write(`demo: ${error.code === 'EADDRINUSE' ? `port ${error.port} is taken: is another demo or test running?` : error.message}\n`);
  void stop(1);
});

function log(text) {
  process.stdout.write(`demo: ${text}\n`);
}

async function main() {
  if (!existsSync(binary)) throw new Error(`${binary} is missing: run scripts/build.sh tarnwick-studio-test first`);
  const tls = tlsFrom(tlsDir);
  execFileSync('bash', [caScript, 'install', tlsDir, LABEL], { stdio: 'inherit' });
  stops.push(() => execFileSync('bash', [caScript, 'remove', LABEL], { stdio: 'inherit' }));

  const webflow = new WebflowPeer({ port: 18460, tls, rateLimit: 1_000_000 });
  await webflow.listen();
  stops.push(() => webflow.close());
  const site = webflow.addSite({
    displayName: 'Demo Shop',
    shortName: 'demo-shop',
    lastPublished: new Date().toISOString(),
    locales: [{ tag: 'en' }, { tag: 'de' }]
  });
  webflow.addToken(WEBFLOW_TOKEN, { sites: [site.id] });
  log(`Webflow peer on ${webflow.url}, site ${site.id} (no collections yet: set them up in the app)`);

  const shop = new ShopifyPeer({
    port: 18461,
    tls,
    token: STOREFRONT_TOKEN,
    catalog: generateCatalog({ products: 300, collections: 8, vendors: 6, languages: ['EN', 'DE'], seed: 7 })
  });
  await shop.listen();
  stops.push(() => shop.close());
  log(`Shopify peer on ${shop.host}: ${shop.catalog.products.length} products, ${shop.catalog.collections.length} collections`);

  const account = new AccountPeer({ tls, port: 18450 });
  await account.listen();
  stops.push(() => account.close());
  const gid = account.addSite({
    project_id: site.id,
    name: 'Demo Shop',
    shopify_domain: SHOP,
    shopify_token: STOREFRONT_TOKEN,
    webflow_domain: 'demo-shop.webflow.io'
  });
  account.addCustomer({ email: 'demo@example.com', firstName: 'Demo', lastName: 'User', sites: [gid] });
  account.webflowTokens.set(site.id, WEBFLOW_TOKEN);
  log(`account peer on ${account.url}: press "Sign in with Shopify" in the app (it signs in demo@example.com)`);

  const app = spawn(binary, [], { stdio: ['ignore', 'inherit', 'inherit'], env: { ...process.env } });
  stops.push(() => app.kill('SIGTERM'));
  app.on('exit', () => void stop(0));
  log('the app is starting; type "change HANDLE [TITLE]" to change a product, "quit" to stop');

  const lines = createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    const [command, handle, ...rest] = line.trim().split(/\s+/);
    const product = shop.catalog.products.find((p) => p.handle === handle);
    const now = new Date().toISOString();
    if (command === 'quit') return void stop(0);
    if (command === 'list') return log(shop.catalog.products.slice(0, 12).map((p) => p.handle).join(' '));
    if ((command === 'change' || command === 'price') && !product) return log(`no product ${handle ?? ''}`);
    if (command === 'change') {
      const title = rest.join(' ') || `${product.title.EN ?? product.title} (changed ${now.slice(11, 19)})`;
      product.title = typeof product.title === 'object' ? Object.fromEntries(Object.keys(product.title).map((l) => [l, title])) : title;
      product.updatedAt = now;
      return log(`${handle} is now "${title}"`);
    }
    if (command === 'price') {
      const amount = Number(rest[0]);
      if (!Number.isFinite(amount) || amount < 0) return log('price needs an amount, such as 19.90');
      for (const v of product.variants ?? []) v.price = Math.round(amount * 100) / 100;
      product.updatedAt = now;
      return log(`${handle} now costs ${amount.toFixed(2)}`);
    }
    if (command) log('commands: change HANDLE [TITLE] · price HANDLE AMOUNT · list · quit');
  });
}

main().catch((error) => {
  process.stderr.write(`demo: ${error.message}\n`);
  void stop(1);
});
