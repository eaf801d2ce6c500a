/**
 * What the workbench needs of the long-lived stores it wires together: the
 * sites, the sync, the terminal sessions, Claude Code's readiness, the
 * field-settings task, the custom scripts and the remembered conversations.
 * The layout and the page read these shapes only; each store's own module
 * implements them (and until a store exists, a stand-in from
 * `../app/standins.svelte.ts` does, with nothing to show).
 */
import type { CreationResult, CreationStep, FieldSettingsCheck } from '../webflow/fields';
import type { SyncReport } from '../sync/reports';
import type { SectionId, SiteViewName } from '../sites/sections';
import type { SiteRecord, SyncBinding } from '../sync/site';
import type { ScriptSite } from '../sync/store.svelte';
import type { WebflowClient } from '../webflow/client';
import type { ClaudeReadiness } from '../claude/readiness';
import type { FixFieldsInput, FixFieldsTask } from '../claude/fixfields.svelte';

export type { ClaudeReadiness, FixFieldsTask };
import type { Conversation, SessionKind, SessionOpenOptions, SessionOwner, TerminalHandle, TerminalSession } from '../terminal/types';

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
  /** `fresh`: read the sites from where they come again, not the page's copy. */
  load(fresh?: boolean): Promise<void>;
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
  /** The address kind the site was last reviewed on ("domain", "deploy" or "dev"), or null. */
  reviewKind?(siteId: string): Promise<string | null>;
  /** Remembers the address kind the site is reviewed on. */
  rememberReview?(siteId: string, kind: 'domain' | 'deploy' | 'dev'): Promise<void>;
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
  /** The site the store is bound to, its Webflow client and its mapped collections (the field-settings task's input). */
  readonly siteId?: string | null;
  readonly wfSite?: WebflowClient | null;
  readonly settings?: Record<SyncKind, { id: string }>;
  /** The bound site's Designer address, or null. */
  designerUrl?(): Promise<string | null>;
  /** The bound site's facts for Claude's instructions, or null when it has no client. */
  scriptSite?(): Promise<ScriptSite | null>;
  /** Takes a field check read elsewhere (the field-settings task's read-back) for the site. */
  useFieldSettings?(siteId: string, check: FieldSettingsCheck): void;
}

export type { SessionKind, SessionOwner, TerminalSession, SessionOpenOptions, TerminalHandle, Conversation } from '../terminal/types';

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
  /** Session id to the question Claude waits on. */
  readonly waiting?: Readonly<Record<string, string>>;
  waitingIn?(ownerPath: string, kind: SessionKind): string | null;
  setWaiting?(sessionId: string, question: string | null): void;
  devUrl?(ownerPath: string): string | null;
  heard?(sessionId: string, text: string): void;
  activate?(sessionId: string): void;
  closeScript?(ownerPath: string): void;
  say?(ownerPath: string, kind: SessionKind, text: string): boolean;
  register?(sessionId: string, handle: TerminalHandle): void;
  /** Calls `listener` whenever a session stops running; answers the function that stops listening. */
  onEnded?(listener: (session: TerminalSession) => void): () => void;
}

export interface ClaudeStore {
  readonly readiness: ClaudeReadiness | null;
  readonly checking: boolean;
  /** The readiness page is showing. */
  open: boolean;
  /** Starts watching the readiness; answers the function that stops it. */
  start(): () => void;
  /** The last check's failure, or null. */
  readonly error?: string | null;
  /** A command for the Claude Code page's terminal. */
  readonly command?: string | null;
  check?(): Promise<void>;
  /** Shows the Claude Code page with a command to run in its terminal. */
  openWith?(command: string): void;
}

export interface FixFieldsStore {
  readonly task: FixFieldsTask | null;
  /** The task's run goes on. */
  readonly running?: boolean;
  guide: boolean;
  fixFields?(input: FixFieldsInput<WebflowClient>): Promise<void>;
  stop?(): Promise<void>;
  retry?(): Promise<void>;
  close?(): void;
  /** Stops a run that a previous page left going. */
  recover?(): Promise<void>;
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
  /** The folder's conversations, newest first. */
  of?(folderName: string): Conversation[];
  record?(conversation: Conversation): Promise<void>;
  forget?(folderName: string, id: string): Promise<void>;
}

/** Marks a store that holds nothing yet: the UI does not offer what needs it. */
export interface StandIn {
  readonly standIn?: true;
}
