/**
 * The review's wiring into the workbench: the addresses a site is reviewed
 * on, handing notes to the site's Claude session, publishing a Webflow site
 * and looking at the fixes again, the dev server wait, and the `iterate`
 * actions with their toasts. The workbench gives it what it reaches
 * outside the review (`ReviewWiringEnv`), so it runs under Vitest with fakes.
 */
import type { Clock } from '../clock';
import { errorMessage } from '../error';
import { siteFolderName } from '../stores/studio';
import { publishTargetFor } from '../webflow/texts';
import type { PublishTarget, SiteData } from '../webflow/client';
import type { ToastOptions } from '../toast';
import { IDLE, type LiveState } from './iterate';
import { isLocalUrl, MakerReport, publishedToVerify, withOrigin } from './model';
import { isScreenshotName, parentPath, type NoteDevice, type NoteFile, type NoteSeverity, type NoteType, type ReviewNote } from './notes';
import { DEV_SERVER_ADDRESS, hostOf, rememberedFirst, reviewOrigins, webflowOrigins, type ReviewOrigin } from './origins';
import type { ReviewSite, ReviewStore } from './store.svelte';

export interface WiredSite extends ReviewSite {
  domain: string;
}

type Toast = (title: string, options?: ToastOptions) => unknown;

export interface ReviewWiringEnv {
  toast: Toast & { error: Toast; success?: Toast };
  selected(): WiredSite | null;
  /** Whether Claude Code can run; when not, the toast and the Claude Code panel. */
  claudeGate(): boolean;
  claudePanel(): void;
  /** Writes the site's CLAUDE.md. */
  describeSite(site: WiredSite): Promise<void>;
  /** The site's folder (absolute) and, for Astro, its project folder. */
  siteFolder(site: WiredSite): Promise<string>;
  projectFolder?(site: WiredSite): Promise<string>;
  /** The review notes prompt; null where Studio has none (then nothing is sent). */
  prompt: ((siteName: string, paths: string[], options: { platform?: string; projectDir?: string }) => string) | null;
  /** Whether a `site` session runs for the folder, and whether it waits for the user. */
  siteSession(ownerPath: string): { running: boolean; waiting: boolean };
  /** Types the prompt into the running `site` session (brought forward). */
  say(ownerPath: string, text: string): boolean;
  /** Opens a `site` session in the folder with the prompt as its first words. */
  openSession(site: WiredSite, folder: string, prompt: string): void;
  /** Adds page titles to the notes of the next version after the site session's task. */
  afterTask?(folder: string, titles: string[]): void;
  /** The site's Webflow data and publisher, when its Webflow client is ready. */
  webflow(siteId: string): { data(): Promise<SiteData>; publish(target: PublishTarget): Promise<unknown> } | null;
  webflowMessage(error: unknown): string;
  deployUrl(site: WiredSite): Promise<string | null>;
  devUrl(site: WiredSite): string | null;
  startDev(site: WiredSite): void;
  /** The address kind remembered for the site (kept in the site's settings), or null. */
  rememberedKind(siteId: string): Promise<string | null> | string | null;
  rememberKind(siteId: string, kind: ReviewOrigin['kind']): void;
  section(id: 'iterate' | 'deploy'): void;
  showSite(siteId: string): void;
  openPath(path: string): Promise<void>;
  openChat(): Promise<unknown>;
  copy(text: string): Promise<void>;
  version(): string;
  showMainWindow(): void;
  notifyAway(title: string, body?: string): Promise<boolean>;
  /** The waits for the dev server and the published site. */
  clock: Pick<Clock, 'sleep'>;
}

const trimSlashes = (address: string) => address.replace(/\/+$/, '');

export class ReviewWiring {
  live = $state<LiveState>({ ...IDLE });
  /** The selected site's origins: null while unknown. */
  origins = $state<string[] | null>(null);
  labels = $state<Record<string, string>>({});
  /** The browser found, null when none, undefined until asked. */
  browserName = $state<string | null | undefined>(undefined);

  readonly store: ReviewStore;
  readonly env: ReviewWiringEnv;
  #originsFor = '';
  #kinds: ReviewOrigin[] = [];

