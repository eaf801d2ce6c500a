/**
 * `SitesStore`: the signed-in account's sites as `SiteRecord`s with a status
 * that says what the user can do with each, the selected site with its
 * section and view (remembered in `studio.json`), the CMS scope check of a
 * Webflow site's token when it is opened, and the auto-sync notification
 * settings. The workbench layout loads it and every page reads the selected
 * site from it.
 */
import { errorMessage } from '../error';
import type { KeyValue } from '../request';
import type { WebflowClient } from '../webflow/client';
import { webflowProblem } from '../webflow/texts';
import type { Problem } from '../problem';
import type { LastRunSummary, SiteRecord } from '../sync/site';
import { sectionsFor, type SectionId, type SiteViewName } from './sections';
import type { Customer, SiteMetaobject } from '../account/service';
import { normalizeSiteUrl, sitePlatform } from './platform';
import { mappingComplete, type SiteTokenClient } from './tokens';

export const NO_TOKEN_NOTE = 'No Webflow token is stored for this site. Reconnect it in the Tarnwick dashboard, then come back here.';
export const LACKING_SCOPE_NOTE =
  "This site's Webflow token can't create CMS items. Reconnect it in the Tarnwick dashboard and grant CMS access.";
export const NO_SHOPIFY_NOTE = 'This site has no Shopify store connected yet. Connect one from the Tarnwick dashboard.';
export const UNSUPPORTED_PROBLEM: Problem = {
  title: "Built on a platform this Studio doesn't support yet",
  message: "This site is built on a platform this version of Tarnwick Studio doesn't know. Update Studio to work on it.",
  retryable: false
};
export function tokenHandOverProblem(error: unknown): Problem {
  return {
    title: "Couldn't get the Webflow token",
    message: `Tarnwick's server didn't hand over this site's Webflow token (${errorMessage(error)}). The site itself is fine; try again in a moment.`,
    retryable: true
  };
}

export type NotifyMode = 'off' | 'failures' | 'all';

export interface SitesStoreDeps {
  account: {
    loadSites(fresh?: boolean): Promise<SiteMetaobject[]>;
    customer(): Promise<Customer | null>;
    logout(): Promise<void>;
  };
  tokens: SiteTokenClient;
  /** `studio.json`. */
  studio: KeyValue;
  /** The sync store: whether a run goes on, and handing it the opened site. */
  sync?: {
    readonly syncing: boolean;
    open?(site: SiteRecord, client: WebflowClient): void | Promise<void>;
    retryInit?(): void | Promise<void>;
  };
  /** The newest run of a site that is neither a one-product run nor a restore. */
  latestRun?: (siteId: string) => Promise<LastRunSummary | null>;
  autoSync?: {
    clearLeftover(): void | Promise<void>;
    start(sites: SiteRecord[], mode: NotifyMode): void | Promise<void>;
  };
  log?: (message: string, ...rest: unknown[]) => void;
}

const REVIEW_KINDS = ['domain', 'deploy', 'dev'] as const;
export type ReviewKind = (typeof REVIEW_KINDS)[number];

export class SitesStore {
  sites = $state<SiteRecord[]>([]);
  loading = $state(true);
  loadError = $state('');
  customerName = $state('');
  view = $state<SiteViewName>('overview');
  #section = $state<SectionId>('sync');
  #selectedId = $state<string | null>(null);
  #notify = $state(true);
  #failuresOnly = $state(false);
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a note for the checks, never rendered
  readonly #passed = new Set<string>();
  readonly #d: SitesStoreDeps;
  readonly ready: Promise<void>;

  constructor(deps: SitesStoreDeps) {
    this.#d = deps;
    this.ready = deps.studio
      .get<{ on?: unknown; failuresOnly?: unknown }>('notify')
      .then((n) => {
        this.#notify = n?.on !== false;
        this.#failuresOnly = n?.failuresOnly === true;
      })
      // Without the stored choice, notices keep their defaults (all on).
      .catch(() => {});
  }

  #log(message: string, ...rest: unknown[]) {
    (this.#d.log ?? console.warn)(message, ...rest);
  }

  get selected(): SiteRecord | null {
    return this.sites.find((s) => s.id === this.#selectedId) ?? null;
  }

  get autoSyncSites(): SiteRecord[] {
    return this.sites.filter((s) => s.platform === 'webflow' && s.autoSync && s.status === 'ready');
  }

  get notify() {
    return this.#notify;
  }
  set notify(on: boolean) {
    this.#notify = on;
    this.#saveNotify();
  }
  get failuresOnly() {
    return this.#failuresOnly;
  }
  set failuresOnly(on: boolean) {
    this.#failuresOnly = on;
    this.#saveNotify();
  }
  #saveNotify() {
    // A choice that cannot be stored holds for this page; the next start reads the one stored before.
    void this.#d.studio.set('notify', { on: this.#notify, failuresOnly: this.#failuresOnly }).catch(() => {});
  }

