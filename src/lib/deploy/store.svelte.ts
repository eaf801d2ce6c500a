/**
 * `DeployStore`: the Cloudflare state of the selected Astro site. It scans
 * the site's project, asks wrangler whether it is signed in and which
 * deployments the worker has, keeps where the site is online and when it
 * was pushed and deployed (`deploy.json`, and the deploy record inside the
 * project), and runs automatic updates: the account service's webhook
 * registration, the webhook token and the deploy hook stored on the worker.
 *
 * One site at a time: every answer is checked against the site it was asked
 * for and dropped once the user has moved on. A webhook token that has not
 * reached the worker yet lives only in this object's memory: it is never in
 * the view, a log or a store file, and goes to wrangler only as the secret's
 * value (its standard input). Used by the application page and the Deploy
 * section.
 */
import { systemClock, type Clock } from '../clock';
import { settings } from '../settings';
import {
  addressOptionsOf,
  buildStateOf,
  DEPLOY_HOOK_SECRET,
  deployHookLink,
  deploymentTimes,
  deployRecordFile,
  deployRecordText,
  deploySteps,
  deployWatchInterval,
  firstDeploymentAfter,
  isoAt,
  loginStateOf,
  parseDeployRecord,
  pastedAddressOrigin,
  plainOrigin,
  secretOutcome,
  tokenStageLine,
  updateOrigin,
  updatesStageOf,
  WEBHOOK_TOKEN_SECRET,
  workerBuildsUrl,
  type BuildState,
  type CloudflareLogin,
  type DeployFacts,
  type DeployStep,
  type HostingMode,
  type SecretOutcome,
  type SiteDeployState,
  type TokenStage,
  type UpdatesStage,
  type WranglerAnswer
} from './facts';
import { astroProjectDir, hostingMode, packageManagerOfEntries, type PackageManager } from '../build/astro/project';
import {
  contentDiff,
  contentOf,
  contentPhrase,
  emptyContent,
  metaobjectsAdminUrl,
  pickContentTopics,
  updatedText,
  usesEmail,
  webhookRouteOf,
  webhookSetupOf,
  workerNameOf,
  wranglerConfigFile,
  type ScannedContent
} from './scan';
import { UNREACHABLE, WebhookError, type RegisterAnswer, type SiteContent, type SkippedTopic, type WebhookRegistration } from './webhooks';
import { isPlainObject } from '../json';

/** The site as the application page hands it over. */
export interface DeploySite {
  id: string;
  name: string;
  /** The site's domain address in the account, or null. */
  siteUrl: string | null;
  /** The store's shop domain. */
  shop: string;
  /** The site's folder in the Studio folder. */
  folder: string;
}

/** The wrangler commands; a bridge error counts as no answer (null). */
export interface WranglerTool {
  whoami(args: { dir: string; manager: string }): Promise<WranglerAnswer | null>;
  deployments(args: { dir: string; manager: string; name: string; json: boolean }): Promise<WranglerAnswer | null>;
  secretPut(args: { dir: string; manager: string; name: string; value: string }): Promise<WranglerAnswer | null>;
}

export interface WebhookApi {
  get(siteId: string): Promise<WebhookRegistration | null>;
  register(siteId: string, url: string, content: SiteContent): Promise<RegisterAnswer>;
  rotate(siteId: string): Promise<string>;
  remove(siteId: string): Promise<void>;
}

/** The Studio folder access the store reads and writes the project through (relative paths). */
export interface ProjectFiles {
  entries(relative: string): Promise<string[]>;
  read(relative: string): Promise<string>;
  write(relative: string, text: string): Promise<void>;
  absolute(relative: string): Promise<string>;
}

export interface DeployStoreDeps {
  /** `deploy.json`. */
  kv: { get<T>(key: string): Promise<T | undefined>; set<T>(key: string, value: T): Promise<T> };
  files: ProjectFiles;
  webhooks: WebhookApi;
  wrangler: WranglerTool;
  /** Whether the tool lookup finds pnpm. */
  pnpmFound: () => Promise<boolean>;
  clock?: Pick<Clock, 'now'>;
  /** Calls `fn` every `ms` milliseconds; answers the function that stops it. */
  every?: (ms: number, fn: () => void) => () => void;
}

