/**
 * Sample state for the gallery's sync screens: a report with errors in two
 * languages, a history with a failed run and a run that kept a backup, and a
 * CMS that lost two items and changed one since. Nothing here touches the
 * shell: the history reads from memory and the CMS is a fake.
 */
import type { RestoreRunResult } from '$lib/sync/backup-restore';
import type { CmsBackup } from '$lib/sync/backups';
import { pluralS } from '$lib/format';
import type { CmsAccess } from '$lib/sync/compare.svelte';
import type { ViveZaror } from '$lib/sync/errors';
import type { FieldSettingsCheck, CreationResult, CreationStep, ImageMode } from '$lib/webflow/fields';
import type { HistoryEnv, RunSource } from '$lib/sync/history.svelte';
import type { LogRecord } from '$lib/sync/logs';
import { reportTotals, summaryOf, zeroCounts, type EntityCounts, type LocaleReport, type SyncReport } from '$lib/sync/reports';
import { pushTicker, type KindIds, type TickerLine } from '$lib/sync/views';
import type { WebflowItem } from '$lib/webflow/client';

const at = (minutesAgo: number) => new Date(Date.now() - minutesAgo * 60_000).toISOString();
const counts = (c: Partial<EntityCounts>): EntityCounts => ({ ...zeroCounts(), ...c });

export const site = {
  id: 'gallery-site',
  status: 'ready',
  domain: 'linen-and-loom.myshopify.com',
  autoSync: true
};

export function error(over: Partial<ViveZaror>): ViveZaror {
  return {
    code: 'webflow_fetch',
    operation: 'update',
    entity: 'product',
    locale: 'en',
    itemRef: { slug: 'linen-shirt-sand', name: 'Linen shirt, sand' },
    message: "Webflow refused a field: price: must be a number. Check the field's settings in the collection.",
    fatal: false,
    retryable: false,
    httpStatus: 400,
    raw: '{"code":"validation_error","details":[{"param":"fieldData.price","description":"must be a number"}]}',
    at: at(42),
    ...over
  };
}

const locale = (tag: string, p: Partial<EntityCounts>, c: Partial<EntityCounts>, v: Partial<EntityCounts>): LocaleReport => ({
  locale: tag,
  localeId: `cms-${tag}`,
  product: counts(p),
  collection: counts(c),
  vendor: counts(v),
  shopifyFetched: { products: 248, collections: 14, vendors: 9 },
  durationMs: 41_000,
  outcome: (p.failed ?? 0) + (c.failed ?? 0) > 0 ? 'completed_with_errors' : 'success'
});

function report(runId: string, over: Partial<SyncReport>): SyncReport {
  const locales = over.locales ?? [];
  return {
    version: 1,
    runId,
    siteId: site.id,
    siteName: 'Linen & Loom',
    trigger: 'manual',
    mode: 'full',
    watermarkUsed: null,
    startedAt: at(60),
    finishedAt: at(59),
    durationMs: 83_400,
    outcome: 'success',
    locales,
    totals: reportTotals(locales),
    errors: [],
    errorsTruncated: 0,
    pendingPublish: 0,
    appVersion: '2.1.5',
    logFile: `logs/${site.id}/${runId}.jsonl`,
    backup: null,
    ...over
  };
}

export const withErrors = report('2025-06-02T09-10-00-000Z-aaaaaa', {
  startedAt: at(42),
  finishedAt: at(41),
  outcome: 'completed_with_errors',
  backup: '2025-06-02T09-10-00-000Z-aaaaaa',
  locales: [
    locale(
      'en',
      { created: 12, updated: 31, deleted: 2, skipped: 203, failed: 2 },
      { updated: 3, skipped: 11 },
      { created: 1, skipped: 8 }
    ),
    locale('de', { created: 12, updated: 29, skipped: 207 }, { updated: 3, skipped: 11 }, { skipped: 9 })
  ],
  errors: [
    error({}),
    error({ itemRef: { slug: 'wool-throw-grey' }, message: 'Webflow refused a field: image: the file is too large.', raw: undefined }),
    error({
      locale: 'de',
      entity: 'collection',
      operation: 'create',
      code: 'webflow_slug_conflict',
      itemRef: { slug: 'sommer' },
      message: 'The slug is still taken by an item that was removed but not yet published. Publish the Webflow site, then sync again.'
    })
  ]
});

const failed = report('2025-06-01T18-00-00-000Z-bbbbbb', {
  startedAt: at(60 * 16),
  trigger: 'auto',
  mode: 'incremental',
  outcome: 'failed',
  durationMs: 2_300,
  locales: [],
  errors: [
    error({
      code: 'webflow_fetch',
      entity: 'site',
      operation: 'fetch',
      locale: null,
      itemRef: null,
      message: "Couldn't reach Webflow. Check the internet connection, then sync again.",
      raw: undefined
    })
  ]
});

