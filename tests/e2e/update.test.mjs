// Self-update end to end: the installed test program (2.1.5) finds 2.2.0 on
// a loopback HTTPS release server, refuses a tampered archive and one signed
// with another key, then installs the good one with its progress, switches
// `current` and relaunches into the new version.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, waitReady, inPage, testBinary } from './app.mjs';
import { startUpdateServer } from '../peers/update/server.mjs';
import { makeKey, signFile } from '../peers/update/minisign.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
const key = JSON.parse(readFileSync(path.join(root, 'tests/peers/update/test-key.json'), 'utf8'));
const isRoot = process.getuid?.() === 0;

let work, lib, server, app, archive;

before(async () => {
  if (!isRoot) return;
  work = mkdtempSync(path.join(tmpdir(), 'tarnwick-update-'));
  execFileSync(caScript, ['make', path.join(work, 'ca')]);
  execFileSync(caScript, ['install', path.join(work, 'ca'), 'tarnwick-update-test-ca']);
  lib = path.join(work, 'lib');
  mkdirSync(path.join(lib, '2.1.5'), { recursive: true });
  copyFileSync(testBinary, path.join(lib, '2.1.5/tarnwick-studio'));
  execFileSync('chmod', ['755', path.join(lib, '2.1.5/tarnwick-studio')]);
  symlinkSync('2.1.5', path.join(lib, 'current'));
  mkdirSync(path.join(work, 'pkg'));
  copyFileSync(`${testBinary}-next`, path.join(work, 'pkg/tarnwick-studio'));
  execFileSync('chmod', ['755', path.join(work, 'pkg/tarnwick-studio')]);
  execFileSync('tar', ['-czf', path.join(work, 'update.tar.gz'), '-C', path.join(work, 'pkg'), 'tarnwick-studio']);
  archive = readFileSync(path.join(work, 'update.tar.gz'));
  server = await startUpdateServer({
    cert: readFileSync(path.join(work, 'ca/leaf.crt')),
    key: readFileSync(path.join(work, 'ca/leaf.key')),
  });
  app = await startApp({ binary: path.join(lib, 'current/tarnwick-studio') });
  await waitReady(app.driver);
});

after(async () => {
  if (!isRoot) return;
  if (app) await app.stop();
  if (server) await server.close();
  execFileSync(caScript, ['remove', 'tarnwick-update-test-ca']);
  // The relaunched program runs outside the driver: end it.
  for (const pid of programsOf(lib)) try { process.kill(pid, 'SIGTERM'); } catch {}
  rmSync(work, { recursive: true, force: true });
});

function programsOf(dir) {
  const out = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`).startsWith(dir + '/')) out.push(Number(pid));
    } catch {}
  }
  return out;
}

const install = `async (shell) => {
  const events = [];
  const channel = new shell.Channel((e) => events.push(e));
  const offer = await shell.invoke('updater.check', {});
  try {
    await shell.invoke('updater.download_and_install', { onEvent: channel });
    return { offer, events, installed: true };
  } catch (e) {
    return { offer, events, error: e, version: await shell.invoke('app.version') };
  }
}`;

test('a tampered archive and an archive signed with another key are refused', { skip: !isRoot && 'needs root for the test certificate authority' }, async () => {
  const tampered = Buffer.from(archive);
  tampered[tampered.length >> 1] ^= 0xff;
  for (const [name, body, signature] of [
    ['tampered', tampered, signFile(key, archive)],
    ['another key', archive, signFile(makeKey(), archive)],
  ]) {
    server.release({ version: '2.2.0', archive: body, signature, notes: 'Faster sync.' });
    const r = (await inPage(app.driver, install)).ok;
    assert.equal(r.offer.version, '2.2.0', name);
    assert.match(r.error, /signature/, name);
    assert.equal(r.version, '2.1.5', name);
    assert.equal(readlinkSync(path.join(lib, 'current')), '2.1.5', name);
    assert.deepEqual(readdirSync(lib).sort(), ['2.1.5', 'current'], name);
  }
});

test('a signed newer build is installed with its progress and the program relaunches into it', { skip: !isRoot && 'needs root for the test certificate authority' }, async () => {
  server.release({ version: '2.2.0', archive, signature: signFile(key, archive), notes: 'Faster sync.' });
  const r = (await inPage(app.driver, install)).ok;
  assert.deepEqual(r.offer, { version: '2.2.0', currentVersion: '2.1.5', body: 'Faster sync.', date: '2026-12-01T10:00:00Z' });
  assert.equal(r.installed, true, r.error);
  assert.equal(r.events[0].event, 'Started');
  assert.equal(r.events[0].data.contentLength, archive.length);
  assert.equal(r.events.at(-1).event, 'Finished');
  const received = r.events.filter((e) => e.event === 'Progress').reduce((n, e) => n + e.data.chunkLength, 0);
  assert.equal(received, archive.length);
  assert.equal(readlinkSync(path.join(lib, 'current')), '2.2.0');

  const old = programsOf(path.join(lib, '2.1.5'));
  await app.driver.executeScript(`window.__shell.invoke('process.restart', {})`).catch(() => {});
  let next = [];
  for (let i = 0; i < 100 && !next.length; i++) {
    await sleep(100);
    next = programsOf(path.join(lib, '2.2.0'));
  }
  assert.equal(next.length, 1, 'the new version runs');
  for (let i = 0; i < 50 && programsOf(path.join(lib, '2.1.5')).some((p) => old.includes(p)); i++) await sleep(100);
  assert.deepEqual(programsOf(path.join(lib, '2.1.5')), [], 'the old version has ended');
  // The new version holds the single-instance name.
  let owner = '';
  for (let i = 0; i < 50 && !owner; i++) {
    try {
      owner = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'desktop.tarnwick']).toString();
    } catch { await sleep(100); }
  }
  assert.match(owner, new RegExp(`\\(uint32 ${next[0]},\\)`));
});
