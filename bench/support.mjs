// What the Node benchmarks share: the command-line options, a run of the
// benchmark in a process that trusts the test CA, and the web UI's
// TypeScript modules loaded in Node.
//
//   await trustTestCa(import.meta.url);   // re-runs this file, then exits
//   const ui = await uiModules();
//   const { runSync } = await ui.load('src/lib/sync/engine.ts');
//   ...
//   await ui.close();
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

/**
 * Prints a goal and whether this run's figure met it, in the one form that the
 * run's closing account (scripts/bench.sh) gathers. A missed goal is a figure
 * of this machine, not a failure of the benchmark: only a wrong result or a
 * run that could not finish makes a benchmark exit with an error.
 */
export function goal(text, met) {
  console.log(`goal ${met ? 'met' : 'missed'}: ${text}`);
  return met;
}

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

/** The value after `--name` on the command line, or `fallback`. */
export function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : fallback;
}

/**
 * Node reads NODE_EXTRA_CA_CERTS only when it starts: unless this process
 * already trusts it, makes the test CA, runs the benchmark `url` again in a
 * process that trusts it (with `nodeArgs`), and exits with its status.
 * `onSignal` explains a run that ended on a signal.
 */
export function trustTestCa(url, { nodeArgs = [], onSignal } = {}) {
  if (process.env.TARNWICK_TEST_TLS) return;
  const dir = mkdtempSync(path.join(tmpdir(), 'tarnwick-bench-tls-'));
  const made = spawnSync('bash', [path.join(root, 'tests/peers/tls/test-ca.sh'), 'make', dir], { stdio: 'inherit' });
  let status = made.status ?? 1;
  if (status === 0) {
    const run = spawnSync(process.execPath, [...nodeArgs, fileURLToPath(url), ...process.argv.slice(2)], {
      stdio: 'inherit',
      env: { ...process.env, TARNWICK_TEST_TLS: dir, NODE_EXTRA_CA_CERTS: path.join(dir, 'ca.crt') }
    });
    status = run.status ?? 1;
    if (run.signal && onSignal) onSignal(run.signal);
  }
  rmSync(dir, { recursive: true, force: true });
  process.exit(status);
}

/** The web UI's modules in Node: one Vite module graph (no dev server) for all of them. */
export async function uiModules() {
  const { createServer } = await import('vite');
  const vite = await createServer({
    root,
    configFile: false,
    logLevel: 'error',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false },
    optimizeDeps: { noDiscovery: true, include: [] }
  });
  return { load: (file) => vite.ssrLoadModule(path.join(root, file)), close: () => vite.close() };
}

export { processes, pssMb } from '../tests/e2e/app.mjs';

/**
 * Runs `use(base)` against the loopback HTTPS peer, its test certificate
 * authority trusted system-wide as `label` meanwhile (the app's HTTP facility
 * checks peers against the system's store); answers what `use` answers.
 * The authority is taken out again after, also when the benchmark is ended
 * by a signal. Needs root.
 */
export async function withTrustedPeer(label, use) {
  const { startHttpsPeer } = await import('../tests/peers/https-peer-process.mjs');
  const caScript = path.join(root, 'tests/peers/tls/test-ca.sh');
  const dir = mkdtempSync(path.join(tmpdir(), 'tarnwick-bench-ca-'));
  let installed = false;
  let peer = null;
  const undo = () => {
    peer?.stop();
    if (installed) spawnSync(caScript, ['remove', label]);
    rmSync(dir, { recursive: true, force: true });
  };
  const ended = (signal) => {
    undo();
    process.exit(128 + (signal === 'SIGINT' ? 2 : 15));
  };
  process.once('SIGTERM', ended).once('SIGINT', ended);
  try {
    execFileSync(caScript, ['make', dir]);
    installed = true;
    execFileSync(caScript, ['install', dir, label]);
    peer = await startHttpsPeer(dir);
    return await use(peer.base);
  } finally {
    process.off('SIGTERM', ended).off('SIGINT', ended);
    undo();
  }
}

/**
 * When process `pid` started, in milliseconds since the epoch, from the
 * kernel's record (its start tick against the system's uptime; 10 ms
 * resolution); null when it is gone.
 */
export function programStart(pid) {
  if (!pid) return null;
  try {
    const now = Date.now();
    const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
    return now - (uptime - ticks / 100) * 1000;
  } catch {
    return null;
  }
}

