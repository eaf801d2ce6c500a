/**
 * Snapshots of a site's three mapped Webflow collections (fields and every
 * item in every language), taken before a full sync and before a restore:
 * gzip-compressed in `backups/<siteId>/`, indexed, skipped when the content
 * hash equals the newest one's, at most 10 kept. A snapshot can be compared
 * with the CMS as it is now (`diffBackup`) and chosen items written back
 * (`restoreItems`, `restoreRun`).
 *
 * Used by the sync engine (save) and the sync history's backup view.
 */
import { kebabCase } from 'change-case';
import { appDataPath, ensureParentDir, fs, readJsonOrCreate, removeIfExists, writeJson } from '../stores/appdata';
import type { ViveZaror } from './errors';
import { fieldKey, ownedFieldNames } from '../webflow/fields';
import { checkedSegment } from './paths';
import { newRunId, runLabel, saveReport, writeJsonOrThrow, zeroCounts, type Kind, type SyncReport, type Totals } from './reports';
import { WebflowApiError, type ItemInput, type SiteLocale, type WebflowClient, type WebflowItem } from '../webflow/client';
import type { CollectionSchema, SchemaField } from '../webflow/schema';
import { webflowProblem } from '../webflow/texts';
import { giveWay } from '../yield';
import { errorMessage } from '../error';
import { jsonPieces, Utf8Buffer } from '../json';
import { Sha256 } from '../hashes';

export const BACKUPS_KEPT = 10;
export const KINDS: Kind[] = ['vendor', 'collection', 'product'];

export interface BackupField {
  slug: string;
  displayName: string;
  type: string;
  collectionId?: string;
}
export interface BackupItem {
  id: string;
  locale: string;
  fieldData: Record<string, unknown>;
  lastUpdated?: string;
  isDraft?: true;
  isArchived?: true;
}
export interface BackupCollection {
  id: string;
  name: string;
  fields: BackupField[];
  items: BackupItem[];
}
export interface CmsBackup {
  version: 1;
  runId: string;
  siteId: string;
  siteName: string;
  at: string;
  locales: Array<{ id: string; tag: string }>;
  collections: Record<Kind, BackupCollection>;
}
export interface BackupCounts {
  vendor: number;
  collection: number;
  product: number;
}
export interface BackupIndexEntry {
  runId: string;
  at: string;
  file: string;
  hash: string;
  counts: BackupCounts;
  locales: string[];
  /** The SHA-256 of the file's bytes as written: a read back compares the file with it. */
  fileHash?: string;
}

export type Schemas = Record<Kind, CollectionSchema>;
export type Trees = Record<Kind, Map<string, WebflowItem>>;

const folderOf = (siteId: string) => `backups/${checkedSegment(siteId, 'site id')}`;
const indexOf = (siteId: string) => `${folderOf(siteId)}/index.json`;

function fieldsOf(schema: CollectionSchema): BackupField[] {
  return (schema.fields ?? []).map((f) => {
    const field: BackupField = { slug: f.slug, displayName: f.displayName, type: f.type };
    const target = (f.validations as { collectionId?: unknown } | null | undefined)?.collectionId;
    if (typeof target === 'string' && target !== '') field.collectionId = target;
    return field;
  });
}

/** A deep copy of JSON data that shares the (immutable) texts: a snapshot of thousands of items costs no second copy of them. */
function copyData(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(copyData);
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = copyData(v);
    return out;
  }
  return value;
}

type BackupMeta = { runId: string; siteId: string; siteName: string; at: string; locales: Array<{ id: string; tag: string }> };

/** A snapshot of the trees, made item by item: a step for each item copied. */
function* backupSteps(meta: BackupMeta, schemas: Schemas, items: Trees): Generator<void, CmsBackup> {
  const collections = {} as Record<Kind, BackupCollection>;
  for (const kind of KINDS) {
    const list: BackupItem[] = [];
    for (const [key, item] of items[kind]) {
      yield;
      const entry: BackupItem = {
        id: item.id,
        locale: key.slice(0, key.indexOf('/')),
        fieldData: copyData(item.fieldData) as Record<string, unknown>
      };
      if (item.lastUpdated) entry.lastUpdated = item.lastUpdated;
      if (item.isDraft) entry.isDraft = true;
      if (item.isArchived) entry.isArchived = true;
      list.push(entry);
    }
    list.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : a.locale < b.locale ? -1 : a.locale > b.locale ? 1 : 0));
    collections[kind] = { id: schemas[kind].id, name: schemas[kind].displayName, fields: fieldsOf(schemas[kind]), items: list };
  }
  return {
    version: 1,
    runId: meta.runId,
    siteId: meta.siteId,
    siteName: meta.siteName,
    at: meta.at,
    locales: meta.locales.map((l) => ({ id: l.id, tag: l.tag })),
    collections
  };
}

