// What the Node benchmarks share: the command-line options, a run of the
// benchmark in a process that trusts the test CA, and the web UI's
// TypeScript modules loaded in Node.
//
//   await trustTestCa(import.meta.url);   // re-runs this file, then exits
//   const ui = await uiModules();
//   const { runSync } = await ui.load('src/lib/sync/engine.ts');
//   ...
//   await ui.close();
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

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

/** Every process of the machine: pid, name and parent pid, read from /proc. */
export function processes() {
  return readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .map((pid) => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        return { pid: Number(pid), name, ppid };
      } catch {
        return null;
      }
    })
    .filter(Boolean);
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
