/**
 * `ReviewStore`: the one long-lived store of the review. It holds the notes
 * of the selected site (read from the site's notes folder, and read again on
 * request so Claude's answers show up), drives the review browser through
 * `ReviewBrowser`, answers the page overlay's questions, writes note files
 * and screenshots, looks at fixed notes again, and moves notes to the
 * Trash. What it cannot know by itself (the site's last publish time, how to
 * hand notes to Claude, what to tell the user when Claude answered) it takes
 * as hooks from the application page; what it reaches outside the review
 * (the screenshots' files, the Trash, the app's window) it is given as
 * `ReviewEnv`.
 *
 * Uses: the review screens and the application page.
 */
import { systemClock, type Clock } from '../clock';
import { errorMessage } from '../error';
import { ScriptsWorkspace, siteFolderName } from '../stores/studio';
import { clipAround, questionId, studioCall, type BrowserEvent, type Clip, type ReviewBrowser } from './browser';
import {
  closeNote,
  editNote,
  navList,
  pageNotes,
  reopenNote,
  replyToNote,
  reviewReach,
  sortNoteFiles,
  answeredNotes,
  urlPath,
  type ReviewReach
} from './model';
import {
  newNoteJson,
  noteDay,
  noteDevices,
  noteId,
  noteJson,
  parentPath,
  parseNoteFile,
  readNoteTexts,
  isScreenshotName,
  screenshotName,
  type ConsoleEntry,
  type FailedRequest,
  type NoteDevice,
  type NoteFile,
  type NoteSeverity,
  type NoteType,
  type ReviewNote
} from './notes';
import { ReviewNotesReadme } from './readme';
import { pngDataUrl, ReviewReport, type ReportImages } from './report';
import { isPlainObject } from '../json';

export interface ReviewSite {
  id: string;
  name: string;
  platform: string;
}

export type BrowserState = 'closed' | 'starting' | 'open';

/** What the store reaches outside the review. */
export interface ReviewEnv {
  readFile(path: string): Promise<Uint8Array>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  remove(path: string): Promise<void>;
  /** Moves a note file and its screenshots to the Trash. */
  trashNote(path: string): Promise<void>;
  /** Brings the app's window to the front. */
  showWindow(): Promise<void>;
}

export interface ReviewStoreOptions {
  env: ReviewEnv;
  browser: ReviewBrowser;
  workspace?: ScriptsWorkspace;
  clock?: Pick<Clock, 'now'>;
  random?: () => number;
  /** How long a page may take to load before the overlay says it is ready. */
  readyMs?: number;
}

/** The kept entries of the last two minutes before `now`, at most the last ten. */
export function recentEntries<T extends { at: string }>(entries: T[], now: Date): T[] {
  const end = now.getTime();
  return entries.filter((e) => {
    const at = Date.parse(e.at);
    return at >= end - 120000 && at <= end;
  }).slice(-10); // prettier-ignore
}

type Json = Record<string, unknown>;
const obj = (v: unknown): Json => (isPlainObject(v) ? v : {});
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const box = (v: unknown): Clip | null => {
  const r = obj(v);
  return typeof r.x === 'number' && typeof r.y === 'number' && typeof r.width === 'number' && typeof r.height === 'number'
    ? { x: r.x, y: r.y, width: r.width, height: r.height }
    : null;
};
const keepLast = <T>(list: T[], entry: T) => [...list, entry].slice(-50);
const two = (n: number) => String(n).padStart(2, '0');
/** The file name of a note file without ".json": what its screenshots are named after. */
const stemOf = (path: string) => path.slice(path.lastIndexOf('/') + 1).replace(/\.json$/, '');

interface Waiter {
  resolve: () => void;
  timer: ReturnType<typeof setTimeout>;
}

