/**
 * The history store against the real native commands (out/studio-command),
 * the real git and the fake gh of tests/peers, in a temporary home.
 */
import { execFile } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { promisify } from 'node:util';
import { beforeEach, describe, expect, it } from 'vitest';
import type { NodeShell } from '../shell/node';
import { ScriptsWorkspace } from '../stores/studio';
import { useNodeShell } from '../stores/testing';
import { FAKE_GH, haveStudioCommand, nativeCommands } from '../../../tests/peers/native-command/invoke';
import { startGitHub } from '../../../tests/peers/github-git/server.mjs';
import { GitClient } from './client';
import { HistorySettings } from './settings';
import { DIRTY_UNDO, HistoryStore, NO_HISTORY_FOR_GITHUB, type HistoryProject } from './store.svelte';

const run = promisify(execFile);

let shell: NodeShell;
useNodeShell((created) => (shell = created));

let invoke: ReturnType<typeof nativeCommands>;
let store: HistoryStore;

function projectOf(name: string): HistoryProject {
  return { folder: name, dir: nodePath.join(shell.studio, name, 'astro'), name };
}

async function put(project: HistoryProject, file: string, text: string) {
  await mkdir(nodePath.dirname(nodePath.join(project.dir, file)), { recursive: true });
  await writeFile(nodePath.join(project.dir, file), text);
}

const git = (project: HistoryProject, ...args: string[]) =>
  run('git', ['-C', project.dir, ...args], { env: { ...process.env, HOME: shell.home } }).then((r) => r.stdout.trim());

function makeStore(extra: Record<string, string> = {}) {
  invoke = nativeCommands({ home: shell.home, path: [FAKE_GH], env: extra });
  return new HistoryStore({ client: new GitClient(invoke), settings: new HistorySettings(), workspace: new ScriptsWorkspace() });
}

/** A project with history on, its first version saved. */
async function started(name = 'Shop') {
  const project = projectOf(name);
  await put(project, 'src/pages/index.astro', '<h1>Home</h1>\n');
  await store.load(project);
  await store.turnOn();
  return project;
}

