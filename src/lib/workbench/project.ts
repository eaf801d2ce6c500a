/**
 * The Astro project of the selected site and its history, as the workbench
 * wires them: the `astro` and `git` groups of `SiteActions`, the project
 * handle the history store works on, and what happens when the Build or
 * Deploy section of an Astro site shows, and when one of its terminal
 * sessions ends.
 *
 * The hub is reached through `ProjectHub` (the parts of the workbench hub
 * these members use), so that this module and the hub do not import each
 * other.
 */
import { errorMessage } from '../error';
import {
  astroProjectDir,
  astroProjectInfo,
  createAstroProject,
  packageManagerOf,
  type PackageManager,
  type StudioAccess
} from '../build/astro/project';
import type { AstroProjectState } from '../build/astro/state.svelte';
import { DEV_URL, PACKAGE_SPEC, scaffoldOutdated } from '../build/astro/scaffold';
import type { HistoryProject, HistoryStore } from '../history/store.svelte';
import type { TaskOptions } from '../history/words';
import { siteFolderName } from '../stores/studio';
import type { SiteBrief } from '../claude/claudemd';
import { astroUpdatePrompt } from '../claude/prompts';
import type { ToastOptions } from '../toast';
import type { AstroActions, GitActions } from './actions';
import type { SessionKind, SessionsStore, TerminalSession } from './types';
import type { SectionId } from '../sites/sections';
import type { SiteRecord } from '../sync/site';

type Toast = (title: string, options?: ToastOptions) => unknown;

export interface ProjectHub {
  readonly selected: SiteRecord | null;
  readonly stores: { sessions: SessionsStore; sites: { section: SectionId } };
  readonly env: {
    toast: Toast & { error: Toast };
    openUrl(url: string): Promise<void>;
    openPath(path: string, openWith?: string): Promise<void>;
  };
  failed(title: string, error: unknown): void;
  claudeGate(need?: 'run'): boolean;
  claudeTask(kind: SessionKind, prompt: string, brief: SiteBrief): Promise<void>;
  /** The selected site's facts for its CLAUDE.md and prompts; null (after its toast) when it can't give them. */
  siteBrief(): Promise<SiteBrief | null>;
  typedShell(projectFolder: string, line: string): void;
  /** Which deploy Claude session a "deploy" session was. */
  readonly deployKinds?: { optionsFor(session: TerminalSession): TaskOptions };
}

export interface ProjectDeps {
  history: HistoryStore;
  astro: AstroProjectState;
  /** The Studio folder access. */
  workspace: StudioAccess;
  /** Whether pnpm is on this computer (the tool lookup). */
  hasPnpm(): Promise<boolean>;
  /** The editor's application name ("Visual Studio Code" on macOS, "code" elsewhere). */
  editorApp?: string;
}

/** The history's handle of a site's project. */
export async function historyProject(site: SiteRecord, workspace: StudioAccess): Promise<HistoryProject> {
  const folder = siteFolderName(site);
  return { folder, dir: await workspace.absolute(astroProjectDir(folder)), name: site.name };
}

export class SiteProject {
  readonly #hub: ProjectHub;
  readonly #deps: ProjectDeps;
  readonly astroActions: AstroActions;
  readonly gitActions: GitActions;
  /** Per site folder, the page titles of the notes handed to its site session since that session's last task ended. */
  readonly #notes = new Map<string, string[]>();

  constructor(hub: ProjectHub, deps: ProjectDeps) {
    this.#hub = hub;
    this.#deps = deps;
    this.astroActions = this.#astro();
    this.gitActions = this.#git();
  }

  get history(): HistoryStore {
    return this.#deps.history;
  }

