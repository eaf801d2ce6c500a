// Large response bodies of the HTTP facility read by the page as bytes, part
// by part through the own scheme (the page interface's `readPart`): a body
// larger than memory would like without the web process growing with it, a
// read the page gives up and cancels, a page reload in the middle of one,
// and the refusals of the byte path. The other way, large request bodies
// (`writePart`) and file writes (`writeFile`) handed over as bytes. The bodies come from the loopback
// HTTPS peer with a test certificate authority, which needs root to be
// trusted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, waitFor, waitReady, inPage, pssMb } from './app.mjs';
import { startHttpsPeer } from '../peers/https-peer-process.mjs';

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
  peer = await startHttpsPeer(path.join(work, 'ca'), { log: path.join(work, 'log.jsonl') });
  base = peer.base;
});

after(async () => {
  if (app) await app.stop();
  peer?.stop();
  if (work) {
    execFileSync(caScript, ['remove', caLabel]);
    rmSync(work, { recursive: true, force: true });
  }
});

const skip = !isRoot && 'needs root to trust the test certificate authority';

/** PSS in MB of the app's web processes. */
const webPss = () =>
  app
    .family()
    .filter((p) => p.name.startsWith('WebKitWebProces'))
    .reduce((sum, p) => sum + pssMb(p.pid), 0);

// Waits until the peer has seen the connection of an answer whose path starts with `prefix` end before the answer did.
const leftEarly = (prefix, what) =>
  waitFor(what, () =>
    readFileSync(path.join(work, 'log.jsonl'), 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l))
      .some((e) => e.event === 'closed' && e.path.startsWith(prefix) && e.complete === false)
  );

// Opens `url` in the page and answers its body's id.
const open = `async (shell, url) => {
  const rid = await shell.invoke('http.fetch', { url, method: 'GET' });
  return (await shell.invoke('http.fetch_send', { rid })).rid;
}`;

// The body is large beside what the engine lets a page's garbage grow to
// before it collects (100 to 200 MB while a 400 MB to 1 GB body went
// through), so that half its size tells a body held whole from parts not
// yet collected.
test('a 1 GB body reaches the page whole in parts, the web process never holding it whole', { skip }, async (t) => {
  const size = 1024 * 1024 * 1024;
  const before = webPss();
  let highest = before;
  let running = true;
  const sampler = (async () => {
    while (running) {
      highest = Math.max(highest, webPss());
      await sleep(100);
    }
  })();
  let r;
  try {
    const rid = (await inPage(app.driver, open, `${base}/bytes/${size}`)).ok;
    r = await inPage(
      app.driver,
      `async (shell, rid) => {
      let bytes = 0, wrong = 0, parts = 0, most = 0;
      for (;;) {
        const { bytes: part, end } = await shell.readPart(rid);
        // Byte i of the peer's bodies is (i * 7 + 3) % 251: check the first and last of each part.
        if (part.length > 0) {
          if (part[0] !== (bytes * 7 + 3) % 251) wrong++;
          const last = bytes + part.length - 1;
          if (part[part.length - 1] !== (last * 7 + 3) % 251) wrong++;
        }
        bytes += part.length;
        most = Math.max(most, part.length);
        parts++;
        if (end) break;
      }
      return { bytes, wrong, parts, most };
    }`,
      rid
    );
  } finally {
    running = false;
    await sampler;
  }
  assert.deepEqual({ bytes: r.ok?.bytes, wrong: r.ok?.wrong }, { bytes: size, wrong: 0 }, JSON.stringify(r));
  // The page is given no more of a body at once than one part (1 MB).
  assert.ok(r.ok.most <= 1024 * 1024, `a part of ${r.ok.most} bytes`);
  const grew = highest - before;
  t.diagnostic(`${r.ok.parts} parts, the largest ${r.ok.most} bytes; the web process grew by ${grew.toFixed(0)} MB`);
  // How soon the engine gives memory back is its own affair (bench/ follows
  // the figure); a body held whole would take all of its size.
  assert.ok(grew < size / 2 / 2 ** 20, `the web process grew by ${grew.toFixed(0)} MB, half the body's size or more`);
});

test('a body the page cancels after a part ends at the peer and is gone', { skip }, async () => {
  const rid = (await inPage(app.driver, open, `${base}/slow?chunks=5000&every=2`)).ok;
  const r = await inPage(
    app.driver,
    `async (shell, rid) => {
    const first = await shell.readPart(rid);
    await shell.invoke('http.fetch_cancel_body', { rid });
    let after;
    try { await shell.readPart(rid); after = 'resolved'; } catch (e) { after = e; }
    return { first: first.bytes.length > 0 && !first.end, after };
  }`,
    rid
  );
  assert.deepEqual(r.ok, { first: true, after: `no response body with id ${rid}` });
  await leftEarly('/slow?chunks=5000&every=2', 'the peer to stop sending after the cancel');
});

test('a reload in the middle of a body ends it at the peer; the next page reads bodies again', { skip }, async () => {
  const { driver } = app;
  const rid = (await inPage(driver, open, `${base}/slow?chunks=4000&every=2&reload=1`)).ok;
  await inPage(
    driver,
    `async (shell, rid) => {
    await shell.readPart(rid);
    window.__reading = (async () => { for (;;) if ((await shell.readPart(rid)).end) return; })().catch(() => {});
  }`,
    rid
  );
  await driver.navigate().refresh();
  await waitReady(driver);
  await leftEarly('/slow?chunks=4000&every=2&reload=1', 'the peer to stop sending after the reload');
  const gone = await inPage(driver, `async (shell, rid) => shell.readPart(rid).then(() => 'resolved', (e) => e)`, rid);
  assert.equal(gone.ok, `no response body with id ${rid}`);
  const next = (await inPage(driver, open, `${base}/bytes/100000`)).ok;
  const r = await inPage(
    driver,
    `async (shell, rid) => { const { bytes, end } = await shell.readPart(rid); return { length: bytes.length, end }; }`,
    next
  );
  assert.deepEqual(r.ok, { length: 100000, end: true });
});

