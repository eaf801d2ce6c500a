// The desktop facilities through the real application: window operations,
// application and OS information, notifications and the tray icon as fake
// desktop services on the rig's bus see them, deep links of the sign-in
// scheme at launch and through xdg-open while running, the default browser,
// and the relaunch.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, mkdirSync, chmodSync, existsSync } from 'node:fs';
import { hostname, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { busOwnerPid, startApp, waitReady, inPage, testBinary, waitFor } from './app.mjs';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const shopNumber = JSON.parse(readFileSync(path.join(root, 'tests/settings.json'), 'utf8')).shopNumber;
const scheme = `shop.${shopNumber}.desktop`;
const launchUrl = `${scheme}://auth/callback?code=at-launch&state=s1`;
const runningUrl = `${scheme}://auth/callback?code=while-running&state=s%202`;

const work = mkdtempSync(path.join(tmpdir(), 'desktop-e2e-'));
const logs = {
  notifications: path.join(work, 'notifications.log'),
  tray: path.join(work, 'tray.log'),
  browser: path.join(work, 'browser.log')
};
const peers = [];
let app;

function readLog(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}

async function startPeer(script, log) {
  const child = spawn(path.join(root, 'tests/peers', script), [log], { stdio: ['ignore', 'pipe', 'inherit'] });
  peers.push(child);
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => String(d).includes('ready') && resolve());
    child.once('exit', (code) => reject(new Error(`${script} ended with ${code}`)));
  });
}

// Installs a desktop entry as the packaging declares it, pointing at the
// test binary, and makes it the scheme's handler; a fake browser takes https.
async function installDesktopEntries() {
  const apps = path.join(process.env.XDG_DATA_HOME ?? path.join(process.env.HOME, '.local/share'), 'applications');
  mkdirSync(apps, { recursive: true });
  const entry = readFileSync(path.join(root, 'packaging/tarnwick-studio.desktop'), 'utf8')
    .replace(/^Exec=.*$/m, `Exec=${testBinary} %u`)
    .replace(/x-scheme-handler\/shop\.\d+\.desktop/, `x-scheme-handler/${scheme}`);
  assert.match(entry, new RegExp(`^MimeType=x-scheme-handler/${scheme.replaceAll('.', '\\.')};$`, 'm'));
  writeFileSync(path.join(apps, 'tarnwick-studio.desktop'), entry);
  const browser = path.join(work, 'fake-browser');
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${logs.browser}'\n`);
  chmodSync(browser, 0o755);
  writeFileSync(
    path.join(apps, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`
  );
  await run('xdg-mime', ['default', 'tarnwick-studio.desktop', `x-scheme-handler/${scheme}`]);
  await run('xdg-mime', ['default', 'fake-browser.desktop', 'x-scheme-handler/https']);
}

before(async () => {
  await startPeer('dbus-notifications.py', logs.notifications);
  await startPeer('dbus-status-notifier-watcher.py', logs.tray);
  await installDesktopEntries();
  // Started as the desktop entry would start it for a link: the address as
  // its argument.
  const launcher = path.join(work, 'launch-with-link');
  writeFileSync(launcher, `#!/bin/sh\nexec '${testBinary}' "$@" '${launchUrl}'\n`);
  chmodSync(launcher, 0o755);
  app = await startApp({ binary: launcher });
  await waitReady(app.driver);
});

after(async () => {
  if (app) await app.stop();
  for (const p of peers) p.kill();
});

test('window operations act on the calling window; the main window does not maximise', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const call = (name, args) => shell.invoke(name, args);
    const out = {};
    await call('window.hide');
    out.hidden = await call('window.is_visible');
    await call('window.show');
    out.shown = await call('window.is_visible');
    await call('window.set_focus');
    await call('window.maximize');
    await call('window.toggle_maximize');
    out.maximized = await call('window.is_maximized');
    out.maximizable = await call('window.is_maximizable');
    out.resizable = await call('window.is_resizable');
    out.decorated = await call('window.is_decorated');
    out.size = await call('window.inner_size');
    out.title = await call('window.title');
    out.windows = await call('window.get_all');
    out.drag = await call('window.start_dragging');
    try { await call('window.activity_name'); } catch (e) { out.activity = e; }
    return out;
  }`
  );
  assert.deepEqual(r.ok, {
    hidden: false,
    shown: true,
    maximized: false,
    maximizable: false,
    resizable: false,
    decorated: false,
    size: { width: 1200, height: 660 },
    title: 'Tarnwick Studio',
    windows: ['main'],
    drag: null,
    activity: 'window.activity_name is not available on this system.'
  });
});

test('application and OS information', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const names = ['app.name', 'app.version', 'app.identifier', 'os.type', 'os.platform', 'os.arch', 'os.hostname'];
    const out = [];
    for (const n of names) out.push(await shell.invoke(n));
    out.push(await shell.invoke('app.set_dock_visibility', { visible: false }));
    return out;
  }`
  );
  const [name, version, identifier, type, platform, arch, host, dock] = r.ok;
  assert.deepEqual(
    [name, version, identifier, type, platform, dock],
    ['Tarnwick Studio', '2.1.5', 'desktop.tarnwick', 'linux', 'linux', null]
  );
  assert.match(arch, /^(x86_64|aarch64|arm|x86|riscv64)$/);
  assert.equal(host, hostname());
});

