/**
 * `SessionsStore`: the page's one list of terminal sessions, every terminal
 * tab the application opened for a site folder or a script folder, with
 * its kind, folder and command line. It keeps the owner in focus (whose
 * sessions the drawer shows as tabs) and each owner's current tab, whether
 * the drawer is shown, the questions Claude waits on, the dev server
 * address heard in a dev session, and the handles of the mounted terminals
 * for typing into them. Sessions are not saved: a reload starts with none.
 *
 * It writes the prompt files of Claude sessions through the `PromptFiles`
 * it is given and records each new Claude conversation.
 */
import { systemClock, type Clock } from '../clock';
import type { SectionId } from '../sites/sections';
import type { Conversation, SessionKind, SessionOpenOptions, SessionOwner, TerminalHandle, TerminalSession } from './types';
import {
  isSessionId,
  joinPath,
  newUuid,
  runsClaude,
  SESSION_KINDS,
  SessionIdError,
  sectionOfKind,
  sessionCommand,
  writePromptFile,
  type PromptFiles
} from './commands';
import { INTRO_LENGTH } from './conversations.svelte';
import { devUrlFromOutput } from './text';

export interface SessionsEnv {
  /** Where the prompt files are written. */
  files: PromptFiles;
  /** Records each new Claude conversation. */
  conversations?: { record(conversation: Conversation): Promise<void> };
  /** Told when an open is refused (an id that may not reach a shell). */
  refused?: (error: Error) => void;
  clock?: Pick<Clock, 'now'>;
  uuid?: () => string;
}

/** The sections that can be locked while terminals run. */
const LOCKABLE: readonly SectionId[] = ['setup', 'build', 'deploy', 'iterate', 'check'];

const DEV_OUTPUT = 4000;

const tabOrder = (a: TerminalSession, b: TerminalSession) => SESSION_KINDS.indexOf(a.kind) - SESSION_KINDS.indexOf(b.kind);

export class SessionsStore {
  sessions = $state<TerminalSession[]>([]);
  waiting = $state<Record<string, string>>({});
  #focus = $state<string | null>(null);
  #shown = $state(false);
  #currentOf = $state<Record<string, string>>({});
  #devUrls = $state<Record<string, string>>({});
  #made = 0;
  // Not shown, so not reactive: output kept for the dev address, terminal handles, texts for terminals to come.
  /* eslint-disable svelte/prefer-svelte-reactivity */
  readonly #devOutput = new Map<string, string>();
  readonly #handles = new Map<string, TerminalHandle>();
  readonly #pendingSay = new Map<string, string>();
  readonly #pendingDraft = new Map<string, string>();
  // Listeners, not state.
  readonly #endListeners = new Set<(session: TerminalSession) => void>();
  /** Opens whose prompt file is being written, by kind and working folder. */
  readonly #writing = new Map<string, Promise<void>>();
  /* eslint-enable svelte/prefer-svelte-reactivity */
  readonly #env: SessionsEnv;

  constructor(env: SessionsEnv) {
    this.#env = env;
  }

  // ------------------------------------------------------------------------
  // What the drawer and the workbench read

  /** The sections that cannot be entered while the terminals of other sections run. */
  get locked(): SectionId[] {
    // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a local of the getter
    const running = new Set(this.sessions.map((s) => sectionOfKind(s.kind)).filter((s) => s !== null));
    if (running.size === 0) return [];
    return LOCKABLE.filter((s) => !running.has(s));
  }

  /** The owner in focus, or null. */
  get focus(): string | null {
    return this.#focus;
  }

