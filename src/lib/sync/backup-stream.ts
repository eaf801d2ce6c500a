/**
 * A full run's backup, written as the CMS is read: each item is given to
 * `BackupStream.add` as its listing page is parsed, whole, and then need
 * not be kept. The file is the one `saveBackup` writes for the same items
 * (same text, same content hash, same checks), so a snapshot of an
 * unchanged CMS is still found unchanged, whichever way either was made.
 *
 * A backup's items are sorted by id, then language, and the listing comes
 * in no such order: the items' texts go to a spill file beside the backup
 * in sorted runs of a few megabytes, and the backup's text is made by
 * merging the runs. What the stream holds is the run being gathered, one
 * read part per run while merging, and, per item, its id, language and
 * length.
 *
 * Uses: the sync run's reading phase (./run-read.ts).
 */
import { appDataPath, ensureParentDir, fs } from '../stores/appdata';
import { checkedSegment } from './paths';
import { fieldsOf, folderOf, keepContent, KINDS, PART, type BackupCounts, type BackupItem, type BackupMeta, type Schemas } from './backups';
import type { Kind } from './reports';
import type { WebflowItem } from '../webflow/client';
import { giveWay } from '../yield';

/** How many UTF-16 units of item text a run gathers before it is sorted and spilled. */
const RUN_UNITS = 1 << 22;
/** How many bytes the merge reads of a run at a time, in all runs together, and at least per run. */
const MERGE_BUDGET = 1 << 23;
const MERGE_LEAST = 1 << 16;
/** The content is handed on in chunks of at least this many bytes. */
const CHUNK = 1 << 18;

const encoder = new TextEncoder();

interface Entry {
  id: string;
  locale: string;
  text: string;
}

/** A sorted run in the spill file: where it starts, and its items' ids, languages and byte lengths in order. */
interface SpilledRun {
  kind: Kind;
  offset: number;
  ids: string[];
  locales: string[];
  lengths: number[];
}

const before = (aId: string, aLocale: string, bId: string, bLocale: string) => aId < bId || (aId === bId && aLocale < bLocale);

const byIdThenLocale = (a: Entry, b: Entry) =>
  before(a.id, a.locale, b.id, b.locale) ? -1 : before(b.id, b.locale, a.id, a.locale) ? 1 : 0;

/** A backup entry's JSON text, as the backup's file holds it. */
export function entryText(item: WebflowItem, locale: string): string {
  const entry: BackupItem = { id: item.id, locale, fieldData: item.fieldData };
  if (item.lastUpdated) entry.lastUpdated = item.lastUpdated;
  if (item.isDraft) entry.isDraft = true;
  if (item.isArchived) entry.isArchived = true;
  if (item.unpublished) entry.unpublished = true;
  return JSON.stringify(entry);
}