export function buildBackup(meta: BackupMeta, schemas: Schemas, items: Trees): CmsBackup {
  const steps = backupSteps(meta, schemas, items);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/** `buildBackup`, handing the page back between items: a snapshot of thousands of items is never one long hold. */
export async function buildBackupInSlices(meta: BackupMeta, schemas: Schemas, items: Trees): Promise<CmsBackup> {
  const steps = backupSteps(meta, schemas, items);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    await giveWay();
  }
}

export function backupCounts(backup: CmsBackup): BackupCounts {
  const count = (kind: Kind) => new Set(backup.collections[kind].items.map((i) => i.id)).size;
  return { vendor: count('vendor'), collection: count('collection'), product: count('product') };
}

/**
 * How many bytes of a backup's text go into one chunk: each is hashed and
 * compressed in one step, so a chunk is a few milliseconds of work.
 */
const CHUNK = 1 << 18;

/**
 * Text pieces as UTF-8 chunks of at least `size` bytes (the last may be
 * shorter), encoded into one buffer kept for the whole text. A chunk is a
 * view of that buffer, valid until the next one is asked for.
 */
function* utf8Chunks(pieces: Iterable<string>, size = CHUNK): Generator<Uint8Array> {
  const bytes = new Utf8Buffer(size * 2);
  for (const piece of pieces) {
    if (bytes.length > 0 && !bytes.fits(piece)) yield bytes.take(false);
    bytes.add(piece);
    if (bytes.length >= size) yield bytes.take(false);
  }
  if (bytes.length > 0) yield bytes.take(false);
}

/** The hashed content (languages, then collections), down to one piece per item. */
const contentPieces = (backup: CmsBackup) => jsonPieces({ locales: backup.locales, collections: backup.collections }, 4);

/**
 * The file's bytes in chunks: the JSON text of the whole backup, keys in its
 * order (the meta fields, then the content). The content's bytes are made
 * once: each chunk of them goes to `contentHash` too, when given, before it
 * is handed on. A chunk is valid until the next one is asked for.
 */
function* fileChunks(backup: CmsBackup, contentHash?: { update(bytes: Uint8Array): unknown }): Generator<Uint8Array> {
  const { version, runId, siteId, siteName, at } = backup;
  const head = JSON.stringify({ version, runId, siteId, siteName, at });
  yield new TextEncoder().encode(`${head.slice(0, -1)},`);
  let first = true;
  for (const chunk of utf8Chunks(contentPieces(backup))) {
    contentHash?.update(chunk);
    // The content's own opening brace is the head's.
    yield first ? chunk.subarray(1) : chunk;
    first = false;
  }
}

/** The SHA-256 of the content's UTF-8 text, made chunk by chunk. */
export async function contentHash(backup: CmsBackup): Promise<string> {
  const hash = new Sha256();
  for (const chunk of utf8Chunks(contentPieces(backup))) {
    await giveWay();
    hash.update(chunk);
  }
  return hash.hex();
}

/** How much of a backup file one read takes: a backup of any size is read in parts. */
const READ_PART = 1 << 16;

/** A file's bytes as they are on disk, part by part from `offset`, after `first` (the part before it) when given. */
function fileParts(path: string, offset = 0, first?: Uint8Array): ReadableStream<Uint8Array> {
  let next = first && first.length > 0 ? first : null;
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      await giveWay();
      let part = next;
      next = null;
      if (part === null) {
        part = await fs.readFilePart(path, offset, READ_PART);
        offset += part.length;
      }
      if (part.length === 0) controller.close();
      else controller.enqueue(part);
    }
  });
}

/**
 * A backup file's text as UTF-8 bytes, read part by part and decompressed
 * on the way when the file starts with gzip's header. A damaged or cut
 * gzip file fails the stream.
 */
async function backupBytes(relative: string): Promise<ReadableStreamDefaultReader<Uint8Array>> {
  const path = await appDataPath(relative);
  const first = await fs.readFilePart(path, 0, READ_PART);
  const parts = fileParts(path, first.length, first);
  const gzip = first[0] === 0x1f && first[1] === 0x8b;
  const bytes = gzip
    ? parts.pipeThrough(new DecompressionStream('gzip') as unknown as ReadableWritablePair<Uint8Array, Uint8Array>)
    : parts;
  return bytes.getReader();
}

/** The SHA-256 of a file's bytes, read in parts. */
async function fileBytesHash(relative: string): Promise<string> {
  const reader = fileParts(await appDataPath(relative)).getReader();
  const hash = new Sha256();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return hash.hex();
    hash.update(value);
  }
}

/** Where a backup file's content starts: its text holds the meta fields, then these bytes. */
const CONTENT_START = new TextEncoder().encode(',"locales":');
const HEAD_MOST = 1 << 16;

