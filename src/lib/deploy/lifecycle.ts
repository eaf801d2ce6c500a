/**
 * How the application page drives the deploy store: it loads the shown
 * Astro site on the Deploy and review sections and watches its deployments
 * there, reads the registration once the site is loaded, lets automatic
 * updates advance while no deploy session runs, follows the project every
 * 2 seconds while a deploy session runs and once more when it ends, and checks the sign-in again when
 * a shell of the site ends. The page calls `update` whenever what it shows
 * changes; `update` only acts on what changed.
 */
import type { SectionId } from '../sites/sections';
import type { UpdatesStage } from './facts';
import type { DeploySite } from './store.svelte';

export interface DeployDriven {
  load(site: DeploySite): Promise<void>;
  loadRegistration(): Promise<void>;
  advance(automatic?: boolean): Promise<UpdatesStage>;
  refresh(): Promise<void>;
  recheckLogin(): Promise<void>;
  watch(): () => void;
  stopWatching(): void;
}

export interface LifecycleInput {
  /** The shown site when it is an Astro site, else null. */
  site: DeploySite | null;
  section: SectionId;
  loaded: boolean;
  stage: UpdatesStage;
  /** The kinds of the site's running terminal sessions. */
  running: string[];
}

export const deployRefreshInterval = 2000;

export class DeployLifecycle {
  readonly #store: DeployDriven;
  readonly #failed: (title: string, error: unknown) => void;
  readonly #every: (ms: number, fn: () => void) => () => void;
  #shownKey: string | null = null;
  #stopRefresh: (() => void) | null = null;
  #shellWasOpen = false;
  #deployWasRunning = false;

  constructor(
    store: DeployDriven,
    failed: (title: string, error: unknown) => void,
    every: (ms: number, fn: () => void) => () => void = (ms, fn) => {
      const timer = setInterval(fn, ms);
      return () => clearInterval(timer);
    }
  ) {
    this.#store = store;
    this.#failed = failed;
    this.#every = every;
  }

  update({ site, section, loaded, stage, running }: LifecycleInput): void {
    const store = this.#store;
    const followed = site !== null && (section === 'deploy' || section === 'iterate');
    const key = followed ? JSON.stringify([site.id, site.siteUrl, section]) : null;
    if (key !== this.#shownKey) {
      this.#shownKey = key;
      if (followed) {
        store
          .load(site)
          .then(() => store.watch())
          .catch((error: unknown) => this.#failed("Couldn't read the deploy state", error));
      } else store.stopWatching();
    }
    const onDeploy = site !== null && section === 'deploy';
    const deploying = running.includes('deploy');
    if (onDeploy && loaded) {
      void store.loadRegistration();
      if (!deploying && (stage === 'needs-registering' || stage === 'on')) void store.advance(true);
    }
    if (onDeploy && deploying) this.#stopRefresh ??= this.#every(deployRefreshInterval, () => void store.refresh());
    else this.stopRefresh();
    // What Claude wrote last, just before the session ended, is read once more.
    if (onDeploy && this.#deployWasRunning && !deploying) void store.refresh();
    this.#deployWasRunning = onDeploy && deploying;
    const shellOpen = running.includes('shell');
    if (onDeploy && this.#shellWasOpen && !shellOpen) void store.recheckLogin();
    this.#shellWasOpen = onDeploy && shellOpen;
  }

  stopRefresh(): void {
    this.#stopRefresh?.();
    this.#stopRefresh = null;
  }

  /** The page goes: no timers are left behind. */
  dispose(): void {
    this.stopRefresh();
    this.#store.stopWatching();
    this.#shownKey = null;
  }
}
