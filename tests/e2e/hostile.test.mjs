// The page as an adversary of its own native side: bodies of every form the
// engine knows handed to the byte path, a body past its limit, a terminal
// opened while the page goes away, and the review browser's profile folders
// as a place to write. Each answers with a refusal or does what a
// well-formed call does, and the program lives on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitReady, inPage } from './app.mjs';

let app;
before(async () => {
  app = await startApp();
  await waitReady(app.driver);
});
after(async () => app && (await app.stop()));

/** Answers the command round trip once more: the program still runs. */
const alive = async () => (await inPage(app.driver, `async (shell) => shell.invoke('test_echo', { alive: 1 })`)).ok?.alive === 1;

test('the byte path takes the bytes of a typed array and refuses every other body form', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const data = await shell.invoke('path.resolve_directory', { directory: 'AppData' });
    const file = data + '/hostile-body.bin';
    const rid = await shell.invoke('http.fetch', { url: 'https://example.invalid/upload', method: 'POST' });
    const forms = {
      'a Blob of a mebibyte': () => new Blob([new Uint8Array(1 << 20)]),
      'a small Blob': () => new Blob(['abc']),
      'a form': () => { const f = new FormData(); f.append('a', new Blob(['x'])); return f; },
      'search parameters': () => new URLSearchParams('a=1'),
      'text': () => 'abc',
      'a stream': () => new ReadableStream({ pull(c) { c.enqueue(new Uint8Array(10)); c.close(); } }),
      'nothing': () => undefined,
      'an ArrayBuffer': () => new ArrayBuffer(3),
      'an object posing as bytes': () => Object.create(Uint8Array.prototype),
      'a lookalike': () => ({ buffer: new ArrayBuffer(3), byteOffset: 0, byteLength: 3 }),
    };
    const refusal = (p) => p.then(() => 'resolved', (e) => String(e));
    const out = {};
    for (const [name, make] of Object.entries(forms)) {
      out[name] = [
        await refusal(shell.writeFile(file, make(), false)),
        await refusal(shell.writePart(rid, make())),
      ];
    }
    // The well-formed calls: typed arrays of any element type and views into a larger buffer.
    const whole = new Uint8Array([9, 1, 2, 3, 4, 9]);
    await shell.writeFile(file, whole.subarray(1, 5), false);
    await shell.writeFile(file, new Uint16Array([0x0605]), true);
    await shell.writePart(rid, whole.subarray(1, 5));
    const back = await shell.invoke('fs.read_file', { path: file });
    await shell.invoke('fs.remove', { path: file });
    await shell.invoke('http.fetch_cancel', { rid });
    return { out, back };
  }`
  );
  const refused = 'The bytes to hand over must be a Uint8Array.';
  const expected = {};
  for (const name of [
    'a Blob of a mebibyte',
    'a small Blob',
    'a form',
    'search parameters',
    'text',
    'a stream',
    'nothing',
    'an ArrayBuffer',
    'an object posing as bytes',
    'a lookalike'
  ])
    expected[name] = [refused, refused];
  assert.deepEqual(r.ok, { out: expected, back: Buffer.from([1, 2, 3, 4, 5, 6]).toString('base64') }, JSON.stringify(r));
  assert.ok(await alive(), 'the program answers after the refusals');
});

test('bytes past the limit are refused before anything is handed over', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const data = await shell.invoke('path.resolve_directory', { directory: 'AppData' });
    const file = data + '/hostile-large.bin';
    const rid = await shell.invoke('http.fetch', { url: 'https://example.invalid/upload', method: 'POST' });
    // A refusal made before the bytes are handed over settles within the
    // same turn; anything handed over waits for at least one round trip.
    const atOnce = async (p) => {
      let outcome = 'not settled in the same turn';
      p.then(() => (outcome = 'resolved'), (e) => (outcome = String(e)));
      for (let i = 0; i < 5; i++) await null;
      await p.catch(() => {});
      return outcome;
    };
    const out = {
      file: await atOnce(shell.writeFile(file, new Uint8Array(48 * 1024 * 1024 + 1), false)),
      part: await atOnce(shell.writePart(rid, new Uint8Array(64 * 1024 * 1024 + 1))),
      written: await shell.invoke('fs.exists', { path: file }),
    };
    await shell.writeFile(file, new Uint8Array(48 * 1024 * 1024), false);
    out.atTheLimit = (await shell.invoke('fs.stat', { path: file })).size;
    await shell.invoke('fs.remove', { path: file });
    await shell.invoke('http.fetch_cancel', { rid });
    return out;
  }`
  );
  assert.deepEqual(
    r.ok,
    {
      file: 'request body is larger than the limit of 50331648 bytes',
      part: 'request body is larger than the limit of 67108864 bytes',
      written: false,
      atTheLimit: 50331648
    },
    JSON.stringify(r)
  );
});

test('a terminal the page opens while it goes away is closed with the page', async () => {
  const { driver } = app;
  await inPage(
    driver,
    `async (shell) => {
    addEventListener('pagehide', () => {
      shell.invoke('pty_open', { cwd: null, cols: 80, rows: 24, run: null, onOutput: new shell.Channel(() => {}) });
    });
  }`
  );
  await driver.navigate().refresh();
  await waitReady(driver);
  const r = await inPage(
    driver,
    `async (shell) => {
    const ids = [];
    let refused = null;
    for (let i = 0; i < 8; i++) {
      try { ids.push(await shell.invoke('pty_open', { cwd: null, cols: 80, rows: 24, run: null, onOutput: new shell.Channel(() => {}) })); }
      catch (e) { refused = e; }
    }
    for (const id of ids) await shell.invoke('pty_close', { id });
    return { opened: ids.length, refused };
  }`
  );
  assert.deepEqual(r.ok, { opened: 8, refused: null }, JSON.stringify(r));
});

test("the review browser's profile folders are outside the page's file scopes", async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const data = await shell.invoke('path.resolve_directory', { directory: 'AppData' });
    const profiles = data + '/browser-profile-iterate';
    const refusal = (p) => p.then(() => 'resolved', (e) => String(e));
    await shell.invoke('fs.mkdir', { path: data + '/staged', recursive: true });
    await shell.invoke('fs.write_text_file', { path: data + '/staged/DevToolsActivePort', data: '1\\n/devtools/browser/x\\n', append: false });
    const out = {
      mkdir: await refusal(shell.invoke('fs.mkdir', { path: profiles + '/site1', recursive: true })),
      write: await refusal(shell.invoke('fs.write_text_file', { path: profiles + '/site1/DevToolsActivePort', data: '1\\n/devtools/browser/x\\n', append: false })),
      bytes: await refusal(shell.writeFile(profiles + '/site1/DevToolsActivePort', new Uint8Array(3), false)),
      rename: await refusal(shell.invoke('fs.rename', { oldPath: data + '/staged', newPath: profiles })),
      read: await refusal(shell.invoke('fs.exists', { path: profiles + '/site1' })),
    };
    await shell.invoke('fs.remove', { path: data + '/staged', recursive: true });
    return out;
  }`
  );
  for (const [name, outcome] of Object.entries(r.ok ?? {}))
    assert.match(outcome, /^forbidden path: .*browser-profile-iterate/, `${name}: ${JSON.stringify(r)}`);
  assert.equal(Object.keys(r.ok ?? {}).length, 5, JSON.stringify(r));
});
