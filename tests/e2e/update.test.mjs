// Self-update end to end: the installed test program (2.1.5) finds 2.2.0 on
// a loopback HTTPS release server, refuses a tampered archive and one signed
// with another key, then installs the good one with its progress, switches
// `current` and relaunches into the new version.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { busOwnerPid, startApp, waitFor, waitReady, inPage } from './app.mjs';
import { installedRig, isRoot, testKey } from './installed.mjs';
import { makeKey, signFile } from '../peers/update/minisign.mjs';

let rig, app;

before(async () => {
  if (!isRoot) return;
  rig = await installedRig('update-test');
  app = await startApp({ binary: rig.program });
  await waitReady(app.driver);
});

after(async () => {
  if (app) await app.stop();
  if (rig) await rig.close();
});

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

test(
  'a tampered archive and an archive signed with another key are refused',
  { skip: !isRoot && 'needs root for the test certificate authority' },
  async () => {
    const { archive } = rig;
    const tampered = Buffer.from(archive);
    tampered[tampered.length >> 1] ^= 0xff;
    for (const [name, body, signature] of [
      ['tampered', tampered, signFile(testKey, archive)],
      ['another key', archive, signFile(makeKey(), archive)]
    ]) {
      rig.release('2.2.0', { archive: body, signature });
      const r = (await inPage(app.driver, install)).ok;
      assert.equal(r.offer.version, '2.2.0', name);
      assert.match(r.error, /signature/, name);
      assert.equal(r.version, '2.1.5', name);
      assert.equal(rig.current(), '2.1.5', name);
      assert.deepEqual(readdirSync(rig.lib).sort(), ['2.1.5', 'current'], name);
    }
  }
);

test(
  'a signed newer build is installed with its progress and the program relaunches into it',
  { skip: !isRoot && 'needs root for the test certificate authority' },
  async () => {
    const { archive } = rig;
    rig.release('2.2.0');
    const r = (await inPage(app.driver, install)).ok;
    assert.deepEqual(r.offer, { version: '2.2.0', currentVersion: '2.1.5', body: 'Faster sync.', date: '2026-12-01T10:00:00Z' });
    assert.equal(r.installed, true, r.error);
    assert.equal(r.events[0].event, 'Started');
    assert.equal(r.events[0].data.contentLength, archive.length);
    assert.equal(r.events.at(-1).event, 'Finished');
    const received = r.events.filter((e) => e.event === 'Progress').reduce((n, e) => n + e.data.chunkLength, 0);
    assert.equal(received, archive.length);
    assert.equal(rig.current(), '2.2.0');

    const old = rig.programsOf('2.1.5');
    await app.driver.executeScript(`window.__shell.invoke('process.restart', {})`).catch(() => {});
    const next = await waitFor('the new version to run', () => {
      const running = rig.programsOf('2.2.0');
      return running.length > 0 && running;
    });
    assert.equal(next.length, 1, 'one new version runs');
    await waitFor('the old version to end', () => !rig.programsOf('2.1.5').some((p) => old.includes(p)));
    assert.deepEqual(rig.programsOf('2.1.5'), [], 'the old version has ended');
    // The new version holds the single-instance name.
    assert.equal(await waitFor('an owner of the single-instance name', busOwnerPid), next[0]);
  }
);
