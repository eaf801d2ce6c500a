/**
 * `GitClient`: the UI's wrappers of the native git and gh commands. Each
 * turns the command's answer, and a bridge error too, into a plain outcome
 * with the user's words; nothing it answers is a raw error.
 */
import { isPlainObject } from '../json';

/** The native commands as the client calls them: a name and its arguments, answering JSON or rejecting. */
export type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface GitStatus {
  available: boolean;
  repo: boolean;
  dirty: boolean;
  remote: string | null;
  commits: number;
}

export interface VersionEntry {
  sha: string;
  date: string;
  message: string;
}

export type SaveOutcome = { state: 'saved' } | { state: 'nothing' } | { state: 'failed'; note: string };
export type UndoOutcome = { state: 'ok' } | { state: 'conflict'; note: string } | { state: 'failed'; note: string };
export type PushOutcome = { state: 'ok' } | { state: 'failed'; note: string };
export type CreateOutcome = { state: 'ok'; url: string | null } | { state: 'taken' } | { state: 'failed'; note: string };
export type GitHubToolState = 'checking' | 'ready' | 'signed-out' | 'unreachable' | 'missing';

export const NO_GIT = "Studio couldn't run Git. Is it installed?";
export const NO_GITHUB = "Studio couldn't reach GitHub.";
export const UNDO_CONFLICT =
  "This can't be undone by itself: later changes touch the same parts. Nothing was changed. Ask Claude to take it out by hand.";
const UNDO_REFUSALS = ["The first version can't be undone.", "This version joins two lines of work and can't be undone here."];

type Answer = Record<string, unknown>;

const yes = (a: Answer, key: string) => a[key] === true;
const textOf = (a: Answer, key: string): string => {
  const value = a[key];
  return typeof value === 'string' ? value : '';
};

export function saveOutcome(a: Answer): SaveOutcome {
  if (yes(a, 'ran') && yes(a, 'ok')) return yes(a, 'committed') ? { state: 'saved' } : { state: 'nothing' };
  return { state: 'failed', note: yes(a, 'ran') ? "Studio couldn't save a version of the project." : NO_GIT };
}

export function undoOutcome(a: Answer): UndoOutcome {
  if (yes(a, 'ran') && yes(a, 'ok')) return { state: 'ok' };
  if (yes(a, 'conflict')) return { state: 'conflict', note: UNDO_CONFLICT };
  const output = textOf(a, 'output');
  if (UNDO_REFUSALS.includes(output)) return { state: 'failed', note: output };
  return { state: 'failed', note: yes(a, 'ran') ? "Couldn't undo it. Nothing was changed." : NO_GIT };
}

export function pushOutcome(a: Answer): PushOutcome {
  if (yes(a, 'ran') && yes(a, 'ok')) return { state: 'ok' };
  const output = textOf(a, 'output');
  const refused = /denied|authentication|could not read/i.test(output);
  if (/rejected|non-fast-forward|fetch first|failed to push some refs/i.test(output) && !refused) {
    return { state: 'failed', note: "GitHub has changes this project doesn't have. Open the repository on GitHub to see them." };
  }
  if (refused || /403|401|permission/i.test(output)) {
    return { state: 'failed', note: "GitHub didn't accept it. Check that you're signed in to GitHub on this computer." };
  }
  return { state: 'failed', note: yes(a, 'ran') ? "Couldn't send it to GitHub." : NO_GITHUB };
}

export function ghState(a: Answer): GitHubToolState {
  if (!yes(a, 'installed')) return 'missing';
  if (yes(a, 'loggedIn')) return 'ready';
  // A token is saved, but GitHub could not be asked about it.
  return a.reachable === false ? 'unreachable' : 'signed-out';
}

export function createOutcome(a: Answer): CreateOutcome {
  if (yes(a, 'ran') && yes(a, 'ok')) return { state: 'ok', url: typeof a.url === 'string' ? a.url : null };
  if (yes(a, 'nameTaken')) return { state: 'taken' };
  return { state: 'failed', note: yes(a, 'ran') ? "GitHub didn't create the repository." : NO_GITHUB };
}

export function statusOf(a: Answer): GitStatus {
  const commits = a.commits;
  return {
    available: yes(a, 'ran'),
    repo: yes(a, 'repo'),
    dirty: yes(a, 'dirty'),
    remote: typeof a.remote === 'string' && a.remote !== '' ? a.remote : null,
    commits: typeof commits === 'number' && Number.isFinite(commits) ? commits : 0
  };
}

export function entriesOf(a: Answer): VersionEntry[] {
  const list = Array.isArray(a.commits) ? (a.commits as unknown[]) : [];
  return list.filter((c): c is VersionEntry => {
    const e = c as Partial<VersionEntry> | null;
    return !!e && typeof e.sha === 'string' && typeof e.date === 'string' && typeof e.message === 'string';
  });
}

export class GitClient {
  readonly #invoke: Invoke;

  constructor(invoke: Invoke) {
    this.#invoke = invoke;
  }

  /** The command's answer as an object; a bridge error or a non-object counts as an empty one. */
  async #call(name: string, args?: Record<string, unknown>): Promise<Answer> {
    try {
      const answer = await this.#invoke(name, args);
      return isPlainObject(answer) ? answer : {};
    } catch {
      return {};
    }
  }

  async status(dir: string): Promise<GitStatus> {
    return statusOf(await this.#call('git_status_dirty', { dir }));
  }

  async initCommit(dir: string, message: string): Promise<SaveOutcome> {
    return saveOutcome(await this.#call('git_init_commit', { dir, message }));
  }

  async commitAll(dir: string, message: string): Promise<SaveOutcome> {
    return saveOutcome(await this.#call('git_commit_all', { dir, message }));
  }

  async log(dir: string, limit = 20): Promise<VersionEntry[]> {
    return entriesOf(await this.#call('git_log', { dir, limit }));
  }

  async revert(dir: string, sha: string): Promise<UndoOutcome> {
    return undoOutcome(await this.#call('git_revert', { dir, sha }));
  }

  async push(dir: string): Promise<PushOutcome> {
    return pushOutcome(await this.#call('git_push', { dir }));
  }

  async gh(): Promise<GitHubToolState> {
    return ghState(await this.#call('gh_status'));
  }

  async createRepo(dir: string, name: string): Promise<CreateOutcome> {
    return createOutcome(await this.#call('gh_repo_create', { dir, name }));
  }
}
