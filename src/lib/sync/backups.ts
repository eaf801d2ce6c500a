/**
 * Snapshots of a site's three mapped Webflow collections (fields and every
 * item in every language), taken before a full sync and before a restore:
 * gzip-compressed in `backups/<siteId>/`, indexed, skipped when the content
 * hash equals the newest one's, at most 10 kept, each file read back whole
 * before it counts. A snapshot can be compared with the CMS as it is now
 * (./backup-compare.ts) and chosen items written back (./backup-restore.ts).
 * A backup is written as a part file that takes its name once whole; the
 * part files a stopped program left are removed at the next start
 * (`removeBackupLeftovers`), and never read.
 *
 * Used by the sync engine (save), the restore, the sync history's backup
 * view and the app's start.
 */
import { appDataPath, ensureParentDir, fs, readJsonOrCreate, removeIfExists, removeLeftovers, writeJson } from '../stores/appdata';
import { checkedSegment } from './paths';
import { writeJsonOrThrow, type Kind } from './reports';
import type { WebflowItem } from '../webflow/client';
import type { CollectionSchema } from '../webflow/schema';
import { giveWay } from '../yield';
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
  /** Staged and meant for the live site, but never published. */
  unpublished?: true;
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

export function fieldsOf(schema: CollectionSchema): BackupField[] {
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

export type BackupMeta = { runId: string; siteId: string; siteName: string; at: string; locales: Array<{ id: string; tag: string }> };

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
      if (item.unpublished) entry.unpublished = true;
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
 * order (the meta fields, then the content). Each chunk of the content goes
 * to `contentHash` too, when given, before it is handed on. A chunk is
 * valid until the next one is asked for.
 */
async function* fileChunks(
  meta: BackupMeta,
  content: AsyncIterable<Uint8Array>,
  contentHash?: { update(bytes: Uint8Array): unknown }
): AsyncGenerator<Uint8Array> {
  const { runId, siteId, siteName, at } = meta;
  const head = JSON.stringify({ version: 1, runId, siteId, siteName, at });
  yield new TextEncoder().encode(`${head.slice(0, -1)},`);
  let first = true;
  for await (const chunk of content) {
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

/** The SHA-256 of a file's bytes, hashed natively where they lie. */
async function fileBytesHash(relative: string): Promise<string> {
  return fs.sha256(await appDataPath(relative));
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
async function writeChunks(path: string, chunks: Iterable<Uint8Array> | AsyncIterable<Uint8Array>, compress: boolean): Promise<string> {
  const out = new PartWriter(path);
  if (!compress) {
    for await (const chunk of chunks) {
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
      // Unblocks the writer below: its next write fails with this error. A
      // cancel that fails too adds nothing: this error is the one thrown.
      await reader.cancel(error).catch(() => {});
      throw error;
    }
  })();
  try {
    for await (const chunk of chunks) {
      await giveWay();
      await writer.ready;
      await writer.write(chunk);
    }
    await writer.close();
  } catch (error) {
    // The stream is given up; its own failures follow from this error, which is the one thrown.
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
export async function saveBackup(backup: CmsBackup, options: SaveOptions = {}): Promise<string> {
  const { version: _version, collections: _collections, locales: _locales, ...meta } = backup;
  return keepContent(
    { ...meta, locales: backup.locales },
    backupCounts(backup),
    async function* () {
      yield* utf8Chunks(contentPieces(backup));
    },
    options
  );
}

export interface SaveOptions {
  compress?: boolean;
  keep?: string;
}

/**
 * Keeps a backup given as its meta fields, its counts and its content's
 * bytes (`content` makes them anew each time it is called: once to hash
 * them when the newest snapshot may hold the same, once to write them);
 * the rules of `saveBackup`.
 */
export async function keepContent(
  meta: BackupMeta,
  counts: BackupCounts,
  content: () => AsyncIterable<Uint8Array>,
  options: SaveOptions = {}
): Promise<string> {
  const index = await readBackupIndex(meta.siteId);
  const newest = index[0];
  const locales = meta.locales.map((l) => l.tag);
  // Other items or languages than the newest snapshot's are other content, whatever its hash:
  // then the text is made once, hashed as it is written. Otherwise the hash is taken first,
  // and the file written only when it differs.
  let hash: string | null = null;
  if (newest && mayHoldSameContent(newest, counts, locales)) {
    const sha = new Sha256();
    for await (const chunk of content()) {
      await giveWay();
      sha.update(chunk);
    }
    hash = sha.hex();
    if (newest.hash === hash && (await readsBack(meta.siteId, newest))) return newest.runId;
  }

  const compress = (options.compress ?? true) && typeof CompressionStream === 'function';
  const file = `${folderOf(meta.siteId)}/${checkedSegment(meta.runId, 'run id')}.${compress ? 'json.gz' : 'json'}`;
  await ensureParentDir(file);
  const target = await appDataPath(file);
  const part = `${target}${PART}`;
  let fileHash: string;
  const written = hash === null ? new Sha256() : undefined;
  try {
    fileHash = await writeChunks(part, fileChunks(meta, content(), written), compress);
    await fs.rename(part, target);
  } catch (error) {
    // A part file left behind is never read, and the next backup of this run id writes it anew; the write's error is the one thrown.
    await fs.remove(part).catch(() => {});
    throw error;
  }

  const entry: BackupIndexEntry = {
    runId: meta.runId,
    at: meta.at,
    file,
    hash: hash ?? written!.hex(),
    counts,
    locales,
    fileHash
  };
  if (!(await readsBack(meta.siteId, entry))) {
    await removeIfExists(file);
    throw new Error("the backup file didn't read back whole after writing it");
  }
  const all = [entry, ...index.filter((e) => e.runId !== meta.runId)].sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
  const kept = all.filter((e, i) => i < BACKUPS_KEPT || e.runId === options.keep);
  for (const gone of all.slice(BACKUPS_KEPT)) if (gone.file !== file && gone.runId !== options.keep) await removeIfExists(gone.file);
  await writeJsonOrThrow(indexOf(meta.siteId), kept);
  return meta.runId;
}

/** What a backup being written is called until it is whole. */
const PART = '.part';

/**
 * Removes the part files of backups that were being written when the
 * program stopped (those of this page life are left to their writes);
 * answers the removed paths. Failures are reported to the console.
 */
export function removeBackupLeftovers(): Promise<string[]> {
  return removeLeftovers('backups', (name) => name.endsWith(PART));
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
