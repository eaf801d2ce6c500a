/**
 * The review in the running app: the one `ReviewStore`, its wiring over the
 * workbench's stores (sites, sync, sessions, Claude, scripts) and the shell,
 * the polling of the notes, the loader check, the data the Iterate view and
 * the Check section are given, and the review's palette entries. Created
 * once per page life by `appReview`.
 */
import { untrack } from 'svelte';
import { errorMessage } from '../error';
import { httpFetch } from '../http';
import { reviewBrowser, reviewBrowserStatus } from '../review/browser';
import { env as appEnv, reviewEnv } from './env';
import { iterateMark, sendPaletteLabel, unsentOpen, type ClaudeWord } from '../review/iterate';
import { checkLoader, type LoaderCheck } from '../review/loader';
import { NotesPoller, pollPlan } from '../review/polling';
import { ReviewStore } from '../review/store.svelte';
import { ReviewWiring, type ReviewWiringEnv, type WiredSite } from '../review/wiring.svelte';
import { siteFolderName } from '../stores/studio';
import { loaderPrompt } from '../claude/prompts';
import { astroProjectDir } from '../build/astro/project';
import { readDeployRecord } from '../deploy/project';
import { webflowProblem } from '../webflow/texts';
import type { Command } from '../palette/score';
import type { SyncStore as AppSyncStore } from '../sync/store.svelte';
import type { ClaudeStore, ScriptsStore, SessionsStore, SitesStore } from '../workbench/types';
import type { Workbench } from '../workbench/workbench.svelte';

/** The workbench stores the review works over. */
export interface ReviewBench {
  sites: SitesStore;
  sync: AppSyncStore;
  sessions: SessionsStore;
  claude: ClaudeStore;
  scripts: ScriptsStore;
  hub: Workbench;
  /** The Studio folder. */
  workspace: {
    read(relative: string): Promise<string>;
    absolute(relative?: string): Promise<string>;
    ensure(relative: string): Promise<void>;
  };
}

type Prompt = ReviewWiringEnv['prompt'];

/** The site as the review wiring sees it; its address is the one the site is published on. */
function wiredSite(s: { id: string; name: string; platform: WiredSite['platform']; siteUrl?: string | null }): WiredSite {
  return { id: s.id, name: s.name, platform: s.platform, domain: s.siteUrl ?? '' };
}

export class AppReview {
  readonly store: ReviewStore;
  readonly wiring: ReviewWiring;
  loader = $state<LoaderCheck | null>(null);
  #bench: ReviewBench;
  #poller: NotesPoller;
  #loaderFor = '';
  #askedBrowser = false;
  #originsFor: string | null = null;
  #waiting: string | null = null;

