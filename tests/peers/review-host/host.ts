/**
 * The program's real review commands for tests in Node: starts the native
 * `review-host` (out/review-host, built with the native program) and answers
 * `browser_status`, `note_trash` and the `iterate_*` commands of a
 * `FakeShell` (a `NodeShell` for files) through it, channels included. The
 * review browser is Debian's chromium; the host's home folder is the shell's.
 *
 *   const host = await ReviewHost.start(shell);   // a NodeShell
 *   ... the store or the test calls the commands ...
 *   await host.devtools('Input.dispatchMouseEvent', {...});
 *   await host.stop();
 */
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import nodePath from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import type { FakeShell } from '../../../src/lib/shell/testing';

const root = fileURLToPath(new URL('../../../', import.meta.url));
export const hostProgram = nodePath.join(root, 'out', 'review-host');
/** Whether the native host is built and a chromium is there to drive. */
export const reviewHostAvailable = existsSync(hostProgram) && existsSync('/usr/bin/chromium');
// `make test` builds the host and installs chromium: there, a missing one is a
// fault of the set-up, not a reason to skip the review browser's tests.
if (!reviewHostAvailable && process.env.TARNWICK_ALL_TESTS === '1')
  throw new Error(`The review browser tests need ${hostProgram} and /usr/bin/chromium.`);

const forwarded = [
  'browser_status',
  'note_trash',
  'iterate_start',
  'iterate_eval',
  'iterate_navigate',
  'iterate_screenshot',
  'iterate_viewport',
  'iterate_front',
  'iterate_stop'
];

interface Line {
  id?: number;
  ok?: boolean;
  value?: unknown;
  error?: string;
  channel?: number;
  message?: unknown;
}

export class ReviewHost {
  readonly #child: ChildProcessWithoutNullStreams;
  readonly #shell: FakeShell;
  readonly #waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  readonly #appData: string;
  #next = 1;
  #stderr = '';

  private constructor(shell: FakeShell & { appData: string; home: string }) {
    this.#shell = shell;
    this.#appData = shell.appData;
    this.#child = spawn(hostProgram, [shell.appData], { env: { ...process.env, HOME: shell.home }, stdio: 'pipe' });
    this.#child.stderr.on('data', (chunk: Buffer) => (this.#stderr = (this.#stderr + chunk.toString()).slice(-4000)));
    createInterface({ input: this.#child.stdout }).on('line', (text) => this.#line(JSON.parse(text) as Line));
    this.#child.on('exit', () => {
      for (const w of this.#waiting.values()) w.reject(new Error(`review-host ended: ${this.#stderr}`));
      this.#waiting.clear();
    });
    for (const name of forwarded) shell.handle(name, (args) => this.call(name, args));
  }

  static async start(shell: FakeShell & { appData: string; home: string }): Promise<ReviewHost> {
    return new ReviewHost(shell);
  }

  /** Runs a command of the program (or `devtools`) with arguments as they crossed the bridge. */
  call(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const id = this.#next++;
    return new Promise((resolve, reject) => {
      this.#waiting.set(id, { resolve, reject });
      this.#child.stdin.write(`${JSON.stringify({ id, name, args })}\n`);
    });
  }

  /** A DevTools call to the reviewed page. */
  devtools(method: string, params: Record<string, unknown> = {}): Promise<unknown> {
    return this.call('devtools', { method, params });
  }

  /** Ends the review and the host, and waits until no browser runs on the shell's profiles any more. */
  async stop(): Promise<void> {
    if (this.#child.exitCode === null) {
      await this.call('iterate_stop').catch(() => {});
      const ended = new Promise((resolve) => this.#child.once('exit', resolve));
      this.#child.stdin.end();
      await ended;
    }
    await waitFor('the review browser to end', () => !browserRunningIn(this.#appData), 20000);
  }

  #line(line: Line): void {
    if (typeof line.channel === 'number') {
      this.#shell.send({ __channel__: line.channel }, line.message);
      return;
    }
    const w = typeof line.id === 'number' ? this.#waiting.get(line.id) : undefined;
    if (!w) return;
    this.#waiting.delete(line.id!);
    if (line.ok) w.resolve(line.value);
    else w.reject(new Error(line.error ?? 'failed'));
  }
}

/** Whether a process runs with a browser profile inside `appData`. */
function browserRunningIn(appData: string): boolean {
  const wanted = `--user-data-dir=${nodePath.join(appData, 'browser-profile-iterate')}`;
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (
        readFileSync(`/proc/${pid}/cmdline`, 'utf8')
          .split('\0')
          .some((arg) => arg.startsWith(wanted))
      )
        return true;
    } catch {
      // Gone meanwhile.
    }
  }
  return false;
}

/** Waits for `check` to give a value other than undefined, false or null; fails after `ms`. */
export async function waitFor<T>(what: string, check: () => T | Promise<T>, ms = 20000): Promise<NonNullable<T>> {
  const end = performance.now() + ms;
  let last: unknown;
  for (;;) {
    try {
      const value = await check();
      if (value !== undefined && value !== null && value !== false) return value;
    } catch (error) {
      last = error;
    }
    if (performance.now() > end) throw new Error(`Timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}
