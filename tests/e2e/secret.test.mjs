// Secrets through the real program: kept out of every folder the pages can
// read. With no keyring on the test bus they go to a 0600 file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { statSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { homedir } from 'node:os';
import { startApp, waitReady, inPage } from './app.mjs';

let app;
before(async () => {
  app = await startApp();
  await waitReady(app.driver);
});
after(async () => app && (await app.stop()));

test('set, get, list and delete; the store is private and the pages cannot read it', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const out = {};
    await shell.invoke('secret.set', { key: 'account/token', value: 'tok-1' });
    await shell.invoke('secret.set', { key: 'sites/token/s1', value: 'wf-1' });
    await shell.invoke('secret.set', { key: 'sites/token/s2', value: 'wf-2' });
    out.get = await shell.invoke('secret.get', { key: 'account/token' });
    out.missing = await shell.invoke('secret.get', { key: 'nothing' });
    out.sites = (await shell.invoke('secret.list', { prefix: 'sites/' })).sort();
    await shell.invoke('secret.delete', { key: 'sites/token/s1' });
    await shell.invoke('secret.delete', { key: 'never-set' });
    out.after = (await shell.invoke('secret.list', { prefix: '' })).sort();
    try { await shell.invoke('secret.set', { key: '', value: 'x' }); } catch (e) { out.badKey = e; }
    return out;
  }`
  );
  assert.deepEqual(r.ok, {
    get: 'tok-1',
    missing: null,
    sites: ['sites/token/s1', 'sites/token/s2'],
    after: ['account/token', 'sites/token/s2'],
    badKey: "A secret's key must have 1 to 256 characters."
  });
  const file = path.join(process.env.XDG_STATE_HOME ?? path.join(homedir(), '.local/state'), 'desktop.tarnwick/secrets.json');
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(statSync(path.dirname(file)).mode & 0o777, 0o700);
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { 'account/token': 'tok-1', 'sites/token/s2': 'wf-2' });
  const read = await inPage(app.driver, `async (shell, file) => shell.invoke('fs.read_text_file', { path: file })`, file);
  assert.match(read.err, /^forbidden path: /);
});
