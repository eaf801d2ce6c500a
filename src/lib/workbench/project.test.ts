/**
 * The `astro` and `git` members as the workbench wires them, over a real
 * Studio folder and, where the history runs, the real native commands.
 */
import { execFile } from 'node:child_process';
import { mkdir, readdir, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { promisify } from 'node:util';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { NodeShell } from '../shell/node';
import { ScriptsWorkspace } from '../stores/studio';
import { useNodeShell } from '../stores/testing';
import { haveStudioCommand, nativeCommands } from '../../../tests/peers/native-command/invoke';
import { AstroProjectState } from '../astro/state.svelte';
import { GitClient } from '../history/client';
import { HistorySettings } from '../history/settings';
import { HistoryStore } from '../history/store.svelte';
import type { SiteRecord } from '../sync/site';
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
  claudeTask: ReturnType<typeof vi.fn>;
}

function harness(options: { editorFails?: boolean; client?: GitClient; updatePrompt?: () => string } = {}): Harness {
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
  const claudeTask = vi.fn(async () => {});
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
    claudeGate: () => true,
    claudeTask,
    typedShell: () => {}
  };
  const client = options.client ?? new GitClient(async () => ({}));
  const history = new HistoryStore({ client, settings: new HistorySettings(), workspace });
  const project = new SiteProject(hub, {
    history,
    astro: new AstroProjectState(workspace, () => site.id),
    workspace,
    hasPnpm: async () => false,
    updatePrompt: options.updatePrompt
  });
  return { project, opened, toasts, opens, claudeTask };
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

  it('update only an outdated project, and open the folder when the editor is not there', async () => {
    await mkdir(projectDir(), { recursive: true });
    await writeFile(nodePath.join(projectDir(), 'tarnwick.config.mjs'), 'export const scaffoldVersion = 8;\n');
    const h = harness({ editorFails: true, updatePrompt: () => 'bring it up to date' });
    h.project.astroActions.update();
    await vi.waitFor(() => expect(h.project.view?.created).toBe(true), WAIT);
    expect(h.claudeTask).not.toHaveBeenCalled();

    await writeFile(nodePath.join(projectDir(), 'tarnwick.config.mjs'), 'export const scaffoldVersion = 6;\n');
    h.project.astroActions.update();
    await vi.waitFor(() => expect(h.claudeTask).toHaveBeenCalledWith('update', 'bring it up to date', null), WAIT);

    h.project.astroActions.editor();
    await vi.waitFor(() => expect(h.opens).toEqual([projectDir()]), WAIT);
    expect(h.toasts).toEqual(["Couldn't open VS Code: Is it installed? The folder opens instead."]);
  });
});
