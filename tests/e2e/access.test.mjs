// The access check through the real program: granted, refused and unknown
// calls of the main window's own page, with the texts the page receives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, waitReady, inPage } from './app.mjs';

let app;
before(async () => {
  app = await startApp();
  await waitReady(app.driver);
});
after(async () => app && (await app.stop()));

test('one table of calls and what the page gets back', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const home = await shell.invoke('path.resolve_directory', { directory: 'Home' });
    const data = await shell.invoke('path.resolve_directory', { directory: 'AppData' });
    const cases = [
      ['granted, no scope', 'app.version', {}],
      ['granted, inside the app data scope', 'fs.write_text_file', { path: data + '/probe.txt', data: 'hi' }],
      ['read it back', 'fs.read_text_file', { path: data + '/probe.txt' }],
      ['.. cannot leave the scope', 'fs.read_text_file', { path: data + '/../../../.bashrc' }],
      ['outside every scope', 'fs.read_text_file', { path: '/etc/hostname' }],
      ['hidden name below the app data folder', 'fs.exists', { path: data + '/.secret' }],
      ['hidden files in the Studio folder', 'fs.mkdir', { path: home + '/Tarnwick Studio/site/.tarnwick', recursive: true }],
      ['not granted', 'fs.size', { path: data + '/probe.txt' }],
      ['unknown facility', 'keychain.read', {}],
      ['granted, not built', 'menu.new', {}],
      ['plain http refused by the HTTP scope', 'http.fetch', { url: 'http://127.0.0.1:9/' }],
      ['own command', 'test_echo', { a: 1 }],
      ['unknown own command', 'test_nothing_here', {}],
    ];
    const out = [];
    for (const [name, op, args] of cases) {
      try { out.push([name, 'ok', await shell.invoke(op, args)]); }
      catch (e) { out.push([name, 'refused', e]); }
    }
    return { out, data, home };
  }`
  );
  const { out, data, home } = r.ok;
  const got = Object.fromEntries(out.map(([name, kind, value]) => [name, [kind, value]]));
  assert.deepEqual(got['granted, no scope'], ['ok', '2.1.5']);
  assert.deepEqual(got['granted, inside the app data scope'], ['ok', null]);
  assert.deepEqual(got['read it back'], ['ok', 'hi']);
  assert.equal(got['.. cannot leave the scope'][0], 'refused');
  assert.match(got['.. cannot leave the scope'][1], /^forbidden path: /);
  assert.deepEqual(got['outside every scope'], ['refused', 'forbidden path: /etc/hostname']);
  assert.deepEqual(got['hidden name below the app data folder'], ['refused', `forbidden path: ${data}/.secret`]);
  assert.deepEqual(got['hidden files in the Studio folder'], ['ok', null]);
  assert.deepEqual(got['not granted'], ['refused', 'Command fs.size not allowed by ACL']);
  assert.deepEqual(got['unknown facility'], ['refused', 'Command keychain.read not allowed by ACL']);
  assert.deepEqual(got['granted, not built'], ['refused', 'menu.new is not available in Tarnwick Studio.']);
  assert.deepEqual(got['plain http refused by the HTTP scope'], [
    'refused',
    'url not allowed on the configured scope: http://127.0.0.1:9/'
  ]);
  assert.deepEqual(got['own command'], ['ok', { a: 1, window: 'main' }]);
  assert.deepEqual(got['unknown own command'], ['refused', 'Command test_nothing_here not found']);
  assert.ok(home.length > 1);
});