/** Reads one spilled run's items in order, a part of the file at a time. */
class RunReader {
  #at = 0;
  #bytes = new Uint8Array(0);
  #from = 0;
  #next: number;
  constructor(
    readonly path: string,
    readonly run: SpilledRun,
    readonly part: number
  ) {
    this.#next = run.offset;
  }
  get done(): boolean {
    return this.#at >= this.run.ids.length;
  }
  get id(): string {
    return this.run.ids[this.#at];
  }
  get locale(): string {
    return this.run.locales[this.#at];
  }
  /** The current item's bytes (a view valid until the next call), and on to the next. */
  async take(): Promise<Uint8Array> {
    const length = this.run.lengths[this.#at++];
    if (this.#from + length > this.#bytes.length) {
      const left = this.#bytes.subarray(this.#from);
      const wanted = Math.max(this.part, length) - left.length;
      const read = await fs.readFilePart(this.path, this.#next, wanted);
      if (read.length < Math.min(wanted, length - left.length)) throw new Error('the spill file of the backup ended early');
      this.#next += read.length;
      const bytes = new Uint8Array(left.length + read.length);
      bytes.set(left);
      bytes.set(read, left.length);
      this.#bytes = bytes;
      this.#from = 0;
    }
    const out = this.#bytes.subarray(this.#from, this.#from + length);
    this.#from += length;
    return out;
  }
}

/** Bytes gathered from texts and byte runs, handed on in chunks of at least `CHUNK` bytes. */
class Chunks {
  #room = new Uint8Array(CHUNK * 2);
  #used = 0;
  get full(): boolean {
    return this.#used >= CHUNK;
  }
  /** Adds the piece; answers how many bytes it took. */
  add(piece: string | Uint8Array): number {
    const most = typeof piece === 'string' ? piece.length * 3 : piece.length;
    if (this.#used + most > this.#room.length) {
      const room = new Uint8Array(Math.max(this.#room.length * 2, this.#used + most));
      room.set(this.#room.subarray(0, this.#used));
      this.#room = room;
    }
    const written = typeof piece === 'string' ? encoder.encodeInto(piece, this.#room.subarray(this.#used)).written : piece.length;
    if (typeof piece !== 'string') this.#room.set(piece, this.#used);
    this.#used += written;
    return written;
  }
  /** The bytes so far, as a chunk of their own. */
  take(): Uint8Array {
    const out = this.#room.slice(0, this.#used);
    this.#used = 0;
    return out;
  }
}

export class BackupStream {
  readonly #meta: Omit<BackupMeta, 'at'>;
  readonly #schemas: Schemas;
  #spill: string | null = null;
  #spilled = 0;
  readonly #runs: SpilledRun[] = [];
  readonly #gathering = new Map<Kind, Entry[]>();
  #units = 0;
  readonly #ids: Record<Kind, Set<string>> = { vendor: new Set(), collection: new Set(), product: new Set() };
  #ended = false;
  #failure: Error | null = null;
  readonly #runUnits: number;

  /**
   * `meta` as `saveBackup` takes it, but its time, which is the backup's
   * once it is kept. `runUnits`: how much text a run gathers before it is
   * spilled.
   */
  constructor(meta: Omit<BackupMeta, 'at'>, schemas: Schemas, { runUnits = RUN_UNITS }: { runUnits?: number } = {}) {
    this.#meta = { ...meta, locales: meta.locales.map((l) => ({ id: l.id, tag: l.tag })) };
    this.#schemas = schemas;
    this.#runUnits = runUnits;
  }

  /** Adds an item's variant in one language (`locale`, its tag), whole. Nothing of the item is kept but its text. */
  add(kind: Kind, item: WebflowItem, locale: string): void {
    if (this.#ended) throw new Error('the backup was already kept or given up');
    this.#ids[kind].add(item.id);
    if (this.#failure !== null) return;
    const text = entryText(item, locale);
    let list = this.#gathering.get(kind);
    if (!list) this.#gathering.set(kind, (list = []));
    list.push({ id: item.id, locale, text });
    this.#units += text.length;
  }

  /**
   * Spills what was gathered once it is a run's worth; call it between
   * pages. A spill that fails does not stop the read: the stream gathers
   * nothing more, and `save` fails with that error.
   */
  async settle(): Promise<void> {
    if (this.#failure !== null || this.#units < this.#runUnits) return;
    try {
      await this.#spillAll();
    } catch (error) {
      this.#failure = error instanceof Error ? error : new Error(String(error));
      await this.#release();
    }
  }

  counts(): BackupCounts {
    return { vendor: this.#ids.vendor.size, collection: this.#ids.collection.size, product: this.#ids.product.size };
  }

  async #spillPath(): Promise<string> {
    if (this.#spill === null) {
      const file = `${folderOf(this.#meta.siteId)}/${checkedSegment(this.#meta.runId, 'run id')}.spill${PART}`;
      await ensureParentDir(file);
      this.#spill = await appDataPath(file);
    }
    return this.#spill;
  }

  async #spillAll(): Promise<void> {
    const path = await this.#spillPath();
    for (const [kind, list] of this.#gathering) {
      if (list.length === 0) continue;
      this.#gathering.set(kind, []);
      list.sort(byIdThenLocale);
      const bytes = new Chunks();
      const run: SpilledRun = { kind, offset: this.#spilled, ids: [], locales: [], lengths: [] };
      const write = async (chunk: Uint8Array) => {
        await fs.writeFile(path, chunk, { append: this.#spilled > 0 });
        this.#spilled += chunk.length;
      };
      for (let i = 0; i < list.length; i++) {
        const entry = list[i];
        run.lengths.push(bytes.add(entry.text));
        run.ids.push(entry.id);
        run.locales.push(entry.locale);
        // The text is in the run's bytes now.
        list[i] = undefined as unknown as Entry;
        if (bytes.full) {
          await write(bytes.take());
          await giveWay();
        }
      }
      const rest = bytes.take();
      if (rest.length > 0) await write(rest);
      this.#runs.push(run);
    }
    this.#units = 0;
  }

  /** The content's bytes (what the content hash runs over), merged from the runs in sorted order. */
  async *#content(): AsyncGenerator<Uint8Array> {
    const out = new Chunks();
    out.add(`{"locales":${JSON.stringify(this.#meta.locales)},"collections":{`);
    for (const [k, kind] of KINDS.entries()) {
      const schema = this.#schemas[kind];
      const shell = JSON.stringify({ id: schema.id, name: schema.displayName, fields: fieldsOf(schema), items: [] });
      out.add(`${k > 0 ? ',' : ''}${JSON.stringify(kind)}:${shell.slice(0, -2)}`);
      const runs = this.#runs.filter((r) => r.kind === kind);
      const part = Math.max(MERGE_LEAST, Math.floor(MERGE_BUDGET / Math.max(1, runs.length)));
      const readers = runs.map((r) => new RunReader(this.#spill!, r, part));
      let first = true;
      for (;;) {
        let least: RunReader | null = null;
        for (const r of readers) if (!r.done && (least === null || before(r.id, r.locale, least.id, least.locale))) least = r;
        if (least === null) break;
        if (!first) out.add(',');
        first = false;
        out.add(await least.take());
        if (out.full) {
          yield out.take();
          await giveWay();
        }
      }
      out.add(']}');
    }
    out.add('}}');
    yield out.take();
  }

  /**
   * Keeps the backup as `saveBackup` does, taken at `at`; returns the run id
   * of the snapshot that now stands for this CMS. The spill file goes
   * either way.
   */
  async save(at: string, options: { compress?: boolean } = {}): Promise<string> {
    if (this.#ended) throw new Error('the backup was already kept or given up');
    try {
      if (this.#failure !== null) throw this.#failure;
      await this.#spillAll();
      this.#ended = true;
      return await keepContent({ ...this.#meta, at }, this.counts(), () => this.#content(), options);
    } finally {
      await this.abandon();
    }
  }

  /** Gives the backup up (a read cut off): its spill file goes, and nothing stands for it. */
  async abandon(): Promise<void> {
    this.#ended = true;
    await this.#release();
  }

  async #release(): Promise<void> {
    this.#gathering.clear();
    this.#units = 0;
    this.#runs.length = 0;
    this.#spilled = 0;
    if (this.#spill !== null) await fs.remove(this.#spill).catch(() => {});
    this.#spill = null;
  }
}
