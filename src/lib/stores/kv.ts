/**
 * `FileKVStore`: a named key-value store kept as one JSON object in the file
 * `stores/<name>` of the app data folder. Every store of the UI is one (the
 * changelog, the sites and their tokens, the Studio settings, the
 * conversations, Claude's state, the scripts, history and deploy settings,
 * each sync target).
 *
 * All objects made with one name share one open record: its data in memory
 * is the truth while the page lives, the file is read once, reads answer
 * deep copies, and every change rewrites the whole file after the previous
 * write of that file has finished.
 */
import { readJsonOrCreate, writeJson } from './appdata';
import { isPlainObject } from '../json';

export type JsonObject = Record<string, unknown>;

export interface OpenRecord {
  data: JsonObject;
  loaded: Promise<void>;
  saved: Promise<void>;
}

const records = new Map<string, OpenRecord>();

/** Forgets every open record, as a page reload does (for tests). */
export function resetOpenStores(): void {
  records.clear();
}

/** A deep copy through JSON: undefined stays undefined. */
export function deepCopy<T>(value: T): T {
  const text = JSON.stringify(value);
  return text === undefined ? (undefined as T) : (JSON.parse(text) as T);
}

export class FileKVStore {
  readonly filename: string;

  constructor(name: string) {
    this.filename = `stores/${name}`;
  }

  /** The shared record of this file, loaded once per page. */
  async open(): Promise<OpenRecord> {
    const existing = records.get(this.filename);
    if (existing) {
      await existing.loaded;
      return existing;
    }
    const record: OpenRecord = { data: {}, loaded: Promise.resolve(), saved: Promise.resolve() };
    records.set(this.filename, record);
    record.loaded = readJsonOrCreate<unknown>(this.filename, {}).then(
      (value) => {
        if (isPlainObject(value)) record.data = value;
      },
      (error) => {
        if (records.get(this.filename) === record) records.delete(this.filename);
        throw error;
      }
    );
    await record.loaded;
    return record;
  }

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const record = await this.open();
    return deepCopy(record.data[key]) as T | undefined;
  }

  async set<T>(key: string, value: T): Promise<T> {
    const record = await this.open();
    const copy = deepCopy(value);
    if (copy === undefined) delete record.data[key];
    else record.data[key] = copy;
    await this.save(record);
    return value;
  }

  async del(key: string): Promise<void> {
    const record = await this.open();
    delete record.data[key];
    await this.save(record);
  }

  async clear(): Promise<void> {
    const record = await this.open();
    record.data = {};
    await this.save(record);
  }

  /** Queues a whole-file write of the record behind its previous write. */
  save(record: OpenRecord): Promise<void> {
    const write = record.saved.then(() => writeJson(this.filename, record.data, true));
    // The next write queues behind this one whether it failed or not; the caller gets the failure from `write`.
    record.saved = write.catch(() => {});
    return write;
  }
}
