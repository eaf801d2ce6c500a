// The self-update path of the real program, in the test rig (needs root for
// the test certificate authority):
//   tests/rig/run.sh node bench/update.bench.mjs [--runs 3]
//
// The installed test program (2.1.5) downloads and installs 2.2.0 from the
// loopback HTTPS release server and relaunches into it. The archive is a
// release archive of the real size: the next test program (its web assets
// are built in, as in the released program) and the icons, gzipped. Printed
// per run, in ms from the `updater.download_and_install` call:
//   download      to the Finished event (the whole body received)
//   install       to the call's answer: signature check, unpacking, the
//                 switch of `current` (of which unpacking alone, the same tar
//                 command on the same archive, is measured apart)
//   relaunch      from `process.restart` to the new version's process
//   first frame   to the first frame of the new version's window on screen
//                 (a screen pixel inside the window, sampled every few ms)
//   band painted  to that pixel showing the start page's orange band: the
//                 page's first paint
//   start page    to the new version's start page asking for the manifest
//                 (its update check, which runs when the page is mounted)
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, waitReady, inPage, testBinary } from '../tests/e2e/app.mjs';
import { installedRig } from '../tests/e2e/installed.mjs';
import { arg } from './support.mjs';

const runs = Number(arg('runs', 3));
if (process.getuid?.() !== 0) {
  console.error('update.bench: needs root (the test certificate authority is trusted system-wide)');
  process.exit(2);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// Unpacking alone: the updater's tar command on the same archive.
function unpackMs(archive) {
  const times = [];
  for (let i = 0; i < 3; i++) {
    const into = mkdtempSync(path.join(tmpdir(), 'tarnwick-unpack-'));
    const t = performance.now();
    execFileSync('/usr/bin/tar', ['--extract', '--gzip', '--no-same-owner', '--file', archive, '--directory', into]);
    times.push(performance.now() - t);
    rmSync(into, { recursive: true, force: true });
  }
  return median(times);
}

// Prints "<epoch ms> r,g,b" whenever the screen pixel at x,y changes.
const watcherSource = `
import sys, time, gi
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk
root = Gdk.get_default_root_window()
x, y, until = int(sys.argv[1]), int(sys.argv[2]), time.time() + float(sys.argv[3])
last = None
print('ready', flush=True)
while time.time() < until:
    pb = Gdk.pixbuf_get_from_window(root, x, y, 1, 1)
    px = tuple(pb.get_pixels()[:3]) if pb else None
    if px != last:
        print('%.1f %s' % (time.time() * 1000, ','.join(map(str, px or ()))), flush=True)
        last = px
    time.sleep(0.002)
`;

function watchPixel(x, y, seconds) {
  const child = spawn('/usr/bin/python3', ['-c', watcherSource, String(x), String(y), String(seconds)], {
    stdio: ['ignore', 'pipe', 'inherit']
  });
  const changes = [];
  const lines = readline.createInterface({ input: child.stdout });
  const ready = new Promise((resolve) =>
    lines.on('line', (line) => {
      if (line === 'ready') return resolve();
      const [t, rgb] = line.split(' ');
      changes.push({ t: Number(t), rgb: rgb ? rgb.split(',').map(Number) : null });
    })
  );
  return { ready, changes, stop: () => child.kill('SIGTERM') };
}

async function once(rig) {
  rig.release('2.2.0');
  const before = rig.server.requests.length;
  const app = await startApp({ binary: rig.program });
  await waitReady(app.driver);
  // The start page's own update check, so that it is not counted below.
  while (!rig.server.requests.slice(before).includes('/updater.json')) await sleep(10);
  const { frame } = (await inPage(app.driver, `async (shell) => shell.invoke('test_window', { label: 'main', action: 'frame' })`)).ok;
  const r = (
    await inPage(
      app.driver,
      `async (shell) => {
    const now = () => performance.timeOrigin + performance.now();
    const marks = {};
    const channel = new shell.Channel((e) => { if (!marks[e.event]) marks[e.event] = now(); });
    await shell.invoke('updater.check', {});
    marks.call = now();
    await shell.invoke('updater.download_and_install', { onEvent: channel });
    marks.answer = now();
    return marks;
  }`
    )
  ).ok;
  if (!r?.answer) throw new Error(`the install failed: ${JSON.stringify(r)}`);

  // A spot of the window below its text, where the old window's pixel
  // gives way to the screen's background and then to the new window.
  const watcher = watchPixel(frame.x + frame.width - 50, frame.y + frame.height - 40, 20);
  await watcher.ready;
  const asked = rig.server.requests.length;
  const restart = Date.now();
  app.driver.executeScript(`window.__shell.invoke('process.restart', {})`).catch(() => {});
  let spawned = 0;
  while (!spawned && Date.now() - restart < 20000) {
    if (rig.programsOf('2.2.0').length) spawned = Date.now();
    else await sleep(1);
  }
  let mounted = 0;
  while (!mounted && Date.now() - restart < 20000) {
    if (rig.server.requests.slice(asked).includes('/updater.json')) mounted = Date.now();
    else await sleep(1);
  }
  await sleep(500);
  watcher.stop();
  await app.stop();
  const gone = watcher.changes.find((c) => c.t >= restart && c.rgb && c.rgb.every((v) => v === 0));
  const firstFrame = gone && watcher.changes.find((c) => c.t > gone.t && c.rgb && c.rgb.some((v) => v !== 0));
  const orange = ([r, g, b]) => r > 200 && g < 190 && b < 150;
  const painted = gone && watcher.changes.find((c) => c.t > gone.t && c.rgb && orange(c.rgb));
  const out = {
    download: r.Finished - r.call,
    install: r.answer - r.Finished,
    relaunch: spawned - restart,
    firstFrame: firstFrame ? firstFrame.t - restart : NaN,
    bandPainted: painted ? painted.t - restart : NaN,
    startPage: mounted - restart,
    total: mounted - restart + (r.answer - r.call)
  };
  for (const pid of rig.programsOf('2.2.0'))
    try {
      process.kill(pid, 'SIGTERM');
    } catch {}
  for (let i = 0; i < 100 && rig.programsOf('2.2.0').length; i++) await sleep(50);
  // Back to 2.1.5 for the next run.
  execFileSync('ln', ['-sfn', '2.1.5', path.join(rig.lib, 'current')]);
  rmSync(path.join(rig.lib, '2.2.0'), { recursive: true, force: true });
  return out;
}

const rig = await installedRig('update-bench');
try {
  const program = statSync(`${testBinary}-next`).size;
  console.log(`archive ${(rig.archive.length / 1e6).toFixed(2)} MB (program ${(program / 1e6).toFixed(2)} MB and icons, gzipped)`);
  console.log(`unpacking alone (same tar command): ${unpackMs(rig.archivePath).toFixed(0)} ms`);
  const results = [];
  for (let i = 0; i < runs; i++) {
    const r = await once(rig);
    results.push(r);
    console.log(
      `run ${i + 1}: ` +
        Object.entries(r)
          .map(([k, v]) => `${k} ${Math.round(v)} ms`)
          .join(', ')
    );
  }
  const keys = Object.keys(results[0]);
  console.log('median: ' + keys.map((k) => `${k} ${Math.round(median(results.map((r) => r[k])))} ms`).join(', '));
  console.log(
    'download, install: from the install call; relaunch, firstFrame, bandPainted, startPage: from process.restart; total: install call to start page'
  );
} finally {
  await rig.close();
}
