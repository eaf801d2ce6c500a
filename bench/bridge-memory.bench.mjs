// What floods through the bridge cost in memory, in the test rig:
//   tests/rig/run.sh node bench/bridge-memory.bench.mjs [--seconds 30] [--listeners 300] [--megabytes 2]
// Two cases, each with the PSS of the web process and of the program before
// (once the page has settled), at the highest sample while it runs, and
// after (the flood over and the page settled again, then after a reload):
//   - a terminal pane running `yes` for --seconds, its output taken by a
//     channel callback that decodes each message, as a terminal widget does;
//   - one event.emit of --megabytes to --listeners listeners;
//   - a 200 MB response body from the loopback HTTPS peer, read by the page
//     part by part through the own scheme (as `http.fetch` bodies are), the
//     web process's growth set beside the goal of 64 MB (needs root, for
//     the test certificate authority the system trusts meanwhile).
// TARNWICK_TEST_BINARY runs another build of the test program (an older one,
// to compare).
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp, waitReady, inPage } from '../tests/e2e/app.mjs';
import { arg, goal, pssMb, withTrustedPeer } from './support.mjs';

const seconds = Number(arg('seconds', 30));
const listeners = Number(arg('listeners', 300));
const megabytes = Number(arg('megabytes', 2));

const app = await startApp();
const { driver } = app;
await waitReady(driver);
await driver.get('tarnwick://localhost/app');
await waitReady(driver);
const [program, ...children] = app.family();
const web = children.filter((p) => p.name.startsWith('WebKitWebProces'));
const sample = () => ({ web: web.reduce((s, p) => s + pssMb(p.pid), 0), program: pssMb(program.pid) });

// The PSS once it has stopped moving: three samples a second apart within 2 MB.
async function settled() {
  let last = sample();
  for (let i = 0, calm = 0; i < 30 && calm < 2; i++) {
    await sleep(1000);
    const now = sample();
    calm = Math.abs(now.web - last.web) < 2 && Math.abs(now.program - last.program) < 2 ? calm + 1 : 0;
    last = now;
  }
  return last;
}

// Runs `during` while sampling every `every` ms; answers its value and the highest samples.
async function peakOf(during, every = 250) {
  const peak = sample();
  let running = true;
  const sampler = (async () => {
    while (running) {
      const s = sample();
      peak.web = Math.max(peak.web, s.web);
      peak.program = Math.max(peak.program, s.program);
      await sleep(every);
    }
  })();
  try {
    return { value: await during(), peak };
  } finally {
    running = false;
    await sampler;
  }
}

async function reloaded() {
  await driver.navigate().refresh();
  await waitReady(driver);
  return settled();
}

const mb = (n) => `${n.toFixed(0)} MB`;
function report(name, before, peak, after, reload, extra) {
  console.log(`${name}: ${extra}`);
  for (const key of ['web', 'program'])
    console.log(
      `  ${key === 'web' ? 'web process' : 'program    '}: before ${mb(before[key])}, highest ${mb(peak[key])}, ` +
        `after ${mb(after[key])} (${after[key] - before[key] >= 0 ? '+' : ''}${(after[key] - before[key]).toFixed(0)} MB), after a reload ${mb(reload[key])}`
    );
}

