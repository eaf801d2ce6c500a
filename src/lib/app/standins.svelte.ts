/**
 * Stand-ins for the stores the workbench wires together, for as long as the
 * real ones do not exist: they hold nothing, start nothing, and are marked
 * `standIn` so that the workbench does not offer what needs them.
 *
 * `LocalSitesStore` is the exception: it keeps the selection (site, section,
 * view) as the sites store does, with the section memory in `studio.json`,
 * over a list of sites it is handed, and checks nothing. The app hands it
 * the fixture sites that the sites source of a test build answers
 * (`./sites.ts`); otherwise the account's `SitesStore` of
 * `../sites/store.svelte.ts` is used.
 */
import { FileKVStore } from '../stores/kv';
import { errorMessage } from '../error';
import { SiteScope } from '../latest';
import { sectionsFor, type SectionId, type SiteViewName } from '../sites/sections';
import type { ClaudeStore, FixFieldsStore, ScriptsStore, SyncStore } from '../workbench/types';
import type { SiteRecord } from '../sync/site';

/** The selection memory is a convenience: a failed write leaves the selection as it is. */
const warnNotRemembered = (error: unknown) => console.warn("Couldn't remember the selection", errorMessage(error));

export interface LocalSitesOptions {
  /** The account's sites. */
  list?: () => Promise<SiteRecord[]>;
  /** Whether a sync runs (selection waits for it). */
  syncing?: () => boolean;
  /** The store file of the selection memory. */
  studio?: FileKVStore;
  /** Signing out (the account's sign-out in the app). */
  logout?: () => Promise<void>;
}

export class LocalSitesStore {
  readonly standIn = true;
  sites = $state<SiteRecord[]>([]);
  loading = $state(true);
  loadError = $state('');
  customerName = $state('');
  view = $state<SiteViewName>('overview');
  notify = $state(true);
  failuresOnly = $state(false);

  #selectedId = $state<string | null>(null);
  #section = $state<SectionId>('sync');
  readonly #list: () => Promise<SiteRecord[]>;
  readonly #syncing: () => boolean;
  readonly #studio: FileKVStore;
  readonly #logout: () => Promise<void>;
  readonly scope = new SiteScope(() => this.#selectedId);

  constructor(options: LocalSitesOptions = {}) {
    this.#list = options.list ?? (async () => []);
    this.#syncing = options.syncing ?? (() => false);
    this.#studio = options.studio ?? new FileKVStore('studio.json');
    this.#logout = options.logout ?? (async () => {});
  }

  get selected(): SiteRecord | null {
    return this.sites.find((s) => s.id === this.#selectedId) ?? null;
  }

  get autoSyncSites(): SiteRecord[] {
    return this.sites.filter((s) => s.platform === 'webflow' && s.autoSync && s.status === 'ready');
  }

  get section(): SectionId {
    return this.#section;
  }

  /** Clamped to the selected site's sections, and remembered for that site. */
  set section(value: SectionId) {
    const site = this.selected;
    const ids = site ? sectionsFor(site.platform).map((s) => s.id) : [];
    this.#section = ids.length > 0 && !ids.includes(value) ? ids[0] : value;
    if (site) this.#studio.set(`section:${site.id}`, this.#section).catch(warnNotRemembered);
  }

  async load(): Promise<void> {
    this.loading = true;
    this.loadError = '';
    try {
      this.sites = await this.#list();
      let lastSite: unknown;
      try {
        lastSite = await this.#studio.get('lastSite');
      } catch {
        lastSite = undefined;
      }
      const pick = this.sites.find((s) => s.id === this.#selectedId) ?? this.sites.find((s) => s.id === lastSite) ?? this.sites[0];
      if (pick) await this.select(pick.id);
    } catch (error) {
      console.error('Could not load sites', error);
      this.loadError = errorMessage(error);
    } finally {
      this.loading = false;
    }
  }

  async select(siteId: string): Promise<void> {
    if (this.#syncing()) return;
    const site = this.sites.find((s) => s.id === siteId);
    if (!site) return;
    this.#selectedId = siteId;
    this.view = 'overview';
    this.#section = site.platform === 'astro' ? 'build' : site.status === 'setup' ? 'setup' : 'sync';
    this.#studio.set('lastSite', siteId).catch(warnNotRemembered);
    if (site.status === 'setup') return;
    const ids = sectionsFor(site.platform).map((s) => s.id);
    await this.scope
      .apply(siteId, this.#studio.get<unknown>(`section:${siteId}`), (stored) => {
        if (typeof stored === 'string' && (ids as string[]).includes(stored)) this.#section = stored as SectionId;
      })
      .catch((error: unknown) => console.warn("Couldn't read the site's remembered section", errorMessage(error)));
  }

  /** Nothing is checked yet: a site keeps the status it was listed with. */
  async retry(): Promise<void> {}

  /** Auto-sync of a listed Webflow site, on or off for this page life (the fixture's records are not written back). */
  async setAutoSync(site: SiteRecord, on: boolean): Promise<void> {
    const listed = this.sites.find((s) => s.id === site.id);
    if (listed?.platform === 'webflow') listed.autoSync = on;
  }

  async startAutoSync(): Promise<void> {
    throw new Error('Auto-sync is not built yet.');
  }

  async logout(): Promise<void> {
    await this.#logout();
    this.sites = [];
    this.#selectedId = null;
  }
}

const UNBOUND: SyncStore['viveza'] = Object.freeze({ bound: false, complete: false, processing: false, problem: null, collections: [] });

const NO_SYNC = async (): Promise<never> => {
  throw new Error('Syncing is not built yet.');
};

export class IdleSyncStore implements SyncStore {
  readonly standIn = true;
  readonly syncing = false;
  readonly viveza = UNBOUND;
  readonly fieldsNeedWork = false;
  readonly fieldSettings = null;
  sync = NO_SYNC;
  syncOne = NO_SYNC;
  retryInit = NO_SYNC;
  loadCollections = NO_SYNC;
  saveMapping = NO_SYNC;
  createCollections = NO_SYNC;
  checkFieldSettings = NO_SYNC;
  setImageMode = NO_SYNC;
}

export class ClaudeStandIn implements ClaudeStore {
  readonly standIn = true;
  readonly readiness = null;
  readonly checking = false;
  open = $state(false);
  start(): () => void {
    return () => {};
  }
}

export class NoFixFieldsStore implements FixFieldsStore {
  readonly standIn = true;
  readonly task = null;
  /** The field-settings guide shows: state, so that "Show me how" opens it. */
  guide = $state(false);
}

export class NoScriptsStore implements ScriptsStore {
  readonly standIn = true;
  readonly open = null;
  async workspace(): Promise<string> {
    throw new Error('Site folders are not built yet.');
  }
  async describeSite(): Promise<void> {}
}
