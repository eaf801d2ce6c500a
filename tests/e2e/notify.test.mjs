// The workbench's notification rule against the real window: a system
// notification goes out only while the main window is not focused and a
// notification service answers (the permission). The notification service
// is the fake one on the rig's bus (tests/peers/dbus-notifications.py).
//
// The rule has no trigger of its own in the page yet, so the test calls the
// hub's `notifyAway` through the hook a test build's workbench page leaves on
// `window.__workbench`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, waitFor, waitReady, inPage } from './app.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const work = mkdtempSync(path.join(tmpdir(), 'tarnwick-notify-'));
const log = path.join(work, 'notifications.log');
let app, peer, hooked;

const notices = () =>
  (existsSync(log)
    ? readFileSync(log, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : []
  ).filter((e) => e.method === 'Notify');

async function startNotifications() {
  peer = spawn(path.join(root, 'tests/peers/dbus-notifications.py'), [log], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    peer.stdout.on('data', (d) => String(d).includes('ready') && resolve());
    peer.once('exit', (code) => reject(new Error(`dbus-notifications.py ended with ${code}`)));
  });
}

before(async () => {
  app = await startApp();
  await waitReady(app.driver);
  await app.driver.get('tarnwick://localhost/app');
  await waitReady(app.driver);
  hooked = await waitFor('the workbench on window.__workbench', () =>
    app.driver.executeScript('return typeof window.__workbench?.notifyAway === "function"')
  );
});

after(async () => {
  if (app) await app.stop();
  peer?.kill();
  rmSync(work, { recursive: true, force: true });
});

const windowDo = (label, action) =>
  inPage(app.driver, `async (shell, label, action) => shell.invoke('test_window', { label, action })`, label, action);

// The page's answer and the main window's focus as the shell sees it, for one
// call of the rule.
async function notifyAway(title) {
  const r = await inPage(
    app.driver,
    `async (shell, title) => ({
    focused: await shell.invoke('window.is_focused', {}),
    sent: await window.__workbench.notifyAway(title, 'All 12 products are in Webflow.'),
  })`,
    title
  );
  assert.equal(r.err, undefined, String(r.err));
  return r.ok;
}

// Hides the main window and waits until the window system has taken its focus.
const mainFocused = async () => (await windowDo('main', 'focused')).ok;

async function hideMain() {
  await windowDo('main', 'hide');
  await waitFor('the main window to lose the focus', async () => !(await mainFocused()));
}

async function focusMain() {
  await windowDo('main', 'show');
  await windowDo('main', 'focus');
  await waitFor('the main window to have the focus', mainFocused);
}

test('a notification goes out only while the main window is not focused and a notification service answers', async () => {
  assert.ok(hooked, 'the test build leaves the workbench on window.__workbench');

  // No notification service: not permitted, even while away.
  await hideMain();
  assert.deepEqual(await notifyAway('No service'), { focused: false, sent: false });

  await startNotifications();
  // Focused: nothing is sent.
  await focusMain();
  assert.deepEqual(await notifyAway('While focused'), { focused: true, sent: false });

  // Hidden: one notification.
  await hideMain();
  assert.deepEqual(await notifyAway('While hidden'), { focused: false, sent: true });

  // Shown but another window (the chat window) has the focus: one more.
  await focusMain();
  assert.deepEqual(await inPage(app.driver, `async (shell) => shell.invoke('open_chat', {})`), { ok: null });
  await waitFor('the chat window to take the focus', async () => !(await mainFocused()));
  assert.deepEqual(await notifyAway('While the chat has the focus'), { focused: false, sent: true });

  // The notifications reach the service in the order they were sent: the
  // last one's arrival brings any earlier.
  await waitFor('the last notification', () => notices().some((n) => n.summary === 'While the chat has the focus'));
  assert.deepEqual(
    notices().map((n) => [n.summary, n.body]),
    [
      ['While hidden', 'All 12 products are in Webflow.'],
      ['While the chat has the focus', 'All 12 products are in Webflow.']
    ]
  );
});
