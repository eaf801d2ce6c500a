// Starts the real application under WebKitWebDriver and hands the test a
// selenium session. Runs inside tests/rig/run.sh (display, bus, HOME).
import { execFile, spawn } from 'node:child_process';
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { promisify } from 'node:util';
import { WebDriver, Capabilities } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const testBinary = process.env.TARNWICK_TEST_BINARY ?? path.join(root, 'out/tarnwick-studio-test');

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, child, log) {
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${log()}`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {}
    await sleep(50);
  }
  throw new Error(`WebKitWebDriver did not answer: ${log()}`);
}

/**
 * Removes what an earlier test file left in the rig's HOME: the app data
 * folder (store files, sign-in state) and the secrets file. For a test that
 * needs the app as a new user sees it; call it while no app runs.
 */
export function resetAppData() {
  const home = process.env.HOME;
  const data = process.env.XDG_DATA_HOME ?? path.join(home, '.local/share');
  const state = process.env.XDG_STATE_HOME ?? path.join(home, '.local/state');
  for (const dir of [path.join(data, 'desktop.tarnwick'), path.join(state, 'desktop.tarnwick')])
    rmSync(dir, { recursive: true, force: true });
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

/** The process id of the program that holds the single-instance name on the session bus, or null. */
export async function busOwnerPid() {
  try {
    const { stdout } = await run('gdbus', [
      'call',
      '--session',
      '--dest',
      'org.freedesktop.DBus',
      '--object-path',
      '/org/freedesktop/DBus',
      '--method',
      'org.freedesktop.DBus.GetConnectionUnixProcessID',
      'desktop.tarnwick'
    ]);
    return Number(/uint32 (\d+)/.exec(stdout)[1]);
  } catch {
    return null;
  }
}

/** A process's PSS in MB (0 once it is gone). */
export function pssMb(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]) / 1024;
  } catch {
    return 0;
  }
}

/**
 * Starts the app; returns { driver, stop, output, family }. `family()` is
 * the program this call started (the child of its own WebKitWebDriver, not
 * another program of the machine, such as one of an earlier test still
 * ending) and its child processes, the program first: [] before it runs.
 */
export async function startApp({ binary = testBinary, env = {} } = {}) {
  const port = await freePort();
  let output = '';
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe']
  });
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  await waitForPort(port, child, () => output);
  // No browserName: the driver matches it against the application's name.
  const capabilities = new Capabilities({
    'webkitgtk:browserOptions': { binary, args: ['--automation'] }
  });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${port}`)), capabilities);
  await driver.manage().setTimeouts({ script: 60000 });
  const stop = async () => {
    try {
      await driver.quit();
    } catch {}
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  };
  const family = () => {
    const all = processes();
    const program = all.find((p) => p.ppid === child.pid && p.name.startsWith('tarnwick-studio'));
    return program ? [program, ...all.filter((p) => p.ppid === program.pid)] : [];
  };
  return { driver, stop, output: () => output, family };
}

/**
 * Waits until `check` (sync or async) gives a truthy value, and answers it;
 * a check that throws counts as not yet. After `ms` it fails naming `what`
 * and the last check's outcome, followed by what `describe()` (when given)
 * tells of the state then. The one bounded wait of the end-to-end tests.
 */
export async function waitFor(what, check, ms = 30_000, { every = 50, describe } = {}) {
  // The monotonic clock: the machine's wall clock can be set while a test waits.
  const end = performance.now() + ms;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (performance.now() > end) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last);
      const more = describe ? `\n${await describe()}` : '';
      throw new Error(`timed out after ${ms / 1000} s waiting for ${what} (last check: ${seen})${more}`);
    }
    await sleep(every);
  }
}

/** Waits until the page's module scripts have run. */
export async function waitReady(driver) {
  await waitFor(
    'the page to be ready',
    async () => (await driver.executeScript('return document.documentElement.dataset.ready')) === '1',
    10000
  );
}

/** Runs `body` (an async function's source taking `shell`) in the page. */
export async function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     (${body})(window.__shell, ...args).then((v) => done({ ok: v }), (e) => done({ err: e, type: typeof e }));`,
    ...args
  );
}

/**
 * Writes the sites that the sites source of a test build lists while nobody
 * is signed in (`stores/fixture-sites.json`); answers the home folder the
 * app sees.
 */
export async function writeFixtureSites(driver, sites) {
  const r = await inPage(
    driver,
    `async (shell, list) => {
    const dir = await shell.invoke('path.resolve_directory', { directory: 'AppData' });
    const stores = await shell.invoke('path.join', { paths: [dir, 'stores'] });
    await shell.invoke('fs.mkdir', { path: stores, recursive: true });
    const file = await shell.invoke('path.join', { paths: [stores, 'fixture-sites.json'] });
    await shell.invoke('fs.write_text_file', { path: file, data: JSON.stringify({ sites: list }), append: false });
    return shell.invoke('path.resolve_directory', { directory: 'Home' });
  }`,
    sites
  );
  if (!('ok' in r)) throw new Error(`Could not write the fixture sites: ${JSON.stringify(r)}`);
  return r.ok;
}
