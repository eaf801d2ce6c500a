// The web view runs the UI's WebAssembly hashing loops (src/lib/wasm), which
// the sync's backups and digests take where the engine has them: the module
// compiles and instantiates in the page, and its SHA-256 block function
// gives SHA-256. Its native crypto digests pieces as `PieceDigest`
// (src/lib/hashes.ts) takes them: each piece copied when it is handed over.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, waitReady } from './app.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const wasm = /'([A-Za-z0-9+/=]+)'/.exec(readFileSync(path.join(root, 'src/lib/wasm/hashes-wasm.ts'), 'utf8'))[1];

let app;
before(async () => {
  app = await startApp();
  await waitReady(app.driver);
});
after(async () => app?.stop());

test('the page runs the hashing module, and its block function gives SHA-256', async () => {
  const got = await app.driver.executeScript(
    `const code = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
     const x = new WebAssembly.Instance(new WebAssembly.Module(code)).exports;
     const state = new Uint32Array(x.memory.buffer, x.sha256_state(), 8);
     state.set([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
     // "abc", padded to one block.
     const block = new Uint8Array(64);
     block.set([0x61, 0x62, 0x63, 0x80]);
     block[63] = 24;
     new Uint8Array(x.memory.buffer).set(block, x.input());
     x.sha256_blocks(1);
     return Array.from(state, (v) => v.toString(16).padStart(8, '0')).join('');`,
    wasm
  );
  assert.equal(got, createHash('sha256').update('abc').digest('hex'));
});

test("the page's native SHA-256 copies each piece when it is handed over, as PieceDigest needs", async () => {
  const got = await app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const room = new Uint8Array(300000);
     const digests = [];
     for (let i = 0; i < 8; i++) {
       room.fill(i + 1);
       digests.push(crypto.subtle.digest('SHA-256', room.subarray(0, 100000 + i)));
     }
     room.fill(0);
     Promise.all(digests).then((list) => done(list.map((d) => Array.from(new Uint8Array(d), (b) => b.toString(16).padStart(2, '0')).join(''))));`
  );
  const want = Array.from({ length: 8 }, (_, i) =>
    createHash('sha256')
      .update(Buffer.alloc(100000 + i, i + 1))
      .digest('hex')
  );
  assert.deepEqual(got, want);
});
