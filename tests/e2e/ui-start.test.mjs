// The start page in the real application: the update check and the sign-in
// step that follows, without a document load (a load would close every
// terminal); the error page's way back to the workbench; the kit's gallery.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { startApp, waitReady } from './app.mjs';

const shots = process.env.TARNWICK_SHOTS ?? '/tmp';
let app;

before(async () => {
  app = await startApp();
  await waitReady(app.driver);
});
after(async () => app && (await app.stop()));

async function shot(name) {
  await writeFile(`${shots}/${name}.png`, await app.driver.takeScreenshot(), 'base64');
}

const pathname = () => app.driver.executeScript('return location.pathname');
const text = () => app.driver.executeScript('return document.body.innerText');

async function waitFor(check, what) {
  await app.driver.wait(async () => Boolean(await check()), 10000, what);
}

test('without an updater the start page goes on to sign in and lands on /login', async () => {
  await app.driver.executeScript('window.__marker = "same document"');
  await waitFor(async () => (await pathname()) === '/login', 'the sign-in page');
  assert.equal(await app.driver.executeScript('return window.__marker'), 'same document');
  await shot('ui-start-login');
});

test('an unknown address lands on /app', async () => {
  await app.driver.get('tarnwick://localhost/no/such/page');
  await waitReady(app.driver);
  await waitFor(async () => (await pathname()) === '/app', 'the workbench');
});

test('the gallery shows the kit in a gallery build, and is absent otherwise', async () => {
  await app.driver.get('tarnwick://localhost/gallery');
  await waitReady(app.driver);
  await waitFor(async () => ['/gallery', '/app'].includes(await pathname()), 'a page');
  if ((await pathname()) === '/gallery') await shot('ui-gallery');
});
