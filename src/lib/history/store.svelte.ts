/**
 * `HistoryStore`: the version history of the selected site's Astro project,
 * for the history panel and the Deploy section. It knows one project at a
 * time (the one last given to `load`) and drops every answer that arrives
 * for a project the user has left. Its actions turn history on, save a
 * version by hand or after a Claude task, list and undo versions, and send
 * the project to a private GitHub repository.
 *
 * It works through the `GitClient` (the native git and gh commands), the
 * history settings and the Studio folder access, all handed in, so it runs
 * under test against the real commands as it runs in the app.
 */
import { systemClock, type Clock } from '../clock';
import type { GitClient, GitHubToolState, GitStatus, SaveOutcome } from './client';
import type { DeployMode, HistorySettings } from './settings';
import {
  beforeGitHubMessage,
  githubRemote,
  historyTurnedOnMessage,
  isRepoName,
  manualSaveMessage,
  mergeGitignore,
  nextRepoName,
  PAGE_SIZE,
  projectCreatedMessage,
  repoSlug,
  savesAfterTask,
  taskCommitMessage,
  versionsList,
  type GitHubRepo,
  type HistoryEntry,
  type TaskOptions
} from './words';

/** A site's project: its folder in the Studio folder, the project folder's absolute path, the site's name. */
export interface HistoryProject {
  folder: string;
  dir: string;
  name: string;
}

export interface GitView {
  loaded: boolean;
  available: boolean;
  repo: boolean;
  dirty: boolean;
  versions: number;
  saveAfterTask: boolean;
  deployMode: DeployMode;
  history: HistoryEntry[] | null;
  undoing: string | null;
  github: GitHubRepo | null;
  otherRemote: boolean;
  gh: GitHubToolState | null;
  naming: string | null;
  busy: string;
  notice: string;
  error: string;
}

/** What the store reads and writes in the Studio folder. */
export interface GitignoreAccess {
  exists(relative: string): Promise<boolean>;
  read(relative: string): Promise<string>;
  write(relative: string, text: string): Promise<void>;
}

export interface HistoryDeps {
  client: GitClient;
  settings: HistorySettings;
  workspace: GitignoreAccess;
  clock?: Pick<Clock, 'now'>;
  /** GitHub's web host (a setting). */
  githubHost?: string;
}

const START: GitStatus = { available: true, repo: false, dirty: false, remote: null, commits: 0 };

export const DIRTY_UNDO = "There are changes that aren't saved as a version yet. Save a version first, then undo.";
export const NO_HISTORY_FOR_GITHUB = 'The project has no history yet. Turn on history first, then save it to GitHub.';

/**
 * Completes the project's `.gitignore` (writing it only when it changes) and
 * makes the first commit. A `.gitignore` that is there but can't be read as
 * text is left as it is: writing the list over it would lose the person's lines.
 */
export async function turnOnHistory(
  workspace: GitignoreAccess,
  folder: string,
  dir: string,
  client: GitClient,
  message: string
): Promise<SaveOutcome> {
  const file = `${folder}/astro/.gitignore`;
  let text: string | null = null;
  let readable = true;
  try {
    if (await workspace.exists(file)) text = await workspace.read(file);
  } catch {
    readable = false;
  }
  const merged = mergeGitignore(text);
  if (readable && merged !== text) await workspace.write(file, merged);
  return client.initCommit(dir, message);
}

export class HistoryStore {
  loaded = $state(false);
  saveAfterTask = $state(true);
  deployMode = $state<DeployMode>('local');
  history = $state<HistoryEntry[] | null>(null);
  undoing = $state<string | null>(null);
  gh = $state<GitHubToolState | null>(null);
  naming = $state<string | null>(null);
  busy = $state('');
  notice = $state('');
  error = $state('');

  #project = $state<HistoryProject | null>(null);
  #status = $state<GitStatus>(START);
  readonly #deps: HistoryDeps;
  /** The folders whose save after a task is under way. */
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a guard, which nothing renders
  readonly #saving = new Set<string>();

  constructor(deps: HistoryDeps) {
    this.#deps = deps;
  }

  get folder(): string | null {
    return this.#project?.folder ?? null;
  }

