/**
 * The site's own Claude: the Claude Code session of kind `site` in the site's
 * folder, with its CLAUDE.md written first, shown and hidden in the terminal
 * drawer, restarted for a new conversation, and the remembered conversations
 * continued where they stopped; and the briefs of the site that the
 * CLAUDE.md file and the task prompts are made from.
 *
 * It works through the sessions and conversations stores and the Studio
 * folder as the workbench hands them in; resume ids reach a terminal only
 * through the sessions store, whose command lines check and quote them.
 */
import { systemClock, type Clock } from '../clock';
import { errorMessage } from '../error';
import { siteFolderName } from '../stores/studio';
import type { SectionId } from '../sites/sections';
import type { SiteRecord } from '../sync/site';
import type { ScriptSite } from '../sync/store.svelte';
import type { ToastOptions } from '../toast';
import { siteClaudeMd, type AstroBrief, type SiteBrief, type WebflowBrief } from './claudemd';
import { auditPrompt, timeStamp } from './prompts';

type Kind = 'site' | 'claude' | 'audit' | 'annotate' | 'webflow' | 'astro' | 'update' | 'seed' | 'deploy' | 'dev' | 'build' | 'shell';
type Owner = { path: string; title: string };

export interface SiteConversation {
  id: string;
  kind: Kind;
  owner: Owner;
  cwd: string;
  at: string;
  intro?: string;
}

/** What the site's Claude needs of the sessions store. */
export interface SiteSessions {
  readonly sessions: ReadonlyArray<{ id: string; kind: Kind; owner: Owner; cwd: string; conversation?: string }>;
  readonly current: { kind: Kind; owner: Owner } | null;
  readonly visible: boolean;
  running(ownerPath: string): Kind[];
  sectionOf(kind: Kind): SectionId | null;
  hide(): void;
  close(sessionId: string): void;
  open(
    owner: Owner,
    cwd: string,
    kind: Kind,
    windows: boolean,
    options?: { intro?: string; restart?: boolean; resumeId?: string }
  ): unknown;
  /** Types the text into the owner's running session of the kind; false when there is none. */
  say?(ownerPath: string, kind: Kind, text: string): boolean;
  devUrl?(ownerPath: string): string | null;
}

export interface SiteClaudeDeps {
  selected(): SiteRecord | null;
  sessions: SiteSessions;
  conversations: { of?(folder: string): SiteConversation[]; forget?(folder: string, id: string): Promise<void> };
  /** The Studio folder. */
  workspace: {
    absolute(relative?: string): Promise<string>;
    ensure(relative: string): Promise<void>;
    write(relative: string, text: string): Promise<void>;
  };
  /** The Webflow facts of the selected site, when its Webflow connection is ready (null when it is not). */
  webflowFacts(): { ready: boolean; read(): Promise<ScriptSite | null> };
  /** The Claude gate: answers whether Claude may start (else it showed its toast and the Claude Code page). */
  gate(): boolean;
  /** Switches the site view to a section (it may refuse with its own toast). */
  section(id: SectionId): void;
  /**
   * The site's script whose folder path is `ownerPath`, or null (it may read
   * the site's scripts first; a failed read rejects); and how to show it.
   */
  script(ownerPath: string): Promise<{ path: string; title: string } | null> | { path: string; title: string } | null;
  openScript(script: { path: string; title: string }): void;
  toast: ((title: string, options?: ToastOptions) => unknown) & { error: (title: string, options?: ToastOptions) => unknown };
  clock?: Pick<Clock, 'now'>;
  /** The drawer is kept hidden (the field-settings task is in the aside). */
  drawerHidden?(): boolean;
  /** The ids of those conversations that Claude Code kept; without it none can be told kept. */
  kept?(conversations: { id: string; cwd: string }[]): Promise<string[]>;
}

const NOT_READY = "Its Webflow connection gives Claude the site's addresses and collections: check Setup first.";

export class SiteClaude {
  readonly #d: SiteClaudeDeps;

  constructor(deps: SiteClaudeDeps) {
    this.#d = deps;
  }

  /** The owner of the site's sessions. */
  owner(site: SiteRecord): Owner {
    return { path: siteFolderName(site), title: site.name };
  }