function indexOfBytes(haystack: Uint8Array, needle: Uint8Array): number {
  outer: for (let i = 0; i + needle.length <= haystack.length; i++) {
    for (let j = 0; j < needle.length; j++) if (haystack[i + j] !== needle[j]) continue outer;
    return i;
  }
  return -1;
}

/**
 * Whether a kept backup reads back whole: its bytes are the bytes written
 * (`fileHash`); for a file written without that hash, it decompresses to
 * its end, its meta fields name the entry's run and site, and its content
 * has the entry's hash. Read in parts and hashed as it comes, never held
 * whole.
 */
export async function readsBack(siteId: string, entry: BackupIndexEntry): Promise<boolean> {
  try {
    if (entry.fileHash) return (await fileBytesHash(entry.file)) === entry.fileHash;
    const reader = await backupBytes(entry.file);
    const hash = new Sha256();
    let head: Uint8Array | null = new Uint8Array(0);
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (head === null) {
        hash.update(value);
        continue;
      }
      head = concat([head, value]);
      const at = indexOfBytes(head, CONTENT_START);
      if (at < 0) {
        if (head.length > HEAD_MOST) return false;
        continue;
      }
      const meta = JSON.parse(`${new TextDecoder().decode(head.subarray(0, at))}}`) as Partial<CmsBackup>;
      if (meta.runId !== entry.runId || meta.siteId !== siteId) return false;
      hash.update(new TextEncoder().encode('{'));
      hash.update(head.subarray(at + 1));
      head = null;
    }
    return head === null && hash.hex() === entry.hash;
  } catch {
    return false;
  }
}

/**
 * The site's backups, newest first. An index that is missing, unreadable or
 * not a list (the unreadable file is kept aside) is made again from the
 * backup files of the folder that read back, so a damaged index hides none.
 */
export async function readBackupIndex(siteId: string): Promise<BackupIndexEntry[]> {
  const value = await readJsonOrCreate<unknown>(indexOf(siteId), null);
  if (Array.isArray(value)) return value as BackupIndexEntry[];
  const rebuilt = await indexFromFiles(siteId);
  await writeJson(indexOf(siteId), rebuilt);
  return rebuilt;
}

const BACKUP_FILE = /^(.+)\.json(\.gz)?$/;

async function indexFromFiles(siteId: string): Promise<BackupIndexEntry[]> {
  const folder = folderOf(siteId);
  let names: string[];
  try {
    names = (await fs.readDir(await appDataPath(folder))).filter((e) => e.isFile).map((e) => e.name);
  } catch {
    return [];
  }
  const entries: BackupIndexEntry[] = [];
  for (const name of names) {
    const runId = BACKUP_FILE.exec(name)?.[1];
    if (!runId || name === 'index.json') continue;
    const file = `${folder}/${name}`;
    const backup = await readBackupFile(file);
    if (!backup || backup.runId !== runId || backup.siteId !== siteId || typeof backup.at !== 'string') continue;
    const hash = await contentHash(backup);
    entries.push({
      runId,
      at: backup.at,
      file,
      hash,
      counts: backupCounts(backup),
      locales: backup.locales.map((l) => l.tag),
      fileHash: await fileBytesHash(file)
    });
  }
  return entries.sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
}

