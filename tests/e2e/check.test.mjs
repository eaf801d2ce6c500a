// The Check section of a Webflow site whose collections are chosen, in the
// real app against the account (18450), Webflow (18460) and Shopify (18461)
// peers over HTTPS with a test CA: the collections are made and chosen in
// Setup, their field settings finished in the Designer (the peer's fields
// changed as the Designer would), and the collections' row reads them back;
// after a setting is undone in the Designer, its "Check again" finds it.
// Screens go to out/screens/check-*.png.
import { before, after } from 'node:test';
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { By } from 'selenium-webdriver';
import { startApp, waitReady, resetAppData } from './app.mjs';
import { bounded, pageOf } from './page.mjs';
import { startAccountPeer } from '../peers/account/server.mjs';
import { startWebflowPeer } from '../peers/webflow/server.mjs';
import { startShopifyPeer } from '../peers/shopify/server.mjs';
import { generateCatalog } from '../peers/shopify/fixtures.mjs';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const caLabel = 'tarnwick-check-test-ca';
const screens = path.join(root, 'out/screens');
const skip = process.getuid?.() !== 0 && 'needs root for the test certificate authority';
const STOREFRONT_TOKEN = 'sf-check-e2e';

let work, account, webflow, shop, app, site, caInstalled;

before(async () => {
  if (skip) return;
  resetAppData();
  work = mkdtempSync(path.join(tmpdir(), 'tarnwick-check-'));
  mkdirSync(screens, { recursive: true });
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
  site = webflow.addSite({
    displayName: 'Linen Works',
    shortName: 'linen-works',
    lastPublished: new Date().toISOString(),
    locales: [{ tag: 'en' }]
  });
  account.webflowTokens.set(site.id, webflow.addToken(`wf-${site.id}`, { sites: [site.id] }));
  const gid = account.addSite({ project_id: site.id, name: 'Linen Works', shopify_domain: 'linen-works', shopify_token: STOREFRONT_TOKEN });
  account.addCustomer({ email: 'ada@example.com', firstName: 'Ada', lastName: 'Lovelace', sites: [gid] });
});

after(async () => {
  if (skip) return;
  const quietly = (p) => Promise.resolve(p).catch((e) => console.log(`# cleanup: ${e?.message ?? e}`));
  if (app) await quietly(bounded(app.stop(), 20_000, 'the app to stop'));
  await Promise.all([account, webflow, shop].map((peer) => peer && quietly(bounded(peer.close(), 10_000, 'a peer to close'))));
  if (caInstalled) await quietly(run(caScript, ['remove', caLabel], { timeout: 30_000 }));
  resetAppData();
  if (work) rmSync(work, { recursive: true, force: true });
});

const { driverCall, shows, find, tab, click, screenshot, step: journeyStep } = pageOf(() => app, screens);
const step = (name, body) => journeyStep(name, body, { skip });

/** The site's collections on the Webflow peer. */
const collections = () => [...webflow.collections.values()].filter((c) => c.siteId === site.id);
const price = () =>
  collections()
    .flatMap((c) => c.fields)
    .find((f) => f.displayName === 'Price' && f.type === 'Number');

step('makes and chooses the collections in Setup, with their field settings finished in the Designer', async () => {
  app = await startApp();
  await waitReady(app.driver);
  await click('Sign in with Shopify');
  await shows('the site in the list', /Linen Works/);
  await click('Linen Works');
  await click('Create collections');
  await driverCall('the URL image option', async () =>
    (await app.driver.findElement(By.xpath("//label[contains(., 'Image URL and alt text')]"))).click()
  );
  const submit = await find('the creation submit button', 'dialog button[type="submit"], [role="dialog"] button[type="submit"]');
  await driverCall('a click on Create collections', () => submit.click());
  await shows('the collections made', /All three are ready|Made: finish the settings in the Designer|Made, with fields to check/);
  // What the Designer alone sets: prices with two decimals, and each text field's lines.
  for (const field of collections().flatMap((c) => c.fields)) {
    if (field.type === 'Number' && /price/i.test(field.displayName))
      field.validations = { ...field.validations, format: 'decimal', precision: 2 };
    if (field.type === 'PlainText') field.validations = { ...field.validations, singleLine: field.displayName !== 'SEO Description' };
  }
  await click('Use these collections');
  await shows('the saved mapping', /Collections saved/);
});

step('the collections row reads the fields back, and "Check again" finds a setting undone in the Designer', async () => {
  await tab('check');
  await shows('the fields read back', /The fields and their settings read back right\./, 30_000);
  await screenshot('check-01-collections-right');
  price().validations = { ...price().validations, precision: 0 };
  await click('Check again');
  await shows('the undone setting', /1 field setting still to finish in the Designer\./, 30_000);
  await shows("the row's action now", /Open Setup/);
  await screenshot('check-02-collections-undone');
});
