/**
 * The run log of a sync or a restore: one JSON line per step in
 * `logs/<siteId>/<runId>.jsonl` of the app data folder, buffered and written
 * every 2 seconds or 64 KiB, and before each write to the CMS
 * (`loggedWrites`), so what a write is about is on disk before it is sent;
 * kept to warnings and errors after 10 MiB.
 *
 * `SyncLogger` is made by the sync engine and the restore for each run;
 * `pruneLogs` runs at the start of every sync; `readLog` serves the sync
 * history's log view.
 */
import type { Clock } from '../clock';
import { appendText, listByMtime, readText, removeIfExists } from '../stores/appdata';
import type { Entity, ItemRef, Operation, ViveZaror } from './errors';
import { checkedSegment } from './paths';
import type { WebflowClient } from '../webflow/client';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface LogRecord {
  ts: string;
  level: LogLevel;
  runId: string;
  msg: string;
  locale?: string;
  entity?: Entity;
  op?: Operation;
  itemRef?: ItemRef;
  data?: unknown;
}

export interface LogFields {
  locale?: string | null;
  entity?: Entity;
  op?: Operation;
  itemRef?: ItemRef | null;
  data?: unknown;
}

export const FLUSH_CHARS = 65_536;
export const FLUSH_EVERY_MS = 2000;
export const LOG_SIZE_LIMIT = 10_485_760;
export const LIMIT_MESSAGE = 'Log size limit reached — only warnings and errors from here on.';

export function logPath(siteId: string, runId: string): string {
  return `logs/${checkedSegment(siteId, 'site id')}/${checkedSegment(runId, 'run id')}.jsonl`;
}

export interface SyncLoggerOptions {
  onRecord?: (record: LogRecord) => void;
  now?: Clock['now'];
  /** Appends text to a file relative to the app data folder (tests may fail it). */
  append?: (relative: string, text: string) => Promise<void>;
}

export class SyncLogger {
  readonly path: string;
  readonly runId: string;
  #buffer: string[] = [];
  #buffered = 0;
  #written = 0;
  #downgraded = false;
  #pending: Promise<void> = Promise.resolve();
  #timer: ReturnType<typeof setInterval> | null;
  readonly #onRecord?: (record: LogRecord) => void;
  readonly #now: () => number;
  readonly #append: (relative: string, text: string) => Promise<void>;

  constructor(siteId: string, runId: string, options: SyncLoggerOptions = {}) {
    this.path = logPath(siteId, runId);
    this.runId = runId;
    this.#onRecord = options.onRecord;
    this.#now = options.now ?? Date.now;
    this.#append = options.append ?? appendText;
    this.#timer = setInterval(() => void this.flush(), FLUSH_EVERY_MS);
  }

  get downgraded(): boolean {
    return this.#downgraded;
  }

