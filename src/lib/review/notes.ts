/**
 * Review note files: one JSON file per note in the site folder's `notes/`,
 * with its screenshots beside it. This module is the note record
 * (`ReviewNote`), the names of the files, the vocabulary of the note's
 * fields, the tolerant reader that turns whatever a file holds (Claude edits
 * them by hand) into a normalised note, the writer, and the README written
 * for Claude.
 *
 * Uses: the review store, the notes model and the review report.
 */
import { isPlainObject } from '../json';

export type NoteDevice = 'desktop' | 'tablet' | 'mobile';
export type NoteType = 'design' | 'behaviour' | 'other';
export type NoteSeverity = 'low' | 'medium' | 'high';
export type NoteStatus = 'open' | 'resolved' | 'rejected' | 'closed';
export type NoteCause = 'site' | 'store' | 'runtime' | 'annotate-skill' | 'build-skill' | 'missing-feature';
export type ScreenshotKind = 'window' | 'element' | 'after';

export const noteDevices: Record<NoteDevice, { label: string; width: number; mobile: boolean }> = {
  desktop: { label: 'Desktop', width: 0, mobile: false },
  tablet: { label: 'Tablet', width: 768, mobile: false },
  mobile: { label: 'Mobile', width: 390, mobile: true }
};

export const noteTypes: Record<NoteType, string> = { design: 'Design', behaviour: 'Behaviour', other: 'Other' };
export const noteSeverities: Record<NoteSeverity, string> = { low: 'Low', medium: 'Medium', high: 'High' };

export const noteCauses: Record<NoteCause, { label: string; short: string }> = {
  site: { label: "the site's configuration", short: 'Site' },
  store: { label: "the store's data in the Shopify admin", short: 'Store (Shopify admin)' },
  runtime: { label: "Tarnwick's script", short: 'Tarnwick bug' },
  'annotate-skill': { label: 'the annotation skill', short: 'Annotation skill' },
  'build-skill': { label: 'the build skill', short: 'Build skill' },
  'missing-feature': { label: "something Tarnwick can't do yet", short: 'Feature request' }
};

export const causeAliases: Record<string, NoteCause> = {
  site: 'site',
  configuration: 'site',
  store: 'store',
  shopify: 'store',
  'store-data': 'store',
  'shopify-admin': 'store',
  runtime: 'runtime',
  tarnwick: 'runtime',
  bug: 'runtime',
  'annotate-skill': 'annotate-skill',
  'annotation-skill': 'annotate-skill',
  annotation: 'annotate-skill',
  'figma-annotate-tarnwick': 'annotate-skill',
  'build-skill': 'build-skill',
  build: 'build-skill',
  'figma-to-webflow-tarnwick': 'build-skill',
  'missing-feature': 'missing-feature',
  feature: 'missing-feature',
  'feature-request': 'missing-feature'
};

export const statusAliases: Record<string, NoteStatus> = {
  open: 'open',
  reopened: 'open',
  resolved: 'resolved',
  fixed: 'resolved',
  done: 'resolved',
  rejected: 'rejected',
  wontfix: 'rejected',
  "won't fix": 'rejected',
  closed: 'closed',
  verified: 'closed'
};

export interface NoteRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface NoteElement {
  kind?: 'area' | 'page';
  tag: string;
  selector: string;
  classes: string[];
  attributes: Record<string, string>;
  text: string;
  html: string;
  rect: NoteRect;
  inPopover: boolean;
  inside?: string[];
}

export interface NoteWindow {
  device: NoteDevice;
  width: number;
  height: number;
  dpr: number;
  scrollX: number;
  scrollY: number;
  userAgent: string;
}

export interface TarnwickElement {
  tag: string;
  attributes: Record<string, string>;
  classes: string[];
}

export interface ConsoleEntry {
  at: string;
  kind: 'console' | 'exception';
  text: string;
}

export interface FailedRequest {
  at: string;
  url: string;
  status: number;
  error: string;
}

export interface TarnwickScript {
  version: '1.x' | '2.0' | null;
  scripts: string[];
}

export interface NoteScreenshots {
  window: string | null;
  element: string | null;
  after?: string;
}

export interface Resolution {
  at: string;
  by: string;
  cause?: NoteCause;
  confidence?: number;
  text: string;
  refs?: string[];
}

export interface NoteReply {
  at: string;
  by: string;
  text: string;
  status?: NoteStatus;
}

export interface LookAgain {
  at: string;
  found: boolean;
  publishedAt: string | null;
}