test('a large request body reaches the peer whole as bytes, and a request sent or not there takes none', { skip }, async (t) => {
  const size = 8 * 1024 * 1024 + 5;
  const r = await inPage(
    app.driver,
    `async (shell, url, size) => {
    const body = new Uint8Array(size);
    for (let i = 0; i < size; i++) body[i] = (i * 7 + 3) % 251;
    const started = performance.now();
    const rid = await shell.invoke('http.fetch', { url, method: 'PATCH', headers: [['Content-Type', 'application/octet-stream']] });
    await shell.writePart(rid, body.subarray(0, 1 << 20));
    await shell.writePart(rid, body.subarray(1 << 20));
    const handed = performance.now() - started;
    const head = await shell.invoke('http.fetch_send', { rid });
    const refusal = (p) => p.then(() => 'resolved', (e) => e);
    const sent = await refusal(shell.writePart(rid, body.subarray(0, 10)));
    await shell.invoke('http.fetch_cancel_body', { rid: head.rid });
    const asBase64 = performance.now();
    const other = await shell.invoke('http.fetch', { url, method: 'PATCH', bodyBase64: body.toBase64() });
    const base64Ms = performance.now() - asBase64;
    await shell.invoke('http.fetch_cancel', { rid: other });
    return {
      status: head.status,
      handed,
      base64Ms,
      sent,
      missing: await refusal(shell.writePart(4000000000, body.subarray(0, 10))),
      plain: (await fetch('/.shell/http-request-body/' + other, { method: 'POST', body: 'x' })).status
    };
  }`,
    `${base}/echo?upload=1`,
    size
  );
  const { handed, base64Ms, sent, ...rest } = r.ok ?? {};
  assert.deepEqual(rest, { status: 200, missing: 'no request with id 4000000000', plain: 403 }, JSON.stringify(r));
  assert.match(String(sent), /^request \d+ was already sent$/);
  const seen = readFileSync(path.join(work, 'log.jsonl'), 'utf8')
    .split('\n')
    .filter((l) => l.includes('"/echo?upload=1"'))
    .map((l) => JSON.parse(l))
    .find((e) => e.method === 'PATCH');
  const got = Buffer.from(seen.bodyBase64, 'base64');
  let wrong = got.length === size ? 0 : 1;
  for (let i = 0; i < got.length && wrong === 0; i++) if (got[i] !== (i * 7 + 3) % 251) wrong++;
  assert.deepEqual({ length: got.length, wrong }, { length: size, wrong: 0 });
  t.diagnostic(`8 MB handed over as bytes in ${handed.toFixed(0)} ms; as Base64 with the call ${base64Ms.toFixed(0)} ms`);
});

test("a large file write goes as bytes, whole and then appended to, under the file facility's own checks", async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const size = 3 * 1024 * 1024 + 7;
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7 + 3) % 251;
    const data = await shell.invoke('path.resolve_directory', { directory: 'AppData' });
    const file = data + '/transfer-write.bin';
    await shell.writeFile(file, bytes, false);
    await shell.writeFile(file, bytes.subarray(0, 1000), true);
    const info = await shell.invoke('fs.stat', { path: file });
    const back = await shell.invoke('fs.read_file', { path: file, offset: size - 3, length: 6 });
    await shell.invoke('fs.remove', { path: file });
    const refusal = (p) => p.then(() => 'resolved', (e) => e);
    return {
      size: info.size,
      back,
      outside: await refusal(shell.writeFile('/etc/tarnwick-transfer.bin', bytes, false)),
      plain: (await fetch('/.shell/file-write?path=' + encodeURIComponent(file), { method: 'POST', body: 'x' })).status
    };
  }`
  );
  const size = 3 * 1024 * 1024 + 7;
  const expected = Buffer.from([size - 3, size - 2, size - 1, 0, 1, 2].map((i) => (i * 7 + 3) % 251)).toString('base64');
  const { outside, ...rest } = r.ok ?? {};
  assert.deepEqual(rest, { size: size + 1000, back: expected, plain: 403 }, JSON.stringify(r));
  assert.match(String(outside), /etc\/tarnwick-transfer\.bin/);
});

test('the byte path answers only the own page with the secret, and names a body that is not there', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const plain = await fetch('/.shell/http-body/1');
    const guessed = await fetch('/.shell/http-body/1', { headers: { 'X-Shell-Secret': 'guess' } });
    let missing, malformed;
    try { await shell.readPart(4000000000); missing = 'resolved'; } catch (e) { missing = e; }
    try { await shell.readPart('12x'); malformed = 'resolved'; } catch (e) { malformed = e; }
    return { plain: plain.status, guessed: guessed.status, text: await guessed.text(), missing, malformed };
  }`
  );
  assert.deepEqual(r.ok, {
    plain: 403,
    guessed: 403,
    text: "This address is for the application's own page only.",
    missing: 'no response body with id 4000000000',
    malformed: 'no response body with id 0'
  });
});
