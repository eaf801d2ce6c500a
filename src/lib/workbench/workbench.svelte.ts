/**
 * The workbench hub: what the /app layout and page do with the long-lived
 * stores. It turns their state into the site view's props, builds the one
 * `SiteActions` bundle, chooses the page of the detail column, switches
 * sections, keeps the command palette's entries and its shortcut, lets the
 * terminal drawer follow the site in focus, and holds the rules every action
 * shares: the Claude gate, the error toasts, and system notifications only
 * while the window is away.
 *
 * Everything outside the page (toasts, the opener, the chat command, the
 * window's focus, notifications) comes in as `WorkbenchEnv`, so the hub runs
 * under Vitest as it runs in the app.
 */
import { errorMessage } from '../error';
import { parseProductRef } from '../sync/engine';
import { fieldFixCount } from '../webflow/fields';
import type { SyncReport } from '../sync/reports';
import type { ProductRef } from '../shopify/source';
import { siteFolderName } from '../stores/studio';
import type { Command } from '../palette/score';
import type { ToastOptions } from '../toast';
import {
  isBuilt,
  ITERATE_MEMBERS,
  notBuilt,
  notBuiltGroup,
  type AstroActions,
  type GitActions,
  type IterateActions,
  type ScriptActions,
  type SeedActions,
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
  SyncKind,
  SyncStore
} from './types';
import type { SiteRecord } from '../sync/site';
import { SiteProject, type ProjectDeps } from './project';
import { claudeWordOf, toolkitCommands, type ClaudeWord } from '../claude/readiness';
import { SiteClaude, type SiteConversation } from '../claude/site.svelte';
import type { SiteBrief } from '../claude/claudemd';
import { deployActions, DeployTaskKinds, type DeployActions, type DeployHistory } from '../deploy/actions';
import { autoUpdatesPrompt, deployPrompt, scriptPrompt } from '../claude/prompts';
import { DeployLifecycle } from '../deploy/lifecycle';
import type { DeployGitView } from '../deploy/section';
import type { DeploySite, DeployStore } from '../deploy/store.svelte';
import { buildActions, type BuildDeps } from '../build/scripts/actions';
import { figmaTaskOf, scriptFactsOf } from './build';
import type { ScriptsStore as AppScriptsStore } from '../build/scripts/store.svelte';
import type { SeedPlanStore } from '../build/plan/store.svelte';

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

  constructor(stores: WorkbenchStores, env: WorkbenchEnv) {
    this.stores = stores;
    this.env = env;
    this.project = stores.project ? new SiteProject(this, stores.project) : null;
    this.siteClaude = this.#siteClaude();
    this.actions = this.#buildActions();
    this.deployLifecycle = stores.deploy ? new DeployLifecycle(stores.deploy, (title, error) => this.failed(title, error)) : null;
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
    void this.listCollections(false);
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
      drawerHidden: () => this.fixTaskRunning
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
    const { sites, sync, claude, changelog, sessions } = this.stores;
    const act = this.actions;
    const list: Command[] = [];
    const site = sites.selected;
    if (site) {
      const group = site.name;
      for (const s of sectionsFor(site.platform)) {
        list.push({ id: `section-${s.id}`, label: `Go to ${s.label}`, group, keywords: 'section tab', run: () => act.section(s.id) });
      }
      list.push(...this.#syncCommands(site, group));
      if (isBuilt(act.work.site)) {
        list.push({ id: 'claude', label: "Open the site's Claude", group, keywords: 'terminal chat ask', run: () => act.work.site() });
      }
      if (this.work.conversations > 0) {
        list.push({
          id: 'conversations',
          label: "Claude's conversations",
          group,
          keywords: 'history continue resume earlier',
          run: () => act.work.conversations()
        });
      }
      if (this.claudeWord === 'ready' && isBuilt(act.work.audit)) {
        list.push({ id: 'audit', label: 'Audit with Claude', group, keywords: 'check report review', run: () => act.work.audit() });
      }
      list.push({ id: 'folder', label: "Open the site's folder", group, keywords: 'finder files', run: () => void this.openSiteFolder() });
      if (this.siteCommands) list.push(...this.siteCommands());
    }
    if (!sync.syncing) {
      for (const other of sites.sites) {
        if (other.id === site?.id) continue;
        list.push({
          id: `site-${other.id}`,
          label: `Go to ${other.name}`,
          group: 'Sites',
          keywords: other.domain,
          run: () => {
            claude.open = false;
            void sites.select(other.id);
          }
        });
      }
    }
    if (!claude.standIn) {
      list.push({
        id: 'claude-code',
        label: 'Claude Code',
        group: 'Studio',
        keywords: 'setup skills sign in',
        run: () => (claude.open = true)
      });
    }
    list.push({
      id: 'changelog',
      label: "What's new in Studio",
      group: 'Studio',
      keywords: 'changelog version release notes update',
      run: () => {
        claude.open = false;
        changelog.open = true;
      }
    });
    if (!sessions.standIn) {
      list.push({ id: 'terminals', label: 'Show or hide the terminals', group: 'Studio', keywords: 'drawer', run: () => act.terminals() });
    }
    list.push({ id: 'chat', label: 'Chat with Tarnwick', group: 'Studio', keywords: 'support help inbox', run: () => this.openChat() });
    return list;
  }

  // ------------------------------------------------------------------------
  // SiteActions

  // ------------------------------------------------------------------------
  // The sync members

  /** Closes the Claude setup page and shows the Sync section's overview. */
  #toSyncOverview(): void {
    this.stores.claude.open = false;
    this.switchSection('sync');
    this.stores.sites.view = 'overview';
  }

  syncNow(): Promise<unknown> {
    this.#toSyncOverview();
    return this.stores.sync.sync('full');
  }

  async syncOneNow(reference: string | ProductRef): Promise<SyncReport | null> {
    const ref = typeof reference === 'string' ? parseProductRef(reference.trim()) : reference;
    if (!ref) return null;
    this.#toSyncOverview();
    return this.stores.sync.syncOne(ref);
  }

  /** Saves the mapping; answers the problems, or null when saved (then the site's status, the overview, a toast). */
  async saveMapping(ids: Record<SyncKind, string>): Promise<Partial<Record<SyncKind, string[]>> | null> {
    const { sites, sync } = this.stores;
    const problems = await sync.saveMapping(ids);
    if (problems) return problems;
    const site = sites.selected;
    if (site) await sites.refreshStatus?.(site).catch(() => {});
    sites.view = 'overview';
    const fixes = fieldFixCount(sync.fieldSettings);
    this.env.toast('Collections saved', {
      description:
        fixes > 0
          ? `${fixes} field setting${fixes === 1 ? ' is' : 's are'} still to finish in Webflow: the site page shows how.`
          : 'The next sync writes every item again, to match them.'
    });
    return null;
  }

  /** Lists the collections; then the mapping view when asked. */
  async listCollections(thenMapping: boolean): Promise<void> {
    try {
      await this.stores.sync.loadCollections();
      if (thenMapping) this.stores.sites.view = 'mapping';
    } catch (error) {
      this.failed("Couldn't list the Webflow collections", error);
    }
  }

  #syncCommands(site: SiteRecord, group: string): Command[] {
    const { sync } = this.stores;
    const act = this.actions;
    const list: Command[] = [];
    const ready = !sync.standIn && sync.viveza.bound && !sync.syncing;
    if (ready) {
      list.push({ id: 'sync', label: 'Sync now', group, keywords: 'shopify webflow cms import', run: () => void act.sync() });
      if (sync.viveza.complete) {
        list.push({
          id: 'sync-one',
          label: 'Sync one product',
          group,
          keywords: 'single handle item',
          run: () => {
            act.section('sync');
            setTimeout(() => globalThis.document?.getElementById('one-product')?.focus(), 50);
          }
        });
      }
    }
    if (site.platform === 'webflow') {
      list.push({
        id: 'history',
        label: 'Show the sync history',
        group,
        keywords: 'runs log errors',
        run: () => {
          act.section('sync');
          act.view('history');
        }
      });
    }
    return list;
  }

  /** The project's `astro` group. */
  #astroActions(): AstroActions | null {
    return this.project?.astroActions ?? null;
  }

  #deployActions(store: DeployStore): DeployActions {
    const { sites, history } = this.stores;
    const actions = deployActions({
      store,
      history: history ?? null,
      kinds: this.deployKinds,
      site: () => {
        const site = this.deploySite;
        return site ? { folder: site.folder, name: site.name } : null;
      },
      absolute: (relative) => this.stores.workspace.absolute(relative),
      typedShell: (folder, line) => this.typedShell(folder, line),
      claudeGate: () => this.claudeGate(),
      claudeSession: async (kind, inputs) => {
        const brief = await this.siteBrief();
        if (!brief || brief.platform !== 'astro') return;
        const given = { ...inputs, manager: inputs.manager === 'pnpm' ? ('pnpm' as const) : ('npm' as const) };
        const prompt = kind === 'deploy' ? deployPrompt(brief, given) : autoUpdatesPrompt(brief, given);
        await this.claudeTask('deploy', prompt, brief);
      },
      failed: (title, error) => this.failed(title, error),
      openUrl: (address) => this.env.openUrl(address),
      toBuild: () => this.switchSection('build'),
      reloadSites: () => sites.load(),
      claudeSetup: () => (this.stores.claude.open = true)
    });
    if (!history) {
      actions.setMode = notBuilt('The version history');
      actions.putOnlineGitHub = notBuilt('The version history');
    }
    return actions;
  }

  /** What the Build section's actions take of the hub. */
  #buildDeps(build: NonNullable<WorkbenchStores['build']>): BuildDeps {
    const { sites, sessions, sync, claude } = this.stores;
    return {
      selected: () => this.selected,
      scripts: build.scripts,
      plan: build.plan,
      sessions,
      toast: { success: (t, o) => (this.env.toast.success ?? this.env.toast)(t, o), error: (t, o) => this.env.toast.error(t, o) },
      view: (name) => (sites.view = name),
      openPath: (p, w) => this.env.openPath(p, w),
      openUrl: (url) => this.env.openUrl(url),
      copy: (text) => (this.env.copy ? this.env.copy(text) : Promise.reject(new Error('No clipboard.'))),
      claudeCanRun: () => this.claudeWord !== 'setup',
      claudeSetup: () => (claude.open = true),
      scriptFacts: async (site) => {
        const ready = site.platform === 'webflow' && sync.viveza.bound && sync.siteId === site.id;
        const facts = ready && sync.scriptSite ? await sync.scriptSite() : null;
        if (!facts) throw new Error("The site's Webflow connection isn't ready: its addresses and collections come from it.");
        return scriptFactsOf(site, facts);
      },
      scriptPrompt,
      designer: async () => (sync as { designerUrl?: () => Promise<string | null> }).designerUrl?.call(sync) ?? null,
      figmaTask: async (kind, _site, address) => {
        const brief = await this.siteBrief();
        return brief ? figmaTaskOf(kind, brief, address) : null;
      },
      toolkit: () => {
        const state = claude.readiness?.toolkit;
        claude.openWith?.(state === 'off' ? toolkitCommands.enable : toolkitCommands.install);
      }
    };
  }

  #buildActions(): SiteActions {
    const { sites, sessions, sync } = this.stores;
    const build = this.stores.build ? buildActions(this.#buildDeps(this.stores.build)) : null;
    return {
      sync: sync.standIn ? notBuilt('Syncing') : () => this.syncNow(),
      syncOne: sync.standIn ? notBuilt('A one-product sync') : (reference) => this.syncOneNow(reference),
      seed: build
        ? (build.seed as unknown as SeedActions)
        : notBuiltGroup<SeedActions>('The products plan', ['open', 'start', 'decide', 'acceptAll', 'send', 'claude', 'toolkit']),
      deploy: this.stores.deploy
        ? this.#deployActions(this.stores.deploy)
        : notBuiltGroup<DeployActions>('Deploying', [
            'login',
            'recheck',
            'deploy',
            'turnOnUpdates',
            'saveHook',
            'updateNow',
            'registerAt',
            'newToken',
            'retryToken',
            'turnOffUpdates',
            'mark',
            'setMode',
            'putOnlineGitHub',
            'saveAddress',
            'reloadSites',
            'toBuild',
            'open',
            'claudeSetup'
          ]),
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
        this.#astroActions() ??
        notBuiltGroup<AstroActions>('The Astro project', ['create', 'start', 'editor', 'folder', 'update', 'browser']),
      section: (id) => this.switchSection(id),
      view: (name) => (sites.view = name),
      retry: async () => {
        const site = sites.selected;
        if (site) await sites.retry(site);
      },
      retryInit: sync.standIn ? notBuilt('The sync settings') : () => sync.retryInit(),
      reload: () => sites.load(),
      saveMapping: sync.standIn ? notBuilt('The collection mapping') : (ids) => this.saveMapping(ids),
      changeMapping: sync.standIn ? notBuilt('The collection mapping') : () => void this.listCollections(true),
      reloadCollections: sync.standIn ? notBuilt('The collection mapping') : () => this.listCollections(false),
      createCollections: sync.standIn
        ? notBuilt('Creating collections')
        : (names, mode, onStep) => sync.createCollections(names, mode, onStep),
      fixFields: this.stores.fixFields.standIn ? notBuilt('The field-settings task') : () => void this.fixFieldsNow(),
      checkFields: sync.standIn ? notBuilt('The field check') : () => sync.checkFieldSettings(),
      showHow: (on) => {
        this.stores.fixFields.guide = on;
        sync.showDesigner?.(on);
      },
      setImageMode: sync.standIn
        ? notBuilt('The image mode')
        : (mode) => void sync.setImageMode(mode).catch((e) => this.failed("Couldn't save the image mode", e)),
      autosync: !sites.setAutoSync
        ? notBuilt('Auto-sync')
        : (on) => {
            const site = sites.selected;
            if (site) void sites.setAutoSync?.(site, on).catch((e) => this.failed("Couldn't change auto-sync for this site", e));
          },
      open: (address) => this.env.openUrl(address),
      terminals: sessions.standIn ? notBuilt('Terminals') : () => sessions.toggle(),
      scripts: build
        ? (build.scripts as unknown as ScriptActions)
        : notBuiltGroup<ScriptActions>('Custom scripts', [
            'create',
            'open',
            'folder',
            'editor',
            'terminal',
            'claude',
            'update',
            'trash',
            'reload',
            'claudeSetup',
            'copy'
          ]),
      work: {
        loader: notBuilt('The loader check'),
        loaderClaude: notBuilt('The loader check'),
        audit: sessions.standIn ? notBuilt('The audit') : () => void this.siteClaude.audit(),
        figma: build ? (kind, address) => void build.figma(kind as 'annotate' | 'webflow' | 'astro', address) : notBuilt('The Figma flows'),
        site: sessions.standIn ? notBuilt("The site's Claude") : () => void this.siteClaude.site(),
        conversations: () => {
          if (sites.selected) this.conversationsOpen = true;
        }
      },
      iterate: notBuiltGroup<IterateActions>('The review', ITERATE_MEMBERS)
    };
  }
}
