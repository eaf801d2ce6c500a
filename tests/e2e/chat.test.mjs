// The support chat window: made on demand, closing it only hides it, the
// next open shows the same window; its page stays on https addresses, and a
// window the page asks to open goes to the default browser.
//
// The support page is served here over HTTPS on 127.0.0.1:18444 (the test
// program's support chat address, tests/settings.json) with a leaf of the
// test certificate authority, which needs root to be trusted; a plain HTTP
// server beside it shows that an http link never reaches it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { createServer as createHttps } from 'node:https';
import { createServer as createHttp } from 'node:http';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, waitReady, inPage, waitFor } from './app.mjs';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const supportUrl = new URL(JSON.parse(readFileSync(path.join(root, 'tests/settings.json'), 'utf8')).supportChatUrl);
const isRoot = process.getuid?.() === 0;
const caLabel = 'tarnwick-chat-test-ca';

let app, work, support, plain;
const seen = { https: [], http: [] };

// The support page: an http link, an https link, and links that open
// windows, one https and one http.
function supportPage(httpPort) {
  return `<!doctype html><title>Support</title><body>
    <a id="http" href="http://127.0.0.1:${httpPort}/elsewhere">plain</a>
    <a id="https" href="/pages/next">next</a>
    <a id="window" href="https://127.0.0.1:${supportUrl.port}/pages/help?from=chat" target="_blank">help</a>
    <a id="window-http" href="http://127.0.0.1:${httpPort}/popup" target="_blank">popup</a>
  </body>`;
}

async function listen(server, port) {
  await new Promise((resolve, reject) => server.once('error', reject).listen(port, '127.0.0.1', resolve));
  return server;
}

