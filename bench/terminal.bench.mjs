// The terminal drawer's speed in the real app, in the test rig:
//   tests/rig/run.sh node bench/terminal.bench.mjs [--megabytes 50] [--keys 60]
// - a flood (`yes | head -c`) through a bare pane whose channel only counts
//   the bytes (and acknowledges them, as every page must), then the same
//   flood drawn by the visible terminal of a shell session in the drawer:
//   the throughput of each, and the page thread's longest stall while the
//   terminal takes it (a timer that asks to run at once, every turn) with
//   the frames it drew, and the same lines parsed by an emulator that is
//   not drawn (the ceiling of the drawn run);
// - the time from a key given to the terminal to its echo drawn, over
//   --keys keys one after another, and to its echo in the emulator's buffer
//   (the rest is the wait for it to be drawn). A person does not type in
//   step with the frames: each key goes out at a random moment of a frame.
//   (--in-step sends each key at the start of a frame, as the last echo is
//   drawn: a frame's wait more than typing at random.)
// - the web process's PSS with four terminals of 5,000 lines of
//   scroll-back each, against the page with none.
import { chmodSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, waitReady, inPage, writeFixtureSites } from '../tests/e2e/app.mjs';
import { arg, goal, pssMb } from './support.mjs';

const megabytes = Number(arg('megabytes', 50));
const keys = Number(arg('keys', 60));
const inStep = process.argv.includes('--in-step');
const bytes = megabytes * 1_000_000;

const work = mkdtempSync(path.join(tmpdir(), 'terminal-bench-'));
const shell = path.join(work, 'login-bash');
writeFileSync(shell, '#!/bin/sh\nexec /bin/bash --noprofile --norc -i\n');
chmodSync(shell, 0o755);

const app = await startApp({ env: { SHELL: shell, PS1: '$ ' } });
const { driver } = app;
await driver.manage().setTimeouts({ script: 600_000 });
await waitReady(driver);
const site = { id: 'as-1', name: 'Bench Site', platform: 'astro', status: 'code', plan: 'basic', domain: 'bench' };
const home = await writeFixtureSites(driver, [site]);
await driver.get('tarnwick://localhost/app');
await waitReady(driver);
for (let i = 0; i < 200 && !(await driver.executeScript('return window.__workbench?.focusOwner ?? null')); i++) await sleep(50);
const owner = await driver.executeScript('return window.__workbench.focusOwner');

const web = app.family().filter((p) => p.name.startsWith('WebKitWebProces'));
const webPss = () => web.reduce((s, p) => s + pssMb(p.pid), 0);
async function settledPss() {
  let last = webPss();
  for (let i = 0, calm = 0; i < 30 && calm < 2; i++) {
    await sleep(1000);
    const now = webPss();
    calm = Math.abs(now - last) < 2 ? calm + 1 : 0;
    last = now;
  }
  return last;
}

