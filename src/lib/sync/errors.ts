/**
 * The errors a sync run records: `ViveZaror` (one coded error), the run's
 * `ViveZarorCollector` (keeps 200, counts the rest, hands each to its sinks)
 * and `recordThrown`, which turns any failure into a record.
 *
 * Used by the sync engine and its write procedures, the restore, and the
 * sync screens that show a run's errors.
 */
import { WebflowApiError } from '../webflow/client';
import { webflowErrorText } from '../webflow/texts';
import { errorMessage } from '../error';

export type ErrorCode =
  | 'config'
  | 'webflow_publish'
  | 'schema_mismatch'
  | 'shopify_fetch'
  | 'webflow_slug_conflict'
  | 'webflow_locale_missing'
  | 'webflow_rate_limited'
  | 'webflow_fetch'
  | 'unknown';

export type Operation = 'fetch' | 'create' | 'update' | 'delete' | 'unpublish' | 'publish';
export type Entity = 'site' | 'schema' | 'locale' | 'vendor' | 'collection' | 'product';

export interface ItemRef {
  slug?: string;
  name?: string;
  webflowId?: string;
  handle?: string;
}

export interface ViveZaror {
  code: ErrorCode;
  operation: Operation;
  entity: Entity;
  locale: string | null;
  itemRef: ItemRef | null;
  message: string;
  fatal: boolean;
  retryable: boolean;
  httpStatus?: number;
  raw?: string;
  at: string;
}

export type ErrorFields = Omit<ViveZaror, 'fatal' | 'retryable' | 'raw' | 'at'> & {
  fatal?: boolean;
  retryable?: boolean;
  raw?: unknown;
};

export const ERROR_CAP = 200;
const RAW_LIMIT = 2000;

export const SLUG_CONFLICT_MESSAGE =
  'The slug is still taken by an item that was removed but not yet published. Publish the Webflow site, then sync again.';

function rawText(raw: unknown): string | undefined {
  if (raw === undefined) return undefined;
  let text: string;
  if (typeof raw === 'string') text = raw;
  else {
    try {
      text = JSON.stringify(raw) ?? String(raw);
    } catch {
      text = String(raw);
    }
  }
  return text.length > RAW_LIMIT ? `${text.slice(0, RAW_LIMIT)}… [truncated]` : text;
}

export type ErrorSink = (error: ViveZaror) => void;

export class ViveZarorCollector {
  readonly errors: ViveZaror[] = [];
  truncated = 0;
  readonly #sinks: ErrorSink[] = [];
  readonly #now: () => number;

  constructor(now: () => number = Date.now) {
    this.#now = now;
  }

  get count(): number {
    return this.errors.length + this.truncated;
  }

  get hasFatal(): boolean {
    return this.errors.some((e) => e.fatal);
  }

  addSink(sink: ErrorSink): void {
    this.#sinks.push(sink);
  }

  record(fields: ErrorFields): ViveZaror {
    const error: ViveZaror = {
      ...fields,
      fatal: fields.fatal ?? false,
      retryable: fields.retryable ?? false,
      at: new Date(this.#now()).toISOString()
    } as ViveZaror;
    const raw = rawText(fields.raw);
    if (raw === undefined) delete error.raw;
    else error.raw = raw;
    if (error.httpStatus === undefined) delete error.httpStatus;
    if (this.errors.length < ERROR_CAP) this.errors.push(error);
    else this.truncated++;
    for (const sink of this.#sinks) {
      try {
        sink(error);
      } catch (failure) {
        console.error('Error sink failed', failure);
      }
    }
    return error;
  }
}

export interface ThrownContext {
  operation: Operation;
  entity: Entity;
  locale: string | null;
  itemRef?: ItemRef | null;
  detail?: string;
  fatal?: boolean;
}

export function recordThrown(collector: ViveZarorCollector, error: unknown, context: ThrownContext): ViveZaror {
  const detail = context.detail ? ` (${context.detail})` : '';
  const base = {
    operation: context.operation,
    entity: context.entity,
    locale: context.locale,
    itemRef: context.itemRef ?? null,
    fatal: context.fatal ?? false
  };
  if (error instanceof WebflowApiError) {
    const code: ErrorCode = error.isSlugConflict ? 'webflow_slug_conflict' : error.isRateLimited ? 'webflow_rate_limited' : 'webflow_fetch';
    const message = code === 'webflow_slug_conflict' ? SLUG_CONFLICT_MESSAGE : webflowErrorText(error);
    return collector.record({
      ...base,
      code,
      message: message + detail,
      httpStatus: error.status,
      raw: error.body,
      retryable: error.isRateLimited
    });
  }
  return collector.record({
    ...base,
    code: 'unknown',
    message: errorMessage(error) + detail,
    raw: error instanceof Error ? error.stack : undefined
  });
}