export interface ReviewNote {
  version: 1;
  id: string;
  createdAt: string;
  updatedAt?: string;
  site: { id: string; name: string };
  url: string;
  title: string;
  publishedAt: string | null;
  window: NoteWindow;
  note: string;
  type: NoteType;
  severity: NoteSeverity;
  element: NoteElement;
  tarnwick: TarnwickElement[];
  consoleErrors: ConsoleEntry[];
  failedRequests: FailedRequest[];
  tarnwickScript: TarnwickScript | null;
  screenshots: NoteScreenshots;
  status: NoteStatus;
  resolution: Resolution | null;
  replies: NoteReply[];
  sentAt?: string | null;
  after?: LookAgain | null;
}

/** One file of the notes folder as read. */
export interface NoteFile {
  /** Relative to the site folder: `notes/<day>/<id>.json`. */
  path: string;
  note: ReviewNote | null;
  problem?: string;
}

// ---------------------------------------------------------------------------
// Names

const ID_CHARACTERS = 'abcdefghijklmnopqrstuvwxyz0123456789';
const two = (n: number) => String(n).padStart(2, '0');

/** The note id for a creation time: local HHMMSS, a hyphen, four random characters. */
export function noteId(at: Date, random: () => number = Math.random): string {
  let suffix = '';
  for (let i = 0; i < 4; i++) {
    const r = random();
    suffix += ID_CHARACTERS[Math.min(ID_CHARACTERS.length - 1, Math.floor(r * ID_CHARACTERS.length))];
  }
  return `${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}-${suffix}`;
}

/** The day folder of a creation time: the local date as YYYY-MM-DD. */
export function noteDay(at: Date): string {
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
}

export const notePath = (day: string, id: string) => `notes/${day}/${id}.json`;
export const screenshotName = (id: string, kind: ScreenshotKind) => `${id}-${kind}.png`;
export const parentPath = (path: string) => {
  const at = path.lastIndexOf('/');
  return at < 0 ? '' : path.slice(0, at);
};

/**
 * Whether a screenshot name read from a note file may be used: a bare file
 * name ending in ".png", nothing that could reach another folder.
 */
export function isScreenshotName(name: unknown): name is string {
  return (
    typeof name === 'string' &&
    name.length > 4 &&
    name.endsWith('.png') &&
    !name.includes('/') &&
    !name.includes('\\') &&
    !name.includes('..') &&
    !name.includes('\0')
  );
}

// ---------------------------------------------------------------------------
// Reading