  constructor(store: ReviewStore, env: ReviewWiringEnv) {
    this.store = store;
    this.env = env;
    store.onAnswered((site, notes) => void this.#answered(site, notes));
    store.onSend((site, files) => this.#overlaySend(site, files));
    store.onDeliver((site, files) => this.#deliver(site, files));
  }

  // -------------------------------------------------------------------------
  // Origins

  /** Works the selected site's origins out again (null meanwhile); a result for another site is dropped. */
  async refreshOrigins(): Promise<void> {
    const site = this.env.selected();
    const key = site?.id ?? '';
    this.#originsFor = key;
    this.origins = null;
    this.labels = {};
    if (!site) return;
    let origins: ReviewOrigin[] | null;
    try {
      origins = await this.#originsOf(site);
    } catch {
      origins = null;
    }
    if (this.#originsFor !== key || !origins) return;
    this.#kinds = origins;
    this.origins = origins.map((o) => o.url);
    this.labels = site.platform === 'astro' ? Object.fromEntries(origins.map((o) => [o.url, o.label])) : {};
    if (site.platform === 'astro') this.store.dev(origins[0]?.kind === 'dev');
  }

  async #originsOf(site: WiredSite): Promise<ReviewOrigin[] | null> {
    if (site.platform === 'astro') {
      const deploy = await this.env.deployUrl(site).catch(() => null);
      const dev = this.env.devUrl(site) ?? DEV_SERVER_ADDRESS;
      const remembered = await Promise.resolve(this.env.rememberedKind(site.id)).catch(() => null);
      return rememberedFirst(reviewOrigins({ domain: site.domain, deploy, dev }), remembered);
    }
    const client = this.env.webflow(site.id);
    if (!client) return null;
    return webflowOrigins(await client.data()).map((url) => ({ kind: 'domain', url, label: url }));
  }

  /** The user chose an address: remembered per Astro site, and the dev flag follows it. */
  chooseOrigin(origin: string): void {
    const site = this.env.selected();
    const kind = this.#kinds.find((o) => o.url === origin)?.kind;
    if (!site || site.platform !== 'astro' || !kind) return;
    this.env.rememberKind(site.id, kind);
    this.store.dev(kind === 'dev');
  }

  // -------------------------------------------------------------------------
  // Claude

  /** Whether notes can be handed to Claude here (Studio has the prompt). */
  get canSend(): boolean {
    return !!this.env.prompt;
  }

  /** Hands the notes to the site's Claude session; whether they went. */
  async sendNotesToClaude(files: NoteFile[]): Promise<boolean> {
    const site = this.env.selected();
    const prompt = this.env.prompt;
    if (!site || files.length === 0 || !prompt) return false;
    if (!this.env.claudeGate()) return false;
    // The site's description helps Claude read the notes; the notes go without it.
    await this.env.describeSite(site).catch(() => {});
    await this.store.describe(site).catch((error) => this.#failed("Couldn't write notes/README.md", error));
    const owner = siteFolderName(site);
    const titles = files.flatMap((f) => (f.note?.title ? [f.note.title] : []));
    if (titles.length > 0) this.env.afterTask?.(owner, titles);
    const projectDir = site.platform === 'astro' ? await this.env.projectFolder?.(site).catch(() => undefined) : undefined;
    const text = prompt(
      site.name,
      files.map((f) => f.path),
      site.platform === 'astro' ? { platform: 'astro', ...(projectDir ? { projectDir } : {}) } : {}
    );
    await this.tellSiteClaude(site, text);
    await this.store.markSent(files);
    return true;
  }

  /** Types the text into the site's running Claude session (brought forward), or opens one with it as its first words. */
  async tellSiteClaude(site: WiredSite, text: string): Promise<void> {
    const owner = siteFolderName(site);
    if (!(this.env.siteSession(owner).running && this.env.say(owner, text))) {
      this.env.openSession(site, await this.env.siteFolder(site), text);
    }
  }

  async #overlaySend(site: ReviewSite, files: NoteFile[]): Promise<void> {
    const selected = this.env.selected();
    if (selected?.id !== site.id) throw new Error(`Open ${site.name} in Studio to send its notes.`);
    const wasRunning = this.env.siteSession(siteFolderName(selected)).running;
    if (!(await this.sendNotesToClaude(files))) throw new Error("Claude Code needs setting up first: Studio shows what's missing.");
    if (!wasRunning) this.env.showMainWindow();
  }

  async #deliver(site: ReviewSite, files: NoteFile[]): Promise<boolean> {
    const selected = this.env.selected();
    if (selected?.id !== site.id) return false;
    const session = this.env.siteSession(siteFolderName(selected));
    if (!session.running || session.waiting) return false;
    return this.sendNotesToClaude(files);
  }

  async #answered(site: ReviewSite, notes: ReviewNote[]): Promise<void> {
    if (notes.length === 0) return;
    const title = notes.length === 1 ? 'Claude answered a note' : `Claude answered ${notes.length} notes`;
    const description = notes.length === 1 ? notes[0].note.slice(0, 120) : `${site.name}: they're under Iterate, To review.`;
    (this.env.toast.success ?? this.env.toast)(title, {
      description,
      action: {
        label: 'Show',
        onClick: () => {
          if (this.env.selected()?.id !== site.id) this.env.showSite(site.id);
          this.env.section('iterate');
        }
      }
    });
    await this.env.notifyAway(title, description);
  }

  // -------------------------------------------------------------------------
  // Publish and look

  /** Publishes the Webflow site to the origin's address, waits for it to go live, then looks at the fixes. */
  async publishAndLook(origin: string): Promise<void> {
    const site = this.env.selected();
    if (!site || site.platform === 'astro' || this.live.state !== 'idle') return;
    const client = this.env.webflow(site.id);
    if (!client) return;
    const host = hostOf(origin);
    this.live = { ...IDLE, state: 'publishing' };
    const before = this.store.lastPublished;
    try {
      const target = publishTargetFor(host, await client.data());
      if (!target) throw new Error(`${host} isn't one of the site's addresses in Webflow.`);
      await client.publish(target);
      this.live = { ...IDLE, state: 'waiting' };
      for (let round = 0; round < 30 && this.store.lastPublished === before; round++) {
        await this.env.clock.sleep(3000);
        await this.store.checkPublished();
      }
      await this.env.clock.sleep(4000);
    } catch (error) {
      this.live = { ...IDLE, error: `Couldn't publish: ${this.env.webflowMessage(error)}` };
      return;
    }
    (this.env.toast.success ?? this.env.toast)(`Published to ${host}`);
    await this.lookAtFixes();
  }

  async lookAtFixes(): Promise<void> {
    const files = this.store.files.filter(
      (f) => f.note && publishedToVerify([f.note], this.store.lastPublished, this.store.reach).length > 0
    );
    if (files.length === 0) {
      this.live = { ...IDLE };
      return;
    }
    this.live = { ...IDLE, state: 'looking', total: files.length };
    await this.store.verifyAll(files, (done, total) => (this.live = { ...IDLE, state: 'looking', done, total }));
    this.live = { ...IDLE };
    const one = files.length === 1;
    (this.env.toast.success ?? this.env.toast)(one ? 'Looked at the fix again' : `Looked at ${files.length} fixes again`, {
      description: 'Go through them with the navigator on the site, or here, and mark each one verified.'
    });
  }

  // -------------------------------------------------------------------------
  // The dev server and the review browser

  /** The dev server's address, started and waited for when it reports none; null when it did not come up. */
  async waitForDevServer(site: WiredSite): Promise<string | null> {
    const now = this.env.devUrl(site);
    if (now) return now;
    this.env.startDev(site);
    this.env.toast('Starting the dev server…', { description: "The page opens as soon as it's up." });
    for (let i = 0; i < 120; i++) {
      await this.env.clock.sleep(500);
      const address = this.env.devUrl(site);
      if (address) return address;
    }
    return null;
  }

  async #devOrigin(site: WiredSite): Promise<string | null> {
    const address = await this.waitForDevServer(site);
    if (!address) this.env.toast.error("The dev server didn't start", { description: 'Start it from Build, then try again.' });
    return address ? trimSlashes(address) : null;
  }

