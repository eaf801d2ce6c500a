// The sidebar in the real window: the site list with a site in each status
// (status line, square, platform mark) and the account footer; signing out
// from the footer leaves for the start page without a document load.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { By } from 'selenium-webdriver';
import { startApp, waitFor, waitReady, writeFixtureSites } from './app.mjs';
import { screenshotOf } from './page.mjs';

let app;
const shots = process.env.SITELIST_SHOTS;
const ago = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();

const sites = [
  {
    id: 'wf-auto',
    name: 'Fern & Fig',
    platform: 'webflow',
    status: 'ready',
    autoSync: true,
    last: { outcome: 'success', startedAt: ago(3) }
  },
  {
    id: 'wf-err',
    name: 'Harbour Coffee',
    platform: 'webflow',
    status: 'ready',
    last: { outcome: 'completed_with_errors', startedAt: ago(90) }
  },
  { id: 'wf-new', name: 'Mill Lane Bakery', platform: 'webflow', status: 'ready' },
  { id: 'wf-setup', name: 'Orchard Supply', platform: 'webflow', status: 'setup' },
  { id: 'as-1', name: 'Stoneware Studio', platform: 'astro', status: 'code' },
  { id: 'wf-check', name: 'Quay Books', platform: 'webflow', status: 'checking' },
  { id: 'wf-token', name: 'Tidewater Tea', platform: 'webflow', status: 'no-token', last: { outcome: 'success', startedAt: ago(60) } },
  { id: 'wf-shop', name: 'Bare Site', platform: 'webflow', status: 'no-shopify' },
  {
    id: 'wf-down',
    name: 'Kiln & Co',
    platform: 'webflow',
    status: 'problem',
    problemTag: 'Webflow',
    problem: { title: 'Webflow is having trouble', message: 'Webflow returned 502.', retryable: true }
  },
  { id: 'odd', name: 'Future Site', platform: 'unsupported', status: 'problem', problemTag: 'Tarnwick' }
];

async function shot(name) {
  if (shots) writeFileSync(`${shots}/${name}.png`, await screenshotOf(app.driver), 'base64');
}

const rows = () =>
  app.driver.executeScript(`return [...document.querySelectorAll('nav[aria-label=Sites] button')].map((b) => ({
    name: b.querySelector('.title').textContent.trim(),
    status: b.querySelector('.status').textContent.trim(),
    square: [...b.querySelector('.sq').classList].filter((c) => c.startsWith('sq-')).join(' '),
    mark: b.querySelector('.mark')?.title ?? null,
    current: b.getAttribute('aria-current'),
  }))`);

before(async () => {
  app = await startApp();
  await waitReady(app.driver);
  await writeFixtureSites(app.driver, sites);
  await app.driver.get('tarnwick://localhost/app');
  await waitReady(app.driver);
  // The list is drawn first; the first site is selected once its section memory was read.
  await waitFor('a current site', async () => (await rows()).some((r) => r.current), 5000);
});

/** Waits for two frames, so that a screenshot shows what the page holds. */
const painted = () =>
  app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))');
after(async () => app && (await app.stop()));

test('each site row shows its status line, square and platform mark', async () => {
  assert.deepEqual(
    (await rows()).map((r) => [r.name, r.status, r.square, r.mark]),
    [
      ['Fern & Fig', 'Auto · Synced 3 min ago', 'sq-on', 'Webflow site'],
      ['Harbour Coffee', 'Synced with errors', 'sq-bad', 'Webflow site'],
      ['Mill Lane Bakery', 'Never synced', '', 'Webflow site'],
      ['Orchard Supply', 'Choose collections', 'sq-setup', 'Webflow site'],
      ['Stoneware Studio', 'Ready', '', 'Astro site'],
      ['Quay Books', 'Checking Webflow…', '', 'Webflow site'],
      ['Tidewater Tea', 'Reconnect Webflow', 'sq-bad', 'Webflow site'],
      ['Bare Site', 'No Shopify store', 'sq-bad', 'Webflow site'],
      ['Kiln & Co', "Can't reach Webflow", 'sq-bad', 'Webflow site'],
      ['Future Site', 'Update Studio', 'sq-bad', null]
    ]
  );
  // The first site is selected; choosing another moves the mark.
  assert.equal((await rows())[0].current, 'true');
  await app.driver.findElement(By.xpath("//nav//button[contains(., 'Stoneware Studio')]")).click();
  await waitFor('the fifth site to be current', async () => (await rows())[4].current === 'true', 5000);
  assert.deepEqual(
    (await rows()).filter((r) => r.current).map((r) => r.name),
    ['Stoneware Studio']
  );
  await painted();
  await shot('site-list');
});

test('the account footer: the name line, the version and the two links', async () => {
  const footer = await app.driver.executeScript(`const f = document.querySelector('footer.account');
    return {
      name: f.querySelector('.name').textContent.trim(),
      buttons: [...f.querySelectorAll('button[aria-label]')].map((b) => [b.getAttribute('aria-label'), b.disabled]),
      version: f.querySelector('.version')?.textContent.trim() ?? '',
      links: [...f.querySelectorAll('a')].map((a) => [a.textContent.trim(), a.getAttribute('href')]),
    }`);
  assert.equal(footer.name, 'Signed in');
  assert.deepEqual(footer.buttons, [
    ['Chat with Tarnwick', false],
    ['Sign out', false]
  ]);
  assert.match(footer.version, /^v\d+\.\d+\.\d+/);
  assert.deepEqual(
    footer.links.map((l) => l[0]),
    ['Dashboard', 'Docs']
  );
  assert.ok(
    footer.links.every((l) => l[1].startsWith('https://')),
    JSON.stringify(footer.links)
  );
  await painted();
  await shot('footer');
});

test('signing out leaves the workbench for the start page without loading the document again', async () => {
  await app.driver.executeScript('window.__samePage = 1');
  await app.driver.findElement(By.css('footer.account button[aria-label="Sign out"]')).click();
  // The start page then checks for an update (a loopback port other test runs
  // may hold) before it finds no session and goes on to "/login".
  const path = () => app.driver.executeScript('return location.pathname');
  await waitFor('the start page or the sign-in', async () => ['/', '/login'].includes(await path()), 15000);
  assert.equal(await app.driver.executeScript('return window.__samePage'), 1);
  await waitFor('the sign-in page', async () => (await path()) === '/login', 15000).catch(() => {});
  await painted();
  await shot('signed-out');
});