  /** Whether the drawer shows the site's Claude now. */
  shown(): boolean {
    const site = this.#d.selected();
    const { sessions } = this.#d;
    const current = sessions.current;
    if (this.#d.drawerHidden?.()) return false;
    return !!site && sessions.visible && current?.kind === 'site' && current.owner.path === siteFolderName(site);
  }

  /** Shows, hides or starts the site's Claude. */
  async site(): Promise<void> {
    const site = this.#d.selected();
    if (!site) return;
    if (this.shown()) return this.#d.sessions.hide();
    if (!this.#d.gate()) return;
    const owner = this.owner(site);
    const folder = await this.#ensure(site);
    if (folder === null) return;
    if (!this.#d.sessions.running(owner.path).includes('site')) await this.describe(site);
    this.#d.sessions.open(owner, folder, 'site', false);
  }

  /** Restarts the site's Claude with a new conversation. */
  async newConversation(): Promise<void> {
    const site = this.#d.selected();
    if (!site || !this.#d.gate()) return;
    const folder = await this.#ensure(site);
    if (folder === null) return;
    await this.describe(site);
    this.#d.sessions.open(this.owner(site), folder, 'site', false, { restart: true });
  }

  /** Continues a remembered conversation in its own terminal, ending the running one of its kind. */
  async continue(conversation: SiteConversation): Promise<void> {
    const site = this.#d.selected();
    if (!site || !this.#d.gate()) return;
    const options = { resumeId: conversation.id, restart: true };
    if (conversation.kind === 'claude') {
      let script: { path: string; title: string } | null;
      try {
        script = await this.#d.script(conversation.owner.path);
      } catch (error) {
        this.#d.toast.error("Couldn't read the site's scripts", { description: errorMessage(error) });
        return;
      }
      if (!script) {
        this.#d.toast("That script isn't in the site's folder any more", { description: conversation.owner.title });
        return;
      }
      this.#d.section('build');
      this.#d.openScript(script);
      this.#d.sessions.open(conversation.owner, conversation.cwd, 'claude', false, options);
      return;
    }
    const section = this.#d.sessions.sectionOf(conversation.kind);
    if (section) this.#d.section(section);
    this.#d.sessions.open(conversation.owner, conversation.cwd, conversation.kind, false, options);
  }

  /**
   * The ids of the conversations Claude Code kept, which alone can be
   * continued: one opened and left without a prompt never is. Null when
   * that can't be told (the list then offers none).
   */
  async kept(conversations: readonly SiteConversation[]): Promise<ReadonlySet<string> | null> {
    const list = conversations.slice(0, 200).map((c) => ({ id: c.id, cwd: c.cwd }));
    try {
      if (!this.#d.kept) return null;
      const ids = await this.#d.kept(list);
      // A plain set: the answer is made once and never changed.
      // eslint-disable-next-line svelte/prefer-svelte-reactivity
      return new Set(ids);
    } catch {
      return null;
    }
  }

  /** The ids of the conversations a running session holds. */
  openConversations(): string[] {
    return this.#d.sessions.sessions.flatMap((s) => (s.conversation ? [s.conversation] : []));
  }

  /** Ends the terminal that holds the conversation. */
  end(conversation: SiteConversation): void {
    const session = this.#d.sessions.sessions.find((s) => s.conversation === conversation.id);
    if (session) this.#d.sessions.close(session.id);
  }

  forget(conversation: SiteConversation): void {
    const folder = conversation.owner.path.split('/')[0];
    // A conversation that cannot be forgotten stays on the list to resume; forgetting it again is the way out.
    void this.#d.conversations.forget?.(folder, conversation.id).catch(() => {});
  }

  /**
   * Gives the prompt to the site's Claude: typed into its running session
   * (brought to front), or as the first prompt of a new one. The site's
   * CLAUDE.md is written first.
   */
  async tell(prompt: string): Promise<boolean> {
    const site = this.#d.selected();
    if (!site) return false;
    const owner = this.owner(site);
    const folder = await this.#ensure(site);
    if (folder === null) return false;
    await this.describe(site);
    const { sessions } = this.#d;
    if (sessions.running(owner.path).includes('site')) {
      sessions.open(owner, folder, 'site', false);
      return sessions.say?.(owner.path, 'site', prompt) ?? false;
    }
    sessions.open(owner, folder, 'site', false, { intro: prompt });
    return true;
  }

  /** The audit session of the selected site. */
  async audit(): Promise<void> {
    const site = this.#d.selected();
    if (!site) return;
    const brief = await this.briefFor(site);
    if (!brief) return;
    // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a moment to name the file, not state
    const stamp = timeStamp(new Date((this.#d.clock ?? systemClock).now()));
    await this.openTask(site, 'audit', auditPrompt(brief, stamp), brief);
  }

  /** A Claude task session of the site, with its CLAUDE.md written from the brief (a failed write is ignored). */
  async openTask(site: SiteRecord, kind: Kind, prompt: string, brief: SiteBrief): Promise<void> {
    const folder = await this.#ensure(site);
    if (folder === null) return;
    // The session opens either way: the brief is also in its prompt.
    await this.#d.workspace.write(`${siteFolderName(site)}/CLAUDE.md`, siteClaudeMd(brief)).catch(() => {});
    this.#d.sessions.open(this.owner(site), folder, kind, false, { intro: prompt });
  }

  /** The brief for a task prompt; null (after a toast) when the site can't give one. */
  async briefFor(site: SiteRecord): Promise<SiteBrief | null> {
    if (site.platform === 'astro') {
      const folder = await this.#ensure(site);
      return folder === null ? null : this.#astroBrief(site, folder);
    }
    const facts = this.#d.webflowFacts();
    if (!facts.ready) {
      this.#d.toast("The site isn't ready yet", { description: NOT_READY });
      return null;
    }
    try {
      const read = await facts.read();
      return read ? this.#webflowBrief(site, read) : { ...this.#webflowBase(site), ...NO_FACTS };
    } catch (error) {
      this.#d.toast.error("Couldn't read the site from Webflow", { description: errorMessage(error) });
      return null;
    }
  }

  /** Writes the site's CLAUDE.md as the site's own session reads it: with the Webflow facts when they can be read. */
  async describe(site: SiteRecord): Promise<void> {
    let text: string;
    if (site.platform === 'astro') {
      text = siteClaudeMd(this.#astroBrief(site, await this.#d.workspace.absolute(siteFolderName(site))));
    } else {
      const facts = this.#d.webflowFacts();
      const read = facts.ready ? await facts.read().catch(() => null) : null;
      text = read ? siteClaudeMd(this.#webflowBrief(site, read), true) : siteClaudeMd({ ...this.#webflowBase(site), ...NO_FACTS }, false);
    }
    try {
      await this.#d.workspace.write(`${siteFolderName(site)}/CLAUDE.md`, text);
    } catch (error) {
      this.#d.toast.error("Couldn't write the site's CLAUDE.md", { description: errorMessage(error) });
    }
  }

  #webflowBase(site: SiteRecord) {
    return { platform: 'webflow' as const, siteName: site.name, webflowId: site.id, shopifyDomain: site.domain, plan: site.plan };
  }

  #webflowBrief(site: SiteRecord, facts: ScriptSite): WebflowBrief {
    return { ...this.#webflowBase(site), ...facts, collections: facts.collections };
  }

  #astroBrief(site: SiteRecord, folder: string): AstroBrief {
    return {
      platform: 'astro',
      siteName: site.name,
      siteId: site.id,
      shopifyDomain: site.domain,
      plan: site.plan,
      siteUrl: site.siteUrl,
      projectDir: `${folder}/astro`,
      devUrl: this.#d.sessions.devUrl?.(siteFolderName(site)) ?? ''
    };
  }

  /** The site folder, created when missing; null (after a toast) when it can't be. */
  async #ensure(site: SiteRecord): Promise<string | null> {
    const name = siteFolderName(site);
    try {
      await this.#d.workspace.ensure(name);
      return await this.#d.workspace.absolute(name);
    } catch (error) {
      this.#d.toast.error("Couldn't open the site's folder", { description: errorMessage(error) });
      return null;
    }
  }
}

const NO_FACTS = { shortName: null, customDomains: [], languages: [], collections: {}, imageMode: null } satisfies Partial<WebflowBrief>;