function concat(chunks: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

/** How many bytes one write of a backup file takes: the first part makes the file, the others are appended. */
const WRITE_PART = 1 << 20;

/** Bytes written to a file in parts, copied into one buffer as they come: a chunk handed over may be used again at once. */
class PartWriter {
  #room = new Uint8Array(WRITE_PART * 2);
  #used = 0;
  #started = false;
  /** The SHA-256 of the bytes handed over, to check the file against once it is written. */
  readonly hash = new Sha256();
  constructor(readonly path: string) {}
  async add(chunk: Uint8Array) {
    this.hash.update(chunk);
    if (this.#used + chunk.length > this.#room.length) {
      const room = new Uint8Array(Math.max(this.#room.length * 2, this.#used + chunk.length));
      room.set(this.#room.subarray(0, this.#used));
      this.#room = room;
    }
    this.#room.set(chunk, this.#used);
    this.#used += chunk.length;
    if (this.#used >= WRITE_PART) await this.flush();
  }
  async flush() {
    if (this.#started && this.#used === 0) return;
    const bytes = this.#room.subarray(0, this.#used);
    this.#used = 0;
    await fs.writeFile(this.path, bytes, { append: this.#started });
    this.#started = true;
  }
}

/**
 * Writes the chunks to `path`, through gzip when `compress`, never holding
 * the whole file; returns the SHA-256 of the file's bytes.
 */
async function writeChunks(path: string, chunks: Iterable<Uint8Array>, compress: boolean): Promise<string> {
  const out = new PartWriter(path);
  if (!compress) {
    for (const chunk of chunks) {
      await giveWay();
      await out.add(chunk);
    }
    await out.flush();
    return out.hash.hex();
  }
  const gzip = new CompressionStream('gzip') as unknown as ReadableWritablePair<Uint8Array, Uint8Array>;
  const writer = gzip.writable.getWriter();
  const reader = gzip.readable.getReader();
  const drain = (async () => {
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        await out.add(value);
      }
      await out.flush();
    } catch (error) {
      // Unblocks the writer below: its next write fails with this error.
      await reader.cancel(error).catch(() => {});
      throw error;
    }
  })();
  try {
    for (const chunk of chunks) {
      await giveWay();
      await writer.ready;
      await writer.write(chunk);
    }
    await writer.close();
  } catch (error) {
    await writer.abort(error).catch(() => {});
    await drain.catch(() => {});
    throw error;
  }
  await drain;
  return out.hash.hex();
}

/** Whether an indexed snapshot may hold the same content: as many items of each kind, in the same languages (or an entry that does not say). */
function mayHoldSameContent(entry: BackupIndexEntry, counts: BackupCounts, locales: string[]): boolean {
  const kept = entry.counts as Partial<BackupCounts> | undefined;
  if (!kept || !Array.isArray(entry.locales)) return true;
  return (
    KINDS.every((k) => kept[k] === counts[k]) && entry.locales.length === locales.length && entry.locales.every((t, i) => t === locales[i])
  );
}

/**
 * Keeps the backup; returns the run id of the snapshot that now stands for
 * this CMS, a file that has been read back whole. An unchanged CMS is not
 * written again, unless the newest snapshot's file does not read back. The
 * 10 newest are kept, and besides them the snapshot named in `keep` (a
 * restore's source, which its own snapshots must not push out). Failures
 * reach the caller.
 *
 * The text is made, hashed, compressed and written item by item, into a
 * part file that takes the backup's name once it is whole: a snapshot of
 * thousands of items is never one string or one buffer.
 */
export async function saveBackup(backup: CmsBackup, options: { compress?: boolean; keep?: string } = {}): Promise<string> {
  const index = await readBackupIndex(backup.siteId);
  const newest = index[0];
  const counts = backupCounts(backup);
  const locales = backup.locales.map((l) => l.tag);
  // Other items or languages than the newest snapshot's are other content, whatever its hash:
  // then the text is made once, hashed as it is written. Otherwise the hash is taken first,
  // and the file written only when it differs.
  let hash: string | null = null;
  if (newest && mayHoldSameContent(newest, counts, locales)) {
    hash = await contentHash(backup);
    if (newest.hash === hash && (await readsBack(backup.siteId, newest))) return newest.runId;
  }

  const compress = (options.compress ?? true) && typeof CompressionStream === 'function';
  const file = `${folderOf(backup.siteId)}/${checkedSegment(backup.runId, 'run id')}.${compress ? 'json.gz' : 'json'}`;
  await ensureParentDir(file);
  const target = await appDataPath(file);
  const part = `${target}.part`;
  let fileHash: string;
  const written = hash === null ? new Sha256() : undefined;
  try {
    fileHash = await writeChunks(part, fileChunks(backup, written), compress);
    await fs.rename(part, target);
  } catch (error) {
    await fs.remove(part).catch(() => {});
    throw error;
  }

  const entry: BackupIndexEntry = {
    runId: backup.runId,
    at: backup.at,
    file,
    hash: hash ?? written!.hex(),
    counts,
    locales,
    fileHash
  };
  if (!(await readsBack(backup.siteId, entry))) {
    await removeIfExists(file);
    throw new Error("the backup file didn't read back whole after writing it");
  }
  const all = [entry, ...index.filter((e) => e.runId !== backup.runId)].sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
  const kept = all.filter((e, i) => i < BACKUPS_KEPT || e.runId === options.keep);
  for (const gone of all.slice(BACKUPS_KEPT)) if (gone.file !== file && gone.runId !== options.keep) await removeIfExists(gone.file);
  await writeJsonOrThrow(indexOf(backup.siteId), kept);
  return backup.runId;
}

/** The absolute path of a kept backup, or null when the index does not hold it. */
export async function backupPath(siteId: string, runId: string): Promise<string | null> {
  try {
    const entry = (await readBackupIndex(siteId)).find((e) => e.runId === runId);
    return entry ? await appDataPath(entry.file) : null;
  } catch {
    return null;
  }
}

export async function readBackup(siteId: string, runId: string): Promise<CmsBackup | null> {
  try {
    const entry = (await readBackupIndex(siteId)).find((e) => e.runId === runId);
    return entry ? await readBackupFile(entry.file) : null;
  } catch {
    return null;
  }
}

/** A backup file read back whole and parsed, or null. */
async function readBackupFile(relative: string): Promise<CmsBackup | null> {
  try {
    const reader = await backupBytes(relative);
    const decoder = new TextDecoder();
    const parts: string[] = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(decoder.decode(value, { stream: true }));
    }
    parts.push(decoder.decode());
    return JSON.parse(parts.join('')) as CmsBackup;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------
// Comparing

const EXTRA_OWNED = new Set(['seo-title', 'seo-description', 'product-type', 'images-json', 'thumbhash']);

export function managedField(kind: Kind, field: { slug: string; displayName: string }): boolean {
  const name = fieldKey(field.displayName);
  const slug = field.slug;
  if (['name', 'slug'].includes(slug) || ['name', 'slug'].includes(name)) return true;
  if (kind === 'vendor') return false;
  const owned = ownedFieldNames(kind);
  return [name, kebabCase(slug)].some((n) => owned.has(n) || EXTRA_OWNED.has(n) || n.endsWith('-thumbhash'));
}

/** The fields compared for a backup item, with the current schema's definitions. */
export function comparedFields(kind: Kind, item: BackupItem, fields: BackupField[], current: CollectionSchema): SchemaField[] {
  const now = new Map((current.fields ?? []).map((f) => [f.slug, f]));
  const madeBySync = typeof item.fieldData['shopify-id'] === 'string' && item.fieldData['shopify-id'] !== '';
  const out: SchemaField[] = [];
  for (const f of fields) {
    const def = now.get(f.slug);
    if (!def) continue;
    if (kind === 'vendor' || madeBySync) {
      if (!managedField(kind, def)) out.push(def);
    } else if (def.slug !== 'slug') out.push(def);
  }
  return out;
}

export type Resolver = (collectionId: string, id: string, tag: string) => string | null;

export function makeResolver(backup: CmsBackup, trees: Trees, restored: Map<string, string>): Resolver {
  return (collectionId, id, tag) => {
    const kind = KINDS.find((k) => backup.collections[k].id === collectionId);
    if (!kind) return id;
    if (restored.has(id)) return restored.get(id)!;
    if ([...trees[kind].values()].some((item) => item.id === id)) return id;
    const entries = backup.collections[kind].items.filter((i) => i.id === id);
    const entry = entries.find((i) => i.locale === tag) ?? entries[0];
    if (!entry) return null;
    const slug = String(entry.fieldData.slug ?? '');
    return (trees[kind].get(`${tag}/${slug}`) ?? trees[kind].get(`${entry.locale}/${slug}`))?.id ?? null;
  };
}

export function normaliseForCompare(
  value: unknown,
  field: { type: string; validations?: unknown },
  tag: string,
  resolver?: Resolver
): unknown {
  const type = field.type;
  if (type === 'Switch') return Boolean(value);
  if (value === null || value === undefined || value === '') return null;
  const target = String((field.validations as { collectionId?: unknown } | null | undefined)?.collectionId ?? '');
  if (Array.isArray(value)) {
    if (value.length === 0) return null;
    const inner = { ...field, type: type.replace(/^Multi/, '') };
    const list = value.map((v) => normaliseForCompare(v, inner, tag, resolver));
    return type === 'MultiReference' ? JSON.stringify([...list].sort()) : JSON.stringify(list);
  }
  if (type === 'Image' && typeof value === 'object') {
    const v = value as { fileId?: string; url?: string; alt?: string };
    return `${v.fileId || v.url || ''}|${v.alt || ''}`;
  }
  if (type === 'Reference' && typeof value === 'string') return resolver ? resolver(target, value, tag) : value;
  if (typeof value === 'object') return JSON.stringify(value);
  return value;
}

export interface ChangedItem {
  kind: Kind;
  id: string;
  name: string;
  slug: string;
  locales: string[];
  fields: Array<{ slug: string; displayName: string }>;
}
export interface BackupDiff {
  removed: ChangedItem[];
  changed: ChangedItem[];
  unchanged: number;
}

function groupsOf(backup: CmsBackup, kind: Kind): BackupItem[][] {
  const order = new Map(backup.locales.map((l, i) => [l.tag, i]));
  const groups = new Map<string, BackupItem[]>();
  for (const item of backup.collections[kind].items) {
    if (!groups.has(item.id)) groups.set(item.id, []);
    groups.get(item.id)!.push(item);
  }
  const pos = (tag: string) => order.get(tag) ?? Number.MAX_SAFE_INTEGER;
  return [...groups.values()].map((g) => g.sort((a, b) => pos(a.locale) - pos(b.locale)));
}

function counterpart(trees: Trees, kind: Kind, entry: BackupItem): WebflowItem | undefined {
  const tree = trees[kind];
  for (const [key, item] of tree) if (item.id === entry.id && key.startsWith(`${entry.locale}/`)) return item;
  return tree.get(`${entry.locale}/${String(entry.fieldData.slug ?? '')}`);
}

function differing(
  kind: Kind,
  entry: BackupItem,
  current: WebflowItem,
  backup: CmsBackup,
  schema: CollectionSchema,
  resolver: Resolver
): SchemaField[] {
  return comparedFields(kind, entry, backup.collections[kind].fields, schema).filter(
    (f) =>
      normaliseForCompare(entry.fieldData[f.slug], f, entry.locale, resolver) !==
      normaliseForCompare(current.fieldData[f.slug], f, entry.locale)
  );
}

function describeGroup(kind: Kind, group: BackupItem[]): ChangedItem {
  const first = group[0];
  const slug = String(first.fieldData.slug ?? '');
  const name = String(first.fieldData.name ?? '') || slug || first.id;
  return { kind, id: first.id, name, slug, locales: group.map((g) => g.locale), fields: [] };
}

export function diffBackup(backup: CmsBackup, trees: Trees, schemas: Schemas, restored: Map<string, string> = new Map()): BackupDiff {
  const resolver = makeResolver(backup, trees, restored);
  const result: BackupDiff = { removed: [], changed: [], unchanged: 0 };
  for (const kind of KINDS) {
    for (const group of groupsOf(backup, kind)) {
      const pairs = group.map((entry) => [entry, counterpart(trees, kind, entry)] as const).filter(([, c]) => c !== undefined);
      if (pairs.length === 0) {
        result.removed.push(describeGroup(kind, group));
        continue;
      }
      const fields = new Map<string, string>();
      for (const [entry, current] of pairs) {
        for (const f of differing(kind, entry, current!, backup, schemas[kind], resolver)) fields.set(f.slug, f.displayName);
      }
      if (fields.size === 0) result.unchanged++;
      else
        result.changed.push({ ...describeGroup(kind, group), fields: [...fields].map(([slug, displayName]) => ({ slug, displayName })) });
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Restoring

export interface RestoreWriter {
  /** Makes one staged item with a variant in each of the languages (the first the primary); returns its id and the slug it got. */
  create(collectionId: string, cmsLocaleIds: string[], item: ItemInput): Promise<{ id: string; slug: string }>;
  publish(collectionId: string, itemId: string, cmsLocaleIds: string[]): Promise<unknown>;
  /** Takes an item out again in the languages. */
  remove(collectionId: string, itemId: string, cmsLocaleIds: string[]): Promise<unknown>;
  /** The id of the live item that holds the slug in the language, or null. */
  liveHolder(collectionId: string, cmsLocaleId: string, slug: string): Promise<string | null>;
  hasDraft(collectionId: string, itemId: string): Promise<boolean>;
  /** Takes an item off the live site in the languages. */
  unpublish(collectionId: string, itemId: string, cmsLocaleIds: string[]): Promise<unknown>;
  update(collectionId: string, cmsLocaleId: string, itemId: string, item: ItemInput): Promise<unknown>;
}

/**
 * Makes a removed item again under its own slug. A live copy left by an item
 * gone from the CMS that still holds the slug is taken off the live site
 * first (as the slug plan frees slugs for new items); an item of the CMS that
 * holds it fails the restore. A copy slug Webflow gives anyway is taken out
 * again and fails it: a copy is never reported as restored.
 */
async function createUnderOwnSlug(
  writer: RestoreWriter,
  collectionId: string,
  cmsLocaleIds: string[],
  item: ItemInput,
  current: Set<string>
): Promise<string> {
  const slug = String(item.fieldData.slug ?? '');
  const holder = slug === '' ? null : await writer.liveHolder(collectionId, cmsLocaleIds[0], slug);
  if (holder !== null) {
    if (current.has(holder) || (await writer.hasDraft(collectionId, holder))) {
      throw new Error(`Its slug "${slug}" is held by another item in Webflow now. Change the slug of that item, then restore again.`);
    }
    await writer.unpublish(collectionId, holder, cmsLocaleIds);
  }
  const made = await writer.create(collectionId, cmsLocaleIds, item);
  if (made.slug !== slug) {
    await writer.remove(collectionId, made.id, cmsLocaleIds);
    throw new Error(
      `Webflow would have made it a copy at "${made.slug}": "${slug}" is still held on the live site. Publish the Webflow site, then restore again.`
    );
  }
  if (!item.isDraft && !item.isArchived) await writer.publish(collectionId, made.id, cmsLocaleIds);
  return made.id;
}
export interface RestoreResult {
  change: ChangedItem;
  ok: boolean;
  lost: string[];
  message?: string;
}

function imageOut(value: unknown): unknown {
  const v = (value && typeof value === 'object' ? value : { url: value }) as { url?: unknown; alt?: unknown };
  if (typeof v.url !== 'string' || v.url === '') return null;
  return v.alt ? { url: v.url, alt: v.alt } : { url: v.url };
}

function writtenData(entry: BackupItem, fields: SchemaField[], resolver: Resolver, lost: Set<string>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const f of fields) {
    if (!(f.slug in entry.fieldData)) continue;
    const value = entry.fieldData[f.slug];
    const target = String((f.validations as { collectionId?: unknown } | null | undefined)?.collectionId ?? '');
    if (f.type === 'Image') out[f.slug] = imageOut(value);
    else if (f.type === 'MultiImage') out[f.slug] = Array.isArray(value) ? value.map(imageOut).filter((v) => v !== null) : value;
    else if (f.type === 'Reference' && typeof value === 'string') {
      const id = resolver(target, value, entry.locale);
      if (id === null) lost.add(f.displayName);
      out[f.slug] = id;
    } else if (f.type === 'MultiReference' && Array.isArray(value)) {
      const ids = value.map((v) => resolver(target, String(v), entry.locale));
      if (ids.some((id) => id === null)) lost.add(f.displayName);
      out[f.slug] = ids.filter((id) => id !== null);
    } else out[f.slug] = value;
  }
  return out;
}

export async function restoreItems(
  backup: CmsBackup,
  changes: ChangedItem[],
  trees: Trees,
  schemas: Schemas,
  locales: SiteLocale[],
  writer: RestoreWriter,
  restored: Map<string, string>
): Promise<RestoreResult[]> {
  const resolver = makeResolver(backup, trees, restored);
  const ordered = KINDS.flatMap((kind) => changes.filter((c) => c.kind === kind));
  const results: RestoreResult[] = [];
  const localeOf = new Map(locales.map((l) => [l.tag, l.id]));
  for (const change of ordered) {
    const lost = new Set<string>();
    const kind = change.kind;
    const collectionId = schemas[kind].id;
    try {
      const group = (groupsOf(backup, kind).find((g) => g[0].id === change.id) ?? []).filter((e) => localeOf.has(e.locale));
      if (group.length === 0) throw new Error('None of its languages is on the site now.');
      if (restored.has(change.id)) throw new Error("It's been restored already.");
      const pairs = group.map((entry) => [entry, counterpart(trees, kind, entry)] as const);
      if (pairs.every(([, c]) => c === undefined)) {
        // One item again, in every language of the site at once (Webflow links
        // an item's languages only so), from its first language's fields; each
        // other language of the backup then gets its own.
        const all = schemas[kind].fields ?? [];
        const first = group[0];
        const firstId = localeOf.get(first.locale)!;
        const everywhere = [firstId, ...locales.map((l) => l.id).filter((id) => id !== firstId)];
        const current = new Set([...trees[kind].values()].map((i) => i.id));
        const madeId = await createUnderOwnSlug(
          writer,
          collectionId,
          everywhere,
          { fieldData: writtenData(first, all, resolver, lost), isDraft: !!first.isDraft, isArchived: !!first.isArchived },
          current
        );
        restored.set(change.id, madeId);
        for (const entry of group.slice(1)) {
          const fieldData = writtenData(entry, all, resolver, lost);
          await writer.update(collectionId, localeOf.get(entry.locale)!, madeId, {
            fieldData,
            isDraft: !!entry.isDraft,
            isArchived: !!entry.isArchived
          });
        }
      } else {
        for (const [entry, current] of pairs) {
          if (!current) continue;
          const fields = differing(kind, entry, current, backup, schemas[kind], resolver);
          if (fields.length === 0) continue;
          await writer.update(collectionId, localeOf.get(entry.locale)!, current.id, {
            fieldData: writtenData(entry, fields, resolver, lost),
            isDraft: !!current.isDraft,
            isArchived: !!current.isArchived
          });
        }
      }
      results.push({ change, ok: true, lost: [...lost] });
    } catch (error) {
      results.push({ change, ok: false, lost: [...lost], message: errorMessage(error) });
    }
  }
  return results;
}

// ---------------------------------------------------------------------------
// The restore run of the backup view

export type RestoreMark = { id: string; state: 'working' | 'done' | 'failed'; text: string };

export interface RestoreRunOptions {
  client: WebflowClient;
  backup: CmsBackup;
  chosen: ChangedItem[];
  /** Whether each chosen item was removed (created back) in the comparison. */
  removedIds: Set<string>;
  restored: Map<string, string>;
  collectionIds: Record<Kind, string>;
  appVersion: string;
  onMark?: (mark: RestoreMark) => void;
  now?: () => number;
}

export interface RestoreRunResult {
  ok: boolean;
  results: RestoreResult[];
  report: SyncReport | null;
  message: string;
}

/** Keeps the CMS as it is now, writes the chosen items back and records the restore in the history. */
export async function restoreRun(o: RestoreRunOptions): Promise<RestoreRunResult> {
  const now = o.now ?? Date.now;
  const started = now();
  const mark = (text: string, state: RestoreMark['state']) => o.chosen.forEach((c) => o.onMark?.({ id: c.id, state, text }));
  mark('Keeping the CMS as it is now…', 'working');
  let keptId: string;
  let trees: Trees;
  let schemas: Schemas;
  let locales: SiteLocale[];
  try {
    await o.client.siteData();
    locales = await o.client.getLanguages();
    schemas = {} as Schemas;
    trees = {} as Trees;
    for (const kind of KINDS) {
      try {
        schemas[kind] = await o.client.getCollectionSchema(o.collectionIds[kind]);
      } catch (error) {
        if (error instanceof WebflowApiError && error.status === 404)
          throw new Error(`The collection "${o.backup.collections[kind].name}" is no longer on the site.`, { cause: error });
        throw error;
      }
      trees[kind] = await o.client.getAllCollectionItems(o.collectionIds[kind]);
    }
    const runId = newRunId(now());
    keptId = await saveBackup(
      buildBackup(
        { runId, siteId: o.backup.siteId, siteName: o.backup.siteName, at: new Date(now()).toISOString(), locales },
        schemas,
        trees
      ),
      { keep: o.backup.runId }
    );
  } catch (error) {
    const text = `Nothing restored: couldn't keep the CMS as it is now first. ${webflowProblem(error).message}`;
    mark(text, 'failed');
    return { ok: false, results: [], report: null, message: text };
  }
  mark('Restoring…', 'working');
  const client = o.client;
  const writer: RestoreWriter = {
    create: (...a) => client.createStagedItem(...a),
    publish: (collectionId, id, cmsLocaleIds) => client.publishItems(collectionId, [{ id, cmsLocaleIds }]),
    remove: (collectionId, id, cmsLocaleIds) => client.bulkDeleteCollectionItems(collectionId, [{ id, cmsLocaleIds }]),
    // One slug is asked for alone, never by paging the live items.
    liveHolder: async (collectionId, cmsLocaleId, slug) =>
      (await client.liveSlugHolders(collectionId, cmsLocaleId, [slug], Infinity)).get(slug) ?? null,
    hasDraft: (...a) => client.hasDraft(...a),
    unpublish: async (collectionId, id, cmsLocaleIds) => {
      // Language by language: a live copy may be gone in some already.
      for (const cmsLocaleId of cmsLocaleIds) {
        await client.bulkUnpublishCollectionItems(collectionId, [{ id, cmsLocaleIds: [cmsLocaleId] }]).catch((error) => {
          if (!(error instanceof WebflowApiError && error.status === 404)) throw error;
        });
      }
    },
    update: (...a) => client.updateItemAs(...a)
  };
  const results = await restoreItems(o.backup, o.chosen, trees, schemas, locales, writer, o.restored);
  const totals: Totals = { product: zeroCounts(), collection: zeroCounts(), vendor: zeroCounts() };
  const errors: ViveZaror[] = [];
  for (const r of results) {
    const created = o.removedIds.has(r.change.id);
    if (r.ok) {
      totals[r.change.kind][created ? 'created' : 'updated']++;
      o.onMark?.({
        id: r.change.id,
        state: 'done',
        text: r.lost.length ? `Restored · without its link in ${r.lost.join(', ')}` : 'Restored'
      });
    } else {
      totals[r.change.kind].failed++;
      const message = r.message || "Couldn't restore it";
      o.onMark?.({ id: r.change.id, state: 'failed', text: message });
      errors.push({
        code: 'unknown',
        operation: created ? 'create' : 'update',
        entity: r.change.kind,
        locale: null,
        itemRef: { slug: r.change.slug, name: r.change.name },
        message,
        retryable: true,
        fatal: false,
        at: new Date(now()).toISOString()
      });
    }
  }
  const failed = results.filter((r) => !r.ok).length;
  const finished = now();
  const report: SyncReport = {
    version: 1,
    runId: newRunId(finished),
    siteId: o.backup.siteId,
    siteName: o.backup.siteName,
    trigger: 'manual',
    mode: 'incremental',
    watermarkUsed: null,
    startedAt: new Date(started).toISOString(),
    finishedAt: new Date(finished).toISOString(),
    durationMs: finished - started,
    outcome: failed === 0 ? 'success' : failed === results.length ? 'failed' : 'completed_with_errors',
    locales: [],
    totals,
    errors,
    errorsTruncated: 0,
    pendingPublish: 0,
    appVersion: o.appVersion,
    logFile: '',
    backup: keptId,
    restore: { from: o.backup.runId, items: o.chosen.length }
  };
  try {
    await saveReport(report);
  } catch {
    return { ok: failed === 0, results, report, message: "Restored, but the restore couldn't be written in the history." };
  }
  const label = runLabel(report);
  return {
    ok: failed === 0,
    results,
    report,
    message: `The CMS as it was before is kept: History, "${label}", its Backup tab. Restoring from there undoes this.`
  };
}