/** CPU time (s) used so far by the web process, all its threads. */
const webCpu = () =>
  web.reduce((s, p) => {
    const stat = readFileSync(`/proc/${p.pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return s + (Number(f[11]) + Number(f[12])) / 100;
  }, 0);
/**
 * Waits until the web process is quiet (under a tenth of a core for two
 * seconds running, at most 60 s): a fresh page's first frames compile the
 * software renderer's shaders for tens of seconds, on cores the runs below
 * would otherwise share with it, and the bare pane runs first.
 */
async function quiet() {
  let last = webCpu();
  for (let i = 0, calm = 0; i < 60 && calm < 2; i++) {
    await sleep(1000);
    const now = webCpu();
    calm = now - last < 0.1 ? calm + 1 : 0;
    last = now;
  }
}

/**
 * The page thread's time on a core and its time waiting for one (ms), so
 * far: on a loaded machine a run's time is also the time it waited.
 */
function pageThread() {
  // The main thread of each web process (the page's is the one that works).
  return web.reduce(
    (sum, p) => {
      const [ran, waited] = readFileSync(`/proc/${p.pid}/task/${p.pid}/schedstat`, 'utf8').split(' ').map(Number);
      return { ran: sum.ran + ran / 1e6, waited: sum.waited + waited / 1e6 };
    },
    { ran: 0, waited: 0 }
  );
}
/** Runs `body` in the page as `inPage` does; adds to its answer the page thread's time on a core and waiting for one meanwhile. */
async function timedInPage(body, ...args) {
  const before = pageThread();
  const answer = (await inPage(driver, body, ...args)).ok;
  const after = pageThread();
  return { ...answer, ran: after.ran - before.ran, waited: after.waited - before.waited };
}

const flood = `yes | head -c ${bytes}`;
await quiet();

// --- the bare pane ------------------------------------------------------------------
const bare = await timedInPage(
  `async (shell, line) => {
      let received = 0, start = 0, id = null, unacknowledged = 0;
      const acknowledge = () => {
        if (id === null || unacknowledged === 0) return;
        shell.invoke('pty_ack', { id, bytes: unacknowledged }).catch(() => {});
        unacknowledged = 0;
      };
      const done = new Promise((resolve) => {
        const channel = new shell.Channel((m) => {
          if (m === '__EXIT__') return resolve();
          const n = atob(m).length;
          received += n;
          unacknowledged += n;
          if (unacknowledged >= 65536) acknowledge();
        });
        start = performance.now();
        shell.invoke('pty_open', { cwd: null, cols: 80, rows: 24, run: line + '; exit', onOutput: channel }).then((pane) => {
          id = pane;
          acknowledge();
        });
      });
      await done;
      return { ms: performance.now() - start, received };
    }`,
  flood
);

// --- a session's terminal in the drawer --------------------------------------------
/** Opens a shell session for `ownerPath` and waits for its terminal's prompt; answers the session id. */
async function openShell(ownerPath) {
  const r = await inPage(
    driver,
    `async (shell, owner, home) => {
      const s = window.__workbench.stores.sessions;
      const before = new Set(s.sessions.map((x) => x.id));
      s.open({ path: owner, title: owner }, home, 'shell', false);
      const id = s.sessions.find((x) => !before.has(x.id)).id;
      for (let i = 0; i < 400; i++) {
        const t = document.querySelector('[data-session="' + id + '"] .host')?.terminal;
        if (t && t.buffer.active.getLine(t.buffer.active.cursorY + t.buffer.active.baseY)?.translateToString(true).includes('$')) return id;
        await new Promise((r) => setTimeout(r, 25));
      }
      throw 'no prompt';
    }`,
    ownerPath,
    home
  );
  if (!r.ok) throw new Error(JSON.stringify(r));
  return r.ok;
}

const shellId = await openShell(owner);
const drawn = await timedInPage(
  `async (shell, id, line) => {
      const t = document.querySelector('[data-session="' + id + '"] .host').terminal;
      let longest = 0, last = performance.now(), ticking = true, frames = 0;
      const drawing = t.onRender(() => frames++);
      const tick = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (ticking) setTimeout(tick, 0);
      };
      setTimeout(tick, 0);
      const start = performance.now();
      await new Promise((resolve) => {
        const sub = t.onWriteParsed(() => {
          const b = t.buffer.active;
          for (let y = b.baseY + b.cursorY; y >= Math.max(0, b.baseY + b.cursorY - 3); y--) {
            if (b.getLine(y)?.translateToString(true) === 'FLOOD-END') {
              sub.dispose();
              return resolve();
            }
          }
        });
        t.input(line + '; echo FLOOD-END\\r');
      });
      await new Promise((r) => requestAnimationFrame(() => r()));
      const ms = performance.now() - start;
      ticking = false;
      drawing.dispose();
      return { ms, longest, frames };
    }`,
  shellId,
  flood
);

// --- the emulator alone ---------------------------------------------------------------
// The same lines parsed by an emulator of the same size that is not drawn,
// given 64 KB at a time from a task of its own: the most the drawn terminal
// could reach without the pane, the channel and the screen.
const alone = await timedInPage(
  `async (shell, id, total) => {
      const t = document.querySelector('[data-session="' + id + '"] .host').terminal;
      const e = new t.constructor({ cols: t.cols, rows: t.rows, scrollback: 5000 });
      const piece = new TextEncoder().encode('y\\r\\n'.repeat(1365));
      const rounds = Math.ceil(total / piece.length / 16);
      const next = new MessageChannel();
      const start = performance.now();
      await new Promise((resolve) => {
        let round = 0;
        next.port1.onmessage = () => {
          if (round++ === rounds) return resolve();
          for (let i = 0; i < 16; i++) e.write(piece, i === 15 ? () => next.port2.postMessage(null) : undefined);
        };
        next.port2.postMessage(null);
      });
      const ms = performance.now() - start;
      e.dispose();
      return { ms };
    }`,
  shellId,
  bare.received
);

// --- key to echo --------------------------------------------------------------------
const echo = (
  await inPage(
    driver,
    `async (shell, id, keys, inStep) => {
      const t = document.querySelector('[data-session="' + id + '"] .host').terminal;
      t.input('clear\\r');
      await new Promise((r) => setTimeout(r, 300));
      const frame = () => new Promise((r) => requestAnimationFrame((at) => r(at)));
      const first = await frame();
      const period = ((await frame()) - first) || 1000 / 60;
      const times = [], parsed = [];
      for (let i = 0; i < keys; i++) {
        if (!inStep) await frame().then(() => new Promise((r) => setTimeout(r, Math.random() * period)));
        const b = t.buffer.active;
        const before = b.cursorX;
        const start = performance.now();
        await new Promise((resolve) => {
          const inPage = t.onWriteParsed(() => {
            if (t.buffer.active.cursorX !== before) {
              inPage.dispose();
              parsed.push(performance.now() - start);
            }
          });
          const sub = t.onRender(() => {
            if (t.buffer.active.cursorX !== before) {
              // Drawn as soon as it was parsed (before the parse was reported): in the buffer then too.
              if (parsed.length === i) parsed.push(performance.now() - start);
              sub.dispose();
              inPage.dispose();
              resolve();
            }
          });
          t.input('abcdefghij'[i % 10]);
        });
        times.push(performance.now() - start);
        if (i % 40 === 39) {
          t.input('\\u0015');
          await new Promise((r) => setTimeout(r, 50));
        }
      }
      t.input('\\u0015');
      times.sort((a, b) => a - b);
      parsed.sort((a, b) => a - b);
      return { parsed: parsed[Math.floor(parsed.length / 2)], median: times[Math.floor(times.length / 2)], p90: times[Math.floor(times.length * 0.9)], max: times[times.length - 1] };
    }`,
    shellId,
    keys,
    inStep
  )
).ok;

// --- memory with four full terminals -----------------------------------------------
await driver.executeScript('const s = window.__workbench.stores.sessions; for (const x of [...s.sessions]) s.close(x.id);');
const none = await settledPss();
const four = [];
for (let i = 0; i < 4; i++) four.push(await openShell(i === 0 ? owner : `${owner}/bench-${i}`));
for (const id of four) {
  await inPage(
    driver,
    `async (shell, id) => {
      const t = document.querySelector('[data-session="' + id + '"] .host').terminal;
      await new Promise((resolve) => {
        const sub = t.onWriteParsed(() => {
          if (t.buffer.active.length >= 5000 + t.rows && t.buffer.active.getLine(t.buffer.active.baseY + t.buffer.active.cursorY - 1)?.translateToString(true) === '6000') {
            sub.dispose();
            resolve();
          }
        });
        t.input('seq 1 6000\\r');
      });
    }`,
    id
  );
}
const full = await settledPss();
const lines = await driver.executeScript(
  "return arguments[0].map((id) => document.querySelector('[data-session=\"' + id + '\"] .host').terminal.buffer.active.length)",
  four
);

const rate = (b, ms) => `${(b / 1048576 / (ms / 1000)).toFixed(1)} MB/s`;
console.log(
  `flood of ${megabytes} MB (yes | head -c), ${(bare.received / 1e6).toFixed(0)} MB from the pane (the terminal ends each line with a carriage return too):`
);
const thread = (r) => `the page thread on a core ${(r.ran / 1000).toFixed(1)} s, waiting for one ${(r.waited / 1000).toFixed(1)} s`;
console.log(`  bare pane, channel counting bytes: ${(bare.ms / 1000).toFixed(2)} s, ${rate(bare.received, bare.ms)}; ${thread(bare)}`);
console.log(
  `  drawn by the visible terminal:    ${(drawn.ms / 1000).toFixed(2)} s, ${rate(bare.received, drawn.ms)} ` +
    `(${((bare.ms / drawn.ms) * 100).toFixed(0)} % of the bare pane; goal at least 50 %); ${thread(drawn)}`
);
console.log(
  `  page thread's longest stall during it: ${drawn.longest.toFixed(0)} ms (goal under 100 ms); ${drawn.frames} frames drawn (${(drawn.frames / (drawn.ms / 1000)).toFixed(0)} a second)`
);
console.log(
  `  the emulator alone, not drawn, parsing the same lines: ${(alone.ms / 1000).toFixed(2)} s, ${rate(bare.received, alone.ms)} ` +
    `(${((bare.ms / alone.ms) * 100).toFixed(0)} % of the bare pane: the most the drawn terminal could reach); ${thread(alone)}`
);
console.log(
  `key to echo drawn, ${keys} keys ${inStep ? 'each at the start of a frame' : 'at random moments of a frame'}: median ${echo.median.toFixed(1)} ms, 90th percentile ${echo.p90.toFixed(1)} ms, ` +
    `highest ${echo.max.toFixed(1)} ms (goal: median under 10 ms; the engine's clock has 1 ms steps)`
);
console.log(
  `  of which the echo reached the emulator's buffer after a median ${echo.parsed.toFixed(1)} ms; the rest is the wait for it to be drawn`
);
goal("the drawn terminal keeps at least 50 % of the bare pane's pace", bare.ms / drawn.ms >= 0.5);
goal('the page thread stalls under 100 ms during a flood', drawn.longest < 100);
goal("a key's echo is drawn in under 10 ms (median)", echo.median < 10);
console.log(
  `web process PSS: ${none.toFixed(0)} MB with no terminal, ${full.toFixed(0)} MB with four terminals of ` +
    `${lines.join(', ')} buffer lines (+${(full - none).toFixed(0)} MB)`
);
await app.stop();
