// The workbench in the real window: the empty state, a Webflow and an Astro
// site with their section tabs, the palette shortcut, and the window focus
// that system notifications wait for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { By } from 'selenium-webdriver';
import { startApp, waitFor, waitReady, inPage, resetAppData, writeFixtureSites } from './app.mjs';
import { screenshotOf } from './page.mjs';

let app;
const shots = process.env.WORKBENCH_SHOTS;

const sites = [
  { id: 'wf-1', name: 'Fern & Fig', platform: 'webflow', status: 'ready', plan: 'server', domain: 'fern-fig' },
  { id: 'as-1', name: 'Stoneware Studio', platform: 'astro', status: 'code', plan: 'basic', domain: 'stoneware' },
  {
    id: 'wf-2',
    name: 'Harbour Coffee',
    platform: 'webflow',
    status: 'no-token',
    domain: 'harbour',
    note: 'No Webflow token is stored for this site. Reconnect it in the Tarnwick dashboard, then come back here.'
  }
];

async function shot(name) {
  if (shots) writeFileSync(`${shots}/${name}.png`, await screenshotOf(app.driver), 'base64');
}

async function openApp() {
  await app.driver.get('tarnwick://localhost/app');
  await waitReady(app.driver);
}

const text = (css) => app.driver.executeScript(`return document.querySelector(${JSON.stringify(css)})?.textContent.trim() ?? null`);
const tabs = () => app.driver.executeScript(`return [...document.querySelectorAll('[role=tab]')].map((t) => t.textContent.trim())`);

before(async () => {
  resetAppData();
  app = await startApp();
  await waitReady(app.driver);
});
after(async () => app && (await app.stop()));

test('with no sites the workbench shows its empty state', async () => {
  await openApp();
  await waitFor('the section and its heading', async () => (await text('[data-body]')) !== null && (await text('h2')) !== null, 5000);
  assert.equal(await text('h2'), 'No sites on this account yet.');
  assert.equal(await text('nav[aria-label=Sites]'), '');
  assert.equal(await text('.head .count'), '');
  await shot('empty');
});

test('a Webflow site and an Astro site show their own sections', async () => {
  await writeFixtureSites(app.driver, sites);
  await openApp();
  await waitFor('the tabs', async () => (await tabs()).length > 0, 5000);
  assert.equal(await text('.head .count'), '3');
  assert.deepEqual(await tabs(), ['Setup', 'Build', 'Sync', 'Iterate', 'Check']);
  assert.equal(await text('[role=tab][aria-selected=true]'), 'Sync');
  // No sync store is bound to the site yet.
  assert.equal(await text('#section-panel .message'), 'Reading the collection settings…');
  await shot('webflow');

  await app.driver.findElement(By.xpath("//nav//button[contains(., 'Stoneware Studio')]")).click();
  await waitFor('the Build tab first', async () => (await tabs())[0] === 'Build', 5000);
  assert.deepEqual(await tabs(), ['Build', 'Iterate', 'Check', 'Deploy']);
  assert.equal(await text('[role=tab][aria-selected=true]'), 'Build');
  assert.equal(await app.driver.executeScript('return document.querySelector(".sync")'), null);
  await shot('astro');

  await app.driver.findElement(By.css('#section-check')).click();
  await waitFor('the Check tab', async () => (await text('[role=tab][aria-selected=true]')) === 'Check', 5000);

  await app.driver.findElement(By.xpath("//nav//button[contains(., 'Harbour Coffee')]")).click();
  await waitFor('the reconnect notice', async () => (await text('#section-panel .title')) === 'Webflow needs reconnecting', 5000);
  await shot('no-token');

  // The remembered section comes back with the site.
  await app.driver.findElement(By.xpath("//nav//button[contains(., 'Stoneware Studio')]")).click();
  await waitFor('the Check tab', async () => (await text('[role=tab][aria-selected=true]')) === 'Check', 5000);
});

test('Control-K opens and closes the palette; with Shift it does nothing', async () => {
  const key = (mods) =>
    app.driver.executeScript(
      `window.dispatchEvent(new KeyboardEvent('keydown', Object.assign({ key: 'k', bubbles: true, cancelable: true }, arguments[0])))`,
      mods
    );
  const open = () => app.driver.executeScript('return !!document.querySelector("[aria-label=Command]")');
  await key({ ctrlKey: true, shiftKey: true });
  assert.equal(await open(), false);
  await key({ ctrlKey: true });
  await waitFor('the command palette', open, 3000);
  const labels = await app.driver.executeScript(`return [...document.querySelectorAll('[role=option]')].map((o) => o.textContent)`);
  assert.ok(
    labels.some((l) => l.includes('Go to Harbour Coffee')),
    labels.join('|')
  );
  await shot('palette');
  await key({ ctrlKey: true });
  await waitFor('the command palette to close', async () => !(await open()), 3000);
});

test('the window focus the notification rule reads', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const shown = await shell.invoke('window.is_focused');
    const permitted = await shell.invoke('notification.is_permission_granted');
    return { shown: typeof shown, permitted: typeof permitted };
  }`
  );
  assert.deepEqual(r.ok, { shown: 'boolean', permitted: 'boolean' });
});

test('once the page has started, every action of the workbench does its work', async () => {
  await openApp();
  await waitFor('the hub', async () => (await app.driver.executeScript('return !!window.__workbench')) === true, 5000);
  assert.deepEqual(await app.driver.executeScript('return window.__workbench.unbuiltActions'), []);
});
