/**
 * Test helpers for the deploy store: the three wrangler commands as the
 * native side runs them (the project's own wrangler through `npm exec --no`
 * or `pnpm exec`, the fixed environment, the secret on standard input only,
 * the secret hidden in the output), installed on a `FakeShell`; and a site's
 * Astro project made by the scaffold, with the fake wrangler as its own
 * package.
 */
import { spawn } from 'node:child_process';
import { access, mkdir, stat, symlink, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { astroProjectDir, createAstroProject, type StudioAccess } from '../build/astro/project';
import { DEFAULT_HOSTING, PACKAGE_SPEC, workerTsLines, type HostingId } from '../build/astro/scaffold';
import type { FakeShell } from '../shell/testing';
import { deployRecordFile, type DeployFacts } from './facts';

/** The facts of a signed-in static project that is not online yet. */
export const sampleFacts: DeployFacts = {
  project: true,
  login: { state: 'in', who: 'ada@example.com' },
  mode: 'static',
  deployedUrl: null,
  domainAdded: false,
  updatesOn: false,
  hookSet: false,
  registered: false,
  tokenSet: false,
  emailReady: false,
  siteUrl: null,
  webhook: null,
  setup: null,
  email: false
};

const repo = nodePath.resolve(import.meta.dirname, '../../..');
export const fakeWrangler = nodePath.join(repo, 'tests/peers/fake-wrangler/wrangler');

export interface WranglerRun {
  name: string;
  args: string[];
  stdin: string | null;
}

export interface WranglerEnv {
  home: string;
  /** More variables (FAKE_WRANGLER_*), merged over the fixed ones. */
  extra?: Record<string, string>;
}

const prefixes: Record<string, string[]> = { npm: ['exec', '--no', '--', 'wrangler'], pnpm: ['exec', 'wrangler'] };
const SECRET_NAMES = new Set(['TARNWICK_DEPLOY_HOOK', 'TARNWICK_WEBHOOK_TOKEN']);
const WORKER_NAME = /^[A-Za-z0-9_-]{1,63}$/;

// As the native side filters output: whole colour and title sequences go,
// then every other control character but the line feed.
// eslint-disable-next-line no-control-regex
const SEQUENCES = /\u001b\[[0-?]*[ -/]*[@-~]|\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\)/g;
function printable(text: string): string {
  return text.replace(SEQUENCES, '').replace(/[^\n\u0020-\u007e\u00a0-\u{10ffff}]/gu, '');
}

// As the native secret write: the stack traces under wrangler's errors go, and
// runs of blank lines become one.
function withoutTraces(text: string): string {
  const kept: string[] = [];
  let inTrace = false;
  for (const line of text.split('\n')) {
    const indented = /^[ \t]/.test(line);
    if (indented && /^\s+at /.test(line)) inTrace = true;
    else if (!indented) inTrace = false;
    if (inTrace || (line.trim() === '' && kept.length > 0 && kept[kept.length - 1].trim() === '')) continue;
    kept.push(line);
  }
  return kept.join('\n');
}

function scrub(text: string, value: string): string {
  const hide = (t: string, v: string) => (v === '' ? t : t.split(v).join('[hidden]'));
  const filtered = hide(hide(printable(hide(text, value)), value), printable(value));
  return Array.from(withoutTraces(filtered)).slice(0, 600).join('');
}

// The native side's words for a new, empty worker made to hold a secret.
const createdWorker = (text: string) => /doesn't seem to be a worker|creating new worker|create a new worker/i.test(printable(text));

/**
 * Installs `wrangler_whoami`, `wrangler_deployments` and `wrangler_secret_put`
 * on the shell; every run is logged in `runs` (the standard input included,
 * so a test can see where the secret went).
 */
export function installWrangler(shell: FakeShell, env: WranglerEnv): WranglerRun[] {
  const runs: WranglerRun[] = [];
  const childEnv = (): NodeJS.ProcessEnv => ({
    PATH: `${repo}/node_modules/.bin:/usr/local/bin:/usr/bin:/bin`,
    HOME: env.home,
    npm_config_userconfig: nodePath.join(env.home, '.npmrc-empty'),
    npm_config_registry: 'http://127.0.0.1:9/',
    npm_config_cache: nodePath.join(env.home, '.npm-cache'),
    npm_config_update_notifier: 'false',
    NO_COLOR: '1',
    WRANGLER_SEND_METRICS: 'false',
    CI: '1',
    ...env.extra
  });
  const run = async (name: string, dir: string, manager: string, args: string[], stdin: string | null, limit: number) => {
    const isDir = await stat(dir).then(
      (s) => s.isDirectory(),
      () => false
    );
    const prefix = prefixes[manager];
    if (!isDir || !prefix) return null;
    runs.push({ name, args, stdin });
    const local = await access(nodePath.join(dir, 'node_modules/.bin/wrangler')).then(
      () => true,
      () => false
    );
    if (!local) return { code: 1, output: 'not installed' };
    return new Promise<{ code: number | null; output: string } | null>((resolve) => {
      const child = spawn(manager, [...prefix, ...args], { cwd: dir, env: childEnv(), stdio: ['pipe', 'pipe', 'pipe'] });
      let out = '';
      let err = '';
      child.stdout.on('data', (d: Buffer) => (out += d.toString('utf8')));
      child.stderr.on('data', (d: Buffer) => (err += d.toString('utf8')));
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        resolve(null);
      }, limit);
      child.on('error', () => resolve(null));
      child.on('close', (code) => {
        clearTimeout(timer);
        resolve({ code, output: out + err });
      });
      child.stdin.on('error', () => {});
      child.stdin.end(stdin ?? '');
    });
  };
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  shell.handle('wrangler_whoami', async (a) => {
    const r = await run('whoami', text(a.dir), text(a.manager), ['whoami'], null, 25_000);
    return r ? { ran: true, code: r.code, output: r.output.slice(0, 4000) } : { ran: false };
  });
  shell.handle('wrangler_deployments', async (a) => {
    if (!WORKER_NAME.test(text(a.name))) return { ran: false };
    const args = ['deployments', 'list', '--name', text(a.name), ...(a.json === true ? ['--json'] : [])];
    const r = await run('deployments', text(a.dir), text(a.manager), args, null, 25_000);
    return r ? { ran: true, code: r.code, output: r.output.slice(0, 60_000) } : { ran: false };
  });
  shell.handle('wrangler_secret_put', async (a) => {
    const name = text(a.name);
    const value = text(a.value);
    const bytes = Buffer.byteLength(value);
    if (!SECRET_NAMES.has(name) || bytes < 1 || bytes > 2048 || /[\r\n]/.test(value)) return { ran: false, ok: false };
    const r = await run('secret put', text(a.dir), text(a.manager), ['secret', 'put', name], `${value}\n`, 60_000);
    if (!r) return { ran: false, ok: false };
    // A worker made just now to hold the secret is not the site's: the site was never put online.
    return { ran: true, ok: r.code === 0 && !createdWorker(r.output), code: r.code, output: scrub(r.output, value) };
  });
  return runs;
}