const oneProduct = report('2025-06-01T12-00-00-000Z-cccccc', {
  startedAt: at(60 * 22),
  mode: 'incremental',
  only: 'linen-shirt-sand',
  durationMs: 3_900,
  locales: [locale('en', { updated: 1 }, {}, {}), locale('de', { updated: 1 }, {}, {})]
});

const clean = report('2025-05-31T08-00-00-000Z-dddddd', {
  startedAt: at(60 * 50),
  locales: [
    locale('en', { created: 248 }, { created: 14 }, { created: 9 }),
    locale('de', { created: 248 }, { created: 14 }, { created: 9 })
  ]
});

const reports = [oneProduct, withErrors, clean, failed];
export const lastSummary = summaryOf(withErrors);
export const lastFullAt = withErrors.startedAt;

function logOf(r: SyncReport): LogRecord[] {
  const lines: LogRecord[] = [
    { ts: r.startedAt, level: 'info', runId: r.runId, msg: `Sync started (${r.mode})`, entity: 'site' },
    { ts: r.startedAt, level: 'debug', runId: r.runId, msg: 'Read 3 collection schemas', entity: 'schema', op: 'fetch' }
  ];
  for (const l of r.locales) {
    lines.push({
      ts: r.startedAt,
      level: 'info',
      runId: r.runId,
      msg: `Read ${l.shopifyFetched.products} products from Shopify`,
      locale: l.locale,
      entity: 'product',
      op: 'fetch'
    });
    for (let i = 0; i < 12; i++)
      lines.push({
        ts: r.startedAt,
        level: 'debug',
        runId: r.runId,
        msg: `Updated item ${i + 1}`,
        locale: l.locale,
        entity: 'product',
        op: 'update',
        itemRef: { slug: `item-${i + 1}` }
      });
  }
  for (const e of r.errors)
    lines.push({
      ts: e.at,
      level: 'error',
      runId: r.runId,
      msg: e.message,
      locale: e.locale ?? undefined,
      entity: e.entity,
      op: e.operation,
      itemRef: e.itemRef ?? undefined
    });
  lines.push({ ts: r.finishedAt, level: r.outcome === 'success' ? 'info' : 'warn', runId: r.runId, msg: `Sync finished: ${r.outcome}` });
  return lines;
}

const fields = [
  { slug: 'name', displayName: 'Name', type: 'PlainText' },
  { slug: 'slug', displayName: 'Slug', type: 'PlainText' },
  { slug: 'care', displayName: 'Care notes', type: 'PlainText' }
];
const item = (id: string, name: string, slug: string, care: string, locale = 'en') => ({ id, locale, fieldData: { name, slug, care } });

export const backup: CmsBackup = {
  version: 1,
  runId: withErrors.runId,
  siteId: site.id,
  siteName: 'Linen & Loom',
  at: withErrors.startedAt,
  locales: [
    { id: 'cms-en', tag: 'en' },
    { id: 'cms-de', tag: 'de' }
  ],
  collections: {
    product: {
      id: 'col-p',
      name: 'Products',
      fields,
      items: [
        item('p1', 'Linen shirt, sand', 'linen-shirt-sand', 'Wash cold'),
        item('p1', 'Leinenhemd, Sand', 'linen-shirt-sand', 'Kalt waschen', 'de'),
        item('p2', 'Wool throw, grey', 'wool-throw-grey', 'Dry clean'),
        item('p3', 'Cotton napkins', 'cotton-napkins', 'Tumble dry')
      ]
    },
    collection: { id: 'col-c', name: 'Collections', fields, items: [item('c1', 'Summer', 'summer', '')] },
    vendor: { id: 'col-v', name: 'Vendors', fields, items: [item('v1', 'Loom Works', 'loom-works', '')] }
  }
};