/** The median of a list of numbers. */
export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/** CPU time (user + system) that this process's main thread has used, in milliseconds: the page's own thread, in the app. */
export function mainThreadCpuMs() {
  return Number(readFileSync(`/proc/self/task/${process.pid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
}

/** Starts V8's CPU profiler in this process; `stop(file)` writes the profile (a .cpuprofile) and returns the file. */
export async function startProfile() {
  const { Session } = await import('node:inspector');
  const session = new Session();
  session.connect();
  const post = (method, params) => new Promise((resolve, reject) => session.post(method, params, (e, r) => (e ? reject(e) : resolve(r))));
  await post('Profiler.enable');
  await post('Profiler.start');
  return {
    async stop(file) {
      const { profile } = await post('Profiler.stop');
      session.disconnect();
      writeFileSync(file, JSON.stringify(profile));
      return file;
    }
  };
}

/** A review note file's fields: note `i` of `day`, every third one answered by Claude. */
export function reviewNote(i, day) {
  return {
    version: 1,
    id: `12${String(i).padStart(4, '0')}-abcd`,
    createdAt: `${day}T12:00:00.000Z`,
    site: { id: 'shop1', name: 'Shop' },
    url: 'http://127.0.0.1/',
    title: 'Shop',
    publishedAt: null,
    window: { device: 'desktop', width: 1280, height: 800, dpr: 1, scrollX: 0, scrollY: 0, userAgent: 'bench' },
    note: `Note ${i}: the price is cut off on this card`,
    type: 'design',
    severity: 'medium',
    element: {
      tag: 'p',
      selector: `#item-${i} > p.price`,
      classes: ['price'],
      attributes: {},
      text: `Item ${i} costs ${i} euros`,
      html: `<p class="price">Item ${i} costs ${i} euros</p>`,
      rect: { x: 10, y: i * 60, width: 200, height: 20 },
      inPopover: false
    },
    tarnwick: [{ tag: 'tarnwick-product', attributes: { 'data-id': String(i) }, classes: [] }],
    consoleErrors: [{ at: `${day}T11:59:00.000Z`, kind: 'console', text: 'broken widget' }],
    failedRequests: [],
    tarnwickScript: { version: '2.0', scripts: ['https://cdn.tarnwick.test/assets/v2/t.js'] },
    screenshots: { window: null, element: null },
    status: i % 3 === 0 ? 'resolved' : 'open',
    resolution: i % 3 === 0 ? { at: `${day}T13:00:00.000Z`, by: 'claude', cause: 'site', confidence: 0.9, text: 'Fixed the class' } : null,
    replies: i % 3 === 0 ? [{ at: `${day}T13:00:00.000Z`, by: 'claude', text: 'Fixed the class' }] : []
  };
}

/**
 * Runs `act` (a function's source) in the real app's page and times it until
 * `done` holds, with the page thread's longest hold meanwhile (the largest gap
 * between turns of a message-channel ticker). With `frame`, `took` runs on
 * to the first frame drawn after (what the person sees) and `shown` is when
 * `done` held. `describe` (optional) says what the page showed on a failure.
 */
export async function timedInPage(driver, act, done, { frame = false, describe } = {}) {
  const { inPage } = await import('../tests/e2e/app.mjs');
  return inPage(
    driver,
    `async () => {
      const act = ${act}, done = ${done};
      let last = performance.now(), hold = 0, ticking = true;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const now = performance.now();
        hold = Math.max(hold, now - last);
        last = now;
        if (ticking) channel.port2.postMessage(0);
      };
      channel.port2.postMessage(0);
      const start = performance.now();
      try {
        act();
        while (!done()) {
          if (performance.now() - start > 30000) throw new Error('no answer in 30 s');
          await new Promise((r) => setTimeout(r, 0));
        }
      } catch (error) {
        return { failed: String(error) };
      } finally {
        ticking = false;
      }
      const shown = performance.now() - start;
      if (${frame}) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return { took: performance.now() - start, shown, hold };
    }`
  ).then(async (r) => {
    if (!r.err && !r.ok.failed) return r.ok;
    const showed = describe ? `; the page showed:\n${await describe()}` : '';
    throw new Error(`${r.ok?.failed ?? JSON.stringify(r.err)}${showed}`);
  });
}