// A fake default browser: the https scheme's handler writes each address it
// is given to a log.
async function installFakeBrowser(log) {
  const apps = path.join(process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share'), 'applications');
  mkdirSync(apps, { recursive: true });
  const browser = path.join(work, 'fake-browser');
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(browser, 0o755);
  writeFileSync(
    path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`
  );
  await run('xdg-mime', ['default', 'fake-browser.desktop', 'x-scheme-handler/https']);
  await run('xdg-mime', ['default', 'fake-browser.desktop', 'x-scheme-handler/http']);
}

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'tarnwick-chat-'));
  if (isRoot) {
    execFileSync(caScript, ['make', path.join(work, 'ca')]);
    execFileSync(caScript, ['install', path.join(work, 'ca'), caLabel]);
    plain = await listen(
      createHttp((req, res) => {
        seen.http.push(req.url);
        res.end('plain');
      }),
      0
    );
    support = await listen(
      createHttps(
        {
          cert: readFileSync(path.join(work, 'ca/leaf.crt')),
          key: readFileSync(path.join(work, 'ca/leaf.key'))
        },
        (req, res) => {
          seen.https.push(req.url);
          res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
          res.end(req.url.startsWith(supportUrl.pathname) ? supportPage(plain.address().port) : `<title>${req.url}</title>`);
        }
      ),
      Number(supportUrl.port)
    );
    await installFakeBrowser(path.join(work, 'browser.log'));
  }
  app = await startApp();
  await waitReady(app.driver);
});

after(async () => {
  if (app) await app.stop();
  support?.close();
  plain?.close();
  if (isRoot) execFileSync(caScript, ['remove', caLabel]);
  rmSync(work, { recursive: true, force: true });
});

/** Whether a program started from `file` runs: its path in a command line. */
function running(file) {
  return readdirSync('/proc').some((pid) => {
    try {
      return /^\d+$/.test(pid) && readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(file);
    } catch {
      return false;
    }
  });
}

/** Runs `script` in the chat window's page: { value, uri }. */
async function inChat(script) {
  const r = await inPage(app.driver, `async (shell, script) => shell.invoke('test_page_eval', { label: 'chat', script })`, script);
  if (r.err !== undefined) throw new Error(String(r.err));
  return r.ok;
}

test('open_chat builds one chat window; a close request hides it; open_chat brings it back', async () => {
  const visible = async () =>
    (await inPage(app.driver, `async (shell) => shell.invoke('test_window', { label: 'chat', action: 'visible' })`)).ok;
  const opened = await inPage(
    app.driver,
    `async (shell) => ({
    first: await shell.invoke('open_chat', {}),
    windows: await shell.invoke('test_windows', {}),
    visible: await shell.invoke('test_window', { label: 'chat', action: 'visible' }),
  })`
  );
  assert.deepEqual(opened.ok, { first: null, windows: ['main', 'chat'], visible: true });
  await inPage(app.driver, `async (shell) => shell.invoke('test_window', { label: 'chat', action: 'close' })`);
  // The window system hands the close request on a moment later.
  await waitFor('the chat window hidden', async () => (await visible()) === false);
  const r = await inPage(
    app.driver,
    `async (shell) => ({
    afterClose: await shell.invoke('test_windows', {}),
    again: await shell.invoke('open_chat', {}),
    visibleAgain: await shell.invoke('test_window', { label: 'chat', action: 'visible' }),
    windowsAgain: await shell.invoke('test_windows', {}),
  })`
  );
  assert.deepEqual(r.ok, { afterClose: ['main', 'chat'], again: null, visibleAgain: true, windowsAgain: ['main', 'chat'] });
});

test(
  'the chat page stays on https: an http link leaves it where it is; a new window goes to the default browser',
  { skip: !isRoot && 'needs root for the test certificate authority' },
  async () => {
    assert.deepEqual(await inPage(app.driver, `async (shell) => shell.invoke('open_chat', {})`), { ok: null });
    await waitFor(
      'the support page',
      async () => (await inChat('document.readyState === "complete" && !!document.getElementById("http")')).value
    );
    const page = (await inChat('location.href')).value;
    assert.equal(page, supportUrl.href);
    // The page has no bridge.
    assert.equal((await inChat('typeof window.__shell')).value, 'undefined');

    // An http link: the click is refused; the page, its state and its address stay.
    await inChat('window.__kept = "same page"; document.getElementById("http").click(); true');
    // A refused navigation leaves no trace to wait for; one let through
    // would have reached the plain server well within this while.
    await sleep(700);
    const after = await inChat('window.__kept ?? null');
    assert.deepEqual(after, { value: 'same page', uri: supportUrl.href });
    assert.deepEqual(seen.http, [], 'nothing reached the plain server');

    // An https link navigates: the filter lets it through.
    await inChat('document.getElementById("https").click(); true');
    await waitFor('the next page', async () => (await inChat('document.title')).value === '/pages/next');

    // Windows the page opens: the https one reaches the default browser, the
    // http one nothing; neither opens inside the application.
    await inChat(`location.href = ${JSON.stringify(supportUrl.href)}; true`);
    await waitFor('the support page again', async () => (await inChat('!!document.getElementById("window")')).value);
    await inChat('document.getElementById("window-http").click(); document.getElementById("window").click(); true');
    const log = path.join(work, 'browser.log');
    await waitFor('the browser', () => existsSync(log) && readFileSync(log, 'utf8').includes('/pages/help'));
    // Every address handed on started a browser before the https one did:
    // once none runs, the log holds them all.
    await waitFor('the browsers started to end', () => !running(path.join(work, 'fake-browser')));
    assert.deepEqual(readFileSync(log, 'utf8').split('\n').filter(Boolean), [`https://127.0.0.1:${supportUrl.port}/pages/help?from=chat`]);
    assert.deepEqual(seen.http, []);
    assert.equal(seen.https.filter((u) => u.startsWith('/pages/help')).length, 0, 'the window did not open in the app');
    assert.deepEqual((await inPage(app.driver, `async (shell) => shell.invoke('test_windows', {})`)).ok, ['main', 'chat']);
  }
);
