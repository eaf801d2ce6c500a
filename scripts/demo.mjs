#!/usr/bin/env node
// The demo of the catalog sync: the Webflow peer (18460) with an empty,
// two-language site, the Shopify peer (18461) with a seeded catalog of 300
// products in English and German, the account peer (18450) with a customer
// who owns that site (the sign-in page signs them in at once, and the
// backend hands out the site's Webflow token), and the test program pointed
// at them on the user's own display.
//
//   scripts/demo.sh            (make demo)
//   scripts/demo.sh --no-app   the peers and the prompt only: the app is
//                              started by someone else (the end-to-end test
//                              starts it under WebDriver)
//
// It prints the steps of the main job when it starts; `help` at its prompt
// (standard input) lists the commands.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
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

const args = process.argv.slice(2);
const appless = args.includes('--no-app');
const unknown = args.filter((a) => a !== '--no-app');
if (unknown.length) {
  process.stderr.write(`demo: unknown argument ${unknown[0]} (usage: scripts/demo.sh [--no-app])\n`);
  process.exit(2);
}

const work = mkdtempSync(path.join(tmpdir(), 'tarnwick-demo-'));
const tlsDir = path.join(work, 'tls');
const stops = [];
let stopping = false;

async function stop(code = 0) {
  if (stopping) return;
  stopping = true;
  for (const fn of stops.reverse())
    await Promise.resolve()
      .then(fn)
      .catch(() => {});
  rmSync(work, { recursive: true, force: true });
  process.exit(code);
}
process.on('SIGINT', () => void stop(0));
process.on('SIGTERM', () => void stop(0));
// A fixed port already taken (another demo or test run) ends the demo cleanly.
process.on('uncaughtException', (error) => {
  process.stderr.write(
    `demo: ${error.code === 'EADDRINUSE' ? `port ${error.port} is taken: is another demo or test running?` : error.message}\n`
  );
  void stop(1);
});

function log(text) {
  process.stdout.write(`demo: ${text}\n`);
}

const STEPS = `The main job, step by step:
  1. Press "Sign in with Shopify" in the app: it signs in demo@example.com at once.
  2. Open Demo Shop, press "Create collections", choose how the image is kept,
     create them, then press "Use these collections".
     Setup then lists field settings to finish in the Webflow Designer: type
     designer here to set them as the Designer would. The app does not see
     them until you press "Show me how", then "Check again". Without them,
     prices arrive rounded.
  3. Type publish here: Webflow publishes the site, so the new collections are live.
  4. Press "Sync now": every product, collection and vendor goes into the CMS,
     in English and German.
  5. Type change product-3 (or price product-3 24.50) here, then press
     "Start in the tray" under Auto-sync: its first run carries the change over
     at once, then it runs every 5 minutes. show product-3 tells what Webflow holds.
     The tray icon (or "Stop auto-sync" on a desktop without a tray) stops it.
Type help for the commands.`;

/** The word for "changed" in each language of the catalog. */
const CHANGED = { EN: 'changed', DE: 'geändert' };

/**
 * A product's titles after `change`: each language's own text changes, never
 * into another language's. TITLE, when given, is the English title; every
 * other language keeps its own title, marked changed in its own words, as
 * is every title when no TITLE is given.
 */
function changedTitles(title, given, time) {
  const own = typeof title === 'object' && title !== null ? title : { EN: String(title) };
  return Object.fromEntries(
    Object.entries(own).map(([lang, text]) => [lang, given && lang === 'EN' ? given : `${text} (${CHANGED[lang] ?? CHANGED.EN} ${time})`])
  );
}

/** A request to the Webflow peer's API with the site's token, as any Webflow client makes it. */
function webflowApi(url, method, route, body) {
  const ca = readFileSync(path.join(tlsDir, 'ca.crt'));
  const data = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = https.request(`${url}/v2${route}`, {
      method,
      ca,
      headers: {
        authorization: `Bearer ${WEBFLOW_TOKEN}`,
        accept: 'application/json',
        ...(data ? { 'content-type': 'application/json' } : {})
      }
    });
    req.on('response', (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json = null;
        try {
          json = text ? JSON.parse(text) : null;
        } catch {}
        if (res.statusCode >= 300) reject(new Error(`Webflow answered ${res.statusCode}: ${json?.message ?? text}`));
        else resolve(json);
      });
    });
    req.on('error', reject);
    req.end(data);
  });
}

