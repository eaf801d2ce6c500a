/**
 * The workbench hub: what the /app layout and page do with the long-lived
 * stores. It turns their state into the site view's props, puts the one
 * `SiteActions` bundle together from one action builder a feature
 * (`./sync-actions.ts`, `./deploy.ts`, `./build.ts`, the project's, the
 * review's), chooses the page of the detail column, switches sections,
 * keeps the command palette's entries (`./commands.ts`) and its shortcut,
 * lets the terminal drawer follow the site in focus, and holds the rules
 * every action shares: the Claude gate, the error toasts, and system
 * notifications only while the window is away.
 *
 * Everything outside the page (toasts, the opener, the chat command, the
 * window's focus, notifications) comes in as `WorkbenchEnv`, so the hub runs
 * under Vitest as it runs in the app.
 */
import { errorMessage } from '../error';
import { siteFolderName } from '../stores/studio';
import type { Command } from '../palette/score';
import type { ToastOptions } from '../toast';
import {
  ITERATE_MEMBERS,
  notBuilt,
  notBuiltGroup,
  unbuiltMembers,
  type AstroActions,
  type GitActions,
  type IterateActions,
  type SiteActions
} from './actions';
import { sectionsFor, type SectionId, type SiteViewName } from '../sites/sections';
import type {
  ClaudeStore,
  ConversationsStore,
  FixFieldsStore,
  ScriptsStore,
  SessionKind,
  SessionsStore,
  SitesStore,
  StandIn,
  SyncStore
} from './types';
import type { SiteRecord } from '../sync/site';
import { SiteProject, type ProjectDeps } from './project';
import { claudeWordOf, type ClaudeWord } from '../claude/readiness';
import { SiteClaude, type SiteConversation } from '../claude/site.svelte';
import type { SiteBrief } from '../claude/claudemd';
import { DeployTaskKinds, type DeployHistory } from '../deploy/actions';
import { DeployLifecycle } from '../deploy/lifecycle';
import type { DeployGitView } from '../deploy/section';
import type { DeploySite, DeployStore } from '../deploy/store.svelte';
import type { ScriptsStore as AppScriptsStore } from '../build/scripts/store.svelte';
import type { SeedPlanStore } from '../build/plan/store.svelte';
import { buildSiteActions } from './build';
import { workbenchCommands } from './commands';
import { deploySiteActions } from './deploy';
import { listCollections, syncActions, type SyncActionsDeps } from './sync-actions';

type Toast = (title: string, options?: ToastOptions) => unknown;

export interface WorkbenchEnv {
  toast: Toast & { error: Toast; success?: Toast };
  openUrl(url: string): Promise<void>;
  openPath(path: string, openWith?: string): Promise<void>;
  /** Puts the text on the clipboard. */
  copy?(text: string): Promise<void>;
  openChat(): Promise<unknown>;
  isFocused(): Promise<boolean>;
  notificationsPermitted(): Promise<boolean>;
  notify(message: { title: string; body?: string }): Promise<void>;
  /** The ids of those conversations that Claude Code kept, which alone can be continued. */
  keptConversations?(conversations: { id: string; cwd: string }[]): Promise<string[]>;
}

export interface WorkbenchStores {
  sites: SitesStore & StandIn;
  sync: SyncStore & StandIn;
  sessions: SessionsStore & StandIn;
  claude: ClaudeStore & StandIn;
  fixFields: FixFieldsStore & StandIn;
  scripts: ScriptsStore & StandIn;
  conversations: ConversationsStore & StandIn;
  changelog: { open: boolean };
  /** The Studio folder. */
  workspace: {
    absolute(relative?: string): Promise<string>;
    ensure(relative: string): Promise<void>;
    write?(relative: string, text: string): Promise<void>;
  };
  /** The deploy store of Astro sites. */
  deploy?: DeployStore;
  /** The history store as the Deploy section uses it (its view, the deploy mode, the push). */
  history?: (DeployHistory & { readonly view: DeployGitView | null }) | null;
  /** The Build section's stores: the custom scripts and the products plan. */
  build?: { scripts: AppScriptsStore; plan: SeedPlanStore };
  /** The Astro project and its history (the `astro` and `git` members are not built without them). */
  project?: ProjectDeps;
}

