import { describe, expect, test } from 'vitest';
import { zeroCounts, type LocaleReport, type SyncReport } from './reports';
import {
  band,
  bandFigures,
  creationRows,
  DEFAULT_NAMES,
  fieldsLine,
  imageLine,
  lastSyncNote,
  localeGrid,
  mappingChoices,
  oneProduct,
  pushTicker,
  runTag,
  type BandInput,
  type TickerLine
} from './views';

const site = (status: string, fields: Partial<{ domain: string; autoSync: boolean }> = {}) => ({
  status,
  domain: 'linen-co.myshopify.com',
  autoSync: true,
  ...fields
});
const input = (over: Partial<BandInput>): BandInput => ({
  site: site('ready'),
  syncing: false,
  phase: null,
  read: 240,
  wrote: 12,
  languages: ['en', 'de'],
  ...over
});

describe('band', () => {
  test.each([
    ['no site', { site: null }, { shop: '—', read: 'dashed', studio: '—', wrote: 'dashed', webflow: '—' }],
    ['a ready site', {}, { shop: 'linen-co', read: '240 products', studio: 'Auto-sync on', wrote: '12 changes', webflow: 'en · de' }],
    ['a site that never synced', { read: null, wrote: null, languages: [] }, { read: 'line', wrote: 'line', webflow: 'CMS' }],
    [
      'sync now only, one of each',
      { site: site('ready', { autoSync: false }), read: 1, wrote: 1 },
      { studio: 'Sync now only', read: '1 product', wrote: '1 change' }
    ],
    [
      'no Shopify store',
      { site: site('no-shopify', { domain: '' }) },
      { shop: 'Not connected', read: 'dashed-bad', studio: 'Waiting on Shopify' }
    ],
    ['no token', { site: site('no-token') }, { studio: 'Waiting on Webflow', wrote: 'dashed-bad' }],
    ['in setup', { site: site('setup') }, { studio: 'Needs collections', wrote: 'dashed' }],
    ['checking', { site: site('checking') }, { studio: 'Checking Webflow…', wrote: 'dashed' }],
    [
      'syncing',
      { syncing: true, phase: { locale: 'de', text: 'Writing collections 3 of 9' } },
      { read: 'running', studio: 'Collections', wrote: 'line' }
    ]
  ] as const)('%s', (_, over, want) => {
    const b = band(input(over as Partial<BandInput>));
    const line = (c: (typeof b)['read']) => (c.kind === 'count' ? c.text : c.kind);
    const got = { shop: b.shopify.value, read: line(b.read), studio: b.studio.value, wrote: line(b.wrote), webflow: b.webflow.value };
    expect(got).toMatchObject(want);
  });

  test('the nodes that are bad, and the Studio node while syncing', () => {
    expect(band(input({ site: site('no-shopify') })).shopify.bad).toBe(true);
    expect(band(input({ site: site('problem') })).webflow.bad).toBe(true);
    const running = band(input({ syncing: true, phase: { locale: 'fr', text: '' } })).studio;
    expect(running).toMatchObject({ label: 'Syncing · fr', value: 'Starting…', active: true });
    expect(band(input({ syncing: true })).studio.label).toBe('Syncing');
    expect(band(input({ site: null })).webflow.label).toBe('Your site');
  });
});

function locale(
  tag: string,
  fill: Partial<Record<'product' | 'collection' | 'vendor', Partial<ReturnType<typeof zeroCounts>>>>,
  fetched = { products: 10, collections: 3, vendors: 2 }
): LocaleReport {
  return {
    locale: tag,
    localeId: `id-${tag}`,
    product: { ...zeroCounts(), ...fill.product },
    collection: { ...zeroCounts(), ...fill.collection },
    vendor: { ...zeroCounts(), ...fill.vendor },
    shopifyFetched: fetched,
    durationMs: 100,
    outcome: 'success'
  };
}

const report = (locales: LocaleReport[]): SyncReport =>
  ({
    locales,
    totals: {
      product: { ...zeroCounts(), created: 2, updated: 3, deleted: 1 },
      collection: { ...zeroCounts(), updated: 1 },
      vendor: zeroCounts()
    }
  }) as unknown as SyncReport;

describe('the last run', () => {
  test('the band takes the first language’s products, every change and the languages', () => {
    const r = report([locale('en', {}, { products: 240, collections: 3, vendors: 2 }), locale('de', {})]);
    expect(bandFigures(r)).toEqual({ read: 240, wrote: 7, languages: ['en', 'de'] });
    expect(bandFigures(null)).toEqual({ read: null, wrote: null, languages: [] });
  });

  test('a language row counts what was written of what Shopify gave, removals and failures', () => {
    const [row] = localeGrid(
      report([locale('en', { product: { created: 2, updated: 5, deleted: 1, skipped: 2, failed: 1 }, vendor: { failed: 2 } })])
    );
    expect(row.cells.product).toEqual({
      written: 7,
      of: 10,
      removed: 1,
      title: '2 created · 5 updated · 1 removed · 2 unchanged',
      shared: false
    });
    expect(row.failed).toBe(3);
    expect(localeGrid(report([locale('en', {})]))[0].failed).toBeNull();
  });

  test("vendors are one item in every language: a later language's quiet vendors read as shared, not as none of them", () => {
    const rows = localeGrid(
      report([locale('en', { vendor: { created: 6 } }), locale('de', { vendor: { skipped: 6 } }), locale('fr', { vendor: { failed: 1 } })])
    );
    expect(rows.map((r) => r.cells.vendor.shared)).toEqual([false, true, false]);
    expect(rows[1].cells.vendor.title).toMatch(/one item in every language/);
    expect(rows[1].cells.product.shared).toBe(false);
  });

  test.each([
    [
      { outcome: 'success', errorCount: 0 },
      { tone: 'ok', text: 'Synced' }
    ],
    [
      { outcome: 'completed_with_errors', errorCount: 2 },
      { tone: 'errors', text: '2 errors' }
    ],
    [
      { outcome: 'completed_with_errors', errorCount: 1 },
      { tone: 'errors', text: '1 error' }
    ],
    [
      { outcome: 'failed', errorCount: 5 },
      { tone: 'failed', text: 'Failed' }
    ]
  ] as const)('run tag of %j', (summary, tag) => {
    expect(runTag(summary)).toEqual(tag);
  });

  test('the note names the last full sync when known, and never says auto-sync removes nothing', () => {
    expect(lastSyncNote('2 h ago')).toMatch(/^Last full sync 2 h ago\. Auto-sync brings changes/);
    expect(lastSyncNote(null)).toContain('Sync now always removes it.');
    for (const note of [lastSyncNote('2 h ago'), lastSyncNote(null)]) {
      expect(note).not.toMatch(/never removes/);
      expect(note).toContain('also removes what was deleted in Shopify');
    }
  });
});