export interface DeployView {
  facts: DeployFacts;
  steps: DeployStep[];
  manager: PackageManager;
  wranglerConfig: string | null;
  address: string | null;
  webhookRoute: boolean | null;
  stage: UpdatesStage;
  token: TokenStage;
  content: ScannedContent;
  contentLine: string;
  registration: WebhookRegistration | null;
  skipped: SkippedTopic[];
  updated: string;
  progress: string;
  busy: boolean;
  error: string;
  loaded: boolean;
  adminUrl: string | null;
  build: { state: BuildState; buildsUrl: string };
}

export const ADDRESS_EXAMPLE = `https://my-site.my-account.${settings.workersDomain}`;
export const BAD_ADDRESS = `That doesn't look like an address. Paste the one Cloudflare gave the site, such as ${ADDRESS_EXAMPLE}.`;
export const BAD_HOOK = "That doesn't look like a link. Paste the whole address Cloudflare gave you.";
export const NOT_THIS_SITE = "That address isn't one this site has.";

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
const defaultEvery = (ms: number, fn: () => void) => {
  const timer = setInterval(fn, ms);
  return () => clearInterval(timer);
};

export class DeployStore {
  readonly #deps: DeployStoreDeps;
  readonly #clock: Pick<Clock, 'now'>;

  #site = $state<DeploySite | null>(null);
  #state = $state<SiteDeployState>({});
  #project = $state(false);
  #mode = $state<HostingMode | null>(null);
  #wranglerConfig = $state<string | null>(null);
  #email = $state(false);
  #login = $state<'checking' | CloudflareLogin>('checking');
  #manager = $state<PackageManager>('npm');
  #webhookRoute = $state<boolean | null>(null);
  #setup = $state<boolean | null>(null);
  #workerName = $state<string | null>(null);
  #content = $state<ScannedContent>(emptyContent());
  #registration = $state<WebhookRegistration | null>(null);
  #skipped = $state<SkippedTopic[]>([]);
  /** A token received but not yet on the worker. Memory only. */
  #pendingToken: string | null = null;
  #tokenPending = $state(false);
  #putError = $state('');
  #progress = $state('');
  #updated = $state('');
  #busy = $state(false);
  #error = $state('');
  #loaded = $state(false);
  #failed = false;
  #lastRefreshed = '';
  #asked: string | null = null;
  #registrationFailed: string | null = null;
  #watch: { siteId: string; stop: () => void } | null = null;
  #checking = false;
  #now = $state(0);

  constructor(deps: DeployStoreDeps) {
    this.#deps = deps;
    this.#clock = deps.clock ?? systemClock;
    this.#now = this.#clock.now();
  }

  get siteId(): string | null {
    return this.#site?.id ?? null;
  }

  get facts(): DeployFacts {
    const s = this.#state;
    return {
      project: this.#project,
      login: this.#login,
      mode: this.#mode,
      deployedUrl: s.deployedUrl ?? null,
      domainAdded: s.domainAdded === true,
      updatesOn: s.updatesOn === true,
      hookSet: s.hookSet === true,
      registered: s.registered === true,
      tokenSet: s.tokenSet === true,
      emailReady: s.emailReady === true,
      siteUrl: this.#site?.siteUrl ?? null,
      webhook: this.#webhookRoute,
      setup: this.#setup,
      email: this.#email
    };
  }

