// The start page in the real application: the update check and the sign-in
// step that follows, without a document load (a load would close every
// terminal); the error page's way back to the workbench; the kit's gallery.
// Against the loopback release server (root, for the test certificate
// authority): no update, an update offered and installed, a failing check.
//
// Screenshots go to TARNWICK_SHOTS (default out/screens/), for a person to
// look at.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, waitReady, inPage as inPageOf } from './app.mjs';
import { installedRig, isRoot } from './installed.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const shots = process.env.TARNWICK_SHOTS ?? path.join(root, 'out/screens');
mkdirSync(shots, { recursive: true });

// The main window as the screen shows it, cut from a shot of the whole
// screen (the same way as the relaunched version's, which no driver drives).
async function shot(app, name) {
  const { frame: f } = (
    await inPage(
      app,
      `async (shell) => {
    // Two frames drawn since the state being shot.
    for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
    return shell.invoke('test_window', { label: 'main', action: 'frame' });
  }`
    )
  ).ok;
  await sleep(500);
  screenShot(name, `${f.width}x${f.height}+${f.x}+${f.y}`);
}
// The screen, or a part of it: also for a program that runs outside the driver.
const screenShot = (name, crop) =>
  execFileSync('/usr/bin/import', ['-window', 'root', ...(crop ? ['-crop', crop] : []), path.join(shots, `${name}.png`)]);

// The colour of one pixel of a screenshot: [r, g, b].
function pixel(name, x, y) {
  const out = execFileSync('/usr/bin/convert', [
    path.join(shots, `${name}.png`),
    '-crop',
    `1x1+${x}+${y}`,
    '-depth',
    '8',
    'txt:-'
  ]).toString();
  return /\((\d+),(\d+),(\d+)/.exec(out).slice(1).map(Number);
}

// The start and sign-in pages stand on the orange band: a spot below the
// text shows it (the line field's lit cells lighten it a little).
function assertBand(name, x = 1150, y = 620) {
  const [r, g, b] = pixel(name, x, y);
  assert.ok(r > 200 && g < 190 && b < 150, `${name}: the band's orange at ${x},${y}, not rgb(${r},${g},${b})`);
}

const inPage = (app, body, ...args) => inPageOf(app.driver, body, ...args);
const pathname = (app) => app.driver.executeScript('return location.pathname');
const text = (app) => app.driver.executeScript('return document.body.innerText');

async function waitFor(app, check, what) {
  await app.driver.wait(async () => Boolean(await check()), 10000, what);
}

describe('without a release server', () => {
  let app;
  before(async () => {
    app = await startApp();
    await waitReady(app.driver);
  });
  after(async () => app && (await app.stop()));

  test('the start page goes on to sign in and lands on /login', async () => {
    await app.driver.executeScript('window.__marker = "same document"');
    await waitFor(app, async () => (await pathname(app)) === '/login', 'the sign-in page');
    assert.equal(await app.driver.executeScript('return window.__marker'), 'same document');
    await shot(app, 'ui-start-login');
    assertBand('ui-start-login');
  });

  test('an unknown address lands on /app', async () => {
    await app.driver.get('tarnwick://localhost/no/such/page');
    await waitReady(app.driver);
    await waitFor(app, async () => (await pathname(app)) === '/app', 'the workbench');
  });

  test('the gallery shows the kit in a gallery build, and is absent otherwise', async () => {
    await app.driver.get('tarnwick://localhost/gallery');
    await waitReady(app.driver);
    await waitFor(app, async () => ['/gallery', '/app'].includes(await pathname(app)), 'a page');
    if ((await pathname(app)) === '/gallery') await shot(app, 'ui-gallery');
  });
});

describe('against the release server', { skip: !isRoot && 'needs root for the test certificate authority' }, () => {
  let rig;
  before(async () => {
    rig = await installedRig('ui-start');
  });
  after(async () => rig && (await rig.close()));

  // Starts the installed program and waits for its start page's update check.
  async function started() {
    const asked = rig.server.requests.length;
    const app = await startApp({ binary: rig.program });
    await waitReady(app.driver);
    await waitFor(app, () => rig.server.requests.slice(asked).includes('/updater.json'), 'the update check');
    return app;
  }

  // No newer version, or a check that fails: the same visible path, on to sign-in.
  for (const [name, release] of [
    ['no update', () => rig.release('2.1.5')],
    ['a failing update check', () => rig.release(null)]
  ]) {
    test(`${name}: the start page goes on to /login without an offer`, async () => {
      release();
      const app = await started();
      try {
        await waitFor(app, async () => (await pathname(app)) === '/login', 'the sign-in page');
        const shown = await text(app);
        assert.match(shown, /Your Shopify store, built and run from your desk\./);
        assert.doesNotMatch(shown, /is ready\.|Install and restart|Couldn't install/);
        await shot(app, `ui-start-${name.replaceAll(' ', '-')}`);
        assertBand(`ui-start-${name.replaceAll(' ', '-')}`);
      } finally {
        await app.stop();
      }
    });
  }

  test('an update is offered, downloaded with its progress, installed, and the new version starts', async () => {
    rig.release('2.2.0', { notes: 'Faster sync.' });
    const app = await started();
    try {
      await waitFor(app, async () => /Version 2\.2\.0 is ready\./.test(await text(app)), 'the offer');
      assert.equal(await pathname(app), '/');
      const offer = await text(app);
      assert.match(offer, /Install and restart/);
      assert.match(offer, /Not now/);
      await shot(app, 'ui-start-update-offered');
      assertBand('ui-start-update-offered');
      const main = (await inPage(app, `async (shell) => shell.invoke('test_window', { label: 'main', action: 'frame' })`)).ok.frame;

      const old = rig.programsOf('2.1.5');
      const button = await app.driver.findElement({ xpath: "//button[contains(., 'Install and restart')]" });
      await button.click();
      let next = [];
      for (let i = 0; i < 200 && !next.length; i++) {
        await sleep(50);
        next = rig.programsOf('2.2.0');
      }
      assert.equal(next.length, 1, 'the new version runs');
      assert.equal(rig.current(), '2.2.0');
      for (let i = 0; i < 50 && rig.programsOf('2.1.5').some((p) => old.includes(p)); i++) await sleep(100);
      assert.deepEqual(rig.programsOf('2.1.5'), [], 'the old version has ended');
      // The new version's window, outside the driver: its start page checks
      // again (2.2.0 is not newer) and goes on to sign in.
      const asked = rig.server.requests.length;
      for (let i = 0; i < 100 && !rig.server.requests.slice(asked).includes('/updater.json'); i++) await sleep(100);
      await sleep(1500);
      const windows = execFileSync('xwininfo', ['-root', '-tree']).toString();
      assert.match(windows, /"Tarnwick Studio"/);
      screenShot('ui-start-update-installed');
      assertBand('ui-start-update-installed', main.x + 1150, main.y + 620);
    } finally {
      await app.stop();
    }
  });
});
