/**
 * `SiteActions`, the one bundle of callbacks that the workbench page hands to
 * the site view and its sections, and the marker for members whose work
 * does not exist yet.
 *
 * A member that is not built is a function made by `notBuilt`: calling it
 * throws "<what> is not built yet.", and `isBuilt` answers false for it, so
 * that the site view, the title strip and the palette leave out every
 * button and entry that would call it.
 */
import type { CreationResult, CreationStep, FieldSettingsCheck, ImageMode } from '../webflow/fields';
import type { FieldKind } from '../webflow/schema';
import type { SyncReport } from '../sync/reports';
import type { SectionId, SiteViewName } from '../sites/sections';
import type { DeployActions } from '../deploy/actions';
import type { SessionKind } from './types';

/** A collection id (or a name, for creation) per kind. */
export type KindIds = Record<FieldKind, string>;

const NOT_BUILT = Symbol('not built');

type Fn = (...args: never[]) => unknown;

/** A member that says it is not built yet when called. */
export function notBuilt<F extends Fn>(what: string): F {
  const fn = () => {
    throw new Error(`${what} is not built yet.`);
  };
  Object.defineProperty(fn, NOT_BUILT, { value: true });
  return fn as unknown as F;
}

/** Whether a member does its work (false for a member made by `notBuilt`). */
export function isBuilt(fn: unknown): boolean {
  return typeof fn === 'function' && !(NOT_BUILT in fn);
}

/** The dotted names of the members, in the groups too, that are not built ("deploy.setMode"). */
export function unbuiltMembers(actions: object, prefix = ''): string[] {
  return Object.entries(actions).flatMap(([name, member]: [string, unknown]) => {
    if (typeof member === 'function') return isBuilt(member) ? [] : [prefix + name];
    return member && typeof member === 'object' ? unbuiltMembers(member, `${prefix}${name}.`) : [];
  });
}

/** Every member of a group made by `notBuilt`, named "<what>". */
export function notBuiltGroup<T extends object>(what: string, names: readonly (keyof T & string)[]): T {
  return Object.fromEntries(names.map((n) => [n, notBuilt(what)])) as T;
}

type Void = () => void;
type Async = () => Promise<unknown> | void;

export interface SeedActions {
  open: Void;
  start: Void;
  decide: (key: string, status: string, note?: string) => void;
  acceptAll: Void;
  send: (kind: string) => void;
  claude: Void;
  toolkit: Void;
}

export interface GitActions {
  turnOn: Void;
  setSaveAfterTask: (on: boolean) => void;
  save: (message: string) => void;
  toggleHistory: Void;
  askUndo: (version: string | null) => void;
  undo: (version: string) => void;
  startGitHub: Void;
  setName: (name: string) => void;
  cancelGitHub: Void;
  createRepository: Void;
  saveToGitHub: Void;
  githubLogin: Void;
  open: (address: string) => void;
}

export interface AstroActions {
  /** Settles when the project is made (or the failure shown). */
  create: (hosting: string) => void | Promise<void>;
  start: Void;
  editor: Void;
  folder: Void;
  update: Void;
  browser: Void;
}

/** A script by its folder path (the scripts store's record). */
export interface ScriptRef {
  path: string;
}

export interface ScriptActions {
  create: (title: string) => void;
  open: (script: ScriptRef) => void;
  folder: (script?: ScriptRef | null) => void;
  editor: (script: ScriptRef) => void;
  terminal: (script: ScriptRef, kind: SessionKind) => void;
  claude: (script: ScriptRef, restart?: boolean) => void;
  update: (script: ScriptRef) => void;
  trash: (script: ScriptRef) => void;
  reload: Void;
  claudeSetup: Void;
  copy: (text: string, label: string) => void;
}

export interface WorkActions {
  loader: Void;
  loaderClaude: Void;
  audit: Void;
  figma: (kind: string, address: string) => void;
  site: Void;
  conversations: Void;
}

export const ITERATE_MEMBERS = [
  'publish',
  'lookAll',
  'exportReport',
  'online',
  'dev',
  'open',
  'origin',
  'device',
  'front',
  'stop',
  'send',
  'show',
  'verify',
  'close',
  'reopen',
  'reply',
  'edit',
  'trash',
  'report',
  'reveal',
  'claudeSetup'
] as const;

export type IterateActions = Record<(typeof ITERATE_MEMBERS)[number], (...args: never[]) => unknown>;

export interface SiteActions {
  sync: Async;
  /** A one-product run of the field's trimmed text (parsed on the way); its report, or null. */
  syncOne: (reference: string) => Promise<SyncReport | null>;
  seed: SeedActions;
  deploy: DeployActions;
  git: GitActions;
  astro: AstroActions;
  section: (id: SectionId) => void;
  view: (name: SiteViewName) => void;
  retry: Async;
  retryInit: Async;
  reload: Async;
  /** The problems per kind, or null when saved. */
  saveMapping: (ids: KindIds) => Promise<Partial<Record<FieldKind, string[]>> | null>;
  changeMapping: Void;
  reloadCollections: Async;
  createCollections: (names: KindIds, mode: ImageMode, onStep: (step: CreationStep) => void) => Promise<CreationResult>;
  fixFields: Void;
  checkFields: () => Promise<FieldSettingsCheck | null>;
  showHow: (on: boolean) => void;
  setImageMode: (mode: ImageMode) => void;
  autosync: (on: boolean) => void;
  /** Opens the address in the user's browser; a failure goes back to the caller. */
  open: (address: string) => Promise<void>;
  terminals: Void;
  scripts: ScriptActions;
  work: WorkActions;
  iterate: IterateActions;
}