async function main() {
  if (!appless && !existsSync(binary)) throw new Error(`${binary} is missing: run scripts/build.sh tarnwick-studio-test first`);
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
  const api = (method, route, body) => webflowApi(webflow.url, method, route, body);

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
  log(`account peer on ${account.url}: "Sign in with Shopify" signs in demo@example.com`);

  if (!appless) {
    const app = spawn(binary, [], { stdio: ['ignore', 'inherit', 'inherit'], env: { ...process.env } });
    stops.push(() => app.kill('SIGTERM'));
    app.on('exit', () => void stop(0));
    log('the app is starting');
  }

  const productOf = (handle) => shop.catalog.products.find((p) => p.handle === handle);
  const withProduct =
    (run) =>
    (handle, ...rest) => {
      const product = productOf(handle);
      if (!product) return log(handle ? `no product ${handle} (list shows some)` : 'which product? list shows some handles');
      return run(product, ...rest);
    };

  /** The live item of a product in every language of the site, read through the Data API. */
  async function showProduct(product) {
    const { collections } = await api('GET', `/sites/${site.id}/collections`);
    const schemas = await Promise.all(collections.map((c) => api('GET', `/collections/${c.id}`)));
    const products = schemas.find((s) => ['shopify-id', 'price'].every((k) => s.fields.some((f) => f.slug === k)));
    if (!products) return log('the site has no products collection yet: create the collections in the app first');
    const data = await api('GET', `/sites/${site.id}`);
    const locales = [data.locales.primary, ...data.locales.secondary];
    const found = await api(
      'GET',
      `/collections/${products.id}/items/live?slug=${encodeURIComponent(product.handle)}&cmsLocaleId=${locales.map((l) => l.cmsLocaleId).join(',')}`
    );
    if (!found.items.length) return log(`${product.handle} is not on the live site yet`);
    const tagOf = (id) => locales.find((l) => l.cmsLocaleId === id)?.tag ?? id;
    const money = (n) => (typeof n === 'number' ? n.toFixed(2) : 'no price');
    log(
      `${product.handle} on the live site: ${found.items.map((i) => `${tagOf(i.cmsLocaleId)} "${i.fieldData.name}" ${money(i.fieldData.price)}`).join(' · ')}`
    );
  }

  /**
   * What a person does in the Webflow Designer, which Webflow's API cannot
   * do: prices as decimals with two places, SEO Description on several
   * lines. The peer has no route for it (Webflow has none), so the demo sets
   * the fields' settings in the peer's CMS itself.
   */
  function designer() {
    let changed = 0;
    const mine = [...webflow.collections.values()].filter((c) => c.siteId === site.id);
    if (!mine.length) return log('the site has no collections yet: create them in the app first');
    for (const collection of mine) {
      for (const field of collection.fields) {
        const v = field.validations ?? {};
        if (
          field.type === 'Number' &&
          ['Price', 'Compare At Price'].includes(field.displayName) &&
          !(v.format === 'decimal' && v.precision === 2)
        ) {
          field.validations = { ...v, format: 'decimal', precision: 2 };
          changed++;
        } else if (field.type === 'PlainText' && field.displayName === 'SEO Description' && v.singleLine !== false) {
          field.validations = { ...v, singleLine: false };
          changed++;
        } else continue;
        collection.lastUpdated = new Date(webflow.now()).toISOString();
      }
    }
    log(
      changed
        ? `the Designer set ${changed} field setting${changed === 1 ? '' : 's'}: prices keep two decimals, SEO Description takes several lines.\n` +
            '      The app reads them back when asked: in Setup press "Show me how", then "Check again".'
        : 'the field settings are already as the sync wants them'
    );
  }

  const commands = [
    { usage: 'designer', what: 'sets the field settings only the Webflow Designer sets', run: designer },
    {
      usage: 'publish',
      what: 'publishes the Webflow site, as Publish in Webflow does',
      run: async () => {
        await api('POST', `/sites/${site.id}/publish`, { publishToWebflowSubdomain: true });
        log('the site is published: its collections and items are live');
      }
    },
    {
      usage: 'change HANDLE [TITLE]',
      what: "changes a product's title in each language and marks it updated now",
      run: withProduct((product, ...words) => {
        const now = new Date().toISOString();
        const titles = changedTitles(product.title, words.join(' '), now.slice(11, 19));
        product.title = typeof product.title === 'object' ? titles : titles.EN;
        product.updatedAt = now;
        log(
          `${product.handle} is now ${Object.entries(titles)
            .map(([l, t]) => `${l.toLowerCase()} "${t}"`)
            .join(' · ')}`
        );
      })
    },
    {
      usage: 'price HANDLE AMOUNT',
      what: "sets a product's price and marks it updated now",
      run: withProduct((product, text) => {
        const amount = Number(text);
        if (text === undefined || !Number.isFinite(amount) || amount < 0) return log('price needs an amount, such as 19.90');
        for (const v of product.variants ?? []) v.price = Math.round(amount * 100) / 100;
        product.updatedAt = new Date().toISOString();
        log(`${product.handle} now costs ${amount.toFixed(2)}`);
      })
    },
    { usage: 'show HANDLE', what: 'what the live Webflow site holds for a product', run: withProduct(showProduct) },
    {
      usage: 'list',
      what: 'the first product handles',
      run: () =>
        log(
          shop.catalog.products
            .slice(0, 12)
            .map((p) => p.handle)
            .join(' ')
        )
    },
    { usage: 'steps', what: 'the steps of the main job again', run: () => log(STEPS) },
    {
      usage: 'help',
      what: 'these commands',
      run: () => log(`commands:\n${commands.map((c) => `  ${c.usage.padEnd(22)} ${c.what}`).join('\n')}`)
    },
    { usage: 'quit', what: 'stops the app and the peers', run: () => stop(0) }
  ];

  log(STEPS);
  // A prompt, so that a newcomer sees the demo waits for a command.
  const lines = createInterface({ input: process.stdin, output: process.stdout });
  lines.setPrompt('demo> ');
  lines.prompt();
  // One command at a time, in the order typed.
  let queue = Promise.resolve();
  lines.on('line', (line) => {
    const [name, ...rest] = line.trim().split(/\s+/);
    if (!name) return lines.prompt();
    const command = commands.find((c) => c.usage.split(' ')[0] === name);
    queue = queue
      .then(() => (command ? command.run(...rest) : log(`no command ${name}: type help for the commands`)))
      .catch((error) => log(`${name} failed: ${error.message}`))
      .then(() => !stopping && lines.prompt());
  });
}

main().catch((error) => {
  process.stderr.write(`demo: ${error.message}\n`);
  void stop(1);
});
