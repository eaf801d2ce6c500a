// Response bodies of the HTTP facility read by the page as bytes, through
// the own scheme's streams: a large body whole without the web process
// growing with it, a read the page cancels, a page reload in the middle of
// one, and the streams' refusals. The bodies come from the loopback HTTPS
// peer with a test certificate authority, which needs root to be trusted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, waitReady, inPage } from './app.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const caLabel = 'tarnwick-transfer-test-ca';
const isRoot = process.getuid?.() === 0;

let app, work, peer, base;

before(async () => {
  app = await startApp();
  await waitReady(app.driver);
  await app.driver.get('tarnwick://localhost/app');
  await waitReady(app.driver);
  if (!isRoot) return;
  work = mkdtempSync(path.join(tmpdir(), 'tarnwick-transfer-'));
  execFileSync(caScript, ['make', path.join(work, 'ca')]);
  execFileSync(caScript, ['install', path.join(work, 'ca'), caLabel]);
  peer = spawn(
    'node',
    [
      path.join(root, 'tests/peers/https-peer.mjs'),
      '--cert',
      path.join(work, 'ca/leaf.crt'),
      '--key',
      path.join(work, 'ca/leaf.key'),
      '--log',
      path.join(work, 'log.jsonl')
    ],
    { stdio: ['pipe', 'pipe', 'inherit'] }
  );
  const first = await new Promise((r) => readline.createInterface({ input: peer.stdout }).once('line', r));
  base = `https://127.0.0.1:${JSON.parse(first).https}`;
});

after(async () => {
  if (app) await app.stop();
  peer?.kill();
  if (work) {
    execFileSync(caScript, ['remove', caLabel]);
    rmSync(work, { recursive: true, force: true });
  }
});

const skip = !isRoot && 'needs root to trust the test certificate authority';

function webProcesses() {
  const all = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      all.push({ pid: Number(pid), name, ppid });
    } catch {}
  }
  const program = all.find((p) => p.name.startsWith('tarnwick-studio'));
  return all.filter((p) => program && p.ppid === program.pid && p.name.startsWith('WebKitWebProces'));
}
function webPss() {
  let kb = 0;
  for (const p of webProcesses()) {
    try {
      kb += Number(readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]);
    } catch {}
  }
  return kb / 1024;
}

// Whether the peer saw the connection of a `path` answer end before the answer did.
async function leftEarly(prefix) {
  for (let i = 0; i < 100; i++) {
    const lines = readFileSync(path.join(work, 'log.jsonl'), 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
    if (lines.some((e) => e.event === 'closed' && e.path.startsWith(prefix) && e.complete === false)) return true;
    await sleep(100);
  }
  return false;
}

// Opens `url` in the page and answers the body's id (the head is kept in window.__head).
const open = `async (shell, url) => {
  const rid = await shell.invoke('http.fetch', { url, method: 'GET' });
  const head = await shell.invoke('http.fetch_send', { rid });
  return head.rid;
}`;

test('a 200 MB body reaches the page whole, with the web process growing by less than 64 MB', { skip }, async () => {
  const size = 200 * 1024 * 1024;
  const before = webPss();
  let highest = before;
  let running = true;
  const sampler = (async () => {
    while (running) {
      highest = Math.max(highest, webPss());
      await sleep(200);
    }
  })();
  let r;
  try {
    const rid = (await inPage(app.driver, open, `${base}/bytes/${size}`)).ok;
    r = await inPage(
      app.driver,
      `async (shell, rid) => {
      const reader = (await shell.stream('http-body/' + rid)).getReader();
      let bytes = 0, wrong = 0, pieces = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        // Byte i of the peer's bodies is (i * 7 + 3) % 251: check the first and last of each piece.
        if (value[0] !== (bytes * 7 + 3) % 251) wrong++;
        const end = bytes + value.length - 1;
        if (value[value.length - 1] !== (end * 7 + 3) % 251) wrong++;
        bytes += value.length;
        pieces++;
      }
      return { bytes, wrong, pieces };
    }`,
      rid
    );
  } finally {
    running = false;
    await sampler;
  }
  assert.deepEqual({ bytes: r.ok?.bytes, wrong: r.ok?.wrong }, { bytes: size, wrong: 0 }, JSON.stringify(r));
  assert.ok(highest - before < 64, `the web process grew by ${(highest - before).toFixed(0)} MB`);
});

test('a read the page cancels ends the request at the peer; the body is gone', { skip }, async () => {
  const rid = (await inPage(app.driver, open, `${base}/slow?chunks=5000&every=5`)).ok;
  const r = await inPage(
    app.driver,
    `async (shell, rid) => {
    const reader = (await shell.stream('http-body/' + rid)).getReader();
    const first = await reader.read();
    await reader.cancel();
    let after;
    try { await shell.invoke('http.fetch_read_body', { rid }); after = 'resolved'; }
    catch (e) { after = e; }
    return { first: first.value.length > 0, after };
  }`,
    rid
  );
  assert.equal(r.ok?.first, true, JSON.stringify(r));
  assert.ok(await leftEarly('/slow?chunks=5000'), 'the peer kept sending after the cancel');
  // The read that was waiting, or the next one, learns that the body is gone.
  const again = await inPage(
    app.driver,
    `async (shell, rid) => { try { await shell.invoke('http.fetch_read_body', { rid }); return 'resolved'; } catch (e) { return e; } }`,
    rid
  );
  assert.equal(again.ok, `no response body with id ${rid}`);
});

test('a reload in the middle of a read ends it; the next page reads bodies again', { skip }, async () => {
  const { driver } = app;
  const rid = (await inPage(driver, open, `${base}/slow?chunks=4000&every=5&reload=1`)).ok;
  await inPage(
    driver,
    `async (shell, rid) => {
    const reader = (await shell.stream('http-body/' + rid)).getReader();
    await reader.read();
    window.__reading = (async () => { for (;;) { const { done } = await reader.read(); if (done) return; } })();
  }`,
    rid
  );
  await driver.navigate().refresh();
  await waitReady(driver);
  assert.ok(await leftEarly('/slow?chunks=4000&every=5&reload=1'), 'the peer kept sending after the reload');
  const next = (await inPage(driver, open, `${base}/bytes/100000`)).ok;
  const r = await inPage(
    driver,
    `async (shell, rid) => {
    const reader = (await shell.stream('http-body/' + rid)).getReader();
    let bytes = 0;
    for (;;) { const { done, value } = await reader.read(); if (done) return bytes; bytes += value.length; }
  }`,
    next
  );
  assert.equal(r.ok, 100000);
});

test('streams answer only with the secret, and name a body that is not there', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const plain = await fetch('/.shell/http-body/1');
    const guessed = await fetch('/.shell/http-body/1', { headers: { 'X-Shell-Secret': 'guess' } });
    let missing, malformed;
    try { await shell.stream('http-body/4000000000'); missing = 'resolved'; } catch (e) { missing = e; }
    try { await shell.stream('http-body/12x'); malformed = 'resolved'; } catch (e) { malformed = e; }
    return { plain: plain.status, guessed: guessed.status, text: await guessed.text(), missing, malformed };
  }`
  );
  assert.deepEqual(r.ok, {
    plain: 403,
    guessed: 403,
    text: "This stream is for the application's own page only.",
    missing: 'no response body with id 4000000000',
    malformed: 'No such stream.'
  });
});