  /** The Build section's view of the selected site's project. */
  get view() {
    const site = this.#hub.selected;
    if (!site) return null;
    const folder = siteFolderName(site);
    const running = this.#hub.stores.sessions.running(folder);
    return this.#deps.astro.viewFor(site.id, {
      running: running.includes('dev'),
      updating: running.includes('update'),
      devUrl: this.#hub.stores.sessions.devUrl?.(folder) ?? null
    });
  }

  /** A Claude task of a saving kind runs for the selected site. */
  get busyTask(): boolean {
    const site = this.#hub.selected;
    if (!site) return false;
    return this.#hub.stores.sessions.running(siteFolderName(site)).some((k) => ['astro', 'update', 'site', 'deploy'].includes(k));
  }

  /** Call when the selected site or its section changes: an Astro site on Build or Deploy loads its project and history. */
  async show(site: SiteRecord | null, section: SectionId): Promise<void> {
    if (!site || site.platform !== 'astro' || (section !== 'build' && section !== 'deploy')) return;
    await Promise.all([
      this.refresh(site),
      historyProject(site, this.#deps.workspace)
        .then((project) => this.#deps.history.load(project))
        .catch((error) => this.#hub.failed("Couldn't read the project's history", error))
    ]);
  }

  /** Reads the site's project again; a failure is shown while the site is selected. */
  async refresh(site: SiteRecord | null = this.#hub.selected): Promise<void> {
    if (!site) return;
    try {
      await this.#deps.astro.refresh(site.id, siteFolderName(site));
    } catch (error) {
      this.#hub.failed("Couldn't read the Astro project's folder", error);
    }
  }

  /** Notes handed to the folder's site session: the version saved when that session ends names them. */
  notesSent(folder: string, titles: string[]): void {
    this.#notes.set(folder, [...(this.#notes.get(folder) ?? []), ...titles]);
  }

  /** Call when a terminal session ends: saves a version after a Claude task, and reads the project again after an update. */
  async ended(session: TerminalSession, options: TaskOptions = {}): Promise<void> {
    const notes = session.kind === 'site' ? (this.#notes.get(session.owner.path) ?? []) : [];
    if (session.kind === 'site') this.#notes.delete(session.owner.path);
    const site = this.#hub.selected;
    if (session.kind === 'update' && site && session.owner.path === siteFolderName(site)) await this.refresh(site);
    const dir = await this.#deps.workspace.absolute(astroProjectDir(session.owner.path)).catch(() => null);
    if (!dir) return;
    const project = { folder: session.owner.path, dir, name: session.owner.title };
    const given = { ...this.#hub.deployKinds?.optionsFor(session), ...(notes.length > 0 ? { notes } : {}), ...options };
    const outcome = await this.#deps.history.afterTask(project, session.kind, given).catch((error: unknown) => ({
      failed: errorMessage(error)
    }));
    if (!outcome) return;
    if ('saved' in outcome) this.#hub.env.toast('Saved a version', { description: outcome.saved });
    else this.#hub.env.toast.error("Couldn't save a version", { description: outcome.failed });
  }

  async #manager(site: SiteRecord): Promise<PackageManager> {
    return packageManagerOf(this.#deps.workspace, siteFolderName(site), () => this.#deps.hasPnpm().catch(() => false));
  }

  async #start(site: SiteRecord): Promise<void> {
    const folder = siteFolderName(site);
    const dir = await this.#deps.workspace.absolute(astroProjectDir(folder));
    const manager = await this.#manager(site);
    this.#hub.stores.sessions.open({ path: folder, title: `${site.name} · Astro` }, dir, 'dev', false, { manager });
  }

  async #create(hosting: string): Promise<void> {
    const site = this.#hub.selected;
    if (!site) return;
    const folder = siteFolderName(site);
    try {
      await createAstroProject(this.#deps.workspace, folder, {
        siteId: site.id,
        siteUrl: site.siteUrl ?? null,
        hosting,
        packageSpec: PACKAGE_SPEC
      });
    } catch (error) {
      this.#hub.failed("Couldn't create the Astro project", error);
      await this.refresh(site);
      return;
    }
    // The project is created either way: a history that cannot start must not read as a failed creation.
    await historyProject(site, this.#deps.workspace)
      .then((project) => this.#deps.history.startFor(project))
      .catch(() => {});
    await this.refresh(site);
    await this.#start(site).catch((error) => this.#hub.failed("Couldn't start the dev server", error));
  }

  /** Has Claude bring an outdated project up to the current scaffold, in an `update` session of the site. */
  async #update(): Promise<void> {
    const site = this.#hub.selected;
    if (!site) return;
    if (!this.#hub.claudeGate('run')) return;
    const folder = siteFolderName(site);
    let info;
    try {
      info = await astroProjectInfo(this.#deps.workspace, folder);
    } catch (error) {
      this.#hub.failed("Couldn't read the Astro project", error);
      return;
    }
    if (!info || !scaffoldOutdated(info.version)) {
      await this.refresh(site);
      return;
    }
    const manager = await this.#manager(site);
    const brief = await this.#hub.siteBrief();
    if (!brief || brief.platform !== 'astro') return;
    const text = astroUpdatePrompt(brief, { manager, onDemand: info.onDemand, version: info.version, packageSpec: PACKAGE_SPEC });
    await this.#hub.claudeTask('update', text, brief);
  }

  async #projectDir(): Promise<string | null> {
    const site = this.#hub.selected;
    return site ? this.#deps.workspace.absolute(astroProjectDir(siteFolderName(site))) : null;
  }

  #astro(): AstroActions {
    const hub = this.#hub;
    const guard = (title: string, work: () => Promise<unknown>) => () => void work().catch((error) => hub.failed(title, error));
    return {
      create: (hosting) => this.#create(hosting).catch((error) => hub.failed("Couldn't create the Astro project", error)),
      start: guard("Couldn't start the dev server", async () => {
        const site = hub.selected;
        if (site) await this.#start(site);
      }),
      editor: () =>
        void (async () => {
          const dir = await this.#projectDir();
          if (!dir) return;
          try {
            await hub.env.openPath(dir, this.#deps.editorApp ?? 'code');
          } catch {
            hub.env.toast.error("Couldn't open VS Code", { description: 'Is it installed? The folder opens instead.' });
            await hub.env.openPath(dir).catch((error) => hub.failed("Couldn't open the folder", error));
          }
        })(),
      folder: guard("Couldn't open the folder", async () => {
        const dir = await this.#projectDir();
        if (dir) await hub.env.openPath(dir);
      }),
      update: guard("Couldn't read the Astro project", () => this.#update()),
      browser: guard("Couldn't open the browser", () => hub.env.openUrl(this.view?.devUrl ?? DEV_URL))
    };
  }

  #git(): GitActions {
    const hub = this.#hub;
    const history = this.#deps.history;
    const call =
      <A extends unknown[]>(title: string, work: (...args: A) => Promise<unknown>) =>
      (...args: A) =>
        void work(...args).catch((error) => hub.failed(title, error));
    return {
      turnOn: call("Couldn't turn on history", () => history.turnOn()),
      setSaveAfterTask: call("Couldn't save that", (on: boolean) => history.setSaveAfterTask(on)),
      save: call("Couldn't save a version", (text: string) => history.saveVersion(text)),
      toggleHistory: call("Couldn't read the history", () => history.toggleHistory()),
      askUndo: (hash) => history.askUndo(hash),
      undo: call("Couldn't undo it", (hash: string) => history.undo(hash)),
      startGitHub: call("Couldn't check GitHub", () => history.startGitHub()),
      setName: (name) => history.setName(name),
      cancelGitHub: () => history.cancelGitHub(),
      createRepository: call("Couldn't save to GitHub", () => history.createRepository()),
      saveToGitHub: call("Couldn't save to GitHub", () => history.saveToGitHub()),
      githubLogin: () =>
        void this.#projectDir().then((dir) => {
          if (dir) hub.typedShell(dir, 'gh auth login');
        }),
      open: (address) => void hub.env.openUrl(address).catch((error) => hub.failed("Couldn't open the browser", error))
    };
  }
}