type Json = Record<string, unknown>;

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const obj = (v: unknown): Json => (isPlainObject(v) ? v : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const texts = (v: unknown): string[] => list(v).filter((s): s is string => typeof s === 'string');
const num = (v: unknown, fallback = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const has = <K extends string>(table: Record<K, unknown>, key: string): key is K => Object.hasOwn(table, key);

function textMap(v: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(obj(v))) {
    out[key] =
      typeof value === 'string'
        ? value
        : value === null || value === undefined
          ? ''
          : typeof value === 'object'
            ? JSON.stringify(value)
            : String(value);
  }
  return out;
}

function rect(v: unknown): NoteRect {
  const r = obj(v);
  return { x: num(r.x), y: num(r.y), width: num(r.width), height: num(r.height) };
}

/** A cause word to its key: trimmed, lower-cased, runs of blanks or underscores to "-". */
export function causeOf(word: unknown): NoteCause | undefined {
  if (typeof word !== 'string') return undefined;
  const key = word
    .trim()
    .toLowerCase()
    .replace(/[\s_]+/g, '-');
  return has(causeAliases, key) ? causeAliases[key] : undefined;
}

/** A confidence as written (0.85, 85, "85%", "0.85") to 0..1, or none. */
export function parseConfidence(v: unknown): number | undefined {
  let value: number;
  let percent = false;
  if (typeof v === 'number') value = v;
  else if (typeof v === 'string') {
    percent = v.includes('%');
    const text = v.replace('%', '').trim();
    value = text === '' ? NaN : Number(text);
  } else return undefined;
  if (!Number.isFinite(value) || value < 0) return undefined;
  if (value > 1 || percent) value /= 100;
  return Math.min(value, 1);
}

export function parseResolution(v: unknown): Resolution | null {
  const r = obj(v);
  const text = str(r.text);
  const at = str(r.at);
  if (text === '' && at === '') return null;
  const out = { at, by: str(r.by) || 'claude' } as Resolution;
  const cause = causeOf(r.cause) ?? causeOf(typeof r.owner === 'string' ? r.owner.toLowerCase() : undefined);
  if (cause) out.cause = cause;
  const confidence = parseConfidence(r.confidence);
  if (confidence !== undefined) out.confidence = confidence;
  out.text = text;
  const refs = texts(r.refs);
  if (refs.length > 0) out.refs = refs;
  return out;
}

const statusOf = (word: unknown): NoteStatus | undefined => {
  const key = typeof word === 'string' ? word.toLowerCase() : '';
  return has(statusAliases, key) ? statusAliases[key] : undefined;
};

export function parseReplies(v: unknown): NoteReply[] {
  const out: NoteReply[] = [];
  for (const entry of list(v)) {
    const r = obj(entry);
    const text = str(r.text);
    if (text === '') continue;
    const reply: NoteReply = { at: str(r.at), by: str(r.by) || 'claude', text };
    const status = statusOf(r.status);
    if (status) reply.status = status;
    out.push(reply);
  }
  return out;
}

function parseElement(v: unknown): NoteElement {
  const e = obj(v);
  const out: NoteElement = {} as NoteElement;
  if (e.kind === 'area' || e.kind === 'page') out.kind = e.kind;
  out.tag = str(e.tag);
  out.selector = str(e.selector);
  out.classes = texts(e.classes);
  out.attributes = textMap(e.attributes);
  out.text = str(e.text);
  out.html = str(e.html);
  out.rect = rect(e.rect);
  out.inPopover = e.inPopover === true;
  const inside = texts(e.inside);
  if (inside.length > 0) out.inside = inside;
  return out;
}

function parseScript(v: unknown): TarnwickScript | null {
  const s = obj(v);
  if (Object.keys(s).length === 0) return null;
  return { version: s.version === '1.x' || s.version === '2.0' ? s.version : null, scripts: texts(s.scripts) };
}

const screenshot = (v: unknown): string | null => (isScreenshotName(v) ? v : null);

/** A file's path (relative to the site folder) and text to what it holds. */
export function parseNoteFile(path: string, text: string): NoteFile {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch (error) {
    return { path, note: null, problem: `It isn't valid JSON: ${(error as Error).message}` };
  }
  const f = obj(data);
  const words = str(f.note);
  const url = str(f.url);
  if (words === '' || url === '') return { path, note: null, problem: 'It has no note or no page address.' };

  const statusWord = str(f.status).toLowerCase() || 'open';
  const status = statusOf(statusWord);
  const fileName = path.slice(path.lastIndexOf('/') + 1);
  const w = obj(f.window);
  const site = obj(f.site);
  const shots = obj(f.screenshots);
  const dpr = num(w.dpr, 1);

  const note: ReviewNote = {
    version: 1,
    id: str(f.id) || fileName.replace(/\.json$/, ''),
    createdAt: str(f.createdAt)
  } as ReviewNote;
  if (str(f.updatedAt) !== '') note.updatedAt = str(f.updatedAt);
  note.site = { id: str(site.id), name: str(site.name) };
  note.url = url;
  note.title = str(f.title);
  note.publishedAt = textOrNull(f.publishedAt);
  note.window = {
    device: has(noteDevices, str(w.device)) ? (str(w.device) as NoteDevice) : 'desktop',
    width: num(w.width),
    height: num(w.height),
    dpr: dpr === 0 ? 1 : dpr,
    scrollX: num(w.scrollX),
    scrollY: num(w.scrollY),
    userAgent: str(w.userAgent)
  };
  note.note = words;
  note.type = has(noteTypes, str(f.type)) ? (str(f.type) as NoteType) : 'other';
  note.severity = has(noteSeverities, str(f.severity)) ? (str(f.severity) as NoteSeverity) : 'medium';
  note.element = parseElement(f.element);
  note.tarnwick = list(f.tarnwick).map((entry) => {
    const t = obj(entry);
    return { tag: str(t.tag), attributes: textMap(t.attributes), classes: texts(t.classes) };
  });
  note.failedRequests = list(f.failedRequests).map((entry) => {
    const r = obj(entry);
    return { at: str(r.at), url: str(r.url), status: num(r.status), error: str(r.error) };
  });
  note.tarnwickScript = parseScript(f.tarnwickScript);
  note.consoleErrors = list(f.consoleErrors).map((entry) => {
    const c = obj(entry);
    return { at: str(c.at), kind: c.kind === 'exception' ? 'exception' : 'console', text: str(c.text) };
  });
  note.screenshots = { window: screenshot(shots.window), element: screenshot(shots.element) };
  const after = screenshot(shots.after);
  if (after) note.screenshots.after = after;
  note.status = status ?? 'open';
  note.resolution = parseResolution(f.resolution);
  note.replies = parseReplies(f.replies);
  note.sentAt = textOrNull(f.sentAt);
  const look = obj(f.after);
  note.after = str(look.at) === '' ? null : { at: str(look.at), found: look.found !== false, publishedAt: textOrNull(look.publishedAt) };

  if (!status) return { path, note, problem: `Its status, "${statusWord}", isn't one Studio knows: read as open.` };
  return { path, note };
}

const readerOrder = [
  'version', 'id', 'createdAt', 'updatedAt', 'site', 'url', 'title', 'publishedAt', 'window', 'note', 'type', 'severity',
  'element', 'tarnwick', 'failedRequests', 'tarnwickScript', 'consoleErrors', 'screenshots', 'status', 'resolution',
  'replies', 'sentAt', 'after'
] as const; // prettier-ignore

const fileText = (value: unknown) => `${JSON.stringify(value, null, 2)}\n`;

/** The file text of a changed note: its keys in the reader's order, whatever order the note was built in. */
export function noteJson(note: ReviewNote): string {
  const ordered: Record<string, unknown> = {};
  for (const key of readerOrder) if (note[key] !== undefined) ordered[key] = note[key];
  return fileText(ordered);
}

/** What the UI knows of a note when it is saved. */
export type NewNote = Omit<ReviewNote, 'version' | 'updatedAt' | 'status' | 'resolution' | 'replies' | 'sentAt' | 'after'>;

/** The file text of a new note, in the order a note is first written. */
export function newNoteJson(n: NewNote): string {
  return fileText(createdNote(n));
}

/** A new note in the order it is first written, open, without answer or thread. */
export function createdNote(n: NewNote): ReviewNote {
  const { device, ...size } = n.window;
  return {
    version: 1,
    id: n.id,
    createdAt: n.createdAt,
    site: n.site,
    url: n.url,
    title: n.title,
    publishedAt: n.publishedAt,
    window: { device, ...size },
    note: n.note.trim(),
    type: n.type,
    severity: n.severity,
    element: n.element,
    tarnwick: n.tarnwick,
    consoleErrors: n.consoleErrors,
    failedRequests: n.failedRequests,
    tarnwickScript: n.tarnwickScript,
    screenshots: n.screenshots,
    status: 'open',
    resolution: null,
    replies: []
  };
}

// ---------------------------------------------------------------------------
// Listing

/** What listing needs of the Studio folder access (`ScriptsWorkspace`). */
export interface NotesFolder {
  folders(relative: string): Promise<string[]>;
  entries(relative: string): Promise<string[]>;
  read(relative: string): Promise<string>;
}

/** How many note files are read at once: enough to keep the disk busy, few enough that their answers do not arrive in one long burst on the page thread. */
export const READS_AT_ONCE = 16;

/** Every note file's text by path, for a reading that is compared with the last one before parsing. */
export async function readNoteTexts(folder: NotesFolder, siteFolder: string): Promise<Array<{ path: string; text: string }>> {
  const days = [...(await folder.folders(`${siteFolder}/notes`))].sort();
  const named = await Promise.all(
    days.map(async (day) =>
      (await folder.entries(`${siteFolder}/notes/${day}`))
        .filter((n) => n.endsWith('.json'))
        .sort()
        .map((name) => `notes/${day}/${name}`)
    )
  );
  const paths = named.flat();
  const read: Array<{ path: string; text: string } | null> = new Array(paths.length).fill(null);
  let next = 0;
  const worker = async () => {
    while (next < paths.length) {
      const at = next++;
      read[at] = await folder.read(`${siteFolder}/${paths[at]}`).then(
        (text) => ({ path: paths[at], text }),
        () => null
      );
    }
  };
  await Promise.all(Array.from({ length: Math.min(READS_AT_ONCE, paths.length) }, worker));
  return read.filter((file): file is { path: string; text: string } => file !== null);
}

/**
 * Every note file of a site folder, day folders by name; a file that cannot
 * be read is skipped, one that cannot be parsed is listed with its problem.
 */
export async function listNoteFiles(folder: NotesFolder, siteFolder: string): Promise<NoteFile[]> {
  return (await readNoteTexts(folder, siteFolder)).map((file) => parseNoteFile(file.path, file.text));
}