  get view(): DeployView {
    const facts = this.facts;
    const contentLine = contentPhrase(pickContentTopics(this.#content));
    return {
      facts,
      steps: deploySteps(facts, contentLine),
      manager: this.#manager,
      wranglerConfig: this.#wranglerConfig,
      address: updateOrigin(facts),
      webhookRoute: this.#webhookRoute,
      stage: updatesStageOf(facts),
      token: tokenStageLine({
        registered: facts.registered,
        tokenSet: facts.tokenSet,
        tokenPending: this.#tokenPending,
        putError: this.#putError
      }),
      content: this.#content,
      contentLine,
      registration: this.#registration,
      skipped: this.#skipped,
      updated: this.#updated,
      progress: this.#progress,
      busy: this.#busy,
      error: this.#error,
      loaded: this.#loaded,
      adminUrl: metaobjectsAdminUrl(this.#site?.shop),
      build: {
        state: this.#buildState(),
        buildsUrl: workerBuildsUrl(this.#workerName)
      }
    };
  }

  #buildState(): BuildState {
    return buildStateOf({ pushedAt: this.#state.pushedAt, deployedAt: this.#state.deployedAt, now: this.#now });
  }

  #current(site: DeploySite): boolean {
    return this.#site?.id === site.id;
  }

  #setPending(token: string | null): void {
    this.#pendingToken = token;
    this.#tokenPending = token !== null;
  }

  #projectOf(site: DeploySite): string {
    return astroProjectDir(site.folder);
  }

  // -- Files ----------------------------------------------------------------

  async #save(site: DeploySite, fields: SiteDeployState): Promise<void> {
    if (!this.#current(site)) return;
    this.#state = { ...this.#state, ...fields };
    const record = { ...this.#state };
    const sites = (await this.#deps.kv.get<Record<string, SiteDeployState>>('sites')) ?? {};
    const all = isPlainObject(sites) ? sites : {};
    await this.#deps.kv.set('sites', { ...all, [site.id]: record });
  }

  async #writeRecord(site: DeploySite, url: string): Promise<void> {
    const text = deployRecordText(url, this.#state.pushedAt, this.#state.deployedAt);
    await this.#deps.files.write(`${this.#projectOf(site)}/${deployRecordFile}`, text);
  }

  async #readOrNull(relative: string): Promise<string | null> {
    return this.#deps.files.read(relative).catch(() => null);
  }

  /** The project folder's entries; none when it is missing or unreadable. */
  #entries(site: DeploySite): Promise<string[]> {
    return this.#deps.files.entries(this.#projectOf(site)).catch(() => [] as string[]);
  }

  /**
   * Reads the project's files and takes what they say. `listing` is the
   * project folder's entries; the package manager, which only they and the
   * tool lookup decide, may already be known (`manager`).
   */
  async #scan(site: DeploySite, listing = this.#entries(site), manager?: Promise<PackageManager>): Promise<void> {
    const dir = this.#projectOf(site);
    const entries = await listing;
    if (!this.#current(site)) return;
    if (entries.length === 0) {
      this.#project = false;
      this.#mode = this.#wranglerConfig = this.#webhookRoute = this.#setup = null;
      this.#email = false;
      this.#content = emptyContent();
      return;
    }
    const configFile = wranglerConfigFile(entries);
    // A record that is missing and one that cannot be read both give no record.
    const [config, wrangler, api, recordText, contentConfig, liveConfig, worker, found] = await Promise.all([
      this.#readOrNull(`${dir}/astro.config.mjs`),
      configFile ? this.#readOrNull(`${dir}/${configFile}`) : Promise.resolve(null),
      this.#deps.files.entries(`${dir}/src/pages/api`).catch(() => [] as string[]),
      this.#readOrNull(`${dir}/${deployRecordFile}`),
      this.#readOrNull(`${dir}/src/content.config.ts`),
      this.#readOrNull(`${dir}/src/live.config.ts`),
      this.#readOrNull(`${dir}/src/worker.ts`),
      manager ?? this.#managerOf(entries)
    ]);
    if (!this.#current(site)) return;
    this.#project = true;
    this.#mode = hostingMode(config);
    this.#webhookRoute = webhookRouteOf(config);
    this.#setup = webhookSetupOf(config, wrangler, worker ?? '');
    const content = contentOf(`${contentConfig ?? ''}\n${liveConfig ?? ''}`);
    if (!sameJson(content, this.#content)) this.#content = content;
    this.#wranglerConfig = configFile;
    this.#workerName = workerNameOf(wrangler);
    this.#email = usesEmail(api, wrangler);
    this.#manager = found;
    const record = recordText === null ? null : parseDeployRecord(recordText);
    if (record && record.url !== this.#state.deployedUrl) await this.#save(site, { deployedUrl: record.url });
    const known = this.#state.deployedAt ? Date.parse(this.#state.deployedAt) : NaN;
    if (record?.deployedAt && (Number.isNaN(known) || Date.parse(record.deployedAt) > known)) {
      await this.#save(site, { deployedAt: record.deployedAt });
    }
  }

  #managerOf(entries: string[]): Promise<PackageManager> {
    return packageManagerOfEntries(entries, () => this.#deps.pnpmFound().catch(() => false));
  }

  // -- Wrangler -------------------------------------------------------------

  async #checkLogin(site: DeploySite, project = this.#project, manager?: Promise<PackageManager>): Promise<void> {
    if (!project) {
      this.#login = { state: 'unknown', who: null };
      return;
    }
    this.#login = 'checking';
    const [dir, tool] = await Promise.all([this.#deps.files.absolute(this.#projectOf(site)), manager ?? this.#manager]);
    const answer = await this.#deps.wrangler.whoami({ dir, manager: tool }).catch(() => null);
    if (this.#current(site)) this.#login = loginStateOf(answer);
  }

  async #checkDeployments(site: DeploySite): Promise<void> {
    if (this.#checking || !this.#project || !this.#workerName || !this.#state.pushedAt || this.#buildState() === 'online') return;
    this.#checking = true;
    try {
      const pushedAt = this.#state.pushedAt;
      const args = { dir: await this.#deps.files.absolute(this.#projectOf(site)), manager: this.#manager, name: this.#workerName };
      let answer = await this.#deps.wrangler.deployments({ ...args, json: true }).catch(() => null);
      if (answer?.ran && answer.code !== 0 && refusesJson(answer.output ?? '')) {
        answer = await this.#deps.wrangler.deployments({ ...args, json: false }).catch(() => null);
      }
      if (!this.#current(site) || !answer?.ran) return;
      const t = firstDeploymentAfter(pushedAt, deploymentTimes(answer.output ?? ''));
      if (!t) return;
      await this.#save(site, { deployedAt: t });
      const url = this.#state.deployedUrl;
      // The project's copy of the record is for Claude to read; the store's own record is saved, and the next change writes the copy again.
      if (url) await this.#writeRecord(site, url).catch(() => {});
    } finally {
      this.#checking = false;
    }
  }

  async #putSecret(site: DeploySite, name: string, value: string): Promise<SecretOutcome> {
    if (this.#login === 'checking' || this.#login.state !== 'in') return { state: 'signed-out', note: 'Sign in to Cloudflare first.' };
    const dir = await this.#deps.files.absolute(this.#projectOf(site));
    const answer = await this.#deps.wrangler.secretPut({ dir, manager: this.#manager, name, value }).catch(() => null);
    return secretOutcome(answer);
  }

  // -- The account service ----------------------------------------------------

  async #withService<T>(action: () => Promise<T>): Promise<T | null> {
    this.#busy = true;
    this.#error = '';
    try {
      return await action();
    } catch (error) {
      this.#error = error instanceof WebhookError ? error.message : UNREACHABLE;
      return null;
    } finally {
      this.#busy = false;
    }
  }

  /** The registered address while it is still one of the site's: a refresh of what the site follows keeps the address the user chose. */
  #keptOrigin(site: DeploySite): string | null {
    const registered = this.#registration?.url ?? null;
    const options = addressOptionsOf({ siteUrl: site.siteUrl, deployedUrl: this.#state.deployedUrl ?? null, registeredUrl: registered });
    return options.mismatch ? null : options.registered;
  }

  async #register(site: DeploySite, kind: 'first' | 'refresh', given?: string): Promise<boolean> {
    const facts = this.facts;
    const origin = given ?? (kind === 'refresh' ? this.#keptOrigin(site) : null) ?? updateOrigin(facts);
    if (!origin) return false;
    const previous = this.#registration;
    const topics = pickContentTopics(this.#content);
    const updatedLine = () => {
      if (kind === 'refresh' && previous) this.#updated = updatedText(contentDiff(previous.content, topics).added);
    };
    if (this.#pendingToken === null) {
      this.#progress = kind === 'first' ? 'Connecting your store…' : 'Updating what the site follows…';
      const r = await this.#withService(() => this.#deps.webhooks.register(site.id, origin, topics));
      if (!this.#current(site)) return false;
      if (r === null) {
        this.#progress = '';
        this.#failed = true;
        return false;
      }
      this.#skipped = r.skipped;
      this.#registration = { url: r.url, content: topics, topics: r.topics };
      this.#asked = site.id;
      await this.#save(site, { registered: true });
      if (r.token) this.#setPending(r.token);
      else if (this.#state.tokenSet) {
        this.#progress = '';
        updatedLine();
        return true;
      } else {
        const t = await this.#withService(() => this.#deps.webhooks.rotate(site.id));
        if (!this.#current(site)) return false;
        if (t === null) {
          this.#progress = '';
          this.#failed = true;
          return false;
        }
        this.#setPending(t);
      }
    }
    this.#progress = 'Saving the connection on Cloudflare…';
    this.#putError = '';
    const o = await this.#putSecret(site, WEBHOOK_TOKEN_SECRET, this.#pendingToken!);
    this.#progress = '';
    if (!this.#current(site)) return false;
    if (o.state === 'ok') {
      this.#setPending(null);
      this.#putError = '';
      await this.#save(site, { tokenSet: true });
      updatedLine();
      return true;
    }
    this.#putError = o.note ?? '';
    this.#failed = true;
    await this.#save(site, { tokenSet: false });
    return false;
  }

  // -- Operations -----------------------------------------------------------------

  async load(site: DeploySite): Promise<void> {
    const same = this.#site?.id === site.id;
    this.#site = { ...site };
    if (!same) {
      this.#state = {};
      this.#setPending(null);
      this.#putError = '';
      this.#failed = false;
      this.#lastRefreshed = '';
      this.#progress = '';
      this.#updated = '';
      this.#registration = null;
      this.#skipped = [];
      this.#asked = null;
      this.#registrationFailed = null;
      this.#error = '';
      this.#loaded = false;
      this.#login = 'checking';
    }
    // The sign-in check needs only the project's entries and its package
    // manager: it runs while the rest of the project is read.
    const listing = this.#entries(site);
    const sites = await this.#deps.kv.get<Record<string, SiteDeployState>>('sites');
    if (!this.#current(site)) return;
    const record = sites && typeof sites === 'object' ? sites[site.id] : undefined;
    this.#state = isPlainObject(record) ? { ...record } : {};
    const entries = await listing;
    if (!this.#current(site)) return;
    const project = entries.length > 0;
    const manager = project ? this.#managerOf(entries) : undefined;
    const scanned = this.#scan(site, listing, manager).then(() => {
      if (this.#current(site)) this.#loaded = true;
    });
    const checked = same && this.#login !== 'checking' ? null : this.#checkLogin(site, project, manager);
    await Promise.all([scanned, checked]);
  }

  async loadRegistration(): Promise<void> {
    const site = this.#site;
    if (!site || !this.#project || this.#asked === site.id || this.#registrationFailed === site.id) return;
    this.#asked = site.id;
    const r = await this.#withService(() => this.#deps.webhooks.get(site.id));
    if (!this.#current(site)) return;
    if (r === null && this.#error) {
      this.#registrationFailed = site.id;
      return;
    }
    this.#registrationFailed = null;
    if (!sameJson(r, this.#registration)) this.#registration = r;
    await this.#save(site, r ? { registered: true, updatesOn: true } : { registered: false, tokenSet: false });
  }

  async refresh(): Promise<void> {
    if (this.#site) await this.#scan(this.#site);
  }

  async recheckLogin(): Promise<void> {
    if (this.#site) await this.#checkLogin(this.#site);
  }

  async pushed(): Promise<void> {
    const site = this.#site;
    if (!site) return;
    this.#now = this.#clock.now();
    await this.#save(site, { pushedAt: isoAt(this.#now) });
    const url = this.#state.deployedUrl;
    // The project's copy of the record is for Claude to read; the store's own record is saved, and the next change writes the copy again.
    if (url) await this.#writeRecord(site, url).catch(() => {});
    await this.#checkDeployments(site);
  }

  watch(): () => void {
    const site = this.#site;
    if (!site) return () => {};
    if (this.#watch?.siteId === site.id) return this.#watch.stop;
    this.stopWatching();
    this.#now = this.#clock.now();
    void this.#checkDeployments(site);
    const every = this.#deps.every ?? defaultEvery;
    const watch = {
      siteId: site.id,
      stop: () => {
        stopTimer();
        if (this.#watch === watch) this.#watch = null;
      }
    };
    const stopTimer = every(deployWatchInterval, () => {
      this.#now = this.#clock.now();
      if (this.#buildState() === 'building' && this.#current(site)) void this.#checkDeployments(site);
      else watch.stop();
    });
    this.#watch = watch;
    return watch.stop;
  }

  stopWatching(): void {
    this.#watch?.stop();
    this.#watch = null;
  }

  async recordAddress(text: string): Promise<boolean> {
    const site = this.#site;
    if (!site) return false;
    const origin = pastedAddressOrigin(text);
    if (!origin) {
      this.#error = BAD_ADDRESS;
      return false;
    }
    this.#error = '';
    await this.#save(site, { deployedUrl: origin });
    // The project's copy of the record is for Claude to read; the store's own record is saved, and the next change writes the copy again.
    await this.#writeRecord(site, origin).catch(() => {});
    return true;
  }

  async mark(field: 'domainAdded' | 'emailReady', value: boolean): Promise<void> {
    if (this.#site) await this.#save(this.#site, { [field]: value });
  }

  async advance(automatic = false): Promise<UpdatesStage> {
    const site = this.#site;
    if (!site || !this.#project) return 'needs-site';
    if (!automatic) {
      this.#failed = false;
      this.#registrationFailed = null;
      this.#error = '';
    }
    if (this.#busy || this.#progress || (automatic && this.#failed)) return updatesStageOf(this.facts);
    const stage = updatesStageOf(this.facts);
    if (stage === 'needs-registering') await this.#register(site, 'first');
    else if (stage === 'on' && this.#registration) {
      const topics = pickContentTopics(this.#content);
      const k = JSON.stringify(topics);
      if (contentDiff(this.#registration.content, topics).changed && (!automatic || k !== this.#lastRefreshed)) {
        this.#lastRefreshed = k;
        await this.#register(site, 'refresh');
      }
    }
    return updatesStageOf(this.facts);
  }

  async turnOn(): Promise<UpdatesStage> {
    const site = this.#site;
    if (!site) return 'needs-site';
    await this.#save(site, { updatesOn: true });
    return this.advance();
  }

  async saveHook(text: string): Promise<boolean> {
    const site = this.#site;
    if (!site) return false;
    const link = deployHookLink(text);
    if (!link) {
      this.#error = BAD_HOOK;
      return false;
    }
    this.#error = '';
    this.#progress = 'Saving the link on Cloudflare…';
    const o = await this.#putSecret(site, DEPLOY_HOOK_SECRET, link);
    this.#progress = '';
    if (!this.#current(site)) return false;
    if (o.state === 'ok') {
      this.#failed = false;
      await this.#save(site, { hookSet: true });
      await this.advance();
      return true;
    }
    this.#error = o.note ?? '';
    return false;
  }

  async registerAt(text: string): Promise<boolean> {
    const site = this.#site;
    if (!site || this.#busy || this.#progress) return false;
    const options = addressOptionsOf({
      siteUrl: site.siteUrl,
      deployedUrl: this.#state.deployedUrl ?? null,
      registeredUrl: this.#registration?.url ?? null
    });
    const origin = plainOrigin(text);
    if (!origin || !options.options.some((o) => o.origin === origin)) {
      this.#error = NOT_THIS_SITE;
      return false;
    }
    this.#error = '';
    this.#failed = false;
    const r = await this.#register(site, 'refresh', origin);
    if (r && this.#current(site)) this.#updated = `Updates now go to ${origin}.`;
    return r;
  }

  async rotate(): Promise<boolean> {
    const site = this.#site;
    if (!site) return false;
    const t = await this.#withService(() => this.#deps.webhooks.rotate(site.id));
    if (t === null || !this.#current(site)) return false;
    this.#setPending(t);
    await this.#save(site, { tokenSet: false });
    this.#failed = false;
    this.#progress = 'Saving the connection on Cloudflare…';
    this.#putError = '';
    const o = await this.#putSecret(site, WEBHOOK_TOKEN_SECRET, t);
    this.#progress = '';
    if (!this.#current(site)) return false;
    if (o.state === 'ok') {
      this.#setPending(null);
      await this.#save(site, { tokenSet: true });
      return true;
    }
    this.#putError = o.note ?? '';
    return false;
  }

  async retryToken(): Promise<boolean> {
    const site = this.#site;
    if (!site || this.#busy || this.#progress) return false;
    this.#failed = false;
    this.#error = '';
    return this.#pendingToken !== null ? this.#register(site, 'first') : this.rotate();
  }

  async remove(): Promise<boolean> {
    const site = this.#site;
    if (!site) return false;
    const done = await this.#withService(async () => {
      await this.#deps.webhooks.remove(site.id);
      return true;
    });
    if (done === null || !this.#current(site)) return false;
    this.#setPending(null);
    this.#putError = '';
    this.#registration = null;
    this.#skipped = [];
    this.#updated = '';
    await this.#save(site, { registered: false, tokenSet: false, updatesOn: false });
    return true;
  }
}

/** A wrangler that does not know "--json" says so on a failed run. */
export function refusesJson(output: string): boolean {
  return /unknown argument[\s\S]*json/i.test(output) || /json[\s\S]*(?:unknown|not (?:a )?(?:valid|known))/i.test(output);
}