test('notifications reach the notification service, their text shown as typed', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const granted = await shell.invoke('notification.is_permission_granted');
    const asked = await shell.invoke('notification.request_permission');
    const sent = await shell.invoke('notification.notify', { title: 'AutoSync Shop', body: '3 products <b>updated</b> & more.' });
    let bad;
    try { await shell.invoke('notification.notify', { body: 'no title' }); } catch (e) { bad = e; }
    return { granted, asked, sent, bad };
  }`
  );
  assert.deepEqual({ ...r.ok, bad: undefined }, { granted: true, asked: 'granted', sent: null, bad: undefined });
  assert.match(r.ok.bad, /`title`.*`notification\.notify`/);
  const notes = readLog(logs.notifications).filter((e) => e.method === 'Notify');
  assert.equal(notes.length, 1);
  assert.deepEqual(
    { app: notes[0].appName, summary: notes[0].summary, body: notes[0].body },
    { app: 'Tarnwick Studio', summary: 'AutoSync Shop', body: '3 products &lt;b&gt;updated&lt;/b&gt; &amp; more.' }
  );
});

test('the tray icon: the host sees its image and tooltip; Activate reaches the page as a left click', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const c = document.createElement('canvas');
    c.width = 2; c.height = 2;
    const g = c.getContext('2d');
    g.fillStyle = '#ff0000';
    g.fillRect(0, 0, 2, 2);
    const blob = await new Promise((res) => c.toBlob(res, 'image/png'));
    const icon = Array.from(new Uint8Array(await blob.arrayBuffer()));
    window.__clicks = [];
    const action = new shell.Channel((m) => window.__clicks.push(m));
    const id = await shell.invoke('tray.new', {
      id: 'auto-sync-global', icon, iconAsTemplate: false,
      tooltip: 'Tarnwick auto-sync is on. Click to stop and open the app.', action,
    });
    let twice;
    try { await shell.invoke('tray.new', { id: 'auto-sync-global' }); } catch (e) { twice = e; }
    return { id, found: await shell.invoke('tray.get_by_id', { id }), twice };
  }`
  );
  assert.deepEqual(r.ok, { id: 'auto-sync-global', found: 'auto-sync-global', twice: 'A tray icon auto-sync-global already exists.' });

  const item = await waitFor('the item', () => readLog(logs.tray).find((e) => e.event === 'registered'));
  assert.equal(item.error, undefined);
  assert.deepEqual(
    { id: item.id, status: item.status, tooltip: item.tooltip, category: item.category },
    {
      id: 'auto-sync-global',
      status: 'Active',
      tooltip: 'Tarnwick auto-sync is on. Click to stop and open the app.',
      category: 'ApplicationStatus'
    }
  );
  assert.equal(item.pixmaps.length, 1);
  const [w, h, argb] = item.pixmaps[0];
  assert.deepEqual([w, h, argb.length], [2, 2, 16]);
  assert.deepEqual(argb.slice(0, 4), [255, 255, 0, 0]);
  await waitFor(
    'the watcher to take the icon and a host to be registered',
    async () => (await inPage(app.driver, `async (shell) => shell.invoke('tray.is_hosted', { id: 'auto-sync-global' })`)).ok === true,
    5000
  );

  await run('gdbus', [
    'call',
    '--session',
    '--dest',
    item.bus,
    '--object-path',
    item.path,
    '--method',
    'org.kde.StatusNotifierItem.Activate',
    '10',
    '20'
  ]);
  const clicks = await waitFor(
    'the click',
    async () => {
      const got = await app.driver.executeScript('return window.__clicks');
      return got.length > 0 && got;
    },
    5000
  );
  assert.equal(clicks.length, 1);
  assert.deepEqual((({ type, button, buttonState, id }) => ({ type, button, buttonState, id }))(clicks[0]), {
    type: 'Click',
    button: 'Left',
    buttonState: 'Up',
    id: 'auto-sync-global'
  });

  // The watcher reads the new tooltip when told of it: the icon stays until it has.
  await inPage(app.driver, `async (shell) => shell.invoke('tray.set_tooltip', { id: 'auto-sync-global', tooltip: 'Stopped' })`);
  await waitFor('the new tooltip', () => readLog(logs.tray).find((e) => e.event === 'changed' && e.tooltip === 'Stopped'));
  const after = await inPage(
    app.driver,
    `async (shell) => {
    await shell.invoke('tray.remove_by_id', { id: 'auto-sync-global' });
    let again;
    try { await shell.invoke('tray.remove_by_id', { id: 'auto-sync-global' }); } catch (e) { again = e; }
    let badIcon;
    try { await shell.invoke('tray.new', { id: 'x', icon: 'not bytes' }); } catch (e) { badIcon = e; }
    let hostedGone;
    try { await shell.invoke('tray.is_hosted', { id: 'auto-sync-global' }); } catch (e) { hostedGone = e; }
    return { found: await shell.invoke('tray.get_by_id', { id: 'auto-sync-global' }), again, badIcon, hostedGone };
  }`
  );
  assert.equal(after.ok.found, null);
  assert.equal(after.ok.again, 'There is no tray icon auto-sync-global.');
  assert.match(after.ok.badIcon, /`icon` must be the image's bytes/);
  assert.equal(after.ok.hostedGone, 'There is no tray icon auto-sync-global.');
  await waitFor('the removal', () => readLog(logs.tray).find((e) => e.event === 'unregistered' && e.bus === item.bus));
});

