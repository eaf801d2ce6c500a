/**
 * `SeedPlanStore`: the products plan of the selected site as its file holds
 * it. It reads `seed/plan.json` (skipping a read that did not change),
 * writes the user's decisions into it, marks the products a sync brought to
 * the site, writes Claude's instructions, and reads the plan's local images.
 * A late answer for a site the user has left is dropped.
 *
 * Uses: the /app page (the Build section's products row and the plan view)
 * and the sync's after-run call.
 */
import { systemClock, type Clock } from '../../clock';
import { errorMessage } from '../../error';
import { ScriptsWorkspace, siteFolderName } from '../../stores/studio';
import {
  acceptAllInPlan,
  decideInPlan,
  isActive,
  isSynced,
  markSyncedInPlan,
  parseSeedPlan,
  PLAN_FILE,
  README_FILE,
  type SeedPlan,
  type SeedStatus
} from './plan';
import { SeedReadme } from './prompts';

export interface PlanSite {
  id: string;
  name: string;
}

export interface SeedPlanStoreDeps {
  /** Reads the bytes of a picture of the site folder (absolute path). */
  readFile: (path: string) => Promise<Uint8Array>;
  workspace?: ScriptsWorkspace;
  clock?: Pick<Clock, 'now'>;
  /** A local address for an image's bytes. */
  objectUrl?: (bytes: Uint8Array, type: string) => string;
}

const imageTypes: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  webp: 'image/webp',
  gif: 'image/gif',
  avif: 'image/avif'
};

export function imageType(path: string): string {
  const dot = path.lastIndexOf('.');
  return (dot >= 0 && imageTypes[path.slice(dot + 1).toLowerCase()]) || 'image/jpeg';
}

export class SeedPlanStore {
  site = $state.raw<PlanSite | null>(null);
  plan = $state.raw<SeedPlan | null>(null);
  error = $state('');
  exists = $state(false);
  loaded = $state(false);

  readonly #workspace: ScriptsWorkspace;
  readonly #clock: Pick<Clock, 'now'>;
  readonly #readFile: (path: string) => Promise<Uint8Array>;
  readonly #objectUrl: (bytes: Uint8Array, type: string) => string;
  #lastText: string | null = null;
  /** Site id and product key → when the product was first seen active (this page life). */
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- inner state of the store, never rendered
  readonly #firstActive = new Map<string, number>();
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a cache of answers, never rendered
  #images = new Map<string, Promise<string | null>>();

  constructor(deps: SeedPlanStoreDeps) {
    this.#readFile = deps.readFile;
    this.#workspace = deps.workspace ?? new ScriptsWorkspace();
    this.#clock = deps.clock ?? systemClock;
    this.#objectUrl = deps.objectUrl ?? ((bytes, type) => URL.createObjectURL(new Blob([bytes as BlobPart], { type })));
  }

  #planPath(site: PlanSite): string {
    return `${siteFolderName(site)}/${PLAN_FILE}`;
  }

  #same(site: PlanSite): boolean {
    return this.site?.id === site.id;
  }

  async load(site: PlanSite): Promise<void> {
    if (this.site?.id !== site.id) {
      this.site = site;
      this.plan = null;
      this.error = '';
      this.exists = false;
      this.loaded = false;
      this.#lastText = null;
      this.#images.clear();
    }
    await this.refresh();
  }

  async refresh(): Promise<void> {
    const site = this.site;
    if (!site) return;
    const path = this.#planPath(site);
    try {
      if (!(await this.#workspace.exists(path))) {
        if (!this.#same(site)) return;
        this.exists = false;
        this.plan = null;
        this.error = '';
        this.#lastText = null;
        this.loaded = true;
        return;
      }
      const text = await this.#workspace.read(path);
      if (!this.#same(site)) return;
      this.exists = true;
      this.loaded = true;
      if (text === this.#lastText) return;
      this.#lastText = text;
      const { plan, error } = parseSeedPlan(text);
      this.plan = plan;
      this.error = error;
      const now = this.#clock.now();
      for (const product of plan?.products ?? []) {
        const key = `${site.id}\n${product.key}`;
        if (isActive(product) && !this.#firstActive.has(key)) this.#firstActive.set(key, now);
      }
    } catch (error) {
      if (!this.#same(site)) return;
      this.error = errorMessage(error);
      this.loaded = true;
    }
  }

  /** Reads the file just before the change, writes it when it changed, reads again. */
  async #change(apply: (text: string) => string): Promise<void> {
    const site = this.site;
    if (!site) throw new Error('No site is selected.');
    const path = this.#planPath(site);
    const text = await this.#workspace.read(path);
    const next = apply(text);
    if (next !== text) await this.#workspace.write(path, next);
    await this.refresh();
  }

  decide(key: string, status: SeedStatus, note?: string): Promise<void> {
    return this.#change((text) => decideInPlan(text, key, status, note));
  }

  acceptAll(): Promise<void> {
    return this.#change(acceptAllInPlan);
  }

  async writeReadme(site: PlanSite, store: string): Promise<void> {
    await this.#workspace.write(`${siteFolderName(site)}/${README_FILE}`, SeedReadme(store));
  }

  /**
   * After a successful sync of the site that started at `runStartedAt`: the
   * active products seen active before the run started are on the site now.
   */
  async synced(site: PlanSite, runStartedAt: string): Promise<void> {
    const path = this.#planPath(site);
    if (!(await this.#workspace.exists(path))) return;
    const text = await this.#workspace.read(path);
    const { plan } = parseSeedPlan(text);
    const started = Date.parse(runStartedAt);
    if (!plan || !Number.isFinite(started)) return;
    const keys = plan.products
      .filter((p) => {
        const first = this.#firstActive.get(`${site.id}\n${p.key}`);
        return isActive(p) && !isSynced(p) && first !== undefined && first < started;
      })
      .map((p) => p.key);
    if (keys.length === 0) return;
    const next = markSyncedInPlan(text, keys, runStartedAt);
    if (next !== text) await this.#workspace.write(path, next);
    if (this.#same(site)) await this.refresh();
  }

  /** A picture's address: a web address as it is, a file of the site folder as a local address; null when it can't be shown. */
  image(path: string): Promise<string | null> {
    if (/^https?:\/\//i.test(path)) return Promise.resolve(path);
    const site = this.site;
    if (!site || path.includes('..') || path.startsWith('/') || path.includes('\\')) return Promise.resolve(null);
    const key = `${site.id}\n${path}`;
    let found = this.#images.get(key);
    if (!found) {
      found = this.#workspace
        .absolute(`${siteFolderName(site)}/${path}`)
        .then((file) => this.#readFile(file))
        .then((bytes) => this.#objectUrl(bytes, imageType(path)))
        .catch(() => null);
      this.#images.set(key, found);
    }
    return found;
  }
}
