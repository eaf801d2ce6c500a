// The file scope under a page that tries to leave it through symbolic links
// in the Studio folder: as they stand, and swapped in and out by the page's
// own renames while it reads and writes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, readdirSync, symlinkSync, rmSync } from 'node:fs';
import path from 'node:path';
import { startApp, waitReady, inPage } from './app.mjs';

const home = process.env.HOME;
const studio = path.join(home, 'Tarnwick Studio');
const outside = path.join(home, '..', 'outside');
let app;

before(async () => {
  rmSync(outside, { recursive: true, force: true });
  mkdirSync(outside, { recursive: true });
  writeFileSync(path.join(outside, 'secret'), 'outside');
  writeFileSync(path.join(outside, 'only-outside'), 'outside');
  mkdirSync(path.join(home, '.ssh'), { recursive: true });
  writeFileSync(path.join(home, '.ssh', 'id_rsa'), 'key');
  mkdirSync(path.join(studio, 'site'), { recursive: true });
  writeFileSync(path.join(studio, 'site', 'a.txt'), 'inside');
  symlinkSync(path.join(outside, 'secret'), path.join(studio, 'secret'));
  symlinkSync(outside, path.join(studio, 'out'));
  symlinkSync('/etc/passwd', path.join(studio, 'passwd'));
  symlinkSync(path.join(home, '.ssh', 'id_rsa'), path.join(studio, 'key'));
  app = await startApp();
  await waitReady(app.driver);
});
after(async () => {
  if (app) await app.stop();
  rmSync(outside, { recursive: true, force: true });
});

test('a link in the Studio folder leads nowhere: every file operation, the opener', async () => {
  const r = await inPage(
    app.driver,
    `async (shell, studio) => {
    const file = studio + '/secret', out = studio + '/out';
    const cases = [
      ['fs.read_text_file', { path: file }],
      ['fs.read_file', { path: out + '/secret' }],
      ['fs.write_text_file', { path: file, data: 'x' }],
      ['fs.write_file', { path: out + '/new', data: 'eA==' }],
      ['fs.exists', { path: out + '/secret' }],
      ['fs.stat', { path: file }],
      ['fs.lstat', { path: out + '/secret' }],
      ['fs.read_dir', { path: out }],
      ['fs.mkdir', { path: out + '/made', recursive: true }],
      ['fs.remove', { path: out + '/secret' }],
      ['fs.rename', { oldPath: studio + '/site/a.txt', newPath: out + '/a.txt' }],
      ['fs.copy_file', { fromPath: file, toPath: studio + '/copy' }],
      ['fs.truncate', { path: file }],
      ['opener.open_path', { path: studio + '/passwd', with: 'code' }],
      ['opener.open_path', { path: studio + '/key' }],
      ['opener.reveal_item_in_dir', { paths: [studio + '/key'] }],
      ['opener.open_url', { url: 'https://example.com/\\n' }],
    ];
    const out_ = [];
    for (const [op, args] of cases) {
      try { await shell.invoke(op, args); out_.push([op, 'done']); }
      catch (e) { out_.push([op, e]); }
    }
    return out_;
  }`,
    studio
  );
  const got = r.ok;
  for (const [op, answer] of got.slice(0, 13)) assert.match(answer, /^forbidden path: /, op);
  assert.deepEqual(
    got.slice(13).map(([, a]) => a),
    [
      `Not allowed to open path ${studio}/passwd with code: it leads to /etc/passwd`,
      `Not allowed to open path ${studio}/key: it leads to ${home}/.ssh/id_rsa`,
      `Not allowed to open path ${studio}/key: it leads to ${home}/.ssh/id_rsa`,
      'The address https://example.com/\n is not a valid URL.'
    ]
  );
  assert.deepEqual(readdirSync(outside).sort(), ['only-outside', 'secret']);
  assert.equal(readFileSync(path.join(outside, 'secret'), 'utf8'), 'outside');
  assert.equal(readFileSync(path.join(studio, 'site', 'a.txt'), 'utf8'), 'inside');
});

test('a folder swapped with a link by the page while it reads and writes: nothing outside is reached', async () => {
  mkdirSync(path.join(studio, 'race'), { recursive: true });
  writeFileSync(path.join(studio, 'race', 'secret'), 'inside');
  symlinkSync(outside, path.join(studio, 'away'));
  const r = await inPage(
    app.driver,
    `async (shell, studio) => {
    const race = studio + '/race';
    let done = false, leaked = 0, reads = 0, writes = 0;
    const failed = Symbol('failed');
    const quiet = (p) => p.catch(() => failed);
    const reader = async () => {
      while (!done) {
        const text = await quiet(shell.invoke('fs.read_text_file', { path: race + '/secret' }));
        if (text !== failed) { reads++; if (text !== 'inside') leaked++; }
        const list = await quiet(shell.invoke('fs.read_dir', { path: race }));
        if (list !== failed && list.some((e) => e.name === 'only-outside')) leaked++;
      }
    };
    const writer = async (k) => {
      while (!done) {
        if ((await quiet(shell.invoke('fs.write_text_file', { path: race + '/w' + k, data: 'x' }))) !== failed) writes++;
        await quiet(shell.invoke('fs.remove', { path: race + '/w' + k }));
      }
    };
    const swapper = async () => {
      const rename = (a, b) => quiet(shell.invoke('fs.rename', { oldPath: studio + a, newPath: studio + b }));
      for (let round = 0; round < 300; round++) {
        await rename('/race', '/parked');
        await rename('/away', '/race');
        await rename('/race', '/away');
        await rename('/parked', '/race');
      }
      done = true;
    };
    await Promise.all([swapper(), reader(), reader(), reader(), writer(1), writer(2), writer(3)]);
    return { leaked, reads, writes };
  }`,
    studio
  );
  assert.equal(r.ok.leaked, 0);
  assert.ok(r.ok.reads > 0 && r.ok.writes > 0, JSON.stringify(r.ok));
  assert.deepEqual(readdirSync(outside).sort(), ['only-outside', 'secret']);
  assert.equal(readFileSync(path.join(outside, 'secret'), 'utf8'), 'outside');
});