describe('ticker', () => {
  const feed = (texts: string[]) =>
    texts.reduce<TickerLine[]>((list, text, i) => pushTicker(list, { locale: null, text }, `2025-01-01T10:00:0${i % 10}Z`, i), []);

  test('newest first, at most 7, a repeat of the newest adds nothing', () => {
    expect(feed(['a', 'b', 'c']).map((l) => l.text)).toEqual(['c', 'b', 'a']);
    expect(feed(Array.from({ length: 10 }, (_, i) => `step ${i}`)).map((l) => l.text)).toEqual([
      'step 9',
      'step 8',
      'step 7',
      'step 6',
      'step 5',
      'step 4',
      'step 3'
    ]);
    expect(feed(['a', 'b', 'b']).map((l) => l.text)).toEqual(['b', 'a']);
    expect(feed(['a', '   '])).toHaveLength(1);
  });

  test('a line keeps the language of its step', () => {
    const [line] = pushTicker([], { locale: 'de', text: 'Writing products 1 of 4' }, 'T', 1);
    expect(line).toMatchObject({ locale: 'de', text: 'Writing products 1 of 4' });
    // Same text in another language is a new line.
    expect(pushTicker([line], { locale: 'fr', text: 'Writing products 1 of 4' }, 'T', 2)).toHaveLength(2);
  });
});

describe('forms', () => {
  test.each([
    ['12345', true, false],
    ['linen-shirt', true, false],
    ['https://another-shop.example/en/products/linen-shirt', true, false],
    ['linen shirt', false, true],
    ['', false, false]
  ])('one product %j: enabled %j, hint %j', (text, enabled, invalid) => {
    const state = oneProduct(text, ['myshopify.com']);
    expect(state.ref !== null).toBe(enabled);
    expect(state.invalid).toBe(invalid);
  });

  test('a collection chosen in one row is disabled in the other two', () => {
    const collections = [
      { id: 'a', displayName: 'Items' },
      { id: 'b', displayName: 'Ranges' }
    ];
    const chosen = { product: 'a', collection: '', vendor: '' };
    expect(mappingChoices(collections, chosen, 'product').map((c) => c.disabled)).toEqual([false, false]);
    expect(mappingChoices(collections, chosen, 'collection').map((c) => c.disabled)).toEqual([true, false]);
    expect(mappingChoices(collections, chosen, 'vendor').map((c) => c.disabled)).toEqual([true, false]);
  });

  test('creation rows: the same name twice is an issue on both rows; a name on the site is kept', () => {
    const rows = creationRows({ product: 'Products', collection: 'Vendors', vendor: 'Vendors' }, null, []);
    expect(rows.map((r) => r.issue)).toEqual([null, 'Each type needs its own collection', 'Each type needs its own collection']);
    const onSite = creationRows(DEFAULT_NAMES, 'image', [{ id: 'c1', displayName: 'Products', slug: 'products' }]);
    expect(onSite.map((r) => r.existing)).toEqual([true, false, false]);
    expect(onSite[0].fields).toContain('Image');
  });

  test.each([
    [{ image: true, url: true }, null, "Choose which one what's built from here uses:"],
    [{ image: true, url: true }, 'url', "What's built from here uses:"],
    [{ image: false, url: true }, 'url', 'Image URL and alt text.'],
    [{ image: true, url: false }, 'image', 'Image field.'],
    [null, null, 'Not known yet.']
  ] as const)('image line of %j with mode %j', (fields, mode, text) => {
    const line = imageLine(fields, mode);
    expect(line.choose ? line.ask : line.lead).toBe(text);
  });

  test('the field settings line', () => {
    const fix = { field: 'Price', slug: 'price', id: '', setting: 'format' as const, want: 'Decimal, 0.00', now: 'Not set' };
    const check = { product: { name: 'Products', settings: [fix, fix] }, collection: { name: 'Collections', settings: [] } };
    expect(fieldsLine({ check: null, error: 'Webflow is down' })).toEqual({
      tone: 'bad',
      text: "Couldn't read the fields back: Webflow is down"
    });
    expect(fieldsLine({ check: null, error: '' }).tone).toBe('working');
    expect(fieldsLine({ check, error: '' })).toMatchObject({
      tone: 'setup',
      count: 2,
      text: "2 to finish in the Webflow Designer: its API can't set them."
    });
    expect(fieldsLine({ check: { ...check, product: { name: 'P', settings: [] } }, error: '' }).tone).toBe('ok');
  });
});
