/**
 * The `astro` and `git` members as the workbench wires them, over a real
 * Studio folder and, where the history runs, the real native commands.
 */
import { execFile } from 'node:child_process';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { promisify } from 'node:util';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { NodeShell } from '../shell/node';
import { ScriptsWorkspace } from '../stores/studio';
import { useNodeShell } from '../stores/testing';
import { haveStudioCommand, nativeCommands } from '../../../tests/peers/native-command/invoke';
import { AstroProjectState } from '../build/astro/state.svelte';
import { GitClient } from '../history/client';
import { HistorySettings } from '../history/settings';
import { HistoryStore } from '../history/store.svelte';
import type { SiteRecord } from '../sync/site';
import { SiteClaude } from '../claude/site.svelte';
import { SiteProject, type ProjectHub } from './project';
import type { SessionOpenOptions, SessionsStore } from './types';

const run = promisify(execFile);

const site: SiteRecord = {
  id: 'site-7',
  name: 'Corner Shop',
  domain: 'corner',
  storefrontToken: '',
  previewUrl: null,
  platform: 'astro',
  siteUrl: 'corner.example.com',
  plan: null,
  wfSite: null,
  status: 'ready',
  problem: null,
  problemTag: 'Tarnwick',
  note: '',
  autoSync: false,
  last: null
};

let shell: NodeShell;
useNodeShell((created) => (shell = created));

interface Harness {
  project: SiteProject;
  opened: Array<{ title: string; cwd: string; kind: string; options?: SessionOpenOptions }>;
  toasts: string[];
  opens: string[];
}

function harness(options: { editorFails?: boolean; client?: GitClient; claudeReady?: boolean } = {}): Harness {
  const workspace = new ScriptsWorkspace();
  const opened: Harness['opened'] = [];
  const toasts: string[] = [];
  const opens: string[] = [];
  const sessions = {
    running: () => [],
    open: (owner, cwd, kind, _windows, opts) => opened.push({ title: owner.title, cwd, kind, options: opts })
  } as Partial<SessionsStore> as SessionsStore;
  const toast = Object.assign((title: string) => toasts.push(title), {
    error: (title: string, o?: { description?: string }) => toasts.push(`${title}: ${o?.description ?? ''}`)
  });
  const siteClaude = new SiteClaude({
    selected: () => site,
    sessions,
    conversations: {},
    workspace,
    webflowFacts: () => ({ ready: false, read: async () => null }),
    gate: () => true,
    section: () => {},
    script: () => null,
    openScript: () => {},
    toast
  });
  const hub: ProjectHub = {
    selected: site,
    stores: { sessions, sites: { section: 'build' } },
    env: {
      toast,
      openUrl: async (url) => void opens.push(url),
      openPath: async (path, app) => {
        if (app && options.editorFails) throw new Error('no such application');
        opens.push(app ? `${app}:${path}` : path);
      }
    },
    failed: (title, error) => toasts.push(`${title}: ${(error as Error).message}`),
    claudeGate: () => {
      if (options.claudeReady === false) toasts.push('Claude Code needs setting up first');
      return options.claudeReady !== false;
    },
    claudeTask: (kind, prompt, brief) => siteClaude.openTask(site, kind, prompt, brief),
    siteBrief: () => siteClaude.briefFor(site),
    typedShell: () => {}
  };
  const client = options.client ?? new GitClient(async () => ({}));
  const history = new HistoryStore({ client, settings: new HistorySettings(), workspace });
  const project = new SiteProject(hub, {
    history,
    astro: new AstroProjectState(workspace, () => site.id),
    workspace,
    hasPnpm: async () => false
  });
  return { project, opened, toasts, opens };
}

/** A bounded wait, with room for a loaded machine. */
const WAIT = { timeout: 15_000 };

const projectDir = () => nodePath.join(shell.studio, 'Corner Shop', 'astro');