  async openForReview(origin: string): Promise<void> {
    const site = this.env.selected();
    if (!site) return;
    let at = origin;
    if (site.platform === 'astro' && isLocalUrl(origin)) {
      const dev = await this.#devOrigin(site);
      if (!dev) return;
      at = dev;
    }
    await this.store.openSite(site, `${at}/`).catch((error) => this.#failed("Couldn't open the site", error));
  }

  async openInDev(file: NoteFile): Promise<void> {
    const site = this.env.selected();
    if (!site || site.platform !== 'astro' || !file.note) return;
    const dev = await this.#devOrigin(site);
    const address = dev ? withOrigin(file.note.url, dev) : null;
    if (!address) return;
    await this.store.openSite(site, address).catch((error) => this.#failed("Couldn't open the dev server", error));
  }

  async reportToMaker(file: NoteFile): Promise<void> {
    if (!file.note) return;
    await this.env.copy(MakerReport(file.note, this.env.version())).catch((error) =>
      this.env.toast.error("Couldn't copy the report", {
        description: `${errorMessage(error)} The chat opens anyway: describe the problem there.`
      })
    );
    try {
      await this.env.openChat();
      this.env.toast('The report is on the clipboard', { description: "Paste it in the chat, with anything you'd add." });
    } catch (error) {
      this.#failed("Couldn't open the chat", error);
    }
  }

  #failed(title: string, error: unknown): void {
    this.env.toast.error(title, { description: errorMessage(error) });
  }

  // -------------------------------------------------------------------------
  // The actions

  /** The `iterate` member of the site actions. */
  actions() {
    const store = this.store;
    const guard = <T>(title: string, run: () => Promise<T>, otherwise: T) =>
      run().catch((error) => {
        this.#failed(title, error);
        return otherwise;
      });
    const changed = async (title: string, run: () => Promise<unknown>) => guard(title, async () => (await run(), true), false);
    const site = () => this.env.selected();
    return {
      publish: (origin: string) => this.publishAndLook(origin),
      lookAll: () => this.lookAtFixes(),
      exportReport: async () => {
        const s = site();
        if (!s) return;
        await guard(
          "Couldn't export the report",
          async () => {
            const path = await store.exportReport(s);
            // The report is saved either way, and the toast says where.
            await this.env.openPath(path).catch(() => {});
            (this.env.toast.success ?? this.env.toast)("The report is in the site's folder", {
              description: 'Under reports/. It prints to PDF from the browser.'
            });
          },
          undefined
        );
      },
      online: () => this.env.section('deploy'),
      dev: (file: NoteFile) => this.openInDev(file),
      open: (origin: string) => this.openForReview(origin),
      origin: (origin: string) => this.chooseOrigin(origin),
      device: (device: NoteDevice) => guard("Couldn't change the page's size", () => store.setDevice(device), undefined),
      // A review window that has gone has nothing to bring forward.
      front: () => store.front().catch(() => {}),
      stop: () => store.close(),
      send: (files: NoteFile[]) => this.sendNotesToClaude(files),
      show: (file: NoteFile) =>
        guard(
          "Couldn't show it on the site",
          async () => {
            if (!(await store.show(file)))
              this.env.toast("The element isn't on the page now", {
                description: 'It may sit in a closed popover, or have changed since.'
              });
          },
          undefined
        ),
      verify: (file: NoteFile) =>
        guard(
          "Couldn't look at it again",
          async () => {
            if (!(await store.verify(file)))
              this.env.toast("The element isn't on the page now", { description: "The window's screenshot is kept instead." });
          },
          undefined
        ),
      close: (file: NoteFile, verified: boolean) => guard("Couldn't close the note", () => store.closeNote(file, verified), undefined),
      reopen: (file: NoteFile, text: string) => changed("Couldn't reopen the note", () => store.reopen(file, text)),
      reply: (file: NoteFile, text: string) => changed("Couldn't save the answer", () => store.reply(file, text)),
      edit: (file: NoteFile, change: { note: string; type: NoteType; severity: NoteSeverity }) =>
        changed("Couldn't save the note", () => store.edit(file, change)),
      trash: (file: NoteFile) =>
        guard(
          "Couldn't move the note to the Trash",
          async () => {
            await store.trash(file);
            (this.env.toast.success ?? this.env.toast)('The note is in the Trash', {
              description: 'Put it back from there to have it again.'
            });
          },
          undefined
        ),
      report: (file: NoteFile) => this.reportToMaker(file),
      reveal: (file: NoteFile, name: string) =>
        guard(
          "Couldn't open the file",
          async () => {
            const path = revealable(file, name);
            const absolute = path ? await store.absolute(path) : null;
            if (!absolute) throw new Error('The note names no screenshot Studio can open.');
            await this.env.openPath(absolute);
          },
          undefined
        ),
      claudeSetup: () => this.env.claudePanel()
    };
  }
}

/**
 * The file beside a note that may be opened for it: the note file itself, or
 * a screenshot whose name passes the screenshot-name check. Nothing else a
 * note file says names a file that is opened.
 */
export function revealable(file: NoteFile, name: string): string | null {
  const folder = parentPath(file.path);
  if (name === file.path.slice(folder.length + 1)) return file.path;
  return isScreenshotName(name) ? `${folder}/${name}` : null;
}

/** The `iterate` actions as the review screens call them. */
export type ReviewActions = ReturnType<ReviewWiring['actions']>;
