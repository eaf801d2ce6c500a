/**
 * The state a site's sync keeps between runs (the languages' watermarks,
 * the last runs, the schema's hash, the failures in a row), and the rules
 * over it: whether a run is full or incremental (`decideMode`), the
 * schema's hash (`schemaHashOf`) and a language's next watermark
 * (`nextWatermark`).
 *
 * Uses: the sync engine's run (./run-read.ts, ./run-write.ts, ./run-finish.ts).
 */
import type { SyncMode } from './reports';
import type { CollectionSchema } from '../webflow/schema';

export interface SyncState {
  version: 1;
  localeWatermarks: Record<string, string>;
  lastFullSyncAt: string | null;
  lastIncrementalSyncAt: string | null;
  schemaHash: string | null;
  consecutiveFailures: number;
  lastRunId: string | null;
  /** Languages whose last run had errors: read whole on the next run, so failed items are tried again. */
  retryLocales?: string[];
}

export function defaultSyncState(): SyncState {
  return {
    version: 1,
    localeWatermarks: {},
    lastFullSyncAt: null,
    lastIncrementalSyncAt: null,
    schemaHash: null,
    consecutiveFailures: 0,
    lastRunId: null
  };
}

export function readSyncState(value: unknown): SyncState {
  if (!value || typeof value !== 'object' || (value as { version?: unknown }).version !== 1) return defaultSyncState();
  return { ...defaultSyncState(), ...(value as Partial<SyncState>) };
}

export function schemaHashOf(schemas: { vendors: CollectionSchema; collections: CollectionSchema; products: CollectionSchema }): string {
  const part = (s: CollectionSchema) =>
    (s.fields ?? [])
      .map((f) => `${f.slug}:${f.type}`)
      .sort()
      .join(',');
  const text = [schemas.vendors, schemas.collections, schemas.products].map(part).join('|');
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return String(h);
}

export function decideMode(asked: SyncMode, state: SyncState, hash: string, tags: string[]): { mode: SyncMode; reason: string | null } {
  if (asked === 'full') return { mode: 'full', reason: null };
  if (state.schemaHash && state.schemaHash !== hash) return { mode: 'full', reason: 'the Webflow collection schema changed' };
  if (state.consecutiveFailures >= 3) return { mode: 'full', reason: `${state.consecutiveFailures} runs failed in a row` };
  const missing = tags.filter((t) => !state.localeWatermarks[t]);
  if (missing.length > 0) return { mode: 'full', reason: `no previous successful sync for ${missing.join(', ')}` };
  return { mode: 'incremental', reason: null };
}

/** How far a watermark reaches back before the newest change read: changes Shopify's search shows late are read again. */
export const WATERMARK_OVERLAP_MS = 300_000;
const BEGINNING = new Date(0).toISOString();

/**
 * A language's next watermark, on Shopify's clock: the newest `updatedAt`
 * its read answered (never later than this computer's start, should this
 * clock be behind), less the overlap. A read that answered nothing keeps
 * the watermark it had; with none, the next read takes everything.
 */
export function nextWatermark(newest: string | null, start: number, old: string | null): string {
  const at = Date.parse(newest ?? '');
  if (!Number.isFinite(at)) return old ?? BEGINNING;
  return new Date(Math.min(at, start) - WATERMARK_OVERLAP_MS).toISOString();
}