describe('the astro members', { timeout: 30_000 }, () => {
  beforeEach(async () => {
    await mkdir(nodePath.join(shell.studio), { recursive: true });
  });

  it.runIf(haveStudioCommand)(
    'create the project, start its history with the first version, and start the dev server',
    { timeout: 60_000 },
    async () => {
      const h = harness({ client: new GitClient(nativeCommands({ home: shell.home })) });
      await h.project.astroActions.create('cloudflare-isr');
      expect(h.toasts).toEqual([]);
      const log = await run('git', ['-C', projectDir(), 'log', '--format=%s'], { env: { ...process.env, HOME: shell.home } });
      expect(log.stdout.trim()).toBe('Project created by Tarnwick Studio');
      expect(h.opened).toEqual([{ title: 'Corner Shop · Astro', cwd: projectDir(), kind: 'dev', options: { manager: 'npm' } }]);
      expect(h.project.view).toMatchObject({ created: true, path: projectDir(), outdated: false, devUrl: 'http://localhost:4321' });
    }
  );

  it('refuse a folder that already has files, with the toast, starting nothing', async () => {
    await mkdir(projectDir(), { recursive: true });
    await writeFile(nodePath.join(projectDir(), 'mine.txt'), 'x');
    const h = harness();
    await h.project.astroActions.create('cloudflare-ssg');
    expect(h.toasts).toEqual(["Couldn't create the Astro project: This site already has an Astro project."]);
    expect(await readdir(projectDir())).toEqual(['mine.txt']);
    expect(h.opened).toEqual([]);
  });

  it('update an outdated project in an update session with its prompt, after writing CLAUDE.md', async () => {
    await mkdir(projectDir(), { recursive: true });
    await writeFile(nodePath.join(projectDir(), 'tarnwick.config.mjs'), 'export const scaffoldVersion = 6; // older Studio\n');
    await writeFile(nodePath.join(projectDir(), 'astro.config.mjs'), 'export default { cache : { provider: x } };\n');
    await writeFile(nodePath.join(projectDir(), 'pnpm-lock.yaml'), '');
    const h = harness();
    h.project.astroActions.update();
    await vi.waitFor(() => expect(h.opened).toHaveLength(1), WAIT);
    const [session] = h.opened;
    expect(session).toMatchObject({ title: 'Corner Shop', cwd: nodePath.join(shell.studio, 'Corner Shop'), kind: 'update' });
    const lines = session.options!.intro!.split('\n');
    expect(lines[0]).toBe(
      `Bring my Astro site, Corner Shop (Tarnwick site id site-7), up to date. Its project at ${projectDir()} was made with an older Studio (version 6); the current version is 8. It uses pnpm and is served on demand (ISR).`
    );
    expect(lines.filter((l) => l.startsWith('Update to version '))).toEqual([
      'Update to version 7: The Tarnwick package from npm.',
      'Update to version 8: Links and sitemap.'
    ]);
    expect(lines.at(-2)).toContain('@tarnwick/astro at ^0.1.0 (change it if it differs), reinstall with pnpm install');
    const claudeMd = await readFile(nodePath.join(shell.studio, 'Corner Shop', 'CLAUDE.md'), 'utf8');
    expect(claudeMd).toContain('Tarnwick site id: `site-7`');
    expect(h.toasts).toEqual([]);
  });

  it.each([
    ['a current project', 'export const scaffoldVersion = 8;\n', true],
    ['no project at all', null, true],
    ['Claude not set up', 'export const scaffoldVersion = 2;\n', false]
  ])('update with %s opens no session', async (_, config, claudeReady) => {
    if (config !== null) {
      await mkdir(projectDir(), { recursive: true });
      await writeFile(nodePath.join(projectDir(), 'tarnwick.config.mjs'), config);
    }
    const h = harness({ claudeReady });
    h.project.astroActions.update();
    if (claudeReady) await vi.waitFor(() => expect(h.project.view?.created).toBe(config !== null), WAIT);
    else await vi.waitFor(() => expect(h.toasts).toEqual(['Claude Code needs setting up first']), WAIT);
    expect(h.opened).toEqual([]);
  });

  // A file where the project folder should be can't be listed (as root, permissions would not stop the read).
  it.each<[string, Record<string, string> | string, { created: boolean | null; outdated: boolean | null }, RegExp]>([
    ['a project folder that cannot be read', 'not a folder', { created: null, outdated: null }, /^Couldn't create the Astro project: .+/],
    [
      'a package.json that is not JSON',
      { 'package.json': '{ "name": ' },
      { created: true, outdated: null },
      /already has an Astro project/
    ],
    [
      'a config with no version line',
      { 'tarnwick.config.mjs': 'export const siteId = "x";\n' },
      { created: true, outdated: true },
      /already has/
    ]
  ])('%s: the project reads as far as it can, and create writes nothing', async (_, files, view, refused) => {
    const site = nodePath.dirname(projectDir());
    await mkdir(site, { recursive: true });
    if (typeof files === 'string') await writeFile(projectDir(), files);
    else {
      await mkdir(projectDir());
      for (const [name, text] of Object.entries(files)) await writeFile(nodePath.join(projectDir(), name), text);
    }
    const tree = async () => readdir(site, { recursive: true });
    const before = await tree();
    const h = harness();
    await h.project.refresh();
    expect(h.project.view).toMatchObject(view);
    expect(h.toasts).toEqual(view.created === null ? [expect.stringMatching(/^Couldn't read the Astro project's folder: .+/)] : []);
    h.toasts.length = 0;
    await h.project.astroActions.create('cloudflare-ssg');
    expect(h.toasts[0]).toMatch(refused);
    expect(await tree()).toEqual(before);
    expect(h.opened).toEqual([]);
  });

  it('open the folder when the editor is not there', async () => {
    const h = harness({ editorFails: true });
    h.project.astroActions.editor();
    await vi.waitFor(() => expect(h.opens).toEqual([projectDir()]), WAIT);
    expect(h.toasts).toEqual(["Couldn't open VS Code: Is it installed? The folder opens instead."]);
  });
});

describe('a version saved after the site session', { timeout: 60_000 }, () => {
  it.runIf(haveStudioCommand)('names the notes handed to that session, once', async () => {
    await mkdir(projectDir(), { recursive: true });
    const env = { ...process.env, HOME: shell.home };
    const git = (...args: string[]) =>
      run('git', ['-C', projectDir(), '-c', 'user.name=Dev', '-c', 'user.email=dev@example.com', ...args], { env });
    await git('init', '-q');
    await writeFile(nodePath.join(projectDir(), 'index.astro'), 'one\n');
    await git('add', '-A');
    await git('commit', '-qm', 'First');
    const h = harness({ client: new GitClient(nativeCommands({ home: shell.home })) });
    const session = { id: 's1', kind: 'site' as const, owner: { path: 'Corner Shop', title: 'Corner Shop' }, cwd: '' };
    h.project.notesSent('Corner Shop', ['Hero heading too long']);
    h.project.notesSent('Corner Shop', ['Footer links']);
    h.project.notesSent('Other Shop', ['Not this one']);
    await writeFile(nodePath.join(projectDir(), 'index.astro'), 'two\n');
    await h.project.ended(session);
    await writeFile(nodePath.join(projectDir(), 'index.astro'), 'three\n');
    await h.project.ended(session);
    const log = await git('log', '--format=%s');
    expect(log.stdout.trim().split('\n')).toEqual([
      'Changes made with Claude',
      'Fixed notes: Hero heading too long, Footer links',
      'First'
    ]);
  });
});