  constructor(
    bench: ReviewBench,
    prompt: Prompt | null,
    store: ReviewStore = new ReviewStore({ env: reviewEnv, browser: reviewBrowser() })
  ) {
    this.#bench = bench;
    this.store = store;
    const { sites, sync, claude, scripts, hub } = bench;
    const { sessions } = bench;
    let version = '';
    void appEnv
      .version()
      .then((v) => (version = String(v)))
      .catch((error: unknown) => console.warn("Couldn't read the app's version", errorMessage(error)));
    const selected = (): WiredSite | null => (sites.selected ? wiredSite(sites.selected) : null);
    const webflow = (siteId: string) => {
      const client = sync.wfSite;
      return client && client.siteId === siteId
        ? { data: () => client.siteData(), publish: (target: Parameters<typeof client.publishSite>[0]) => client.publishSite(target) }
        : null;
    };
    const env: ReviewWiringEnv = {
      toast: hub.env.toast,
      selected,
      claudeGate: () => hub.claudeGate('run'),
      claudePanel: () => (claude.open = true),
      describeSite: (site) => scripts.describeSite(sites.selected ?? (site as never), null),
      siteFolder: async (site) => {
        const name = siteFolderName(site);
        await bench.workspace.ensure(name);
        return bench.workspace.absolute(name);
      },
      prompt,
      siteSession: (owner) => ({
        running: sessions.running(owner).includes('site'),
        waiting: !!sessions.waitingIn?.(owner, 'site')
      }),
      say: (owner, text) => {
        const said = sessions.say?.(owner, 'site', text) ?? false;
        if (said) {
          sessions.focusOn(owner);
          sessions.show();
        }
        return said;
      },
      afterTask: (folder, titles) => hub.project?.notesSent(folder, titles),
      openSession: (site, folder, text) =>
        sessions.open({ path: siteFolderName(site), title: site.name }, folder, 'site', false, { intro: text }),
      webflow,
      webflowMessage: (error) => webflowProblem(error).message,
      deployUrl: async (site) => (await readDeployRecord(bench.workspace, siteFolderName(site)))?.url ?? null,
      projectFolder: (site) => bench.workspace.absolute(astroProjectDir(siteFolderName(site))),
      devUrl: (site) => sessions.devUrl?.(siteFolderName(site)) ?? null,
      startDev: () => void hub.actions.astro.start(),
      rememberedKind: async (siteId) => (await sites.reviewKind?.(siteId)) ?? null,
      rememberKind: (siteId, kind) =>
        void sites
          .rememberReview?.(siteId, kind)
          .catch((error: unknown) => console.warn("Couldn't remember the review address", errorMessage(error))),
      section: (id) => hub.switchSection(id),
      showSite: (siteId) => void hub.chooseSite(siteId),
      openPath: (p) => hub.env.openPath(p),
      openChat: () => hub.env.openChat(),
      copy: (text) => globalThis.navigator.clipboard.writeText(text),
      version: () => version,
      showMainWindow: () =>
        void appEnv.window.toFront().catch((error: unknown) => console.warn("Couldn't bring the window to the front", errorMessage(error))),
      notifyAway: (title, body) => hub.notifyAway(title, body),
      clock: appEnv.clock
    };
    this.wiring = new ReviewWiring(store, env);
    store.published(async (siteId) => {
      const site = sites.selected;
      if (site?.id === siteId && site.platform === 'astro') {
        return (await readDeployRecord(bench.workspace, siteFolderName(site)))?.deployedAt ?? null;
      }
      const client = webflow(siteId);
      return client ? ((await client.data()).lastPublished ?? null) : null;
    });
    this.#poller = new NotesPoller({
      load: () => {
        const site = selected();
        return site ? store.load(site) : undefined;
      },
      checkPublished: () => store.checkPublished()
    });
  }

  /** Keeps the polling, the origins, the browser's name and Claude's question in step with the page; call from an effect. */
  follow(): void {
    const { sites, sessions } = this.#bench;
    const site = sites.selected;
    const iterate = sites.section === 'iterate';
    const ownSite = !!site && this.store.site?.id === site.id;
    const sentOpen = ownSite && this.store.files.some((f) => f.note?.status === 'open' && !!f.note.sentAt);
    const reviewed = this.store.reviewing ?? site;
    const question = reviewed ? (sessions.waitingIn?.(siteFolderName(reviewed), 'site') ?? null) : null;
    // A Webflow site's addresses come from its client, which may be ready only after the site was chosen.
    const client = this.#bench.sync.wfSite;
    const originsKey = site ? `${site.id} ${site.platform === 'astro' || client?.siteId === site.id}` : '';
    // What follows changes state the lines above read: it runs untracked, so the page's effect does not loop.
    untrack(() => {
      this.#poller.follow(pollPlan({ siteId: site?.id ?? null, iterate, sentOpen }));
      if (originsKey !== this.#originsFor) {
        this.#originsFor = originsKey;
        void this.wiring.refreshOrigins();
        // The last publish is known only once the client is: asked again then, not a minute later.
        if (iterate)
          void this.store.checkPublished().catch((error: unknown) => console.warn("Couldn't read the last publish", errorMessage(error)));
      }
      if (iterate && !this.#askedBrowser) {
        this.#askedBrowser = true;
        void reviewBrowserStatus()
          .then((s) => (this.wiring.browserName = s.name))
          .catch(() => (this.wiring.browserName = null));
      }
      if (question !== this.#waiting) {
        this.#waiting = question;
        // Nothing to handle: a review page that is closed or loading is simply not told (`ReviewStore.#call`).
        void this.store.tellWaiting(question).catch(() => {});
        if (question !== null) void this.#bench.hub.notifyAway('Claude is waiting for you', question);
      }
    });
  }

  /** Asks the site's Claude to set up the current loader; the Claude Code panel when Claude cannot run. */
  async loaderClaude(): Promise<void> {
    const site = this.#bench.sites.selected;
    if (!site || !this.#bench.hub.claudeGate('quiet')) return;
    const check = this.loader;
    const text = loaderPrompt(site.name, check?.state === 'done' && check.version === '1.x' ? check.scripts : null);
    const wired = wiredSite(site);
    await this.wiring.env
      .describeSite(wired)
      .catch((error: unknown) => console.warn("Couldn't write the site's CLAUDE.md", errorMessage(error)));
    await this.wiring.tellSiteClaude(wired, text);
  }

  /** Stops the polling (the page goes). */
  stop(): void {
    this.#poller.stop();
  }

  /** Runs the loader check when the Check section shows a Webflow site whose origins changed since the last check. */
  checkOnShow(): void {
    const site = this.#bench.sites.selected;
    const origins = this.wiring.origins;
    if (!site || site.platform === 'astro' || this.#bench.sites.section !== 'check' || origins === null) return;
    const key = JSON.stringify([site.id, origins]);
    if (key === this.#loaderFor) return;
    this.#loaderFor = key;
    untrack(() => void this.checkLoader());
  }

  async checkLoader(): Promise<void> {
    const site = this.#bench.sites.selected;
    const origins = this.wiring.origins;
    if (!site || origins === null) return;
    await checkLoader(
      origins,
      async (address) => {
        const response = await httpFetch(address, { headers: { 'Cache-Control': 'no-cache', Pragma: 'no-cache' } });
        if (!response.ok) throw new Error(`The page answered ${response.status}.`);
        return response.text();
      },
      (check) => {
        if (this.#bench.sites.selected?.id === site.id) this.loader = check;
      }
    );
  }

  /** The Iterate view's data, only while the store holds the selected site. */
  iterateData(claude: ClaudeWord, skill: boolean) {
    const site = this.#bench.sites.selected;
    const store = this.store;
    if (!site || store.site?.id !== site.id) return null;
    const other = store.reviewing && store.reviewing.id !== site.id ? store.reviewing.name : null;
    return {
      files: store.files,
      lastPublished: store.lastPublished,
      reach: store.reach,
      loading: store.loading,
      error: store.error,
      origins: this.wiring.origins,
      labels: this.wiring.labels,
      browser: {
        state: store.browser,
        error: store.browserError,
        page: store.page,
        device: store.device,
        name: this.wiring.browserName,
        other
      },
      platform: site.platform,
      claude,
      busy: store.busy,
      image: (file: Parameters<ReviewStore['image']>[0], name: string | null | undefined) => store.image(file, name),
      skill,
      live: this.wiring.live
    };
  }

  /** The Iterate section's mark. */
  get mark(): string | null {
    const site = this.#bench.sites.selected;
    return site && this.store.site?.id === site.id ? iterateMark(this.store.files) : null;
  }

  /** The palette's review entries for the selected site. */
  commands(claude: ClaudeWord): Command[] {
    const site = this.#bench.sites.selected;
    if (!site) return [];
    const list: Command[] = [];
    const origins = this.wiring.origins;
    if (origins && origins.length > 0) {
      list.push({
        id: 'review',
        label: 'Open the site for review',
        group: site.name,
        keywords: 'iterate notes browser',
        run: () => {
          this.#bench.hub.switchSection('iterate');
          void this.wiring.openForReview(origins[0]);
        }
      });
    }
    const fresh = this.store.site?.id === site.id ? unsentOpen(this.store.files) : [];
    if (fresh.length > 0 && claude !== 'setup' && this.wiring.canSend) {
      list.push({
        id: 'send',
        label: sendPaletteLabel(fresh.length),
        group: site.name,
        keywords: 'iterate',
        run: () => void this.wiring.sendNotesToClaude(fresh).catch((e) => this.#bench.hub.failed("Couldn't send the notes", e))
      });
    }
    return list;
  }
}