  get view(): GitView {
    const s = this.#status;
    const github = githubRemote(s.remote, this.#deps.githubHost);
    return {
      loaded: this.loaded,
      available: s.available,
      repo: s.repo,
      dirty: s.dirty,
      versions: s.commits,
      saveAfterTask: this.saveAfterTask,
      deployMode: this.deployMode,
      history: this.history,
      undoing: this.undoing,
      github,
      otherRemote: s.remote !== null && github === null,
      gh: this.gh,
      naming: this.naming,
      busy: this.busy,
      notice: this.notice,
      error: this.error
    };
  }

  #current(project: HistoryProject): boolean {
    return this.#project?.folder === project.folder;
  }

  #now(): Date {
    // A moment read once for the list's dates, which nothing mutates.
    // eslint-disable-next-line svelte/prefer-svelte-reactivity
    return new Date((this.#deps.clock ?? systemClock).now());
  }

  async #refreshStatus(project: HistoryProject): Promise<void> {
    const status = await this.#deps.client.status(project.dir);
    if (this.#current(project)) this.#status = status;
  }

  async #refreshList(project: HistoryProject): Promise<void> {
    const entries = await this.#deps.client.log(project.dir, PAGE_SIZE);
    if (this.#current(project) && this.history !== null) this.history = versionsList(entries, this.#now());
  }

  async #whileBusy<T>(text: string, action: () => Promise<T>): Promise<T> {
    this.busy = text;
    this.notice = '';
    this.error = '';
    try {
      return await action();
    } finally {
      this.busy = '';
    }
  }