// A PNG whose header declares `width` x `height` pixels and whose pixel data
// is garbage: only a reader that takes the header first refuses it for its size.
function pngDeclaring(width, height) {
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) {
      c ^= b;
      for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return (c ^ 0xffffffff) >>> 0;
  };
  const ihdr = Buffer.alloc(17);
  ihdr.write('IHDR', 0);
  ihdr.writeUInt32BE(width, 4);
  ihdr.writeUInt32BE(height, 8);
  ihdr.set([8, 6, 0, 0, 0], 12);
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc(ihdr));
  const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13]);
  const garbage = Buffer.from([0, 0, 0, 8, 73, 68, 65, 84, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0]);
  return [...Buffer.concat([signature, ihdr, tail, garbage])];
}

test('a tray image is refused on the size it declares, before its pixels', async () => {
  const r = await inPage(
    app.driver,
    `async (shell, huge, wide) => {
    const out = [];
    for (const icon of [huge, wide]) {
      try { await shell.invoke('tray.new', { id: 'too-large', icon }); out.push('made'); }
      catch (e) { out.push(e); }
    }
    return { out, left: await shell.invoke('tray.get_by_id', { id: 'too-large' }) };
  }`,
    pngDeclaring(16000, 16000),
    pngDeclaring(1025, 1)
  );
  assert.deepEqual(r.ok, {
    out: ['The image is larger than 1024 x 1024 pixels.', 'The image is larger than 1024 x 1024 pixels.'],
    left: null
  });
});

test('deep links: the launch address, and xdg-open of the scheme while running', async () => {
  const launch = await inPage(
    app.driver,
    `async (shell) => {
    window.__links = [];
    const channel = new shell.Channel((m) => window.__links.push(m.payload));
    await shell.invoke('event.listen', { event: 'deep-link://new-url', handler: channel });
    return {
      current: await shell.invoke('deep_link.get_current'),
      registered: await shell.invoke('deep_link.is_registered', { protocol: '${scheme}' }),
      other: await shell.invoke('deep_link.is_registered', { protocol: 'shop.1.desktop' }),
    };
  }`
  );
  assert.deepEqual(launch.ok, { current: [launchUrl], registered: true, other: false });

  // As under a desktop session (xdg-open hands the address to gio): the
  // generic mode of Debian's xdg-open takes a scheme with digits for a file.
  await run('xdg-open', [runningUrl], { env: { ...process.env, XDG_CURRENT_DESKTOP: 'GNOME' } });
  await waitFor('the link', () => app.driver.executeScript('return window.__links.length > 0'), 10000);
  const links = await inPage(
    app.driver,
    `async (shell) => ({ links: window.__links, current: await shell.invoke('deep_link.get_current') })`
  );
  assert.deepEqual(links.ok, { links: [[runningUrl]], current: [launchUrl] });
});

test('an https address opens in the default browser; other schemes are refused', async () => {
  const r = await inPage(
    app.driver,
    `async (shell) => {
    const opened = await shell.invoke('opener.open_url', { url: 'https://example.com/docs?q=1' });
    const refused = [];
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'not a url']) {
      try { await shell.invoke('opener.open_url', { url }); refused.push('opened'); } catch (e) { refused.push(e); }
    }
    return { opened, refused };
  }`
  );
  assert.deepEqual(r.ok, {
    opened: null,
    refused: [
      'Not allowed to open url file:///etc/passwd',
      'Not allowed to open url javascript:alert(1)',
      'The address not a url is not a valid URL.'
    ]
  });
  await waitFor(
    'the browser',
    () => existsSync(logs.browser) && readFileSync(logs.browser, 'utf8').includes('https://example.com/docs?q=1')
  );
});

test('process.restart ends this instance and a new one takes over the single-instance name', async () => {
  const before = await busOwnerPid();
  assert.ok(before);
  // The session may end before the answer reaches the driver.
  await inPage(app.driver, `async (shell) => shell.invoke('process.restart')`).catch(() => {});
  const after = await waitFor('a new owner of the single-instance name', async () => {
    const owner = await busOwnerPid();
    return owner && owner !== before && owner;
  });
  try {
    await waitFor(
      'the old instance to end',
      () => !existsSync(`/proc/${before}`) || readFileSync(`/proc/${before}/stat`, 'utf8').split(' ')[2] === 'Z'
    );
  } finally {
    process.kill(after, 'SIGTERM');
  }
});
