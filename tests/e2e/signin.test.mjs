// The sign-in window against a small https page served here (port 18451,
// with a plain http port 18452 that must never be reached): placement on the
// main window's monitor, https-only navigation, the redirect scheme handed
// to the main page as `auth-window-callback`, `auth-window-closed` for the
// newest window only, and website data that is gone on the next open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, waitReady, inPage, waitFor } from './app.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const caLabel = 'tarnwick-signin-test-ca';
const isRoot = process.getuid?.() === 0;
const skip = !isRoot && 'needs root for the test certificate authority';

const SCHEME = 'shop.68412290413.desktop';
const CALLBACK = `${SCHEME}://auth/callback?code=c0de&state=st4te`;
const PAGE = 'https://127.0.0.1:18451';
const PLAIN = 'http://127.0.0.1:18452';

/** Every request the two servers saw: {server, path, cookie}. */
const seen = [];
let work, secure, plain, app;

const html = (body) => `<!doctype html><html><body>${body}</body></html>`;
const pages = {
  // Waits, doing nothing.
  '/wait': () => [200, {}, html('<h1>Sign in</h1>')],
  // Tries plain http, then a custom scheme that is not the redirect's, then
  // follows a server redirect to the callback. A page that were allowed to
  // leave would never reach the last step.
  '/start': () => [
    200,
    {},
    html(`<h1>Sign in</h1><script>
      setTimeout(() => { location.href = '${PLAIN}/plain'; }, 100);
      setTimeout(() => { location.href = 'other.scheme://auth/callback?code=x'; }, 400);
      setTimeout(() => { location.href = '/back'; }, 700);
    </script>`)
  ],
  '/back': () => [302, { location: CALLBACK }, ''],
  // Sets a lasting cookie, then shows that it works inside the window.
  '/set': () => [200, { 'set-cookie': 'sid=kept; Max-Age=3600; Path=/; Secure' }, html('<img src="/seen">')],
  '/seen': () => [200, { 'content-type': 'image/gif' }, ''],
  '/check': () => [200, {}, html('<h1>Again</h1>')]
};

function handler(server) {
  return (req, res) => {
    const url = new URL(req.url, PAGE);
    seen.push({ server, path: url.pathname, cookie: req.headers.cookie ?? null });
    const page = server === 'https' && pages[url.pathname];
    if (!page) {
      res.writeHead(404);
      return res.end();
    }
    const [status, headers, body] = page();
    res.writeHead(status, { 'content-type': 'text/html', ...headers });
    res.end(body);
  };
}

before(async () => {
  if (!isRoot) return;
  work = mkdtempSync(path.join(tmpdir(), 'tarnwick-signin-'));
  execFileSync(caScript, ['make', path.join(work, 'ca')]);
  execFileSync(caScript, ['install', path.join(work, 'ca'), caLabel]);
  const tls = { cert: readFileSync(path.join(work, 'ca/leaf.crt')), key: readFileSync(path.join(work, 'ca/leaf.key')) };
  secure = https.createServer(tls, handler('https'));
  plain = http.createServer(handler('http'));
  await Promise.all([new Promise((r) => secure.listen(18451, '127.0.0.1', r)), new Promise((r) => plain.listen(18452, '127.0.0.1', r))]);
  app = await startApp();
  await waitReady(app.driver);
  // The main page records the two events for the tests to read, and the
  // one it sends itself to know it has the others (takeEvents).
  await inPage(
    app.driver,
    `async (shell) => {
    window.__events = [];
    for (const event of ['auth-window-callback', 'auth-window-closed', 'test-settled'])
      await shell.invoke('event.listen', { event, handler: new shell.Channel((m) => window.__events.push([m.event, m.payload])) });
  }`
  );
});

after(async () => {
  if (!isRoot) return;
  if (app) await app.stop();
  secure?.closeAllConnections?.();
  plain?.closeAllConnections?.();
  await Promise.all([secure, plain].map((s) => s && new Promise((r) => s.close(r))));
  execFileSync(caScript, ['remove', caLabel]);
  rmSync(work, { recursive: true, force: true });
});

/** Runs `body` in the main page; fails the test on a rejection. */
async function page(body, ...args) {
  const r = await inPage(app.driver, body, ...args);
  if ('err' in r) throw new Error(`page: ${JSON.stringify(r.err)}`);
  return r.ok;
}
const open = (url, scheme = SCHEME) =>
  inPage(app.driver, `async (shell, url, scheme) => shell.invoke('sign_in_window', { url, scheme })`, url, scheme);
const windows = () => page(`async (shell) => shell.invoke('test_windows', {})`);
/**
 * The events since the last call, once all the program had sent have come:
 * the page sends itself an event, which reaches it after them.
 */
async function takeEvents() {
  await page(`async (shell) => shell.invoke('event.emit', { event: 'test-settled', payload: null })`);
  await waitFor('the event the page sent itself', () => page(`async () => window.__events.some(([event]) => event === 'test-settled')`));
  const events = await page(`async () => window.__events.splice(0)`);
  return events.filter(([event]) => event !== 'test-settled');
}