/** The CMS now: the napkins and the vendor are gone; the shirt's care notes changed. */
export const galleryCms: CmsAccess = {
  async now() {
    await new Promise((r) => setTimeout(r, 900));
    const tree = (entries: Array<[string, WebflowItem]>) => new Map(entries);
    return {
      trees: {
        product: tree([
          ['en/linen-shirt-sand', { id: 'p1', fieldData: { name: 'Linen shirt, sand', slug: 'linen-shirt-sand', care: 'Hand wash only' } }],
          ['de/linen-shirt-sand', { id: 'p1', fieldData: { name: 'Leinenhemd, Sand', slug: 'linen-shirt-sand', care: 'Kalt waschen' } }],
          ['en/wool-throw-grey', { id: 'p2', fieldData: { name: 'Wool throw, grey', slug: 'wool-throw-grey', care: 'Dry clean' } }]
        ]),
        collection: tree([['en/summer', { id: 'c1', fieldData: { name: 'Summer', slug: 'summer', care: '' } }]]),
        vendor: tree([])
      },
      schemas: {
        product: { id: 'col-p', displayName: 'Products', slug: 'products', fields },
        collection: { id: 'col-c', displayName: 'Collections', slug: 'collections', fields },
        vendor: { id: 'col-v', displayName: 'Vendors', slug: 'vendors', fields }
      },
      locales: backup.locales
    };
  },
  async restore(ask): Promise<RestoreRunResult> {
    for (const c of ask.chosen) ask.onMark({ id: c.id, state: 'working', text: 'Restoring…' });
    await new Promise((r) => setTimeout(r, 900));
    for (const c of ask.chosen) {
      if (c.kind === 'vendor') ask.onMark({ id: c.id, state: 'failed', text: 'Webflow refused a field: name: is required.' });
      else ask.onMark({ id: c.id, state: 'done', text: 'Restored' });
    }
    const label = `Restore · ${ask.chosen.length} item${pluralS(ask.chosen.length)}`;
    return {
      ok: true,
      results: [],
      report: {} as RestoreRunResult['report'],
      message: `The CMS as it was before is kept: History, "${label}", its Backup tab. Restoring from there undoes this.`
    };
  }
};

export const gallerySource: RunSource = {
  readReportIndex: async () => reports.map(summaryOf),
  readReport: async (_, id) => reports.find((r) => r.runId === id) ?? null,
  readLog: async (_, id) => {
    const r = reports.find((x) => x.runId === id);
    return r ? logOf(r) : [];
  },
  readBackup: async (_, id) => (id === backup.runId ? backup : null)
};

export const galleryEnv = (say: (title: string) => void): HistoryEnv => ({
  copy: async () => {},
  reveal: async () => {},
  filePath: async (_, __, v) => `/home/you/.local/share/desktop.tarnwick/${v}`,
  toast: { success: say, error: say }
});

export const collections = [
  { id: 'col-p', displayName: 'Products', slug: 'products' },
  { id: 'col-c', displayName: 'Collections', slug: 'collections' },
  { id: 'col-v', displayName: 'Brands', slug: 'brands' },
  { id: 'col-b', displayName: 'Blog posts', slug: 'blog-posts' }
];

export const mapping: KindIds = { product: 'Products', collection: 'Collections', vendor: 'Brands' };

export const check: FieldSettingsCheck = {
  product: {
    name: 'Products',
    settings: [
      { field: 'Price', slug: 'price', id: 'f1', setting: 'format', want: 'Decimal, 0.00', now: 'Integer' },
      { field: 'Compare At Price', slug: 'compare-at-price', id: 'f2', setting: 'format', want: 'Decimal, 0.00', now: 'Not set' },
      { field: 'SEO Description', slug: 'seo-description', id: 'f3', setting: 'lines', want: 'Multi line', now: 'Single line' }
    ]
  },
  collection: {
    name: 'Collections',
    settings: [{ field: 'Image URL', slug: 'image-url', id: 'f4', setting: 'lines', want: 'Single line', now: 'Not set' }]
  }
};

export const ticker: TickerLine[] = (
  [
    [null, 'Reading Shopify data'],
    ['en', 'Fetching products 1 to 250'],
    ['en', 'Writing vendors 9 of 9'],
    ['en', 'Writing collections 14 of 14'],
    ['en', 'Writing products 100 of 248'],
    ['en', 'Writing products 200 of 248'],
    ['de', 'Fetching products 1 to 250'],
    ['de', 'Writing products 50 of 248']
  ] as const
).reduce<TickerLine[]>((list, [locale, text], i) => pushTicker(list, { locale, text }, at(8 - i), i), []);

export const liveErrors = withErrors.errors.slice(0, 2);

/** A creation that steps through the three collections, making the products with a field setting left. */
export async function fakeCreate(names: KindIds, mode: ImageMode, onStep: (step: CreationStep) => void): Promise<CreationResult> {
  const wait = () => new Promise((r) => setTimeout(r, 500));
  const ids: CreationResult['ids'] = {};
  for (const kind of ['vendor', 'collection', 'product'] as const) {
    onStep({ kind, state: 'working', detail: 'Creating' });
    await wait();
    ids[kind] = `new-${kind}`;
    onStep({
      kind,
      state: 'done',
      detail: kind === 'vendor' ? 'Created' : `Created, ${kind === 'product' ? (mode === 'url' ? 16 : 15) : 8} fields`
    });
  }
  void names;
  return { ids, problems: {}, settings: { product: check.product.settings.slice(0, 2) } };
}
