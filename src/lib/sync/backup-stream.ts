/**
 * A full run's backup, written as the CMS is read: each item is given to
 * `BackupStream.add` as its listing page is parsed, whole, and then need
 * not be kept. The file is the one `saveBackup` writes for the same items
 * (same text, same content hash, same checks), so a snapshot of an
 * unchanged CMS is still found unchanged, whichever way either was made.
 *
 * A backup's items are sorted by id, then language, and the listing comes
 * in no such order: the items' texts are kept in sorted runs of a few
 * megabytes, each compressed as it is made (deflate), and the backup's
 * text is made by merging the runs, each inflated a part at a time.
 * Nothing goes to disk but the backup itself. What the stream holds is the
 * run being gathered, the compressed runs, a part of each run while
 * merging, and, per item, its id, language and length.
 *
 * Uses: the sync run's reading phase (./run-read.ts).
 */
import { fieldsOf, keepContent, KINDS, type BackupCounts, type BackupItem, type BackupMeta, type Schemas } from './backups';
import type { Kind } from './reports';
import type { WebflowItem } from '../webflow/client';
import { giveWay } from '../yield';

/** How many UTF-16 units of item text a run gathers before it is sorted and compressed. */
const RUN_UNITS = 1 << 22;
/** How many compressed bytes the merge gives a run's inflater at a time: what a run holds inflated while merging is about this times the ratio. */
const FEED = 1 << 13;
/** The content is handed on in chunks of at least this many bytes. */
const CHUNK = 1 << 18;
const FORMAT = 'deflate-raw';

const encoder = new TextEncoder();

type Pair = ReadableWritablePair<Uint8Array, Uint8Array>;

interface Entry {
  id: string;
  locale: string;
  text: string;
}

/** A sorted run: its items' ids, languages and byte lengths in order, and its bytes compressed, in the pieces the compressor gave. */
interface SortedRun {
  kind: Kind;
  ids: string[];
  locales: string[];
  lengths: number[];
  pieces: Uint8Array[];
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

/** Reads one sorted run's items in order, inflating `FEED` compressed bytes at a time as they are wanted. */
class RunReader {
  #at = 0;
  #bytes: Uint8Array = new Uint8Array(0);
  #from = 0;
  readonly #source: ReadableStreamDefaultReader<Uint8Array>;
  constructor(readonly run: SortedRun) {
    const pieces = run.pieces;
    let piece = 0;
    let offset = 0;
    const compressed = new ReadableStream<Uint8Array>(
      {
        pull(controller) {
          while (piece < pieces.length && offset >= pieces[piece].length) [piece, offset] = [piece + 1, 0];
          if (piece === pieces.length) return controller.close();
          const end = Math.min(pieces[piece].length, offset + FEED);
          controller.enqueue(pieces[piece].subarray(offset, end));
          offset = end;
        }
      },
      { highWaterMark: 0 }
    );
    this.#source = compressed.pipeThrough(new DecompressionStream(FORMAT) as unknown as Pair).getReader();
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
  /** Adds the current item's bytes to `out`, and goes on to the next. */
  async pass(out: Chunks): Promise<void> {
    let wanted = this.run.lengths[this.#at++];
    while (wanted > 0) {
      if (this.#from === this.#bytes.length) {
        const { done, value } = await this.#source.read();
        if (done) throw new Error('a sorted run of the backup ended early');
        [this.#bytes, this.#from] = [value, 0];
        continue;
      }
      const n = Math.min(wanted, this.#bytes.length - this.#from);
      out.add(this.#bytes.subarray(this.#from, this.#from + n));
      this.#from += n;
      wanted -= n;
    }
  }
  /** Lets the inflater go, whether or not the run was read to its end. */
  close(): Promise<void> {
    return this.#source.cancel().catch(() => {});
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
  readonly #runs: SortedRun[] = [];
  readonly #gathering = new Map<Kind, Entry[]>();
  #units = 0;
  readonly #ids: Record<Kind, Set<string>> = { vendor: new Set(), collection: new Set(), product: new Set() };
  #ended = false;
  readonly #runUnits: number;

  /**
   * `meta` as `saveBackup` takes it, but its time, which is the backup's
   * once it is kept. `runUnits`: how much text a run gathers before it is
   * sorted and compressed.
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
    const text = entryText(item, locale);
    let list = this.#gathering.get(kind);
    if (!list) this.#gathering.set(kind, (list = []));
    list.push({ id: item.id, locale, text });
    this.#units += text.length;
  }

  /** Sorts and compresses what was gathered once it is a run's worth; call it between pages. */
  async settle(): Promise<void> {
    if (!this.#ended && this.#units >= this.#runUnits) await this.#sortAll();
  }

  counts(): BackupCounts {
    return { vendor: this.#ids.vendor.size, collection: this.#ids.collection.size, product: this.#ids.product.size };
  }

  async #sortAll(): Promise<void> {
    for (const [kind, list] of this.#gathering) {
      if (list.length === 0) continue;
      this.#gathering.set(kind, []);
      list.sort(byIdThenLocale);
      const run: SortedRun = { kind, ids: [], locales: [], lengths: [], pieces: [] };
      const deflate = new CompressionStream(FORMAT) as unknown as Pair;
      const writer = deflate.writable.getWriter();
      const reader = deflate.readable.getReader();
      const drain = (async () => {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return;
          run.pieces.push(value);
        }
      })();
      const bytes = new Chunks();
      try {
        for (let i = 0; i < list.length; i++) {
          const entry = list[i];
          run.lengths.push(bytes.add(entry.text));
          run.ids.push(entry.id);
          run.locales.push(entry.locale);
          // The text is in the run's bytes now.
          list[i] = undefined as unknown as Entry;
          if (bytes.full) {
            await writer.ready;
            await writer.write(bytes.take());
            await giveWay();
          }
        }
        const rest = bytes.take();
        if (rest.length > 0) await writer.write(rest);
        await writer.close();
        await drain;
      } catch (error) {
        // The compressor is given up; its own failures follow from this error, which is the one thrown.
        await writer.abort(error).catch(() => {});
        await drain.catch(() => {});
        throw error;
      }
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
      const readers = this.#runs.filter((r) => r.kind === kind).map((r) => new RunReader(r));
      try {
        let first = true;
        for (;;) {
          let least: RunReader | null = null;
          for (const r of readers) if (!r.done && (least === null || before(r.id, r.locale, least.id, least.locale))) least = r;
          if (least === null) break;
          if (!first) out.add(',');
          first = false;
          await least.pass(out);
          if (out.full) {
            yield out.take();
            await giveWay();
          }
        }
      } finally {
        await Promise.all(readers.map((r) => r.close()));
      }
      out.add(']}');
    }
    out.add('}}');
    yield out.take();
  }

  /**
   * Keeps the backup as `saveBackup` does, taken at `at`; returns the run id
   * of the snapshot that now stands for this CMS. The runs are let go
   * either way.
   */
  async save(at: string, options: { compress?: boolean } = {}): Promise<string> {
    if (this.#ended) throw new Error('the backup was already kept or given up');
    try {
      await this.#sortAll();
      this.#ended = true;
      return await keepContent({ ...this.#meta, at }, this.counts(), () => this.#content(), options);
    } finally {
      this.abandon();
    }
  }

  /** Gives the backup up (a read cut off): what it gathered is let go, and nothing stands for it. */
  abandon(): void {
    this.#ended = true;
    this.#gathering.clear();
    this.#units = 0;
    this.#runs.length = 0;
  }
}