  #record(level: LogLevel, msg: string, fields: LogFields = {}): LogRecord {
    const record: LogRecord = { ts: new Date(this.#now()).toISOString(), level, runId: this.runId, msg };
    if (fields.locale !== undefined && fields.locale !== null) record.locale = fields.locale;
    if (fields.entity !== undefined) record.entity = fields.entity;
    if (fields.op !== undefined) record.op = fields.op;
    if (fields.itemRef !== undefined && fields.itemRef !== null) record.itemRef = fields.itemRef;
    if (fields.data !== undefined) record.data = fields.data;
    return record;
  }

  write(record: LogRecord): void {
    try {
      this.#onRecord?.(record);
    } catch (error) {
      console.error('Log record callback failed', error);
    }
    if (this.#downgraded && (record.level === 'debug' || record.level === 'info')) return;
    const line = `${JSON.stringify(record)}\n`;
    this.#buffer.push(line);
    this.#buffered += line.length;
    if (this.#buffered >= FLUSH_CHARS) void this.flush();
  }

  debug(msg: string, fields?: LogFields): void {
    this.write(this.#record('debug', msg, fields));
  }
  info(msg: string, fields?: LogFields): void {
    this.write(this.#record('info', msg, fields));
  }
  warn(msg: string, fields?: LogFields): void {
    this.write(this.#record('warn', msg, fields));
  }

  error(error: ViveZaror): void {
    this.write(
      this.#record('error', error.message, {
        locale: error.locale,
        itemRef: error.itemRef,
        entity: error.entity,
        op: error.operation,
        data: { code: error.code, httpStatus: error.httpStatus, raw: error.raw }
      })
    );
  }

  flush(): Promise<void> {
    if (this.#buffer.length === 0) return this.#pending;
    const text = this.#buffer.join('');
    this.#buffer = [];
    this.#buffered = 0;
    this.#pending = this.#pending.then(async () => {
      try {
        await this.#append(this.path, text);
        this.#written += text.length;
        if (!this.#downgraded && this.#written > LOG_SIZE_LIMIT) {
          this.#downgraded = true;
          const note = `${JSON.stringify(this.#record('warn', LIMIT_MESSAGE))}\n`;
          await this.#append(this.path, note);
          this.#written += note.length;
        }
      } catch (error) {
        console.error('Could not write the sync log', error);
      }
    });
    return this.#pending;
  }

  async close(): Promise<void> {
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
    await this.flush();
    await this.#pending;
  }
}

/** The client's calls that change the CMS. */
const WRITES = new Set<string>([
  'bulkCreateCollectionItems',
  'bulkUpdateCollectionItems',
  'bulkUnpublishCollectionItems',
  'bulkDeleteCollectionItems',
  'publishItems',
  'createItemAs',
  'createStagedItem',
  'updateItemAs'
] satisfies Array<keyof WebflowClient>);

/**
 * The client as a run writes through it: each call that changes the CMS
 * first waits for the log's lines to be on disk, so that a run stopped at
 * any point leaves a log that tells what it was writing. Everything else is
 * the client's own.
 */
export function loggedWrites(client: WebflowClient, log: SyncLogger): WebflowClient {
  return new Proxy(client, {
    get(target, key) {
      const value: unknown = Reflect.get(target, key, target);
      if (typeof value !== 'function') return value;
      const call = value as (...args: unknown[]) => unknown;
      if (typeof key === 'string' && WRITES.has(key))
        return async (...args: unknown[]) => {
          await log.flush();
          return call.apply(target, args);
        };
      return call.bind(target);
    }
  });
}

const NAME_TIME = /(\d{4})-(\d{2})-(\d{2})T(\d{2})-(\d{2})-(\d{2})-(\d{3})Z/;

/** The run start encoded in a log or report name, in ms, or null. */
export function timeOfRunName(name: string): number | null {
  const m = NAME_TIME.exec(name);
  if (!m) return null;
  const t = Date.parse(`${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}:${m[6]}.${m[7]}Z`);
  return Number.isNaN(t) ? null : t;
}

/** Removes a site's logs beyond the `keep` newest and those older than `maxAgeDays`; returns the removed paths. */
export async function pruneLogs(siteId: string, keep = 20, maxAgeDays = 7, now: number = Date.now()): Promise<string[]> {
  const folder = `logs/${checkedSegment(siteId, 'site id')}`;
  const files = (await listByMtime(folder)).filter((p) => p.endsWith('.jsonl'));
  const oldest = now - maxAgeDays * 86_400_000;
  const removed: string[] = [];
  for (const [index, file] of files.entries()) {
    const at = timeOfRunName(file.slice(file.lastIndexOf('/') + 1));
    if (index >= keep || (at !== null && at < oldest)) {
      await removeIfExists(file);
      removed.push(file);
    }
  }
  return removed;
}

export async function readLog(siteId: string, runId: string): Promise<LogRecord[]> {
  let text: string;
  try {
    text = await readText(logPath(siteId, runId));
  } catch {
    return [];
  }
  const records: LogRecord[] = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    try {
      records.push(JSON.parse(line) as LogRecord);
    } catch {
      records.push({ ts: '', level: 'warn', runId, msg: `Unreadable log line: ${line.slice(0, 200)}` });
    }
  }
  return records;
}