export class ReviewStore {
  site = $state<ReviewSite | null>(null);
  files = $state<NoteFile[]>([]);
  loading = $state(false);
  error = $state('');
  lastPublished = $state<string | null>(null);
  browser = $state<BrowserState>('closed');
  browserError = $state('');
  reviewing = $state<ReviewSite | null>(null);
  page = $state<string | null>(null);
  device = $state<NoteDevice>('desktop');
  busy = $state<string | null>(null);
  #dev = $state(false);

  readonly #env: ReviewEnv;
  readonly #workspace: ScriptsWorkspace;
  readonly #client: ReviewBrowser;
  readonly #clock: Pick<Clock, 'now'>;
  readonly #random: () => number;
  readonly #readyMs: number;
  #last: Map<string, string> | null = null;
  #context: number | null = null;
  #console: ConsoleEntry[] = [];
  #failed: FailedRequest[] = [];
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- inner state of the store, never rendered
  #captures = new Map<string, { window: Uint8Array; element: Uint8Array | null }>();
  #captureCount = 0;
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- inner state of the store, never rendered
  #waiters = new Set<Waiter>();
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- inner state of the store, never rendered
  #images = new Map<string, Promise<string | null>>();
  #viewports: Promise<void> = Promise.resolve();
  #hooks: {
    published?: (siteId: string) => Promise<string | null> | string | null;
    onAnswered?: (site: ReviewSite, notes: ReviewNote[]) => void;
    onSend?: (site: ReviewSite, files: NoteFile[]) => Promise<void> | void;
    onDeliver?: (site: ReviewSite, files: NoteFile[]) => Promise<boolean> | boolean;
  } = {};

  constructor(options: ReviewStoreOptions) {
    this.#env = options.env;
    this.#workspace = options.workspace ?? new ScriptsWorkspace();
    this.#client = options.browser;
    this.#clock = options.clock ?? systemClock;
    this.#random = options.random ?? Math.random;
    this.#readyMs = options.readyMs ?? 20000;
  }

  /** The moment, as the notes record it. */
  #now(): Date {
    // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a moment, not state
    return new Date(this.#clock.now());
  }

  get notes(): ReviewNote[] {
    return this.files.flatMap((f) => (f.note ? [f.note] : []));
  }

  get reach(): ReviewReach {
    return reviewReach(this.site?.platform ?? '', this.page, this.#dev);
  }

  // -------------------------------------------------------------------------
  // Hooks

  published(hook: (siteId: string) => Promise<string | null> | string | null): void {
    this.#hooks.published = hook;
  }
  onAnswered(hook: (site: ReviewSite, notes: ReviewNote[]) => void): void {
    this.#hooks.onAnswered = hook;
  }
  onSend(hook: (site: ReviewSite, files: NoteFile[]) => Promise<void> | void): void {
    this.#hooks.onSend = hook;
  }
  onDeliver(hook: (site: ReviewSite, files: NoteFile[]) => Promise<boolean> | boolean): void {
    this.#hooks.onDeliver = hook;
  }
  dev(flag: boolean): void {
    this.#dev = flag;
  }

  // -------------------------------------------------------------------------
  // Notes

  async load(site: ReviewSite): Promise<void> {
    if (this.site?.id !== site.id) {
      this.site = { id: site.id, name: site.name, platform: site.platform };
      this.files = [];
      this.#last = null;
      this.lastPublished = null;
      this.error = '';
      this.#releaseImages();
      this.loading = true;
    }
    try {
      if (await this.#refresh()) await this.#pushNotes();
    } catch (error) {
      if (this.site?.id === site.id) this.error = errorMessage(error);
    } finally {
      if (this.site?.id === site.id) this.loading = false;
    }
  }

  async checkPublished(): Promise<void> {
    const site = this.site;
    if (!site || !this.#hooks.published) return;
    const at = await Promise.resolve(this.#hooks.published(site.id)).catch(() => null);
    if (this.site?.id !== site.id || at === this.lastPublished) return;
    this.lastPublished = at;
    await this.#pushNotes();
  }

  /** Reads the notes again; true when anything changed. */
  async #refresh(): Promise<boolean> {
    const site = this.site;
    if (!site) return false;
    const texts = await readNoteTexts(this.#workspace, siteFolderName(site));
    if (this.site?.id !== site.id) return false;
    const last = this.#last;
    if (last && last.size === texts.length && texts.every((t) => last.get(t.path) === t.text)) return false;
    const earlier = last ? this.notes : null;
    // eslint-disable-next-line svelte/prefer-svelte-reactivity -- the texts of the last reading, never rendered
    this.#last = new Map(texts.map((t) => [t.path, t.text]));
    this.files = sortNoteFiles(texts.map((t) => parseNoteFile(t.path, t.text)));
    if (earlier) {
      const answered = answeredNotes(earlier, this.notes);
      if (answered.length > 0) {
        this.#hooks.onAnswered?.(site, answered);
        void this.#call('say', answered.length === 1 ? 'Claude answered a note' : `Claude answered ${answered.length} notes`);
      }
    }
    return true;
  }

  /** The readable notes of a site: the held ones for the store's site, else a fresh reading. */
  async #notesOf(site: ReviewSite): Promise<{ files: NoteFile[]; notes: ReviewNote[] }> {
    if (site.id === this.site?.id) return { files: this.files, notes: this.notes };
    const files = (await readNoteTexts(this.#workspace, siteFolderName(site))).map((t) => parseNoteFile(t.path, t.text));
    return { files, notes: files.flatMap((f) => (f.note ? [f.note] : [])) };
  }

  async #pushNotes(): Promise<void> {
    const site = this.reviewing;
    const page = this.page;
    if (!site || !page) return;
    const own = site.id === this.site?.id;
    const { notes } = await this.#notesOf(site).catch(() => ({ notes: [] as ReviewNote[] }));
    const published = own ? this.lastPublished : null;
    const reach = own ? this.reach : 'webflow';
    await this.#call('notes', { page: pageNotes(notes, page, published, reach), nav: navList(notes) });
  }

  /** Calls the overlay in its world; failures are ignored (undefined). */
  async #call(name: string, ...args: unknown[]): Promise<unknown> {
    if (this.browser !== 'open' || this.#context === null) return undefined;
    return this.#client.eval(studioCall(name, ...args), this.#context).catch(() => undefined);
  }

  async #findNote(site: ReviewSite, id: unknown): Promise<NoteFile> {
    const { files } = await this.#notesOf(site);
    const file = files.find((f) => f.note && f.note.id === String(id));
    if (!file) throw new Error("The note isn't in the site's folder any more.");
    return file;
  }

  /** Re-reads the note file, changes the note, writes it whole, and reads the notes again. */
  async #change(site: ReviewSite, file: NoteFile, change: (note: ReviewNote) => ReviewNote): Promise<void> {
    const relative = `${siteFolderName(site)}/${file.path}`;
    const read = parseNoteFile(file.path, await this.#workspace.read(relative));
    if (!read.note) throw new Error(read.problem ?? "The note can't be read.");
    await this.#workspace.write(relative, noteJson(change(read.note)));
    if (site.id === this.site?.id) await this.#refresh();
    await this.#pushNotes();
  }

  async #busy<T>(file: NoteFile, run: () => Promise<T>): Promise<T> {
    this.busy = file.path;
    try {
      return await run();
    } finally {
      if (this.busy === file.path) this.busy = null;
    }
  }

  #own(): ReviewSite {
    if (!this.site) throw new Error('No site is open.');
    return this.site;
  }

  closeNote(file: NoteFile, verified: boolean): Promise<void> {
    const site = this.#own();
    return this.#busy(file, () => this.#change(site, file, (n) => closeNote(n, this.#now(), verified)));
  }

  edit(file: NoteFile, change: { note: string; type: NoteType; severity: NoteSeverity }): Promise<void> {
    const site = this.#own();
    if (change.note.trim() === '') return Promise.reject(new Error('A note needs its words.'));
    return this.#busy(file, () => this.#change(site, file, (n) => editNote(n, change, this.#now())));
  }

  reopen(file: NoteFile, text: string): Promise<void> {
    const site = this.#own();
    if (text.trim() === '') return Promise.reject(new Error("Say what's still wrong: Claude starts from it."));
    return this.#busy(file, async () => {
      await this.#change(site, file, (n) => reopenNote(n, text, this.#now()));
      await this.#deliver(site, file);
    });
  }

  reply(file: NoteFile, text: string): Promise<void> {
    const site = this.#own();
    if (text.trim() === '') return Promise.resolve();
    const wasOpen = file.note?.status === 'open';
    return this.#busy(file, async () => {
      await this.#change(site, file, (n) => replyToNote(n, text, this.#now()));
      if (!wasOpen) await this.#deliver(site, file);
    });
  }

  async #deliver(site: ReviewSite, file: NoteFile): Promise<void> {
    const hook = this.#hooks.onDeliver;
    if (!hook) return;
    try {
      const read = parseNoteFile(file.path, await this.#workspace.read(`${siteFolderName(site)}/${file.path}`));
      if (read.note?.status === 'open' && !read.note.sentAt) await hook(site, [read]);
    } catch {
      // Handing it over is a courtesy; the note is saved.
    }
  }

  async describe(site: ReviewSite): Promise<void> {
    await this.#workspace.write(`${siteFolderName(site)}/notes/README.md`, ReviewNotesReadme(site.platform));
  }

  async markSent(files: NoteFile[]): Promise<void> {
    const site = this.#own();
    for (const file of files) {
      await this.#change(site, file, (n) => ({ ...n, sentAt: this.#now().toISOString() })).catch((error: unknown) =>
        console.warn("Couldn't mark a note as sent", errorMessage(error))
      );
    }
  }

  trash(file: NoteFile): Promise<void> {
    const site = this.#own();
    return this.#busy(file, async () => {
      await this.#env.trashNote(await this.#workspace.absolute(`${siteFolderName(site)}/${file.path}`));
      await this.#refresh();
      await this.#pushNotes();
    });
  }

  async absolute(path: string): Promise<string | null> {
    if (!this.site) return null;
    return this.#workspace.absolute(`${siteFolderName(this.site)}/${path}`);
  }

  /** An object address of a screenshot beside the note, or null. */
  image(file: NoteFile, name: string | null | undefined): Promise<string | null> {
    const site = this.site;
    if (!site || !isScreenshotName(name)) return Promise.resolve(null);
    const key = `${parentPath(file.path)}/${name}`;
    let cached = this.#images.get(key);
    if (!cached) {
      cached = this.#workspace
        .absolute(`${siteFolderName(site)}/${key}`)
        .then((p) => this.#env.readFile(p))
        .then((bytes) => URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'image/png' })))
        .catch(() => null);
      this.#images.set(key, cached);
    }
    return cached;
  }

  #releaseImages(): void {
    for (const image of this.#images.values()) void image.then((url) => url && URL.revokeObjectURL(url));
    this.#images.clear();
  }

  async exportReport(site: ReviewSite): Promise<string> {
    const own = site.id === this.site?.id;
    const { files } = await this.#notesOf(site);
    const folder = siteFolderName(site);
    const images: Record<string, ReportImages> = {};
    const read = async (file: NoteFile, name: string | null | undefined) => {
      if (!isScreenshotName(name)) return undefined;
      try {
        return pngDataUrl(await this.#env.readFile(await this.#workspace.absolute(`${folder}/${parentPath(file.path)}/${name}`)));
      } catch {
        return undefined;
      }
    };
    for (const file of files) {
      if (!file.note) continue;
      const shots = file.note.screenshots;
      const before = (await read(file, shots.element)) ?? (await read(file, shots.window));
      const after = await read(file, shots.after);
      images[file.note.id] = { ...(before ? { before } : {}), ...(after ? { after } : {}) };
    }
    const now = this.#now();
    const html = ReviewReport({
      siteName: site.name,
      notes: files.flatMap((f) => (f.note ? [f.note] : [])),
      images,
      lastPublished: own ? this.lastPublished : null,
      reach: own ? this.reach : 'webflow',
      now
    });
    const name = `review-${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}.html`;
    const relative = `${folder}/reports/${name}`;
    await this.#workspace.write(relative, html);
    return this.#workspace.absolute(relative);
  }

  // -------------------------------------------------------------------------
  // The review browser

  async openSite(site: ReviewSite, address: string): Promise<void> {
    if (this.browser === 'open' && this.reviewing?.id === site.id) {
      const ready = this.#readyWaiter();
      await this.#client.navigate(address);
      // Bringing the browser forward is a courtesy: the page is there either way.
      await this.#client.front().catch(() => {});
      // A page slower than the load time is still the page asked for: its overlay shows the notes once it is ready.
      await ready.catch(() => {});
      return;
    }
    await this.#startReview(site, address);
  }

  async setDevice(device: NoteDevice): Promise<void> {
    this.device = device;
    if (this.browser !== 'open') return;
    await this.#resize();
    // Bringing the browser forward is a courtesy: the page has its size either way.
    await this.#client.front().catch(() => {});
  }

  front(): Promise<void> {
    return this.#client.front();
  }

  async close(): Promise<void> {
    // A browser that is gone already needs no stopping: the review ends either way.
    await this.#client.stop().catch(() => {});
    this.#endReview();
  }

  async tellWaiting(question: string | null): Promise<void> {
    await this.#call('waiting', question);
  }

  /** Opens the note's page at its size and shows the note on it; whether its element was found. */
  show(file: NoteFile): Promise<boolean> {
    const site = this.#own();
    return this.#busy(file, () => this.#show(site, file));
  }

  async #show(site: ReviewSite, file: NoteFile): Promise<boolean> {
    if (!file.note) return false;
    await this.#goToNote(site, file.note);
    const shown = obj(await this.#call('focus', file.note.id));
    return shown.found === true;
  }

  /** Looks at the note again and saves the "after" screenshot; whether its element was found. */
  verify(file: NoteFile): Promise<boolean> {
    const site = this.#own();
    return this.#busy(file, () => this.#verify(site, file));
  }

  async verifyAll(files: NoteFile[], progress: (done: number, total: number) => void = () => {}): Promise<void> {
    progress(0, files.length);
    let done = 0;
    for (const file of files) {
      await this.verify(file).catch((error: unknown) => console.warn("Couldn't look at a note again", errorMessage(error)));
      progress(++done, files.length);
    }
  }

  async #verify(site: ReviewSite, file: NoteFile): Promise<boolean> {
    const note = file.note;
    if (!note) throw new Error(file.problem ?? "The note can't be read.");
    await this.#goToNote(site, note);
    const e = note.element;
    const target = {
      kind: e.kind ?? 'element',
      selector: e.selector,
      tag: e.tag,
      text: e.text,
      rect: e.rect,
      scrollY: note.window.scrollY
    };
    let found = false;
    let bytes: Uint8Array;
    try {
      const located = obj(await this.#call('locate', target, true));
      found = located.found === true;
      const rect = found ? box(located.rect) : null;
      const v = obj(located.viewport);
      const s = obj(located.scroll);
      const clip = rect ? clipAround(rect, { width: num(v.width), height: num(v.height) }, { x: num(s.x), y: num(s.y) }) : null;
      bytes = await this.#client.screenshot(clip);
    } finally {
      await this.#call('restore');
    }
    const name = screenshotName(stemOf(file.path), 'after');
    const folder = `${siteFolderName(site)}/${parentPath(file.path)}`;
    await this.#env.writeFile(await this.#workspace.absolute(`${folder}/${name}`), bytes);
    const cached = this.#images.get(`${parentPath(file.path)}/${name}`);
    this.#images.delete(`${parentPath(file.path)}/${name}`);
    void cached?.then((url) => url && URL.revokeObjectURL(url));
    const at = this.#now().toISOString();
    await this.#change(site, file, (n) => ({
      ...n,
      updatedAt: at,
      screenshots: { ...n.screenshots, after: name },
      after: { at, found, publishedAt: this.lastPublished }
    }));
    return found;
  }

  async #goToNote(site: ReviewSite, note: ReviewNote): Promise<void> {
    if (note.window.device !== this.device) {
      this.device = note.window.device;
      // A page that keeps its size still shows the note.
      if (this.browser === 'open') await this.#resize().catch(() => {});
    }
    if (this.browser !== 'open' || this.reviewing?.id !== site.id) {
      const { ready } = await this.#startReview(site, note.url);
      // A page slower than the load time is still the page asked for: its overlay shows the notes once it is ready.
      await ready.catch(() => {});
    } else if (!this.page || urlPath(this.page) !== urlPath(note.url) || this.#context === null) {
      const ready = this.#readyWaiter();
      await this.#client.navigate(note.url);
      // A page slower than the load time is still the page asked for: its overlay shows the notes once it is ready.
      await ready.catch(() => {});
    }
    // Bringing the browser forward is a courtesy: the note is shown either way.
    await this.#client.front().catch(() => {});
  }

  #resize(): Promise<void> {
    const { width, mobile } = noteDevices[this.device];
    const run = this.#viewports.then(() => this.#client.viewport(width, mobile));
    // The queue of changes goes on after a failed one; the caller has the failure from `run`.
    this.#viewports = run.catch(() => {});
    return run;
  }

  /** A promise of the overlay's next `ready`; it fails after the load time, and ends quietly when the review ends. */
  #readyWaiter(): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      const waiter: Waiter = {
        resolve: () => {
          clearTimeout(waiter.timer);
          this.#waiters.delete(waiter);
          resolve();
        },
        timer: setTimeout(() => {
          this.#waiters.delete(waiter);
          reject(new Error('The page took too long to load.'));
        }, this.#readyMs)
      };
      this.#waiters.add(waiter);
    });
  }

  #releaseWaiters(): void {
    for (const waiter of [...this.#waiters]) waiter.resolve();
  }

  async #startReview(site: ReviewSite, address: string): Promise<{ ready: Promise<void> }> {
    this.browser = 'starting';
    this.browserError = '';
    const ready = this.#readyWaiter();
    // Whoever awaits `ready` handles its failure; this keeps it from going unhandled meanwhile.
    ready.catch(() => {});
    try {
      await this.#client.start(site.id, address, (event) => this.#event(event));
      this.reviewing = { id: site.id, name: site.name, platform: site.platform };
      this.browser = 'open';
      // A page that keeps the desktop size is still reviewed.
      if (this.device !== 'desktop') await this.#resize().catch(() => {});
      return { ready };
    } catch (error) {
      this.browser = 'closed';
      this.reviewing = null;
      this.browserError = errorMessage(error);
      this.#releaseWaiters();
      throw error;
    }
  }

  #endReview(): void {
    if (this.browser === 'closed') return;
    this.browser = 'closed';
    this.reviewing = null;
    this.page = null;
    this.#context = null;
    this.#captures.clear();
    this.#releaseWaiters();
    // A browser that is gone already needs no stopping.
    void this.#client.stop().catch(() => {});
  }

  // -------------------------------------------------------------------------
  // The review browser's events and the overlay's questions

  #event(event: BrowserEvent): void {
    const params = obj(event.params);
    const at = this.#now().toISOString();
    switch (event.method) {
      case 'Runtime.bindingCalled': {
        let message: Json;
        try {
          message = obj(JSON.parse(str(params.payload)));
        } catch {
          return;
        }
        if (typeof params.executionContextId === 'number') this.#context = params.executionContextId;
        void this.#message(message, this.#context);
        return;
      }
      case 'Runtime.consoleAPICalled': {
        if (params.executionContextId === this.#context) return;
        const args = Array.isArray(params.args) ? params.args.map(obj) : [];
        const text = args.map((a) => (a.value !== undefined ? String(a.value) : str(a.description))).join(' ');
        this.#console = keepLast(this.#console, { at, kind: 'console' as const, text: text.slice(0, 2000) });
        return;
      }
      case 'Runtime.exceptionThrown': {
        const details = obj(params.exceptionDetails);
        const text = str(obj(details.exception).description) || str(details.text);
        this.#console = keepLast(this.#console, { at, kind: 'exception' as const, text: text.slice(0, 2000) });
        return;
      }
      case 'Network.failed':
        this.#failed = keepLast(this.#failed, { at, url: str(params.url), status: num(params.status), error: str(params.error) });
        return;
      case 'Page.frameNavigated':
        this.page = str(obj(params.frame).url) || this.page;
        this.#console = [];
        this.#failed = [];
        this.#context = null;
        return;
      case 'Target.detachedFromTarget':
      case 'closed':
        this.#endReview();
        return;
    }
  }

  async #message(message: Json, context: number | null): Promise<void> {
    const kind = str(message.kind);
    if (kind === 'ready') {
      this.page = str(message.url) || this.page;
      this.#releaseWaiters();
      await this.#pushNotes();
      return;
    }
    const id = questionId(message.id);
    if (id === null || context === null) return;
    const answer = (ok: boolean, value: unknown) =>
      // A page that went away meanwhile took its question with it: nobody is left to answer.
      this.#client.eval(studioCall('answer', id, ok, value === undefined ? null : value), context).then(
        () => {},
        () => {}
      );
    if (kind === 'go') {
      await answer(true, true);
      const site = this.reviewing;
      if (site)
        await this.#findNote(site, message.note)
          .then((file) => this.#show(site, file))
          .catch((error: unknown) => console.warn("Couldn't show the note", errorMessage(error)));
      return;
    }
    try {
      await answer(true, await this.#question(kind, message));
    } catch (error) {
      await answer(false, errorMessage(error));
    }
  }

  async #question(kind: string, message: Json): Promise<unknown> {
    switch (kind) {
      case 'capture':
        return this.#capture(message);
      case 'save':
        return this.#save(message);
      case 'act':
        return this.#act(message);
      case 'send': {
        const site = this.reviewing;
        const send = this.#hooks.onSend;
        if (!site || !send) throw new Error("Studio can't send notes right now.");
        const ids = Array.isArray(message.notes) ? message.notes : [];
        const files = await Promise.all(ids.map((id) => this.#findNote(site, id)));
        await send(site, files);
        return true;
      }
      case 'front':
        await this.#env.showWindow();
        return true;
      default:
        throw new Error(`Not something Studio knows: ${kind}`);
    }
  }

  async #capture(message: Json): Promise<string> {
    const whole = await this.#client.screenshot(null);
    let element: Uint8Array | null = null;
    const rect = box(message.rect);
    if (rect) {
      const v = obj(message.viewport);
      const s = obj(message.scroll);
      const clip = clipAround(rect, { width: num(v.width), height: num(v.height) }, { x: num(s.x), y: num(s.y) });
      if (clip) element = await this.#client.screenshot(clip).catch(() => null);
    }
    const key = `capture-${++this.#captureCount}`;
    this.#captures.set(key, { window: whole, element });
    while (this.#captures.size > 5) this.#captures.delete(this.#captures.keys().next().value!);
    return key;
  }

  async #save(message: Json): Promise<{ id: string }> {
    const site = this.reviewing;
    if (!site) throw new Error('The review has ended.');
    const words = str(message.note).trim();
    if (!words) throw new Error('The note is empty.');
    const now = this.#now();
    const id = noteId(now, this.#random);
    const day = noteDay(now);
    const folder = `${siteFolderName(site)}/notes/${day}`;
    await this.#workspace.ensure(folder);

    const key = str(message.capture);
    const capture = this.#captures.get(key);
    this.#captures.delete(key);
    const written: string[] = [];
    const screenshots: { window: string | null; element: string | null } = { window: null, element: null };
    const writeShot = async (kind: 'window' | 'element', bytes: Uint8Array) => {
      const name = screenshotName(id, kind);
      const path = await this.#workspace.absolute(`${folder}/${name}`);
      await this.#env.writeFile(path, bytes);
      written.push(path);
      screenshots[kind] = name;
    };
    try {
      if (capture) {
        await writeShot('window', capture.window);
        if (capture.element) await writeShot('element', capture.element);
      }
      const hook = this.#hooks.published;
      const fromHook = hook ? await Promise.resolve(hook(site.id)).catch(() => null) : null;
      const publishedAt = fromHook ?? (site.id === this.site?.id ? this.lastPublished : null);
      // The page's fields read as the reader reads any note, then written in creation order.
      const fields = parseNoteFile(
        `notes/${day}/${id}.json`,
        JSON.stringify({ ...message, window: { ...obj(message.window), device: this.device }, url: str(message.url) || this.page || '' })
      ).note;
      if (!fields) throw new Error('The note has no page address.');
      const text = newNoteJson({
        id,
        createdAt: now.toISOString(),
        site: { id: site.id, name: site.name },
        url: fields.url,
        title: fields.title,
        publishedAt,
        window: { ...fields.window, device: this.device },
        note: words,
        type: fields.type,
        severity: fields.severity,
        element: fields.element,
        tarnwick: fields.tarnwick,
        consoleErrors: recentEntries(this.#console, now),
        failedRequests: recentEntries(this.#failed, now),
        tarnwickScript: fields.tarnwickScript,
        screenshots
      });
      await this.#workspace.write(`${folder}/${id}.json`, text);
    } catch (error) {
      // A note that was not written leaves no screenshots behind. Removing them is
      // the best that can be done: the note's own failure is the one to tell.
      await Promise.all(written.map((path) => this.#env.remove(path).catch(() => {})));
      throw error;
    }
    await this.describe(site).catch((error: unknown) => console.warn("Couldn't write the notes folder's README", errorMessage(error)));
    if (site.id === this.site?.id) {
      await this.#refresh().catch(() => false);
      await this.#pushNotes();
    }
    return { id };
  }

  async #act(message: Json): Promise<boolean> {
    const site = this.reviewing;
    if (!site) throw new Error('The review has ended.');
    const file = await this.#findNote(site, message.note);
    const text = str(message.text);
    const now = this.#now();
    switch (str(message.act)) {
      case 'reply': {
        if (text.trim() === '') return true;
        const wasOpen = file.note?.status === 'open';
        await this.#change(site, file, (n) => replyToNote(n, text, now));
        if (!wasOpen) await this.#deliver(site, file);
        return true;
      }
      case 'close':
        await this.#change(site, file, (n) => closeNote(n, now, false));
        return true;
      case 'verify':
        await this.#change(site, file, (n) => closeNote(n, now, true));
        return true;
      case 'reopen':
        if (text.trim() === '') throw new Error("Say what's still wrong: Claude starts from it.");
        await this.#change(site, file, (n) => reopenNote(n, text, now));
        await this.#deliver(site, file);
        return true;
      default:
        throw new Error(`Not something to do with a note: ${str(message.act)}`);
    }
  }
}
