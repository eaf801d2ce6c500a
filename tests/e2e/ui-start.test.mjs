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
import { startApp, waitFor, waitReady, inPage as inPageOf } from './app.mjs';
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
// Shoots with `take` until the band shows: the X server has the window's
// pixels a moment after the page has drawn them.
const bandShown = (name, take, x, y) =>
  waitFor(`the band on the screen (${name})`, async () => {
    await take();
    assertBand(name, x, y);
    return true;
  });

const inPage = (app, body, ...args) => inPageOf(app.driver, body, ...args);
const pathname = (app) => app.driver.executeScript('return location.pathname');
const text = (app) => app.driver.executeScript('return document.body.innerText');

describe('without a release server', () => {
  let app;
  before(async () => {
    app = await startApp();
    await waitReady(app.driver);
  });
  after(async () => app && (await app.stop()));

  test('the start page goes on to sign in and lands on /login', async () => {
    await app.driver.executeScript('window.__marker = "same document"');
    await waitFor('the sign-in page', async () => (await pathname(app)) === '/login');
    assert.equal(await app.driver.executeScript('return window.__marker'), 'same document');
    await bandShown('ui-start-login', () => shot(app, 'ui-start-login'));
  });

  test('an unknown address lands on /app', async () => {
    await app.driver.get('tarnwick://localhost/no/such/page');
    await waitReady(app.driver);
    await waitFor('the workbench', async () => (await pathname(app)) === '/app');
  });

  test('the gallery shows the kit in a gallery build, and is absent otherwise', async () => {
    await app.driver.get('tarnwick://localhost/gallery');
    await waitReady(app.driver);
    await waitFor('a page', async () => ['/gallery', '/app'].includes(await pathname(app)));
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
    await waitFor('the update check', () => rig.server.requests.slice(asked).includes('/updater.json'));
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
        await waitFor('the sign-in page', async () => (await pathname(app)) === '/login');
        const shown = await text(app);
        assert.match(shown, /Your Shopify store, built and run from your desk\./);
        assert.doesNotMatch(shown, /is ready\.|Install and restart|Couldn't install/);
        const shotName = `ui-start-${name.replaceAll(' ', '-')}`;
        await bandShown(shotName, () => shot(app, shotName));
      } finally {
        await app.stop();
      }
    });
  }

  test('an update is offered, downloaded with its progress, installed, and the new version starts', async () => {
    rig.release('2.2.0', { notes: 'Faster sync.' });
    const app = await started();
    try {
      await waitFor('the offer', async () => /Version 2\.2\.0 is ready\./.test(await text(app)));
      assert.equal(await pathname(app), '/');
      const offer = await text(app);
      assert.match(offer, /Install and restart/);
      assert.match(offer, /Not now/);
      await bandShown('ui-start-update-offered', () => shot(app, 'ui-start-update-offered'));
      const main = (await inPage(app, `async (shell) => shell.invoke('test_window', { label: 'main', action: 'frame' })`)).ok.frame;

      const old = rig.programsOf('2.1.5');
      const asked = rig.server.requests.length;
      const button = await app.driver.findElement({ xpath: "//button[contains(., 'Install and restart')]" });
      await button.click();
      const next = await waitFor('the new version to run', () => {
        const running = rig.programsOf('2.2.0');
        return running.length > 0 && running;
      });
      assert.equal(next.length, 1, 'one new version runs');
      assert.equal(rig.current(), '2.2.0');
      await waitFor('the old version to end', () => !rig.programsOf('2.1.5').some((p) => old.includes(p)));
      assert.deepEqual(rig.programsOf('2.1.5'), [], 'the old version has ended');
      // The new version's window, outside the driver: its start page checks
      // again (2.2.0 is not newer) and goes on to sign in.
      await waitFor("the new version's update check", () => rig.server.requests.slice(asked).includes('/updater.json'));
      await waitFor("the new version's window", () => /"Tarnwick Studio"/.test(execFileSync('xwininfo', ['-root', '-tree']).toString()));
      await bandShown('ui-start-update-installed', () => screenShot('ui-start-update-installed'), main.x + 1150, main.y + 620);
    } finally {
      await app.stop();
    }
  });
});