export interface ProjectOptions {
  manager?: 'npm' | 'pnpm';
  /** The scaffold's hosting (default static pages). */
  hosting?: HostingId;
  worker?: string;
  /**
   * The project as the automatic-updates session leaves it (default true):
   * the integration's webhook option, the worker entry and the debouncer in
   * the wrangler configuration. False: as the deploy session leaves it.
   */
  updates?: boolean;
  /** More loader calls, added to the scaffold's content configuration. */
  content?: string;
  record?: string;
}

/**
 * A site's Astro project written by the scaffold itself, then what the
 * deploy sessions add to it (a lock file, the wrangler configuration and,
 * for automatic updates, the webhook option and the worker entry), with the
 * fake wrangler installed as the project's own package.
 */
export async function writeScaffoldProject(studio: StudioAccess, siteFolder: string, options: ProjectOptions = {}): Promise<void> {
  const worker = options.worker ?? 'hats-site';
  const updates = options.updates ?? true;
  await createAstroProject(studio, siteFolder, {
    siteId: 'site-1',
    siteUrl: null,
    hosting: options.hosting ?? DEFAULT_HOSTING,
    packageSpec: PACKAGE_SPEC
  });
  const dir = astroProjectDir(siteFolder);
  const edit = async (file: string, change: (text: string) => string) =>
    studio.write(`${dir}/${file}`, change(await studio.read(`${dir}/${file}`)));
  if (options.manager === 'pnpm') await studio.write(`${dir}/pnpm-lock.yaml`, "lockfileVersion: '9.0'\n");
  else await studio.write(`${dir}/package-lock.json`, '{}\n');
  const debouncer = `,
  "main": "./src/worker.ts",
  "durable_objects": { "bindings": [{ "name": "TARNWICK_WEBHOOK_DEBOUNCER", "class_name": "TarnwickWebhookDebouncer" }] },
  "migrations": [{ "tag": "tarnwick-v1", "new_sqlite_classes": ["TarnwickWebhookDebouncer"] }]`;
  await studio.write(
    `${dir}/wrangler.jsonc`,
    `{\n  "name": "${worker}",\n  "compatibility_date": "2026-01-01",\n  "workers_dev": true${updates ? debouncer : ''}\n}\n`
  );
  if (updates) {
    await studio.write(`${dir}/src/worker.ts`, `${workerTsLines.join('\n')}\n`);
    await edit('astro.config.mjs', (text) => {
      if (text.split('tarnwick({').length !== 2) throw new Error('The scaffold no longer calls tarnwick({ once in astro.config.mjs.');
      return text.replace('tarnwick({', 'tarnwick({\n      webhook: true,');
    });
  }
  if (options.content) await edit('src/content.config.ts', (text) => `${text}\n${options.content}\n`);
  if (options.record !== undefined) await studio.write(`${dir}/${deployRecordFile}`, options.record);
  const bin = nodePath.join(await studio.absolute(dir), 'node_modules/.bin');
  await mkdir(bin, { recursive: true });
  await symlink(fakeWrangler, nodePath.join(bin, 'wrangler'));
}

/** Signs the fake wrangler in, as `wrangler login` in a terminal would. */
export async function signInWrangler(home: string): Promise<void> {
  const file = nodePath.join(home, '.config/.wrangler/config/default.toml');
  await mkdir(nodePath.dirname(file), { recursive: true });
  await writeFile(file, 'oauth_token = "fake"\n');
}