export type { ClaudeWord };

export type DetailPage = 'changelog' | 'claude' | 'site';

const LOCKING_NAMES: Partial<Record<SectionId, string>> = { check: 'Check', deploy: 'Deploy' };

export class Workbench {
  paletteOpen = $state(false);
  conversationsOpen = $state(false);
  /** More entries of the selected site's group (the review's). */
  siteCommands: (() => Command[]) | null = null;

  readonly stores: WorkbenchStores;
  readonly env: WorkbenchEnv;
  readonly actions: SiteActions;
  /** The selected site's Astro project and its history, when the stores have them. */
  readonly project: SiteProject | null;
  /** The site's own Claude session, its conversations and the task sessions' briefs. */
  readonly siteClaude: SiteClaude;
  /** How the page drives the deploy store (null without one). */
  readonly deployLifecycle: DeployLifecycle | null;
  /** The kind of the deploy Claude session last started in each site folder. */
  readonly deployKinds = new DeployTaskKinds();
  /** The layout hid the drawer itself (rather than the user). */
  #drawerHiddenByUs = false;
  /** The sites whose collections were listed for the mapping view. */
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a memo of work done, which nothing renders or reacts to
  readonly #listedFor = new Set<string>();

  /** What the Sync section's members take of the hub. */
  get #syncDeps(): SyncActionsDeps {
    return {
      stores: this.stores,
      toast: this.env.toast,
      switchSection: (id) => this.switchSection(id),
      failed: (title, error) => this.failed(title, error),
      fixFieldsNow: () => this.fixFieldsNow()
    };
  }

  constructor(stores: WorkbenchStores, env: WorkbenchEnv) {
    this.stores = stores;
    this.env = env;
    this.project = stores.project ? new SiteProject(this, stores.project) : null;
    this.siteClaude = this.#siteClaude();
    this.actions = this.#buildActions();
    this.deployLifecycle = stores.deploy ? new DeployLifecycle(stores.deploy, (title, error) => this.failed(title, error)) : null;
  }

  /** The actions that are still stand-ins, by their dotted names (none once the app has wired them all). */
  get unbuiltActions(): string[] {
    return unbuiltMembers(this.actions);
  }

  /** The selected site as the deploy store takes it, when it is an Astro site. */
  get deploySite(): DeploySite | null {
    const site = this.selected;
    if (!site || site.platform !== 'astro') return null;
    return { id: site.id, name: site.name, siteUrl: site.siteUrl ?? null, shop: site.domain, folder: siteFolderName(site) };
  }

  // ------------------------------------------------------------------------
  // Derived state

  get selected(): SiteRecord | null {
    return this.stores.sites.selected;
  }

  /** The page of the detail column. */
  get page(): DetailPage {
    if (this.stores.changelog.open) return 'changelog';
    if (this.stores.claude.open) return 'claude';
    return 'site';
  }

  /**
   * The view the site view is given: the mapping while the site still needs
   * one. While the mapping shows for a bound site, asking for the view lists
   * its collections, once per site.
   */
  get view(): SiteViewName {
    // A site still to set up shows its mapping, except in the Build section, whose own pages (a script, the plan) open for it too.
    const { sites } = this.stores;
    const view = this.selected?.status === 'setup' && sites.section !== 'build' ? 'mapping' : sites.view;
    this.#listForMapping(view);
    return view;
  }

  /** Lists the collections once per site when the mapping view (or the setup of an incomplete mapping) shows a bound, settled site that has none listed. */
  #listForMapping(view: SiteViewName): void {
    const { sites, sync } = this.stores;
    const id = this.selected?.id;
    const v = sync.viveza;
    const showsMapping = view === 'mapping' || (sites.section === 'setup' && !v.complete);
    if (!id || !v.bound || !showsMapping || v.processing || v.problem || v.collections.length > 0) return;
    if (this.#listedFor.has(id)) return;
    this.#listedFor.add(id);
    void listCollections(this.#syncDeps, false);
  }

  get locked(): SectionId[] {
    return this.stores.sessions.locked;
  }

  get claudeWord(): ClaudeWord {
    return claudeWordOf(this.stores.claude.readiness);
  }

  /** A field-settings task is in the aside column: the terminal drawer stays hidden meanwhile. */
  get fixTaskRunning(): boolean {
    return this.stores.fixFields.task !== null;
  }

  get terminals(): { count: number; any: boolean; open: boolean } {
    const { sessions } = this.stores;
    return {
      count: sessions.focused.length,
      any: sessions.sessions.length > 0,
      open: sessions.visible && !this.fixTaskRunning
    };
  }

  get work() {
    const site = this.selected;
    const folder = site ? siteFolderName(site) : '';
    const { sessions } = this.stores;
    return {
      claude: this.claudeWord,
      figma: '',
      running: site ? sessions.running(folder) : [],
      shown: this.siteClaude.shown(),
      loader: null,
      conversations: site ? this.stores.conversations.count(folder) : 0
    };
  }

  /**
   * Whose terminals the drawer shows: nobody while no site is selected or a
   * full page (Claude's readiness, the changelog) is open; the open script
   * while the Build section shows its page; else the selected site's folder.
   */
  get focusOwner(): string | null {
    const site = this.selected;
    if (!site || this.stores.claude.open || this.stores.changelog.open) return null;
    const script = this.stores.scripts.open;
    if (this.stores.sites.section === 'build' && this.stores.sites.view === 'script' && script) return script.path;
    return siteFolderName(site);
  }

  // ------------------------------------------------------------------------
  // Layout rules

  /** Call whenever the focus owner changes. */
  followFocus(owner: string | null): void {
    const { sessions } = this.stores;
    if (owner) sessions.focusOn(owner);
    const hasTerminals = !!owner && sessions.shows(owner);
    if (!hasTerminals) {
      if (sessions.visible) {
        sessions.hide();
        this.#drawerHiddenByUs = true;
      }
    } else if (this.#drawerHiddenByUs) {
      sessions.show();
      this.#drawerHiddenByUs = false;
    }
  }

  /** A site chosen in the sidebar's list. */
  async chooseSite(siteId: string): Promise<void> {
    const { sites, claude, changelog, sessions } = this.stores;
    claude.open = false;
    changelog.open = false;
    await sites.select(siteId);
    const site = sites.selected;
    if (!site || site.id !== siteId) return;
    const locked = sessions.locked;
    if (!locked.includes(sites.section)) return;
    if (site.platform === 'astro') {
      const free = sectionsFor('astro').find((s) => !locked.includes(s.id));
      sites.section = free?.id ?? 'build';
    } else {
      sites.section = 'sync';
    }
  }

  // ------------------------------------------------------------------------
  // Page rules

  switchSection(id: SectionId): void {
    const { sites, sessions, claude } = this.stores;
    if (this.locked.includes(id)) {
      const first = sessions.sessions.map((s) => sessions.sectionOf(s.kind)).find((s) => s !== null);
      const name = (first && LOCKING_NAMES[first]) ?? 'Build';
      this.env.toast('Stop the terminals first', {
        description: `${name} has terminals open: the other sections wait for them, Sync doesn't.`
      });
      return;
    }
    claude.open = false;
    if (sites.view !== 'overview') sites.view = 'overview';
    sites.section = id;
  }

  /** The palette's shortcut (Command-K or Control-K); answers whether it was taken. */
  paletteKey(event: KeyboardEvent): boolean {
    if (!(event.metaKey || event.ctrlKey) || event.shiftKey || event.altKey) return false;
    if (event.key.toLowerCase() !== 'k') return false;
    event.preventDefault();
    event.stopPropagation();
    this.paletteOpen = !this.paletteOpen;
    return true;
  }

  /**
   * The Claude gate of the members that start a Claude session: answers
   * whether the member may go on. `need` is `run` (Claude can run),
   * `extension` (the field-settings task, through the browser) or `quiet`
   * (open the setup page without a toast).
   */
  claudeGate(need: 'run' | 'extension' | 'quiet' = 'run'): boolean {
    const r = this.stores.claude.readiness;
    const ok = need === 'extension' ? !!r?.canUseChrome : !!r?.canRun;
    if (ok) return true;
    if (need === 'run') {
      this.env.toast('Claude Code needs setting up first', {
        description: 'Finish the steps here, then come back to this site.'
      });
    } else if (need === 'extension') {
      this.env.toast('Claude needs setting up first', {
        description: 'It works through Chrome: finish the steps here, then come back to this site.'
      });
    }
    this.stores.claude.open = true;
    return false;
  }

  /** The error toast of a failed action: its title begins "Couldn't". */
  failed(title: string, error: unknown): void {
    this.env.toast.error(title, { description: errorMessage(error) });
  }

  /**
   * A system notification, sent only while the window is not focused (an
   * unreadable focus counts as focused) and notifications are permitted (an
   * unreadable permission counts as not permitted). Answers whether it was sent.
   */
  async notifyAway(title: string, body?: string): Promise<boolean> {
    const focused = await this.env.isFocused().catch(() => true);
    if (focused !== false) return false;
    const permitted = await this.env.notificationsPermitted().catch(() => false);
    if (permitted !== true) return false;
    try {
      await this.env.notify(body === undefined ? { title } : { title, body });
      return true;
    } catch (error) {
      console.error('Could not send the notification', errorMessage(error));
      return false;
    }
  }

  /** A Claude session of the kind in the selected site's folder, with the prompt as its first message. */
  async claudeTask(kind: SessionKind, prompt: string, brief: SiteBrief): Promise<void> {
    const site = this.selected;
    if (!site) return;
    await this.siteClaude.openTask(site, kind, prompt, brief);
  }

  /** The selected site's brief for a task prompt; null (after its toast) when the site can't give one. */
  siteBrief(): Promise<SiteBrief | null> {
    const site = this.selected;
    return site ? this.siteClaude.briefFor(site) : Promise.resolve(null);
  }

  #siteClaude(): SiteClaude {
    const { sites, sessions, conversations, workspace, sync } = this.stores;
    return new SiteClaude({
      selected: () => sites.selected,
      sessions,
      conversations,
      workspace: {
        absolute: (relative) => workspace.absolute(relative),
        ensure: (relative) => workspace.ensure(relative),
        write: (relative, text) =>
          workspace.write ? workspace.write(relative, text) : Promise.reject(new Error('The Studio folder is not writable here.'))
      },
      webflowFacts: () => ({
        ready:
          !!sync.scriptSite && sync.viveza.bound && !sync.viveza.processing && !sync.viveza.problem && sync.siteId === sites.selected?.id,
        read: async () => (sync.scriptSite ? sync.scriptSite() : null)
      }),
      gate: () => this.claudeGate('run'),
      section: (id) => this.switchSection(id),
      script: (ownerPath) => this.#siteScript(ownerPath),
      openScript: (script) => this.actions.scripts.open(script),
      toast: this.env.toast,
      drawerHidden: () => this.fixTaskRunning,
      kept: this.env.keptConversations ? (list) => this.env.keptConversations!(list) : undefined
    });
  }

  /** The selected site's script in the folder `ownerPath` (the site's scripts are read first when the list is another site's). */
  async #siteScript(ownerPath: string): Promise<{ path: string; title: string } | null> {
    const site = this.selected;
    const store = this.stores.build?.scripts;
    if (!site || !store) return null;
    if (store.siteId !== site.id) {
      await store.load(site);
      if (store.error) throw new Error(store.error);
    }
    return store.scripts.find((s) => s.path === ownerPath) ?? null;
  }

  /** Starts the field-settings task for the selected site (through Claude in Chrome). */
  async fixFieldsNow(): Promise<void> {
    const { sites, sync, fixFields, claude } = this.stores;
    if (!this.claudeGate('extension')) return;
    const site = sites.selected;
    const check = sync.fieldSettings;
    const api = sync.wfSite;
    if (!site || !check || !api || !sync.settings || sync.siteId !== site.id || !sync.viveza.bound || fixFields.running) return;
    claude.open = false;
    fixFields.guide = false;
    const ids = { product: sync.settings.product.id, collection: sync.settings.collection.id };
    await fixFields.fixFields?.({
      siteId: site.id,
      siteName: site.name,
      designerUrl: sync.designerUrl ? sync.designerUrl() : Promise.resolve(null),
      check,
      api,
      ids,
      onverified: (verified) => sync.useFieldSettings?.(site.id, verified)
    });
  }

  /** "Show me how" of the field-settings column: back to the task's site, with the guide. */
  async showFieldGuide(): Promise<void> {
    const { sites, fixFields, claude } = this.stores;
    claude.open = false;
    const siteId = fixFields.task?.siteId;
    if (siteId && sites.selected?.id !== siteId) await this.chooseSite(siteId);
    this.actions.showHow(true);
  }

  /** The conversations dialog's members. */
  get conversationList(): SiteConversation[] {
    const site = this.selected;
    return site ? (this.stores.conversations.of?.(siteFolderName(site)) ?? []) : [];
  }

  continueConversation(conversation: SiteConversation): void {
    this.conversationsOpen = false;
    void this.siteClaude.continue(conversation);
  }

  newSiteConversation(): void {
    this.conversationsOpen = false;
    void this.siteClaude.newConversation();
  }

  /** A shell in the project folder with the command line typed but not run. */
  typedShell(projectFolder: string, line: string): void {
    const site = this.selected;
    if (!site) return;
    const owner = { path: siteFolderName(site), title: `${site.name} · Cloudflare` };
    this.stores.sessions.open(owner, projectFolder, 'shell', false, { restart: true });
    this.stores.sessions.draft(owner.path, 'shell', line);
  }

  async openSiteFolder(): Promise<void> {
    const site = this.selected;
    if (!site) return;
    try {
      const name = siteFolderName(site);
      await this.stores.workspace.ensure(name);
      await this.env.openPath(await this.stores.workspace.absolute(name));
    } catch (error) {
      this.failed("Couldn't open the site's folder", error);
    }
  }

  openChat(): void {
    this.env.openChat().catch((error) => this.failed("Couldn't open the chat", error));
  }

  // ------------------------------------------------------------------------
  // The palette

  get commands(): Command[] {
    return workbenchCommands(this);
  }

  #buildActions(): SiteActions {
    const { sites, sessions } = this.stores;
    const build = buildSiteActions(this);
    return {
      ...syncActions(this.#syncDeps),
      seed: build.seed,
      deploy: deploySiteActions(this, this.stores.deploy),
      git:
        this.project?.gitActions ??
        notBuiltGroup<GitActions>('The version history', [
          'turnOn',
          'setSaveAfterTask',
          'save',
          'toggleHistory',
          'askUndo',
          'undo',
          'startGitHub',
          'setName',
          'cancelGitHub',
          'createRepository',
          'saveToGitHub',
          'githubLogin',
          'open'
        ]),
      astro:
        this.project?.astroActions ??
        notBuiltGroup<AstroActions>('The Astro project', ['create', 'start', 'editor', 'folder', 'update', 'browser']),
      section: (id) => this.switchSection(id),
      view: (name) => (sites.view = name),
      retry: async () => {
        const site = sites.selected;
        if (site) await sites.retry(site);
      },
      reload: () => sites.load(),
      open: (address) => this.env.openUrl(address),
      terminals: sessions.standIn ? notBuilt('Terminals') : () => sessions.toggle(),
      scripts: build.scripts,
      work: {
        loader: notBuilt('The loader check'),
        loaderClaude: notBuilt('The loader check'),
        audit: sessions.standIn ? notBuilt('The audit') : () => void this.siteClaude.audit(),
        figma: build.figma,
        site: sessions.standIn ? notBuilt("The site's Claude") : () => void this.siteClaude.site(),
        conversations: () => {
          if (sites.selected) this.conversationsOpen = true;
        }
      },
      iterate: notBuiltGroup<IterateActions>('The review', ITERATE_MEMBERS)
    };
  }
}