// --- a terminal running `yes` --------------------------------------------------------
// A short flood first, then the long one: what the long one leaves beyond
// the short one is what a flood's length costs.
async function yesFor(secs) {
  await inPage(
    driver,
    `async (shell) => {
    window.__flood = { messages: 0, bytes: 0, unacknowledged: 0 };
    window.__pane = null;
    const channel = new shell.Channel((m) => {
      if (m === '__EXIT__') return;
      const flood = window.__flood;
      const n = atob(m).length;
      flood.messages++;
      flood.bytes += n;
      // The pane reads on as the page acknowledges what it took.
      flood.unacknowledged += n;
      if (window.__pane !== null && flood.unacknowledged >= 65536) {
        shell.invoke('pty_ack', { id: window.__pane, bytes: flood.unacknowledged }).catch(() => {});
        flood.unacknowledged = 0;
      }
    });
    window.__pane = await shell.invoke('pty_open', { cwd: null, cols: 80, rows: 24, run: 'exec yes', onOutput: channel });
  }`
  );
  return peakOf(async () => {
    await sleep(secs * 1000);
    return (
      await inPage(
        driver,
        `async (shell) => {
      await shell.invoke('pty_close', { id: window.__pane });
      return window.__flood;
    }`
      )
    ).ok;
  });
}
{
  const before = await settled();
  await yesFor(2);
  const short = await settled();
  const { value: flood, peak } = await yesFor(seconds);
  const after = await settled();
  const reload = await reloaded();
  report(
    `yes in a terminal for ${seconds} s`,
    before,
    peak,
    after,
    reload,
    `${flood.messages.toLocaleString('en')} messages, ${(flood.bytes / 1048576).toFixed(0)} MB of output delivered ` +
      `(${(flood.bytes / 1048576 / seconds).toFixed(1)} MB/s)`
  );
  console.log(
    `  after a 2 s flood first: web process ${mb(short.web)}, program ${mb(short.program)}; ` +
      `the long flood left ${(after.web - short.web).toFixed(0)} MB and ${(after.program - short.program).toFixed(0)} MB more`
  );
}

// --- one event to many listeners ------------------------------------------------------
{
  const before = await settled();
  const { value: emit, peak } = await peakOf(
    async () =>
      (
        await inPage(
          driver,
          `async (shell, listeners, megabytes) => {
    const payloads = [];
    for (let i = 0; i < listeners; i++)
      await shell.invoke('event.listen', { event: 'bench-big', handler: new shell.Channel((m) => payloads.push(m.payload)) });
    const t = performance.now();
    await shell.invoke('event.emit', { event: 'bench-big', payload: { text: 'p'.repeat(megabytes * 1048576) } });
    for (let i = 0; payloads.length < listeners && i < 6000; i++) await new Promise((r) => setTimeout(r, 10));
    const ms = performance.now() - t;
    const shared = payloads.every((p) => p === payloads[0]);
    payloads.length = 0;
    return { ms, shared };
  }`,
          listeners,
          megabytes
        )
      ).ok
  );
  const after = await settled();
  const reload = await reloaded();
  report(
    `one event.emit of ${megabytes} MB to ${listeners} listeners`,
    before,
    peak,
    after,
    reload,
    `every listener had it after ${emit.ms.toFixed(0)} ms; one shared payload: ${emit.shared}`
  );
}

// --- a 200 MB body in parts -----------------------------------------------------------
// The page never holds the body whole: the web process's highest sample
// (every 100 ms) against the PSS before, beside the goal.
if (process.getuid?.() === 0) {
  const size = 200 * 1048576;
  const limit = 64;
  const before = await settled();
  const { value: body, peak } = await withTrustedPeer('tarnwick-bench-memory-ca', (base) =>
    peakOf(
      async () =>
        (
          await inPage(
            driver,
            `async (shell, url) => {
    const t = performance.now();
    const { rid } = await shell.invoke('http.fetch_send', { rid: await shell.invoke('http.fetch', { url, method: 'GET' }) });
    let bytes = 0, parts = 0, most = 0;
    for (;;) {
      const { bytes: part, end } = await shell.readPart(rid);
      bytes += part.length;
      most = Math.max(most, part.length);
      parts++;
      if (end) break;
    }
    return { bytes, parts, most, ms: performance.now() - t };
  }`,
            `${base}/bytes/${size}`
          )
        ).ok,
      100
    )
  );
  if (body?.bytes !== size) throw new Error(`the body reached the page with ${body?.bytes} of its ${size} bytes`);
  const after = await settled();
  const reload = await reloaded();
  report(
    `a ${size / 1048576} MB body read in parts`,
    before,
    peak,
    after,
    reload,
    `${body.parts} parts, the largest ${body.most.toLocaleString('en')} bytes, ${(size / 1048576 / (body.ms / 1000)).toFixed(0)} MB/s`
  );
  const grew = peak.web - before.web;
  goal(`a 200 MB body read in parts grows the web process by under ${limit} MB (${grew.toFixed(0)} MB)`, grew < limit);
} else {
  console.log('a 200 MB body read in parts: skipped (needs root, for the test certificate authority)');
}

await app.stop();
