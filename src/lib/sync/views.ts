/**
 * What the sync and setup screens show, as pure functions of their inputs:
 * the band's nodes and connectors, the ticker of progress lines, the last
 * run's tag and per-language grid, the one-product field, the mapping
 * form's choices, the creation dialog's rows and the setup summary's lines.
 *
 * Used by the components in src/lib/components/sync and by the page that turns
 * the sync store's progress into the ticker.
 */
import { settings } from '../settings';
import { parseProductRef } from './engine';
import { collectionPlan, type FieldSettingsCheck, type ImageMode, fieldFixCount } from '../webflow/fields';
import type { FieldKind } from '../webflow/schema';
import type { ProductRef } from '../shopify/source';
import {
  changedCount,
  phaseShortLabel,
  runIsLive,
  type EntityCounts,
  type SyncPhase,
  type SyncReport,
  type SyncReportSummary
} from './reports';
import { formatNumber as num, pluralS as s } from '../format';

export const KIND_ORDER: readonly FieldKind[] = ['product', 'collection', 'vendor'];
export const KIND_LABEL: Record<FieldKind, string> = { product: 'Products', collection: 'Collections', vendor: 'Vendors' };

// ---------------------------------------------------------------------------
// The band

/** The part of a site record the band reads. */
export interface BandSite {
  status: string;
  domain: string;
  autoSync: boolean;
}

export type Connector =
  { kind: 'count'; text: string } | { kind: 'running' } | { kind: 'line' } | { kind: 'dashed' } | { kind: 'dashed-bad' };

export interface BandNode {
  label: string;
  value: string;
  title: string;
  bad?: boolean;
  active?: boolean;
}

export interface Band {
  shopify: BandNode;
  read: Connector;
  studio: BandNode;
  wrote: Connector;
  webflow: BandNode;
}

export interface BandInput {
  site: BandSite | null;
  syncing: boolean;
  phase: SyncPhase | null;
  read: number | null;
  wrote: number | null;
  languages: string[];
}