  get notifyMode(): NotifyMode {
    return !this.#notify ? 'off' : this.#failuresOnly ? 'failures' : 'all';
  }

  get section(): SectionId {
    return this.#section;
  }
  set section(value: SectionId) {
    const site = this.selected;
    const ids = site ? sectionsFor(site.platform).map((s) => s.id) : [];
    this.#section = ids.length > 0 && !ids.includes(value) ? ids[0] : value;
    // A section that cannot be remembered holds for this page; the next visit opens the one remembered before, or the default.
    if (site) void this.#d.studio.set(`section:${site.id}`, this.#section).catch(() => {});
  }

  async #settle(site: SiteRecord, client: WebflowClient) {
    site.status = (await mappingComplete(client.fileKVStore)) ? 'ready' : 'setup';
  }

  async #siteFacts(site: SiteRecord, client: WebflowClient) {
    await this.#settle(site, client);
    site.autoSync = (await client.fileKVStore.get<unknown>('isAutoSyncEnabled')) !== false;
    site.last = (await this.#d.latestRun?.(site.id)) ?? null;
  }

  /** Fetches this site's token alone; the client, or null with the status set. */
  async #getToken(site: SiteRecord): Promise<WebflowClient | null> {
    let tokens: Record<string, string>;
    try {
      tokens = await this.#d.tokens.fetchSiteTokens([site.id]);
    } catch (error) {
      this.#log('Could not fetch the Webflow token', errorMessage(error));
      Object.assign(site, { status: 'problem', problemTag: 'Tarnwick', problem: tokenHandOverProblem(error) });
      return null;
    }
    const token = tokens[site.id];
    if (!token) {
      Object.assign(site, { status: 'no-token', note: NO_TOKEN_NOTE });
      return null;
    }
    const client = this.#d.tokens.newClient(token, site.id);
    site.wfSite = client;
    await this.#d.tokens.storeSiteToken(site.id, token);
    return client;
  }

  async #build(meta: SiteMetaobject): Promise<SiteRecord> {
    const text = (v: unknown) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
    const platform = sitePlatform(meta.platform);
    const site: SiteRecord = {
      id: text(meta.project_id),
      name: text(meta.name) || 'Untitled site',
      domain: text(meta.shopify_domain),
      storefrontToken: text(meta.shopify_token),
      previewUrl: text(meta.preview_url) || null,
      platform,
      siteUrl: normalizeSiteUrl(meta.webflow_domain),
      plan: typeof meta.plan === 'string' ? meta.plan : null,
      wfSite: null,
      status: 'checking',
      problem: null,
      problemTag: 'Webflow',
      note: '',
      autoSync: true,
      last: null
    };
    if (platform === 'unsupported') {
      return Object.assign(site, { status: 'problem', problemTag: 'Tarnwick', problem: UNSUPPORTED_PROBLEM, autoSync: false });
    }
    if (!site.domain || !site.storefrontToken) return Object.assign(site, { status: 'no-shopify', note: NO_SHOPIFY_NOTE });
    if (platform === 'astro') return Object.assign(site, { status: 'code', autoSync: false });
    const record = site;
    let client = await this.#d.tokens.cachedWebflowClient(site.id);
    if (client) record.wfSite = client;
    else client = await this.#getToken(record);
    if (client) await this.#siteFacts(record, client);
    return record;
  }

  /** Whether a token has both CMS scopes; 'error' with the site marked when the check raised. */
  async #scopes(site: SiteRecord, client: WebflowClient): Promise<boolean | 'error'> {
    try {
      return await client.hasCmsScopes();
    } catch (error) {
      this.#log('Webflow token check failed', errorMessage(error));
      Object.assign(site, { status: 'problem', problemTag: 'Webflow', problem: webflowProblem(error) });
      return 'error';
    }
  }

  async #scopeCheck(site: SiteRecord): Promise<void> {
    const client = site.wfSite;
    if (!client || this.#passed.has(site.id)) return;
    Object.assign(site, { status: 'checking', problem: null, problemTag: 'Webflow' });
    const first = await this.#scopes(site, client);
    if (first === 'error') return;
    if (first) {
      this.#passed.add(site.id);
      return this.#settle(site, client);
    }
    let tokens: Record<string, string>;
    try {
      tokens = await this.#d.tokens.fetchSiteTokens([site.id]);
    } catch (error) {
      this.#log('Could not fetch a fresh Webflow token', errorMessage(error));
      Object.assign(site, { status: 'problem', problemTag: 'Tarnwick', problem: tokenHandOverProblem(error) });
      return;
    }
    const fresh = tokens[site.id];
    if (!fresh) return void Object.assign(site, { status: 'no-token', note: NO_TOKEN_NOTE });
    const next = this.#d.tokens.newClient(fresh, site.id);
    const second = await this.#scopes(site, next);
    if (second === 'error') return;
    if (!second) return void Object.assign(site, { status: 'no-token', note: LACKING_SCOPE_NOTE });
    await this.#d.tokens.storeSiteToken(site.id, fresh);
    site.wfSite = next;
    this.#passed.add(site.id);
    await this.#settle(site, next);
  }

  async #open(site: SiteRecord): Promise<void> {
    if (site.platform === 'webflow') await this.#scopeCheck(site);
    const client = site.wfSite;
    if (client && (site.status === 'ready' || site.status === 'setup')) await this.#d.sync?.open?.(site, client);
  }

  async select(siteId: string): Promise<void> {
    if (this.#d.sync?.syncing) return;
    const site = this.sites.find((s) => s.id === siteId);
    if (!site) return;
    this.#selectedId = siteId;
    this.view = 'overview';
    this.#section = site.platform === 'astro' ? 'build' : site.status === 'setup' ? 'setup' : 'sync';
    // A site that cannot be remembered holds for this page; the next start opens the one remembered before, or the first.
    void this.#d.studio.set('lastSite', siteId).catch(() => {});
    if (site.status !== 'setup') {
      const stored = await this.#d.studio.get<unknown>(`section:${siteId}`).catch(() => undefined);
      const ids = sectionsFor(site.platform).map((s) => s.id as string);
      if (this.#selectedId === siteId && typeof stored === 'string' && ids.includes(stored)) this.#section = stored as SectionId;
    }
    await this.#open(site);
  }

  /** Loads the account's sites; `fresh` reads them from the account again rather than the page's copy. */
  async load(fresh = false): Promise<void> {
    this.loading = true;
    this.loadError = '';
    try {
      await this.#d.autoSync?.clearLeftover();
      const [list, customer] = await Promise.all([this.#d.account.loadSites(fresh), this.#d.account.customer()]);
      this.customerName = customer?.displayName?.trim() || customer?.emailAddress?.emailAddress || '';
      try {
        await this.#d.tokens.prefetchSiteTokens();
      } catch (error) {
        this.#log('Could not prefetch the Webflow tokens', errorMessage(error));
      }
      this.sites = await Promise.all(list.map((meta) => this.#build(meta)));
      const lastSite = await this.#d.studio.get<unknown>('lastSite').catch(() => undefined);
      const pick = this.sites.find((s) => s.id === this.#selectedId) ?? this.sites.find((s) => s.id === lastSite) ?? this.sites[0];
      if (pick) await this.select(pick.id);
    } catch (error) {
      this.#log('Could not load sites', errorMessage(error));
      this.loadError = errorMessage(error);
    } finally {
      this.loading = false;
    }
  }

  async retry(site: SiteRecord): Promise<void> {
    if (site.platform !== 'webflow') return;
    this.#passed.delete(site.id);
    if (!site.wfSite) {
      Object.assign(site, { status: 'checking', problem: null });
      const client = await this.#getToken(site);
      if (!client) return;
      await this.#settle(site, client);
      site.last = (await this.#d.latestRun?.(site.id)) ?? null;
    }
    await this.#open(site);
    if (site.wfSite && site.status !== 'problem') await this.#d.sync?.retryInit?.();
  }

  async setAutoSync(site: SiteRecord, on: boolean): Promise<void> {
    if (site.platform !== 'webflow') return;
    site.autoSync = on;
    const client = site.wfSite;
    await client?.fileKVStore.set('isAutoSyncEnabled', on);
  }

  async refreshStatus(site: SiteRecord): Promise<void> {
    const client = site.wfSite;
    if (site.platform === 'webflow' && client) await this.#settle(site, client);
  }

  async refreshLast(site: SiteRecord): Promise<void> {
    site.last = (await this.#d.latestRun?.(site.id)) ?? null;
  }

  async reviewKind(siteId: string): Promise<ReviewKind | null> {
    const kind = await this.#d.studio.get<unknown>(`review:${siteId}`).catch(() => undefined);
    return REVIEW_KINDS.includes(kind as ReviewKind) ? (kind as ReviewKind) : null;
  }

  async rememberReview(siteId: string, kind: ReviewKind): Promise<void> {
    // A kind that cannot be remembered is asked again at the next review.
    await this.#d.studio.set(`review:${siteId}`, kind).catch(() => {});
  }

  async startAutoSync(): Promise<void> {
    await this.#d.autoSync?.start(
      this.autoSyncSites.filter((s) => s.wfSite),
      this.notifyMode
    );
  }

  /**
   * Signs out through the account service; then nothing of this account
   * stays in view for the next one (sites, name, selection, passed checks).
   */
  async logout(): Promise<void> {
    await this.#d.account.logout();
    this.sites = [];
    this.customerName = '';
    this.loadError = '';
    this.#selectedId = null;
    this.#passed.clear();
  }
}