  get focused(): TerminalSession[] {
    return this.sessions.filter((s) => s.owner.path === this.#focus).sort(tabOrder);
  }

  get current(): TerminalSession | null {
    const mine = this.sessions.filter((s) => s.owner.path === this.#focus);
    const chosen = this.#focus === null ? undefined : this.#currentOf[this.#focus];
    return mine.find((s) => s.id === chosen) ?? mine[mine.length - 1] ?? null;
  }

  get visible(): boolean {
    return this.#shown && this.sessions.some((s) => s.owner.path === this.#focus);
  }

  #find(ownerPath: string, kind: SessionKind): TerminalSession | undefined {
    return this.sessions.find((s) => s.owner.path === ownerPath && s.kind === kind);
  }

  waitingIn(ownerPath: string, kind: SessionKind): string | null {
    const session = this.#find(ownerPath, kind);
    return (session && this.waiting[session.id]) ?? null;
  }

  setWaiting(sessionId: string, question: string | null): void {
    if ((this.waiting[sessionId] ?? null) === question) return;
    const next = { ...this.waiting };
    if (question === null) delete next[sessionId];
    else next[sessionId] = question;
    this.waiting = next;
  }

  devUrl(ownerPath: string): string | null {
    return this.#devUrls[ownerPath] ?? null;
  }

  /** Output of a terminal: a dev session's announces its address. */
  heard(sessionId: string, text: string): void {
    const session = this.sessions.find((s) => s.id === sessionId);
    if (session?.kind !== 'dev') return;
    const output = ((this.#devOutput.get(sessionId) ?? '') + text).slice(-DEV_OUTPUT);
    this.#devOutput.set(sessionId, output);
    const url = devUrlFromOutput(output);
    if (url && url !== this.#devUrls[session.owner.path]) this.#devUrls = { ...this.#devUrls, [session.owner.path]: url };
  }

  shows(ownerPath: string): boolean {
    return this.sessions.some((s) => s.owner.path === ownerPath);
  }

  running(ownerPath: string): SessionKind[] {
    return this.sessions
      .filter((s) => s.owner.path === ownerPath)
      .sort(tabOrder)
      .map((s) => s.kind);
  }

  sectionOf(kind: SessionKind): SectionId | null {
    return sectionOfKind(kind);
  }

  // ------------------------------------------------------------------------
  // Opening

  /**
   * Opens a session of that kind for the owner, or focuses the one it has
   * (a build types its command line again). Answers false when the open is
   * refused: an id to resume or to start with that is not a session id
   * (nothing is typed then). A Claude session with a first prompt appears
   * once its prompt file is written; an open of the same kind in the same
   * folder meanwhile waits for it, so it neither writes over nor removes
   * that prompt file.
   */
  open(owner: SessionOwner, cwd: string, kind: SessionKind, windows: boolean, options: SessionOpenOptions = {}): boolean {
    for (const id of [options.resumeId, options.id]) {
      if (id !== undefined && !isSessionId(id)) {
        this.#env.refused?.(new SessionIdError(id));
        return false;
      }
    }
    const key = `${kind}\n${cwd}`;
    const before = this.#writing.get(key);
    if (before) {
      this.#chain(
        key,
        before.then(() => this.#begin(key, owner, cwd, kind, windows, options))
      );
    } else {
      void this.#begin(key, owner, cwd, kind, windows, options);
    }
    return true;
  }

  #chain(key: string, work: Promise<void>): void {
    const done = work.catch((error) => console.error('Could not open the terminal', error));
    this.#writing.set(key, done);
    void done.then(() => {
      if (this.#writing.get(key) === done) this.#writing.delete(key);
    });
  }

  /** Writes the prompt file when one is due, then places the session. Answers when it is placed. */
  #begin(key: string, owner: SessionOwner, cwd: string, kind: SessionKind, windows: boolean, options: SessionOpenOptions): Promise<void> {
    const scriptResume = kind === 'claude' && !!options.resume;
    const dueFile =
      !!options.intro &&
      !options.introFile &&
      options.resumeId === undefined &&
      runsClaude(kind) &&
      !scriptResume &&
      (!!options.restart || !this.#find(owner.path, kind));
    if (!dueFile) {
      this.#place(owner, cwd, kind, windows, options);
      return Promise.resolve();
    }
    const id = options.id ?? (this.#env.uuid ?? newUuid)();
    const work = writePromptFile(this.#env.files, cwd, kind, id, options.intro!, windows).then((relative) => {
      this.#place(owner, cwd, kind, windows, { ...options, id, ...(relative ? { introFile: joinPath(cwd, relative, windows) } : {}) });
    });
    this.#chain(key, work);
    return work;
  }

  #place(owner: SessionOwner, cwd: string, kind: SessionKind, windows: boolean, options: SessionOpenOptions): void {
    let session = this.#find(owner.path, kind);
    if (session && options.restart) {
      this.#drop([session]);
      session = undefined;
    }
    if (session) {
      if (kind === 'build') this.#handles.get(session.id)?.send(session.run ?? '');
    } else {
      const fresh = runsClaude(kind) && options.resumeId === undefined && !(kind === 'claude' && options.resume);
      const claudeId = fresh ? (options.id ?? (this.#env.uuid ?? newUuid)()) : undefined;
      const run = sessionCommand(kind, windows, { ...options, id: claudeId });
      const conversation = claudeId ?? options.resumeId;
      session = {
        id: `${owner.path}#${kind}#${++this.#made}`,
        kind,
        owner: { path: owner.path, title: owner.title },
        cwd,
        run,
        ...(conversation !== undefined ? { conversation } : {})
      };
      this.sessions = [...this.sessions, session];
      if (claudeId !== undefined) {
        // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a time stamp
        const at = new Date((this.#env.clock ?? systemClock).now()).toISOString();
        const record: Conversation = { id: claudeId, kind, owner: { ...session.owner }, cwd, at };
        if (options.intro) record.intro = options.intro.slice(0, INTRO_LENGTH);
        // The terminal runs either way; a conversation not recorded is only missing from the list to resume.
        void this.#env.conversations?.record(record).catch(() => {});
      }
    }
    this.#focus = owner.path;
    this.#currentOf = { ...this.#currentOf, [owner.path]: session.id };
    this.#shown = true;
  }

  // ------------------------------------------------------------------------
  // Closing, focus, the drawer

  #drop(gone: TerminalSession[]): void {
    if (gone.length === 0) return;
    // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a local of the method
    const ids = new Set(gone.map((s) => s.id));
    this.sessions = this.sessions.filter((s) => !ids.has(s.id));
    const urls = { ...this.#devUrls };
    for (const s of gone) {
      this.#handles.delete(s.id);
      this.#pendingSay.delete(s.id);
      this.#pendingDraft.delete(s.id);
      if (s.kind === 'dev') {
        this.#devOutput.delete(s.id);
        delete urls[s.owner.path];
      }
    }
    this.#devUrls = urls;
    if (this.sessions.length === 0) this.#shown = false;
    for (const s of gone) for (const listener of this.#endListeners) listener(s);
  }

  /** Calls `listener` for each session that stops running; answers the function that stops listening. */
  onEnded(listener: (session: TerminalSession) => void): () => void {
    this.#endListeners.add(listener);
    return () => this.#endListeners.delete(listener);
  }

  close(sessionId: string): void {
    this.#drop(this.sessions.filter((s) => s.id === sessionId));
  }

  closeScript(ownerPath: string): void {
    this.#drop(this.sessions.filter((s) => s.owner.path === ownerPath));
  }

  focusOn(ownerPath: string): void {
    this.#focus = ownerPath;
  }

  activate(sessionId: string): void {
    const session = this.sessions.find((s) => s.id === sessionId);
    if (session) this.#currentOf = { ...this.#currentOf, [session.owner.path]: sessionId };
  }

  show(): void {
    this.#shown = true;
  }

  hide(): void {
    this.#shown = false;
  }

  toggle(): void {
    if (this.sessions.some((s) => s.owner.path === this.#focus)) {
      this.#shown = !this.#shown;
      return;
    }
    const last = this.sessions[this.sessions.length - 1];
    if (!last) return;
    this.#focus = last.owner.path;
    this.#shown = true;
  }

  // ------------------------------------------------------------------------
  // Typing into the terminals

  say(ownerPath: string, kind: SessionKind, text: string): boolean {
    return this.#typeInto(ownerPath, kind, text, 'say', this.#pendingSay);
  }

  draft(ownerPath: string, kind: SessionKind, text: string): boolean {
    return this.#typeInto(ownerPath, kind, text, 'type', this.#pendingDraft);
  }

  /** Types through the session's terminal, or keeps the text until its terminal registers. */
  #typeInto(ownerPath: string, kind: SessionKind, text: string, how: 'say' | 'type', pending: Map<string, string>): boolean {
    const session = this.#find(ownerPath, kind);
    if (!session) return false;
    const handle = this.#handles.get(session.id);
    if (handle) handle[how](text);
    else pending.set(session.id, text);
    return true;
  }

  register(sessionId: string, handle: TerminalHandle): void {
    if (!this.sessions.some((s) => s.id === sessionId)) return;
    this.#handles.set(sessionId, handle);
    const draft = this.#pendingDraft.get(sessionId);
    this.#pendingDraft.delete(sessionId);
    if (draft !== undefined) handle.type(draft);
    const said = this.#pendingSay.get(sessionId);
    this.#pendingSay.delete(sessionId);
    if (said !== undefined) handle.say(said);
  }

  /** Resolves once every prompt file being written has been written and its session placed (for tests and callers that wait). */
  async settled(): Promise<void> {
    while (this.#writing.size > 0) await Promise.all([...this.#writing.values()]);
  }
}