/** The shop handle of a site's store domain (`hats.myshopify.com` gives `hats`). */
export function shopHandle(domain: string, suffix: string = settings.shopifyDomain): string {
  const d = String(domain ?? '')
    .trim()
    .toLowerCase()
    .replace(/^https?:\/\//, '')
    .replace(/\/.*$/, '');
  const tail = `.${suffix.toLowerCase()}`;
  return d.endsWith(tail) ? d.slice(0, -tail.length) : d;
}

function studioValue(site: BandSite | null): string {
  if (!site) return '—';
  switch (site.status) {
    case 'checking':
      return 'Checking Webflow…';
    case 'setup':
      return 'Needs collections';
    case 'no-shopify':
      return 'Waiting on Shopify';
    case 'no-token':
    case 'problem':
      return 'Waiting on Webflow';
    default:
      return site.autoSync ? 'Auto-sync on' : 'Sync now only';
  }
}

export function band({ site, syncing, phase, read, wrote, languages }: BandInput): Band {
  const status = site?.status ?? '';
  const noShop = status === 'no-shopify' || (!!site && site.domain.trim() === '');
  const webflowBad = status === 'no-token' || status === 'problem';

  const shopValue = !site ? '—' : site.domain.trim() === '' ? 'Not connected' : shopHandle(site.domain);
  const shopify: BandNode = { label: 'Shopify', value: shopValue, title: site?.domain ?? '', bad: status === 'no-shopify' };

  let readLine: Connector = { kind: 'line' };
  if (!site) readLine = { kind: 'dashed' };
  else if (syncing) readLine = { kind: 'running' };
  else if (noShop) readLine = { kind: 'dashed-bad' };
  else if (read !== null) readLine = { kind: 'count', text: `${num(read)} product${s(read)}` };

  let studio: BandNode;
  if (syncing) {
    const label = phase?.locale ? `Syncing · ${phase.locale}` : 'Syncing';
    const value = phase?.text ? phaseShortLabel(phase.text) : 'Starting…';
    studio = { label, value, title: value, active: true };
  } else {
    const value = studioValue(site);
    studio = { label: 'Tarnwick Studio', value, title: value };
  }

  let wroteLine: Connector = { kind: 'line' };
  if (!site || status === 'setup' || status === 'checking') wroteLine = { kind: 'dashed' };
  else if (webflowBad) wroteLine = { kind: 'dashed-bad' };
  else if (!syncing && wrote !== null) wroteLine = { kind: 'count', text: `${num(wrote)} change${s(wrote)}` };

  const webflow: BandNode = {
    label: site ? 'Webflow' : 'Your site',
    value: !site ? '—' : languages.length > 0 ? languages.join(' · ') : 'CMS',
    title: languages.join(', '),
    bad: webflowBad
  };
  return { shopify, read: readLine, studio, wrote: wroteLine, webflow };
}

/** What the page gives the band from the last report: products read, items written, languages. */
export function bandFigures(report: SyncReport | null | undefined): { read: number | null; wrote: number | null; languages: string[] } {
  if (!report) return { read: null, wrote: null, languages: [] };
  const first = report.locales?.[0];
  const t = report.totals;
  return {
    read: first ? first.shopifyFetched.products : null,
    wrote: t ? changedCount(t.product) + changedCount(t.collection) + changedCount(t.vendor) : null,
    languages: (report.locales ?? []).map((l) => l.locale)
  };
}

// ---------------------------------------------------------------------------
// The ticker

export interface TickerLine {
  id: number;
  at: string;
  locale: string | null;
  text: string;
}

export const TICKER_LINES = 7;

/**
 * The ticker after a progress step arrives: newest first, at most 7 lines;
 * a step equal to the newest line (same text and language) and an empty
 * text add nothing.
 */
export function pushTicker(list: TickerLine[], phase: SyncPhase, at: string, id: number): TickerLine[] {
  const { locale } = phase;
  const text = phase.text.trim();
  if (text === '') return list;
  const newest = list[0];
  if (newest && newest.text === text && newest.locale === locale) return list;
  return [{ id, at, locale, text }, ...list].slice(0, TICKER_LINES);
}

// ---------------------------------------------------------------------------
// A run's tag and the last-sync panel

export type RunTag = { tone: 'ok' | 'errors' | 'failed' | 'running'; text: string };

/** The tag of a run; one that never ended is "Running" while it goes on in this page, else "Stopped before it finished". */
export function runTag(summary: Pick<SyncReportSummary, 'outcome' | 'errorCount'> & { runId?: string }): RunTag {
  if (summary.outcome === 'success') return { tone: 'ok', text: 'Synced' };
  if (summary.outcome === 'failed') return { tone: 'failed', text: 'Failed' };
  if (summary.outcome === 'unfinished')
    return runIsLive(summary.runId ?? '') ? { tone: 'running', text: 'Running' } : { tone: 'failed', text: 'Stopped before it finished' };
  const n = summary.errorCount ?? 0;
  return { tone: 'errors', text: `${num(n)} error${s(n)}` };
}

export interface GridCell {
  /** Created + updated. */
  written: number;
  /** What Shopify gave for the kind. */
  of: number;
  removed: number;
  title: string;
  /**
   * A vendor in a language after the first: one item serves every language
   * and has nothing to translate, so nothing is written for it here.
   */
  shared: boolean;
}

export interface GridRow {
  locale: string;
  cells: Record<FieldKind, GridCell>;
  /** The failed items of the three kinds, or null when none failed. */
  failed: number | null;
}

const FETCHED: Record<FieldKind, 'products' | 'collections' | 'vendors'> = {
  product: 'products',
  collection: 'collections',
  vendor: 'vendors'
};

const SHARED_TITLE = "A vendor is one item in every language, with nothing to translate: the first language's run writes it.";

function cell(c: EntityCounts, of: number, shared = false): GridCell {
  const quiet = shared && c.created + c.updated + c.deleted + c.failed === 0;
  return {
    written: c.created + c.updated,
    of,
    removed: c.deleted,
    title: quiet
      ? SHARED_TITLE
      : `${num(c.created)} created · ${num(c.updated)} updated · ${num(c.deleted)} removed · ${num(c.skipped)} unchanged`,
    shared: quiet
  };
}

/** One row per language of the report. */
export function localeGrid(report: SyncReport | null | undefined): GridRow[] {
  return (report?.locales ?? []).map((l, i) => {
    const cells = {} as Record<FieldKind, GridCell>;
    for (const kind of KIND_ORDER) cells[kind] = cell(l[kind], l.shopifyFetched[FETCHED[kind]], kind === 'vendor' && i > 0);
    const failed = l.product.failed + l.collection.failed + l.vendor.failed;
    return { locale: l.locale, cells, failed: failed > 0 ? failed : null };
  });
}

/**
 * The note under the last-sync panel; `since` is the relative time of the
 * last full sync. An auto-sync run is asked as incremental, but the engine
 * makes it full after a mapping save, a schema change in Webflow, three
 * failed runs in a row or for a language that never synced, and a full run
 * removes what Shopify no longer has. A schema change can come at any time,
 * so the note never says that auto-sync removes nothing.
 */
export function lastSyncNote(since: string | null): string {
  const auto =
    'Auto-sync brings changes; a run it has to make full (new collections, a changed schema, three failed runs) also removes what was deleted in Shopify, after a backup.';
  return since ? `Last full sync ${since}. ${auto}` : `${auto} Sync now always removes it.`;
}

// ---------------------------------------------------------------------------
// The one-product field

export function oneProduct(text: string, domains?: string[]): { ref: ProductRef | null; invalid: boolean } {
  const ref = parseProductRef(text, domains);
  return { ref, invalid: text.trim() !== '' && ref === null };
}

// ---------------------------------------------------------------------------
// The mapping form

export type KindIds = Record<FieldKind, string>;

export interface Choice {
  id: string;
  name: string;
  disabled: boolean;
}

/** The options of a kind's select: a collection chosen in another row is disabled. */
export function mappingChoices(collections: Array<{ id: string; displayName: string }>, chosen: KindIds, kind: FieldKind): Choice[] {
  const taken = new Set(
    KIND_ORDER.filter((k) => k !== kind)
      .map((k) => chosen[k])
      .filter((id) => id !== '')
  );
  return collections.map((c) => ({ id: c.id, name: c.displayName, disabled: taken.has(c.id) }));
}

// ---------------------------------------------------------------------------
// The creation dialog

export const DEFAULT_NAMES: KindIds = { product: 'Products', collection: 'Collections', vendor: 'Vendors' };

export interface CreationRow {
  kind: FieldKind;
  issue: string | null;
  /** The collection of that name already on the site. */
  existing: boolean;
  fields: string[];
}

export function creationRows(
  names: KindIds,
  mode: ImageMode | null,
  collections: Array<{ id: string; displayName: string; slug: string }>
): CreationRow[] {
  const plan = collectionPlan(names, mode ?? 'url', collections);
  return KIND_ORDER.map((kind) => {
    const planned = plan.collections.find((c) => c.kind === kind)!;
    return {
      kind,
      issue: plan.issues[kind] ?? null,
      existing: planned.existingId !== undefined,
      fields: planned.fields.map((f) => f.displayName)
    };
  });
}

export function creationDoneText(problems: boolean, settingsLeft: boolean): string {
  if (problems) return 'Made, with fields to check';
  if (settingsLeft) return 'Made: finish the settings in the Designer';
  return 'All three are ready';
}

// ---------------------------------------------------------------------------
// The setup summary

export interface FieldsInput {
  check: FieldSettingsCheck | null;
  checking: boolean;
  error: string;
  fixing: boolean;
  how: boolean;
  designerUrl: string | null;
}

export type FieldsLine =
  | { tone: 'bad'; text: string }
  | { tone: 'working'; text: string }
  | { tone: 'ok'; text: string }
  | { tone: 'setup'; text: string; count: number };

export function fieldsLine(fields: Pick<FieldsInput, 'check' | 'error'>): FieldsLine {
  if (fields.error) return { tone: 'bad', text: `Couldn't read the fields back: ${fields.error}` };
  if (!fields.check) return { tone: 'working', text: 'Reading the fields back from Webflow…' };
  const n = fieldFixCount(fields.check);
  if (n === 0)
    return {
      tone: 'ok',
      text: 'Every setting reads back right: prices keep two decimals, and text fields take the lines the sync writes.'
    };
  return { tone: 'setup', text: `${num(n)} to finish in the Webflow Designer: its API can't set them.`, count: n };
}

export type ImageLine = { choose: true; ask: string } | { choose: false; lead: string; rest: string };

export function imageLine(imageFields: { image: boolean; url: boolean } | null, mode: ImageMode | null): ImageLine {
  if (imageFields?.image && imageFields.url) {
    return { choose: true, ask: mode ? "What's built from here uses:" : "Choose which one what's built from here uses:" };
  }
  if (mode === 'url')
    return {
      choose: false,
      lead: 'Image URL and alt text.',
      rest: "The image stays on Shopify's CDN, and what's built from here uses a custom img element bound to both fields."
    };
  if (mode === 'image')
    return {
      choose: false,
      lead: 'Image field.',
      rest: "Webflow copies each image into the site, and what's built from here uses Webflow's Image element."
    };
  return {
    choose: false,
    lead: 'Not known yet.',
    rest: "It's read from the Products collection when the collections are saved: an Image field, or Image URL as text."
  };
}

/** The auto-sync panel's meta text. */
export function autoSyncMeta(count: number): string {
  return count === 0 ? 'No sites on' : `${num(count)} site${s(count)} · every 5 min`;
}
