/**
 * One sync run's state: what it was asked, what it has read and decided so
 * far, and what it will report, with its error collector and its log. The
 * run goes through its phases, each a module of functions over this state:
 * reading the site and the CMS (./run-read.ts), deciding what each entry
 * needs (./run-decide.ts), writing language by language (./run-write.ts),
 * and finishing with the state and the report (./run-finish.ts); the
 * engine (./engine.ts) takes it through them. Their functions take the run
 * as `sync`; `run` is a language's pass, as ./writes.ts names it.
 */
import type { Clock } from '../clock';
import type { Schemas } from './backups';
import { ViveZarorCollector, type ViveZaror } from './errors';
import { SyncLogger, type LogRecord } from './logs';
import { newRunId, type AdoptedItem, type Kind, type LocaleReport, type SyncMode, type SyncPhase, type Trigger } from './reports';
import type { Random } from '../request';
import type { ProductRef, ShopifySource, SiteProductsData } from '../shopify/source';
import { defaultSyncState } from './state';
import type { SiteLocale, WebflowClient } from '../webflow/client';
import type { LanguageRun, RoundingNote } from './writes';
import { pluralS as s } from '../format';

export interface SyncOptions {
  mode?: SyncMode;
  trigger?: Trigger;
  siteName?: string;
  only?: ProductRef;
  /** Each step of the run as it starts: its text, and the language it works in (null for the whole run). */
  onProcessMessage?: (phase: SyncPhase) => void;
  onToastMessage?: (text: string) => void;
  onError?: (error: ViveZaror) => void;
  onLogRecord?: (record: LogRecord) => void;
  now?: Clock['now'];
  random?: Random;
  appVersion?: () => Promise<string>;
}

/** Notices put an "s" only after counts above 1. */
export const sAbove1 = (n: number) => s(n, { aboveOne: true });

/** One language's part of a run: its writes, what Shopify answered, its report, and whether it is the primary language. */
export interface LanguagePass {
  run: LanguageRun;
  data: SiteProductsData;
  report: LocaleReport;
  creator: boolean;
}

export class Run {
  readonly client: WebflowClient;
  readonly source: ShopifySource;
  readonly o: SyncOptions;
  readonly now: () => number;
  readonly start: number;
  readonly runId: string;
  readonly collector: ViveZarorCollector;
  readonly log: SyncLogger;
  readonly asked: SyncMode;
  readonly trigger: Trigger;
  mode: SyncMode;
  locales: LocaleReport[] = [];
  watermarkUsed: string | null = null;
  backup: string | null = null;
  destructive = false;
  forceImportNext = true;
  languages: SiteLocale[] = [];
  newWatermarks: Record<string, string> = {};
  cleanLocales = new Set<string>();
  dirtyLocales = new Set<string>();
  rounding = new Map<string, { kind: Kind; note: RoundingNote }>();
  state = defaultSyncState();
  hash: string | null = null;
  /** The primary language's pass, which makes the items the CMS lacks, and what it read. */
  creatorRun: LanguageRun | null = null;
  creatorFetched: Record<Kind, number> = { product: 0, collection: 0, vendor: 0 };
  creatorPassed = false;
  /** Another language's pass ended on a failure. */
  otherFailed = false;
  /** Languages with an entry that had no item to write to (its creation failed): read whole next time. */
  missed = new Set<string>();
  /** Languages some entry's item lacks (the site gained the language after the item was made): read whole on each run until it has it. */
  lacking = new Set<string>();
  collectionShopifyKey: string | undefined;
  schemas: Schemas | null = null;
  /** Products and collections the sync did not make (no variant carries a Shopify id) when the run read them. */
  handMade: Record<Kind, Set<string>> = { product: new Set(), collection: new Set(), vendor: new Set() };
  /** Hand-made items the run took over, with the backup that holds each as it was. */
  adopted = new Map<string, AdoptedItem>();
  /** Hand-made items left as they are this run, for want of a backup. */
  leftAlone = new Set<string>();
  /** Hand-made items that hold a new entry's slug and are not taken over: kept as they are, never removed this run. */
  inTheWay: Record<Kind, Set<string>> = { product: new Set(), collection: new Set(), vendor: new Set() };

  constructor(client: WebflowClient, source: ShopifySource, o: SyncOptions) {
    this.client = client;
    this.source = source;
    this.o = o;
    this.now = o.now ?? Date.now;
    this.start = this.now();
    this.runId = newRunId(this.start, o.random);
    this.asked = o.mode ?? 'full';
    this.mode = this.asked;
    this.trigger = o.trigger ?? 'manual';
    this.collector = new ViveZarorCollector(this.now);
    this.log = new SyncLogger(client.siteId, this.runId, { onRecord: o.onLogRecord, now: this.now });
    this.collector.addSink((e) => {
      this.log.error(e);
      this.o.onError?.(e);
    });
  }

  progress(text: string, locale: string | null = null) {
    this.o.onProcessMessage?.({ locale, text });
  }
  toast(text: string) {
    this.o.onToastMessage?.(text);
  }
}
