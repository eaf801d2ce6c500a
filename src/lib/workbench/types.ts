/**
 * What the workbench needs of the long-lived stores it wires together: the
 * sites, the sync, the terminal sessions, Claude Code's readiness, the
 * field-settings task, the custom scripts and the remembered conversations.
 * The layout and the page read these shapes only; each store's own module
 * implements them (and until a store exists, a stand-in from
 * `./standins.svelte.ts` does, with nothing to show).
 */
import type { CreationResult, CreationStep, FieldSettingsCheck } from '../webflow/fields';
import type { SyncReport } from '../sync/reports';
import type { SectionId, SiteViewName } from '../sites/sections';
import type { SiteRecord, SyncBinding } from '../sync/site';

export interface SitesStore {
  readonly sites: SiteRecord[];
  readonly loading: boolean;
  readonly loadError: string;
  readonly selected: SiteRecord | null;
  readonly customerName: string;
  readonly autoSyncSites: SiteRecord[];
  section: SectionId;
  view: SiteViewName;
  notify: boolean;
  failuresOnly: boolean;
  load(): Promise<void>;
  select(siteId: string): void | Promise<void>;
  retry(site: SiteRecord): Promise<void>;
  startAutoSync(): Promise<void>;
  logout(): Promise<void>;
  /** Includes a Webflow site in auto-sync or leaves it out (stored for the site). */
  setAutoSync?(site: SiteRecord, on: boolean): Promise<void>;
  /** Reads the site's status again (setup or ready) after its mapping changed. */
  refreshStatus?(site: SiteRecord): Promise<void>;
  /** Reads the site's last run again. */
  refreshLast?(site: SiteRecord): Promise<void>;
}

export type SyncKind = 'product' | 'collection' | 'vendor';

/** What the hub calls of the sync store (`../sync/store.svelte.ts`). */
export interface SyncStore {
  readonly syncing: boolean;
  /** The store's view of the selected site, with the collections it has listed. */
  readonly viveza: SyncBinding & { readonly collections: readonly unknown[] };
  /** The field-settings check: fixes found, or failed. */
  readonly fieldsNeedWork: boolean;
  /** The last field-settings check, or null. */
  readonly fieldSettings: FieldSettingsCheck | null;
  /** A manual run ("full" unless asked otherwise); refused (null) while one runs. */
  sync(mode?: 'full' | 'incremental'): Promise<unknown>;
  /** A one-product run of a product reference; null while a run goes. */
  syncOne(reference: { handle: string } | { id: string }): Promise<SyncReport | null>;
  retryInit(): Promise<void>;
  loadCollections(): Promise<unknown[]>;
  /** The problems per kind, or null when saved. */
  saveMapping(ids: Record<SyncKind, string>): Promise<Partial<Record<SyncKind, string[]>> | null>;
  createCollections(names: Record<SyncKind, string>, mode: 'image' | 'url', onStep: (step: CreationStep) => void): Promise<CreationResult>;
  checkFieldSettings(): Promise<FieldSettingsCheck | null>;
  setImageMode(mode: 'image' | 'url'): Promise<void>;
  /** The field-settings guide shows or hides (the store reads the Designer address while it shows). */
  showDesigner?(on: boolean): void;
}

export type SessionKind =
  'site' | 'claude' | 'dev' | 'build' | 'audit' | 'annotate' | 'webflow' | 'astro' | 'update' | 'seed' | 'deploy' | 'shell';

export interface SessionOwner {
  path: string;
  title: string;
}

export interface TerminalSession {
  id: string;
  kind: SessionKind;
  owner: SessionOwner;
  cwd: string;
}

export interface SessionOpenOptions {
  intro?: string;
  restart?: boolean;
  /** The package manager of a dev, build or deploy session's command line. */
  manager?: 'pnpm' | 'npm';
}

export interface SessionsStore {
  readonly sessions: TerminalSession[];
  readonly focused: TerminalSession[];
  readonly current: TerminalSession | null;
  readonly visible: boolean;
  readonly locked: SectionId[];
  shows(ownerPath: string): boolean;
  running(ownerPath: string): SessionKind[];
  sectionOf(kind: SessionKind): SectionId | null;
  focusOn(ownerPath: string): void;
  show(): void;
  hide(): void;
  toggle(): void;
  close(sessionId: string): void;
  open(owner: SessionOwner, cwd: string, kind: SessionKind, windows: boolean, options?: SessionOpenOptions): void;
  draft(ownerPath: string, kind: SessionKind, text: string): boolean;
  /** The dev server address of the owner's sessions, when one has announced it. */
  devUrl?(ownerPath: string): string | null;
  /** Calls `listener` whenever a session stops running; answers the function that stops listening. */
  onEnded?(listener: (session: TerminalSession) => void): () => void;
}

/** What Claude Code on this computer can do. */
export interface ClaudeReadiness {
  /** Installed and signed in: Claude tasks can run. */
  canRun: boolean;
  /** The skills plug-in is installed. */
  skills: boolean;
  /** The browser extension is connected. */
  extension: boolean;
}

export interface ClaudeStore {
  readonly readiness: ClaudeReadiness | null;
  readonly checking: boolean;
  /** The readiness page is showing. */
  open: boolean;
  /** Starts watching the readiness; answers the function that stops it. */
  start(): () => void;
}

export interface FixFieldsTask {
  siteId: string;
  running: boolean;
}

export interface FixFieldsStore {
  readonly task: FixFieldsTask | null;
  guide: boolean;
}

export interface ScriptsStore {
  /** The script whose page is showing, by its folder path. */
  readonly open: { path: string } | null;
  /** The site's folder inside the Studio folder (created when missing). */
  workspace(site: SiteRecord): Promise<string>;
  /** Writes the site's CLAUDE.md from its brief. */
  describeSite(site: SiteRecord, brief: unknown): Promise<void>;
}

export interface ConversationsStore {
  count(folderName: string): number;
}

/** Marks a store that holds nothing yet: the UI does not offer what needs it. */
export interface StandIn {
  readonly standIn?: true;
}
