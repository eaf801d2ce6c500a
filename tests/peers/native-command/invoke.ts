/**
 * The program's blocking native commands for the UI's tests in Node: each
 * call runs `out/studio-command` (tests/peers/native-command/main.cc), so the
 * stores meet the real commands and the real programs behind them.
 *
 *   const invoke = nativeCommands({ home: shell.home, path: [FAKE_GH] });
 *   const client = new GitClient(invoke);
 *
 * The commands see `home` as HOME, and a login shell (the controlled one of
 * tests/peers/login-shell) that hands over `path` followed by the system's
 * folders, so fake programs come first and nothing else of the machine's.
 */
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const ROOT = path.resolve(__dirname, '../../..');

export const STUDIO_COMMAND = path.join(ROOT, 'out', 'studio-command');
export const FAKE_GH = path.join(ROOT, 'tests', 'peers', 'fake-gh');
const LOGIN_SHELL = path.join(ROOT, 'tests', 'peers', 'login-shell', 'login-shell');
const SYSTEM = ['/usr/local/bin', '/usr/bin', '/bin'];

/** Whether the native build has the command runner (the native build makes it). */
export const haveStudioCommand = existsSync(STUDIO_COMMAND);
// `make test` builds the runner first: there, a missing one is a fault of the build, not a reason to skip.
if (!haveStudioCommand && process.env.TARNWICK_ALL_TESTS === '1') throw new Error(`The history tests need ${STUDIO_COMMAND}.`);

export interface NativeOptions {
  home: string;
  /** Folders searched before the system's (fake programs). */
  path?: string[];
  /** More variables for the commands (FAKE_GH_CREATE_SAYS, ...). */
  env?: Record<string, string>;
}

export type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

export function nativeCommands(options: NativeOptions): Invoke & { calls: string[] } {
  const calls: string[] = [];
  const search = [...(options.path ?? []), ...SYSTEM].join(':');
  const invoke = async (name: string, args: Record<string, unknown> = {}) => {
    calls.push(name);
    const env = {
      HOME: options.home,
      PATH: SYSTEM.join(':'),
      SHELL: LOGIN_SHELL,
      LOGIN_SHELL_PATH: search,
      ...options.env
    };
    const { stdout } = await run(STUDIO_COMMAND, [name, JSON.stringify(args)], { env, maxBuffer: 16 * 2 ** 20 });
    const out = JSON.parse(stdout) as { answer?: unknown; error?: string };
    if (out.error !== undefined) throw new Error(out.error);
    return out.answer;
  };
  return Object.assign(invoke, { calls });
}