describe.runIf(haveStudioCommand)('the history of a project', { timeout: 120_000 }, () => {
  beforeEach(() => {
    store = makeStore();
  });

  it('turns on with a completed .gitignore, saves only what changed, and lists the versions', async () => {
    const project = projectOf('Shop');
    await put(project, '.gitignore', 'node_modules/\n# mine\n');
    await put(project, 'index.html', 'one\n');
    await store.load(project);
    expect(store.view).toMatchObject({ loaded: true, available: true, repo: false, versions: 0 });

    await store.turnOn();
    expect(store.view).toMatchObject({ repo: true, dirty: false, versions: 1, error: '' });
    expect(store.view.notice).toBe('History is on. Every version Studio saves from now on is in the list.');
    expect(await readFile(nodePath.join(project.dir, '.gitignore'), 'utf8')).toBe(
      'node_modules/\n# mine\ndist\n.astro\n.wrangler\n.dev.vars\n.env*\n.tarnwick/\n'
    );

    await store.saveVersion('');
    expect(store.view.notice).toBe('Nothing has changed since the last version.');

    await put(project, 'index.html', 'two\n');
    await put(project, '.env.local', 'SECRET=1\n');
    await store.refresh();
    expect(store.view.dirty).toBe(true);
    await store.saveVersion('  New   home\npage ');
    expect(store.view).toMatchObject({ notice: 'Saved a version.', dirty: false, versions: 2 });
    expect(await git(project, 'ls-files')).not.toContain('.env.local');

    await store.toggleHistory();
    expect(store.view.history?.map((e) => [e.message, e.undoable])).toEqual([
      ['New home page', true],
      ['History turned on by Tarnwick Studio', false]
    ]);
    expect(store.view.history?.[0].when).toMatch(/^Today, \d\d:\d\d$/);
  });

  it('refuses to undo while there are unsaved changes, running nothing but the status', async () => {
    const project = await started();
    await put(project, 'src/pages/index.astro', '<h1>Changed</h1>\n');
    await store.saveVersion('Change the heading');
    await put(project, 'scratch.txt', 'unsaved\n');
    const sha = await git(project, 'rev-parse', 'HEAD');
    invoke.calls.length = 0;
    store.askUndo(sha);
    await store.undo(sha);
    expect(store.view.error).toBe(DIRTY_UNDO);
    expect(invoke.calls).toEqual(['git_status_dirty']);
    expect(await git(project, 'rev-parse', 'HEAD')).toBe(sha);
  });

  it('undoes a version, and puts it back by undoing the undo', async () => {
    const project = await started();
    await put(project, 'src/pages/index.astro', '<h1>Add hero</h1>\n');
    await store.saveVersion('Add hero');
    await store.toggleHistory();

    await store.undo(store.view.history![0].sha);
    expect(store.view.notice).toBe('Undone. The change is out of the project, and the list keeps both versions.');
    expect(await readFile(nodePath.join(project.dir, 'src/pages/index.astro'), 'utf8')).toBe('<h1>Home</h1>\n');
    expect(store.view.history![0].message).toBe('Undid: Add hero');

    await store.undo(store.view.history![0].sha);
    expect(store.view.history!.map((e) => e.message)).toEqual([
      'Put back: Add hero',
      'Undid: Add hero',
      'Add hero',
      'History turned on by Tarnwick Studio'
    ]);
    expect(await readFile(nodePath.join(project.dir, 'src/pages/index.astro'), 'utf8')).toBe('<h1>Add hero</h1>\n');
  });

  it('pushes to the remote the project has, which is not on GitHub', async () => {
    const project = await started();
    const bare = nodePath.join(shell.home, 'copy.git');
    await run('git', ['init', '-q', '--bare', bare]);
    await git(project, 'remote', 'add', 'origin', bare);
    await store.refresh();
    expect(store.view).toMatchObject({ github: null, otherRemote: true });

    await put(project, 'about.html', 'about\n');
    await store.saveToGitHub();
    expect(store.view).toMatchObject({ notice: 'Saved to GitHub.', error: '', dirty: false });
    expect(await run('git', ['-C', bare, 'log', '--format=%s', '-n', '1']).then((r) => r.stdout.trim())).toBe(
      'Saved before sending to GitHub'
    );
  });

  it('publishes to GitHub through its tool: signed out, then a new private repository, then a taken name', async () => {
    const project = await started('Café Déjà');
    await store.startGitHub();
    expect(store.view).toMatchObject({ gh: 'signed-out', naming: null });

    await run(nodePath.join(FAKE_GH, 'gh'), ['auth', 'login'], { env: { ...process.env, HOME: shell.home } });
    await store.startGitHub();
    expect(store.view).toMatchObject({ gh: 'ready', naming: 'cafe-deja' });
    expect(await store.createRepository()).toBe(true);
    expect(store.view).toMatchObject({
      github: { slug: 'octo/cafe-deja', url: 'https://github.com/octo/cafe-deja' },
      naming: null,
      gh: null,
      notice: "Saved to GitHub. It's private: only you can see it."
    });

    // A second site whose name gives the same repository name.
    const other = await started('Cafe Deja');
    await store.startGitHub();
    expect(await store.createRepository()).toBe(false);
    expect(store.view).toMatchObject({
      naming: 'cafe-deja-2',
      error: 'cafe-deja is taken on your GitHub. Try cafe-deja-2, or type another name.',
      github: null
    });
    expect(await store.createRepository()).toBe(true);
    expect(store.view.github?.slug).toBe('octo/cafe-deja-2');
    expect(project.dir).not.toBe(other.dir);
  });

  it("pushes to GitHub's https remote through git's credential helper; with gh signed out git has no credentials", async () => {
    // The fake gh's sign-in saves the token gho_fake; GitHub's git takes only that.
    const hub = await startGitHub({ root: nodePath.join(shell.home, '.fake-github'), token: 'gho_fake' });
    try {
      await writeFile(nodePath.join(shell.home, '.gitconfig'), `[url "${hub.url}/"]\n\tinsteadOf = https://github.com/\n`);
      store = makeStore({ FAKE_GH_REMOTE: 'https', FAKE_GH_GIT_HOST: hub.url });
      const gh = (...args: string[]) => run(nodePath.join(FAKE_GH, 'gh'), args, { env: { ...process.env, HOME: shell.home } });
      const project = await started();
      await gh('auth', 'login');
      await gh('auth', 'setup-git');
      await store.startGitHub();
      expect(await store.createRepository()).toBe(true);
      expect(await git(project, 'config', '--get-regexp', '^remote\\.origin\\.(push)?url$')).toBe(
        'remote.origin.url https://github.com/octo/shop.git'
      );
      expect(
        await run('git', ['-C', nodePath.join(shell.home, '.fake-github/octo/shop.git'), 'log', '--format=%s']).then((r) => r.stdout.trim())
      ).toBe('History turned on by Tarnwick Studio');

      await gh('auth', 'logout');
      await put(project, 'about.html', 'about\n');
      await store.saveToGitHub();
      expect(store.view.error).toBe("GitHub didn't accept it. Check that you're signed in to GitHub on this computer.");
    } finally {
      await hub.close();
    }
  });

  it('refuses names GitHub would not take, and a project without history, before anything runs', async () => {
    await store.load(projectOf('Shop'));
    invoke.calls.length = 0;
    for (const name of ['my site', '-d']) {
      store.setName(name);
      expect(await store.createRepository()).toBe(false);
      expect(store.view.error).toBe('A repository name can have letters, numbers, dashes, dots and underscores.');
    }
    store.setName('shop');
    expect(await store.createRepository()).toBe(false);
    expect(store.view.error).toBe(NO_HISTORY_FOR_GITHUB);
    expect(invoke.calls).toEqual([]);
  });

  it('saves once after a Claude task, when the project wants it and has changes', async () => {
    const project = await started();
    await put(project, 'src/pages/about.astro', '<h1>About</h1>\n');
    const both = await Promise.all([
      store.afterTask(project, 'site', { notes: ['Hero', 'Footer'] }),
      store.afterTask(project, 'site', { notes: ['Hero'] })
    ]);
    expect(both).toEqual([{ saved: 'Fixed notes: Hero, Footer' }, null]);
    expect(store.view.versions).toBe(2);

    await put(project, 'src/pages/about.astro', '<h1>About us</h1>\n');
    expect(await store.afterTask(project, 'dev')).toBeNull();
    await store.setSaveAfterTask(false);
    expect(await store.afterTask(project, 'update')).toBeNull();
    expect(await new HistorySettings().read('Shop')).toEqual({ saveAfterTask: false, deployMode: 'local' });
  });

  it("turns on over a .gitignore it can't read as text, leaving the file as it is", async () => {
    const project = projectOf('Latin');
    const mine = Buffer.from('node_modules\n# caf\xe9\n', 'latin1');
    await put(project, 'node_modules/x/index.js', '');
    await mkdir(project.dir, { recursive: true });
    await writeFile(nodePath.join(project.dir, '.gitignore'), mine);
    await store.load(project);
    await store.turnOn();
    expect(store.view).toMatchObject({ repo: true, versions: 1, error: '' });
    expect(await readFile(nodePath.join(project.dir, '.gitignore'))).toEqual(mine);
    expect(await git(project, 'ls-files')).toBe('.gitignore');
  });

  it('starts the history of a new project with its own first version', async () => {
    const project = projectOf('New');
    await put(project, 'package.json', '{}\n');
    expect(await store.startFor(project)).toEqual({ state: 'saved' });
    expect(await git(project, 'log', '--format=%s')).toBe('Project created by Tarnwick Studio');
  });
});

describe('answers for a project the user has left', { timeout: 30_000 }, () => {
  it('are dropped', async () => {
    const release: Array<() => void> = [];
    const slow = async (name: string) => {
      if (name === 'git_status_dirty') await new Promise<void>((resolve) => release.push(resolve));
      return name === 'git_status_dirty' ? { ran: true, repo: true, dirty: true, remote: null, commits: 7 } : {};
    };
    store = new HistoryStore({ client: new GitClient(slow), settings: new HistorySettings(), workspace: new ScriptsWorkspace() });
    const first = store.load({ folder: 'A', dir: '/a', name: 'A' });
    await expect.poll(() => release.length, { timeout: 15_000 }).toBe(1);
    const second = store.load({ folder: 'B', dir: '/b', name: 'B' });
    release.shift()!();
    await first;
    expect(store.view).toMatchObject({ loaded: false, versions: 0 });
    await expect.poll(() => release.length, { timeout: 15_000 }).toBe(1);
    release.shift()!();
    await second;
    expect(store.view).toMatchObject({ loaded: true, versions: 7 });
    expect(store.folder).toBe('B');
  });
});