  async load(project: HistoryProject): Promise<void> {
    if (!this.#current(project)) {
      this.#project = project;
      this.#status = START;
      this.history = null;
      this.undoing = null;
      this.gh = null;
      this.naming = null;
      this.busy = '';
      this.notice = '';
      this.error = '';
      this.loaded = false;
    }
    const settings = await this.#deps.settings.read(project.folder);
    if (!this.#current(project)) return;
    this.saveAfterTask = settings.saveAfterTask;
    this.deployMode = settings.deployMode;
    await this.#refreshStatus(project);
    if (this.#current(project)) this.loaded = true;
  }

  async refresh(): Promise<void> {
    if (this.#project) await this.#refreshStatus(this.#project);
  }

  async turnOn(): Promise<void> {
    const project = this.#project;
    if (!project) return;
    const outcome = await this.#whileBusy('Turning on history…', () =>
      turnOnHistory(this.#deps.workspace, project.folder, project.dir, this.#deps.client, historyTurnedOnMessage)
    );
    if (this.#current(project)) {
      if (outcome.state === 'failed') this.error = outcome.note;
      else this.notice = 'History is on. Every version Studio saves from now on is in the list.';
    }
    await this.#refreshStatus(project);
  }

  async setSaveAfterTask(value: boolean): Promise<void> {
    this.saveAfterTask = value;
    if (this.#project) await this.#deps.settings.write(this.#project.folder, { saveAfterTask: value });
  }

  async saveVersion(text: string): Promise<void> {
    const project = this.#project;
    if (!project) return;
    const outcome = await this.#whileBusy('Saving a version…', () => this.#deps.client.commitAll(project.dir, manualSaveMessage(text)));
    if (this.#current(project)) {
      if (outcome.state === 'failed') this.error = outcome.note;
      else this.notice = outcome.state === 'saved' ? 'Saved a version.' : 'Nothing has changed since the last version.';
    }
    await this.#refreshStatus(project);
    await this.#refreshList(project);
  }

  async toggleHistory(): Promise<void> {
    this.undoing = null;
    if (this.history !== null) {
      this.history = null;
      return;
    }
    this.history = [];
    if (this.#project) await this.#refreshList(this.#project);
  }

  askUndo(hash: string | null): void {
    this.undoing = hash;
    this.notice = '';
    this.error = '';
  }

  async undo(hash: string): Promise<void> {
    const project = this.#project;
    this.undoing = null;
    if (!project) return;
    await this.#refreshStatus(project);
    if (!this.#current(project)) return;
    if (this.#status.dirty) {
      this.error = DIRTY_UNDO;
      return;
    }
    const outcome = await this.#whileBusy('Undoing…', () => this.#deps.client.revert(project.dir, hash));
    if (this.#current(project)) {
      if (outcome.state === 'ok') this.notice = 'Undone. The change is out of the project, and the list keeps both versions.';
      else this.error = outcome.note;
    }
    await this.#refreshStatus(project);
    await this.#refreshList(project);
  }

  async startGitHub(): Promise<void> {
    const project = this.#project;
    if (!project) return;
    this.notice = '';
    this.error = '';
    this.gh = 'checking';
    const state = await this.#deps.client.gh();
    if (!this.#current(project)) return;
    this.gh = state;
    if (state === 'ready') this.naming = repoSlug(project.name);
  }

  setName(text: string): void {
    this.naming = text;
  }

  cancelGitHub(): void {
    this.naming = null;
    this.gh = null;
  }

  async createRepository(): Promise<boolean> {
    const project = this.#project;
    const name = (this.naming ?? '').trim();
    if (!project || name === '') return false;
    if (!isRepoName(name)) {
      this.error = 'A repository name can have letters, numbers, dashes, dots and underscores.';
      return false;
    }
    // Nothing to send without a local history: refuse before anything runs.
    if (!this.#status.repo) {
      this.error = NO_HISTORY_FOR_GITHUB;
      return false;
    }
    const saved = await this.#whileBusy('Saving a version…', () => this.#deps.client.commitAll(project.dir, beforeGitHubMessage));
    if (!this.#current(project)) return false;
    if (saved.state === 'failed') {
      this.error = saved.note;
      return false;
    }
    const created = await this.#whileBusy('Creating the repository on GitHub…', () => this.#deps.client.createRepo(project.dir, name));
    await this.#refreshStatus(project);
    if (!this.#current(project)) return false;
    if (created.state === 'taken') {
      const next = nextRepoName(name);
      this.naming = next;
      this.error = `${name} is taken on your GitHub. Try ${next}, or type another name.`;
      return false;
    }
    if (created.state === 'failed') {
      this.error = created.note;
      return false;
    }
    this.naming = null;
    this.gh = null;
    this.notice = "Saved to GitHub. It's private: only you can see it.";
    return true;
  }

  async push(message: string): Promise<boolean> {
    const project = this.#project;
    if (!project) return false;
    const saved = await this.#whileBusy('Saving a version…', () => this.#deps.client.commitAll(project.dir, message));
    if (saved.state === 'failed') {
      if (this.#current(project)) this.error = saved.note;
      return false;
    }
    const pushed = await this.#whileBusy('Sending to GitHub…', () => this.#deps.client.push(project.dir));
    await this.#refreshStatus(project);
    if (pushed.state === 'failed') {
      if (this.#current(project)) this.error = pushed.note;
      return false;
    }
    return true;
  }

  async saveToGitHub(): Promise<void> {
    const project = this.#project;
    if (!project) return;
    if ((await this.push(beforeGitHubMessage)) && this.#current(project)) this.notice = 'Saved to GitHub.';
    await this.#refreshList(project);
  }

  say(text: string): void {
    this.notice = text;
    this.error = '';
  }

  async setDeployMode(mode: DeployMode): Promise<void> {
    this.deployMode = mode;
    if (this.#project) await this.#deps.settings.write(this.#project.folder, { deployMode: mode });
  }

  /** Saves a version after a Claude task of a saving kind, when the project wants it and has changes. */
  async afterTask(
    project: HistoryProject,
    kind: string,
    options: TaskOptions = {}
  ): Promise<{ saved: string } | { failed: string } | null> {
    if (!savesAfterTask(kind) || this.#saving.has(project.folder)) return null;
    this.#saving.add(project.folder);
    try {
      const settings = await this.#deps.settings.read(project.folder);
      if (!settings.saveAfterTask) return null;
      const status = await this.#deps.client.status(project.dir);
      if (!status.repo || !status.dirty) return null;
      const message = taskCommitMessage(kind, options);
      const outcome = await this.#deps.client.commitAll(project.dir, message);
      if (this.#current(project)) {
        await this.#refreshStatus(project);
        if (this.history !== null) await this.#refreshList(project);
      }
      if (outcome.state === 'failed') return { failed: outcome.note };
      return outcome.state === 'saved' ? { saved: message } : null;
    } finally {
      this.#saving.delete(project.folder);
    }
  }

  /** Starts the history of a project just made from the scaffold. */
  async startFor(project: HistoryProject): Promise<SaveOutcome> {
    const outcome = await turnOnHistory(this.#deps.workspace, project.folder, project.dir, this.#deps.client, projectCreatedMessage);
    if (this.#current(project)) await this.#refreshStatus(project);
    return outcome;
  }
}
