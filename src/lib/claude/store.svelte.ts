/**
 * The one Claude store of the app: it asks `claude_status` and the skills
 * manifest, keeps the answer and its readiness, checks again when the window
 * comes back after a minute away, announces skills updates once, and holds
 * whether the Claude Code page shows (with a command for its terminal).
 */
import { errorMessage } from '../error';
import type { Clock } from '../clock';
import { settings } from '../settings';
import type { ToastOptions } from '../toast';
import { readinessOf, type ClaudeReadiness, type ClaudeStatus } from './readiness';

/** How long a check stays fresh before focusing the window checks again. */
export const RECHECK_AFTER_MS = 60_000;
const MANIFEST_TIMEOUT_MS = 8000;
const NEWS_DURATION_MS = 12_000;

type Toast = (title: string, options?: ToastOptions) => unknown;

export interface ClaudeStoreDeps {
  status(): Promise<ClaudeStatus>;
  latest(): Promise<string | null>;
  /** `claude.json`: `skillsSeen` and `skillsAnnounced`. */
  memory: { get(key: string): Promise<unknown>; set(key: string, value: unknown): Promise<unknown> };
  toast: { success: Toast; info: Toast };
  /** Calls `listener` on every focus of the window; answers the function that stops it. */
  onFocus(listener: () => void): () => void;
  clock: Pick<Clock, 'now'>;
}

/** The newest published skills version, from the plug-in's manifest; null on any failure. */
export async function latestSkillsVersion(url: string = settings.skillsManifestUrl, fetcher: typeof fetch = fetch): Promise<string | null> {
  try {
    const response = await fetcher(url, { signal: AbortSignal.timeout(MANIFEST_TIMEOUT_MS) });
    if (!response.ok) return null;
    const body: unknown = await response.json();
    const version = body && typeof body === 'object' ? (body as { version?: unknown }).version : null;
    return typeof version === 'string' && version !== '' ? version : null;
  } catch {
    return null;
  }
}

/** What a check announces: a skills version that changed since last seen, and a published one not yet announced. */
export function skillsNews(installed: string | null, update: string | null, seen: string | null, announced: string | null) {
  return {
    updated: installed && seen && installed !== seen ? installed : null,
    out: update && update !== announced ? update : null
  };
}

export class ClaudeStore {
  status = $state<ClaudeStatus | null>(null);
  latest = $state<string | null>(null);
  checking = $state(false);
  error = $state<string | null>(null);
  command = $state<string | null>(null);
  #open = $state(false);
  #startedAt: number | null = null;
  readonly #d: ClaudeStoreDeps;

  constructor(deps: ClaudeStoreDeps) {
    this.#d = deps;
  }

  get readiness(): ClaudeReadiness | null {
    return this.status ? readinessOf(this.status, this.latest) : null;
  }

  get open(): boolean {
    return this.#open;
  }

  /** Showing the page checks when nothing is known yet; hiding it forgets the command. */
  set open(value: boolean) {
    this.#open = value;
    if (!value) this.command = null;
    else if (!this.status) void this.check();
  }

  /** Shows the page with `command` to run in its terminal. */
  openWith(command: string): void {
    this.command = command;
    this.open = true;
  }

  #current: Promise<void> | null = null;
  /** A check asked for while one runs: it runs once that one has ended, so that it tells what came after the asking. */
  #again: Promise<void> | null = null;

  check(): Promise<void> {
    if (!this.#current) {
      this.#current = this.#checkOnce().finally(() => (this.#current = null));
      return this.#current;
    }
    return (this.#again ??= this.#current.then(() => {
      this.#again = null;
      return this.check();
    }));
  }

  async #checkOnce(): Promise<void> {
    this.checking = true;
    this.#startedAt = this.#d.clock.now();
    this.error = null;
    try {
      const [status, latest] = await Promise.all([this.#d.status(), this.#d.latest().catch(() => null)]);
      this.status = status;
      if (latest) this.latest = latest;
    } catch (error) {
      this.error = errorMessage(error);
    } finally {
      this.checking = false;
    }
    // News is a courtesy: the check's result stands without it, and the next check tells it.
    await this.#news().catch(() => {});
  }

  /** Checks now and whenever the window is focused after a minute; answers the function that stops watching. */
  start(): () => void {
    const probe = () => {
      if (this.#startedAt === null || this.#d.clock.now() - this.#startedAt > RECHECK_AFTER_MS) void this.check();
    };
    probe();
    return this.#d.onFocus(probe);
  }

  async #news(): Promise<void> {
    const readiness = this.readiness;
    if (!readiness || !this.status) return;
    const skills = this.status.skills;
    const installed = skills?.installed ? (skills.version ?? null) : null;
    const text = (v: unknown) => (typeof v === 'string' ? v : null);
    const seen = text(await this.#d.memory.get('skillsSeen').catch(() => null));
    const announced = text(await this.#d.memory.get('skillsAnnounced').catch(() => null));
    const { updated, out } = skillsNews(installed, readiness.skillsUpdate, seen, announced);
    if (updated) {
      this.#d.toast.success(`Tarnwick skills updated to ${updated}`, { description: 'The Claude sessions opened from now on use it.' });
    }
    if (out) {
      this.#d.toast.info(`Tarnwick skills ${out} are out`, {
        description: `Your Claude Code has ${installed}: Update is on the Claude Code page.`,
        duration: NEWS_DURATION_MS,
        action: { label: 'Open Claude Code', onClick: () => (this.open = true) }
      });
    }
    // News that cannot be remembered is told once more at the next check; nothing else depends on it.
    if (installed && installed !== seen) await this.#d.memory.set('skillsSeen', installed).catch(() => {});
    if (out) await this.#d.memory.set('skillsAnnounced', out).catch(() => {});
  }
}