const requested = (p) => waitFor(p, () => seen.find((s) => s.path === p));
const onlyMain = () => waitFor('the sign-in window to go', async () => (await windows()).join() === 'main');

/** xwininfo's geometry of a window by its title (or of the root window). */
function geometry(title) {
  const text = execFileSync('xwininfo', title ? ['-name', title] : ['-root'], { encoding: 'utf8' });
  const read = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)[1]);
  return { x: read('Absolute upper-left X'), y: read('Absolute upper-left Y'), w: read('Width'), h: read('Height') };
}

test('bad addresses and schemes are refused before any window opens', { skip }, async () => {
  const cases = [
    [`${PLAIN}/wait`, SCHEME, `Not a web address: ${PLAIN}/wait`],
    [`${SCHEME}://auth/callback`, SCHEME, `Not a web address: ${SCHEME}://auth/callback`],
    ['https://ann:pw@127.0.0.1:18451/wait', SCHEME, 'The sign-in address must not carry a user name or password.'],
    [`${PAGE}/wait`, 'https', 'Not a redirect scheme: "https" is a web scheme']
  ];
  for (const [url, scheme, error] of cases) assert.deepEqual(await open(url, scheme), { err: error, type: 'string' }, url);
  // Not an address at all: the URL parser's own text.
  const garbage = await open('not an address', SCHEME);
  assert.equal(garbage.type, 'string');
  assert.ok(garbage.err && !garbage.err.startsWith('Not a web address'), garbage.err);
  const missing = await inPage(app.driver, `async (shell) => shell.invoke('sign_in_window', { url: '${PAGE}/wait' })`);
  assert.match(missing.err, /scheme/);
  assert.deepEqual(await windows(), ['main']);
  assert.deepEqual(await takeEvents(), []);
});

test("the window opens centred on the main window's monitor; closing it by command sends auth-window-closed", { skip }, async () => {
  assert.deepEqual(await open(`${PAGE}/wait`), { ok: null });
  const labels = await windows();
  assert.equal(labels.length, 2);
  assert.match(labels[1], /^sign-in-\d+$/);
  await requested('/wait');
  const screen = geometry();
  const win = await waitFor('the window to be placed', async () => {
    const g = geometry('Sign in with Shopify');
    return g.w === 520 && g.h === 760 ? g : null;
  });
  const main = geometry('Tarnwick Studio');
  assert.ok(main.x >= 0 && main.x + main.w <= screen.w, 'the main window is on this monitor');
  assert.ok(win.x >= 0 && win.y >= 0 && win.x + win.w <= screen.w && win.y + win.h <= screen.h, JSON.stringify(win));
  assert.ok(Math.abs(win.x + win.w / 2 - screen.w / 2) <= 8, `centred across: ${JSON.stringify(win)}`);
  assert.ok(Math.abs(win.y + win.h / 2 - screen.h / 2) <= 40, `centred down: ${JSON.stringify(win)}`);

  assert.deepEqual(await page(`async (shell) => shell.invoke('sign_in_window_close', {})`), null);
  await onlyMain();
  assert.deepEqual(await takeEvents(), [['auth-window-closed', null]]);
  // With no window open it does nothing.
  assert.deepEqual(await page(`async (shell) => shell.invoke('sign_in_window_close', {})`), null);
  assert.deepEqual(await takeEvents(), []);
});

test('navigation stays on https; the redirect scheme becomes auth-window-callback and the window closes', { skip }, async () => {
  seen.length = 0;
  assert.deepEqual(await open(`${PAGE}/start`), { ok: null });
  await waitFor('the callback', async () => (await page(`async () => window.__events.length`)) > 0);
  await onlyMain();
  assert.deepEqual(await takeEvents(), [['auth-window-callback', CALLBACK]]);
  assert.deepEqual(
    seen.map((s) => `${s.server} ${s.path}`),
    ['https /start', 'https /back']
  );
});

test('a newer window replaces the older silently; a user close of the newest sends one auth-window-closed', { skip }, async () => {
  await open(`${PAGE}/wait`);
  const [, first] = await windows();
  await open(`${PAGE}/wait`);
  const second = await waitFor('the older window to go', async () => {
    const labels = await windows();
    return labels.length === 2 && labels[1] !== first ? labels[1] : null;
  });
  assert.equal(Number(second.split('-')[2]), Number(first.split('-')[2]) + 1);
  assert.deepEqual(await takeEvents(), []);

  await page(`async (shell, label) => shell.invoke('test_window', { label, action: 'close' })`, second);
  await onlyMain();
  assert.deepEqual(await takeEvents(), [['auth-window-closed', null]]);
});

test('website data lives only as long as its window', { skip }, async () => {
  seen.length = 0;
  await open(`${PAGE}/set`);
  const inside = await requested('/seen');
  assert.equal(inside.cookie, 'sid=kept');
  await page(`async (shell) => shell.invoke('sign_in_window_close', {})`);
  await onlyMain();

  await open(`${PAGE}/check`);
  const next = await requested('/check');
  assert.equal(next.cookie, null);
  await page(`async (shell) => shell.invoke('sign_in_window_close', {})`);
  await onlyMain();
  await takeEvents();
});
