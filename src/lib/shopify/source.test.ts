import { createRequire } from 'node:module';
import { DOMParser } from 'linkedom';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { generateCatalog } from '../../../tests/peers/shopify/fixtures.mjs';
import { startShopifyPeer, type ShopifyPeer } from '../../../tests/peers/shopify/server.mjs';
import { startWebflowPeer, type WebflowPeer } from '../../../tests/peers/webflow/server.mjs';
import { formatMoney } from './money';
import { MemoryKeyValue, plainFetch } from '../request';
import {
  cleanDescription,
  languageContext,
  leftOutReason,
  leftOutSummary,
  ShopifySource,
  stillInCmsNote,
  type LeftOut,
  UnknownLanguageError
} from './source';
import type { CollectionSettings } from './queries';
import { STOREFRONT_COUNTRIES, STOREFRONT_LANGUAGES } from './storefront-codes';
import { WebflowClient } from '../webflow/client';

const storefrontSchema = createRequire(import.meta.url)('@shopify/hydrogen-react/storefront.schema.json');

// linkedom needs a whole document where the web view's parser takes a fragment.
const parseHtml = (html: string) =>
  new DOMParser().parseFromString(`<!doctype html><html><body>${html}</body></html>`, 'text/html') as unknown as Document;

let shop: ShopifyPeer;
let webflow: WebflowPeer;

beforeAll(async () => {
  shop = await startShopifyPeer({
    token: 'sf-token',
    catalog: generateCatalog({ products: 130, collections: 3, vendors: 3, languages: ['EN', 'DE'], seed: 3 }),
    tls: true
  });
  webflow = await startWebflowPeer({ rateLimit: 100_000, tls: true });
});
afterAll(async () => {
  await shop.close();
  await webflow.close();
});

function sourceFor(extra: Partial<ConstructorParameters<typeof ShopifySource>[0]> = {}) {
  return new ShopifySource({
    token: 'sf-token',
    store: 'acme',
    request: plainFetch,
    kv: new MemoryKeyValue(),
    host: shop.host,
    parseHtml,
    warn: () => {},
    sleep: async () => {},
    ...extra
  });
}

const settings = (): CollectionSettings => ({ product: { id: '' }, collection: { id: '' }, vendor: { id: '' } });

describe('money', () => {
  it('renders each format', () => {
    const table: Array<[number | string, string, string]> = [
      [1234.5, '${{amount}}', '$1,234.50'],
      [1234.5, '{{ amount_no_decimals }} kr', '1,235 kr'],
      [1234.5, '{{amount_with_comma_separator}} €', '1.234,50 €'],
      [1234567.891, 'CHF {{amount_with_apostrophe_separator}}', "CHF 1'234'567.89"],
      [1234.5, '{{amount_with_space_separator}} zł', '1 234,50 zł'],
      ['12.5', '{{unknown_placeholder}}', '12.50'],
      [1234.5, '{{constructor}} / {{ __proto__ }}', '1,234.50 / {{ __proto__ }}'],
      [-1234567, '{{amount_no_decimals_with_comma_separator}}', '-1.234.567'],
      ['not a number', '', '$0.00'],
      [5, '{{amount}} / {{amount}}', '5.00 / {{amount}}']
    ];
    for (const [value, format, text] of table) expect(formatMoney(value, format), format).toBe(text);
  });
});

describe('languages and left-out rules', () => {
  it('gives every language tag the Storefront language and country it means', () => {
    const table: Array<[string, { language: string; country?: string }]> = [
      ['de', { language: 'DE' }],
      ['de-AT', { language: 'DE', country: 'AT' }],
      ['pt-BR', { language: 'PT_BR', country: 'BR' }],
      ['pt-PT', { language: 'PT_PT', country: 'PT' }],
      ['pt-AO', { language: 'PT_PT', country: 'AO' }],
      ['pt', { language: 'PT' }],
      ['zh-HK', { language: 'ZH_TW', country: 'HK' }],
      ['zh-SG', { language: 'ZH_CN', country: 'SG' }],
      ['zh-Hans', { language: 'ZH_CN' }],
      ['zh-Hant', { language: 'ZH_TW' }],
      ['zh-Hans-HK', { language: 'ZH_CN', country: 'HK' }],
      ['zh', { language: 'ZH' }],
      ['sr-Latn', { language: 'SR' }],
      ['sr-Cyrl-RS', { language: 'SR', country: 'RS' }],
      ['es-419', { language: 'ES' }],
      ['en-001', { language: 'EN' }],
      ['en-UK', { language: 'EN', country: 'GB' }],
      ['en_us', { language: 'EN', country: 'US' }],
      ['iw', { language: 'HE' }],
      ['in-ID', { language: 'ID', country: 'ID' }],
      ['tl', { language: 'FIL' }],
      ['fil-PH', { language: 'FIL', country: 'PH' }],
      ['ckb', { language: 'CKB' }],
      ['fr-EU', { language: 'FR' }]
    ];
    const enumOf = (name: string) =>
      new Set(
        storefrontSchema.__schema.types.find((t: { name: string }) => t.name === name).enumValues.map((v: { name: string }) => v.name)
      );
    const languages = enumOf('LanguageCode');
    const countries = enumOf('CountryCode');
    for (const [tag, want] of table) {
      const got = languageContext(tag);
      expect(got, tag).toEqual(want);
      expect(languages.has(got.language), `${tag}: ${got.language} is a LanguageCode`).toBe(true);
      if (got.country) expect(countries.has(got.country), `${tag}: ${got.country} is a CountryCode`).toBe(true);
    }
    // The program's lists are the schema's own.
    expect([...STOREFRONT_LANGUAGES].sort()).toEqual([...languages].sort());
    expect([...STOREFRONT_COUNTRIES].sort()).toEqual([...countries].sort());
    for (const tag of ['tlh', 'xx-YY', '', 'x-klingon']) {
      expect(() => languageContext(tag), tag).toThrow(UnknownLanguageError);
    }
    expect(() => languageContext('tlh')).toThrow('Shopify has no language for the Webflow language "tlh"');
  });

  it('leaves out hidden and untitled products, and says so', () => {
    expect(leftOutReason({ handle: 'untitled-1' }, 'product')).toBe('untitled');
    expect(leftOutReason({ handle: 'untitled-1' }, 'collection')).toBeNull();
    expect(leftOutReason({ handle: 'a', isHidden: null, importHidden: { value: '1' } }, 'product')).toBe('sync.hidden');
    expect(leftOutReason({ handle: 'a', isHidden: { value: '1' }, importHidden: { value: '1' } }, 'product')).toBe('seo.hidden');
    const list: LeftOut[] = Array.from({ length: 11 }, (_, i) => ({ slug: `p${i}`, name: `P${i}`, reason: 'sync.hidden' as const }));
    list.push({ slug: 'untitled-x', name: 'X', reason: 'untitled' });
    expect(leftOutSummary('product', list)).toBe(
      '11 products with sync.hidden (p0, p1, p2, p3, p4, p5, p6, p7, p8, p9 and 1 more); 1 product with "untitled" in the handle (untitled-x)'
    );
    expect(stillInCmsNote('product', list, (s) => s === 'p3', true)).toBe(
      '1 product left out of the sync is still in the CMS (p3): this full sync removes it.'
    );
    expect(stillInCmsNote('collection', list, (s) => s.startsWith('p1'), false)).toBe(
      '2 collections left out of the sync are still in the CMS (p1, p10): a full sync, Sync now, removes them.'
    );
    expect(stillInCmsNote('product', list, () => false, true)).toBeNull();
  });

  it('cleans descriptions', () => {
    const html =
      '<p>Hi</p><ul><li><b>Bold</b> point</li></ul><img src="https://a.example/x.jpg"><img src="/y.jpg"><img src="https://a.example/z.gif"><img>';
    expect(cleanDescription(html, parseHtml)).toBe('<p>Hi</p><div><ul><li>Bold point</li></ul></div><img src="https://a.example/x.jpg">');
    // What only the parser can read, when the parser fails.
    expect(
      cleanDescription('<p>x<div>y</div></p>', () => {
        throw new Error('no parser');
      })
    ).toBe('');
  });
});

describe('reading the store', () => {
  it('reads products and collections of a language in pages, then from the cache', async () => {
    let now = 1_000_000;
    const source = sourceFor({ clock: { now: () => now } });
    shop.log.length = 0;
    const en = await source.getAllProducts(settings(), 'en');
    expect(en.length).toBe(130);
    expect(shop.log.map((e) => [e.operation, e.variables.first, e.variables.after === null])).toEqual([
      ['Products', 100, true],
      ['Products', 100, false]
    ]);
    expect(shop.log[0].variables).toMatchObject({ sortKey: 'ID', query: null, language: 'EN' });
    expect(shop.log[0].version).toBe('2026-10');
    await source.getAllProducts(settings(), 'en');
    expect(shop.log.length).toBe(2);
    now += 900_000;
    await source.getAllProducts(settings(), 'en');
    expect(shop.log.length).toBe(4);
    // Each answer has its own age: a read under another key keeps no other fresh; a fresh read skips the cache.
    now += 600_000;
    await source.getAllProducts(settings(), 'en', '2026-01-06T00:00:00.000Z');
    now += 300_000;
    await source.getAllProducts(settings(), 'en');
    expect(shop.log.length).toBe(7);
    await source.getAllProducts(settings(), 'en', null, undefined, true);
    expect(shop.log.length).toBe(9);

    const changed = await source.getAllProducts(settings(), 'de', '2026-01-06T00:00:00.000Z');
    expect(shop.log.at(-1)!.variables).toMatchObject({
      sortKey: 'UPDATED_AT',
      query: "updated_at:>='2026-01-06T00:00:00.000Z'",
      language: 'DE'
    });
    expect(changed.length).toBe(130 - 5 * 24);
    expect(changed[0].title).toMatch(/ Hemd /);
  });

  it('does not count an empty cached list, and never caches one product', async () => {
    const source = sourceFor();
    source.productsCache.set('en|full', []);
    shop.log.length = 0;
    await source.getAllProducts(settings(), 'en');
    expect(shop.log.length).toBe(2);
    const one = await source.getAllProducts(settings(), 'en', null, { handle: 'product-7' });
    await source.getAllProducts(settings(), 'en', null, { handle: 'product-7' });
    expect(one.map((p) => p.handle)).toEqual(['product-7']);
    expect(shop.log.slice(-2).map((e) => e.operation)).toEqual(['One', 'One']);
  });

  it('says what Shopify refused', async () => {
    const wrong = sourceFor({ token: 'wrong' });
    await expect(wrong.storefront.query('{ shop { moneyFormat } }')).rejects.toThrow('Invalid Storefront access token');
    await expect(sourceFor().storefront.query('{ shop { nope } }')).rejects.toThrow(/Cannot query field "nope" on type "Shop"/);
    shop.fault({ status: 200, body: { errors: { message: 'Throttled' } } });
    await expect(sourceFor().storefront.query('{ shop { moneyFormat } }')).rejects.toThrow('Throttled');
    shop.fault({ status: 200, body: {} });
    await expect(sourceFor().storefront.query('{ shop { moneyFormat } }')).rejects.toThrow('Shopify returned no data');
  });

  it('takes an answer with errors beside its data as a failed read, never as an empty catalog', async () => {
    const source = sourceFor();
    // A field the store failed to resolve: null in the data, the error beside it.
    const nulled = {
      data: { products: null },
      errors: [{ message: 'Internal error. Looks like something went wrong on our end.', path: ['products'] }]
    };
    shop.fault({ status: 200, body: nulled, operation: 'Products' });
    await expect(source.getAllProducts(settings(), 'de')).rejects.toThrow(
      'Shopify answered only part of the data: products: Internal error. Looks like something went wrong on our end.'
    );
    // The same answer made by the peer's GraphQL executor, for the one-product read's nullable root.
    shop.fault({ field: 'product', message: 'Timeout' });
    await expect(source.getAllProducts(settings(), 'en', null, { handle: 'product-7' })).rejects.toThrow(
      'Shopify answered only part of the data: product: Timeout'
    );
    // Data without the list, and no error to say why: failed all the same.
    shop.fault({ status: 200, body: { data: { collections: null } }, operation: 'Collections' });
    await expect(source.getAllCollections(settings(), 'en')).rejects.toThrow('Shopify answered without the collection list');
    // Nothing was cached of the failed reads.
    expect(await source.getAllProducts(settings(), 'de')).not.toHaveLength(0);
  });

  it('falls back to the stored money format, then the default', async () => {
    const kv = new MemoryKeyValue();
    const source = sourceFor({ kv });
    expect(await source.setupFormatter()).toBe('{{amount_with_comma_separator}} €');
    // Five re-sends, then the 500 stands.
    shop.fault({ status: 500, times: 6 });
    expect(await source.getMoneyFormat()).toBe('{{amount_with_comma_separator}} €');
    shop.fault({ status: 500, times: 6 });
    expect(await sourceFor().getMoneyFormat()).toBe('${{amount}}');
  });

  it('refuses a shop handle that would change the host', () => {
    expect(() => sourceFor({ store: 'evil.example/x' })).toThrow('"evil.example/x" is not a Shopify shop handle.');
  });
});

describe('item data for Webflow', () => {
  async function site() {
    webflow.addToken('wf', {});
    const s = webflow.addSite({ lastPublished: '2026-01-01T00:00:00.000Z', locales: [{ tag: 'en' }, { tag: 'de' }] });
    const vendors = webflow.addCollection(s.id, { displayName: 'Vendors' });
    const collections = webflow.addCollection(s.id, {
      displayName: 'Collections',
      fields: [
        { displayName: 'Image URL', type: 'PlainText' },
        { displayName: 'Image Alt', type: 'PlainText' },
        { displayName: 'Description', type: 'RichText' },
        { displayName: 'Shopify ID', type: 'PlainText' }
      ]
    });
    const ref = (displayName: string, type: string, target: string) => ({ displayName, type, metadata: { collectionId: target } });
    const products = webflow.addCollection(s.id, {
      displayName: 'Products',
      fields: [
        { displayName: 'Image', type: 'Image' },
        { displayName: 'Image URL', type: 'PlainText' },
        { displayName: 'Description', type: 'RichText' },
        { displayName: 'Shopify ID', type: 'PlainText' },
        { displayName: 'Is Gift Card', type: 'Switch' },
        ref('Vendor', 'Reference', vendors.id),
        { displayName: 'Price', type: 'Number' },
        { displayName: 'Price Formatted', type: 'PlainText' },
        { displayName: 'Compare At Price', type: 'Number' },
        { displayName: 'Compare At Price Formatted', type: 'PlainText' },
        ref('Collections', 'MultiReference', collections.id),
        { displayName: 'Thumbhash', type: 'PlainText' },
        { displayName: 'Images JSON', type: 'PlainText' },
        { displayName: 'SEO Title', type: 'PlainText' },
        { displayName: 'Organic', type: 'Switch' },
        { displayName: 'Vegan', type: 'Switch' },
        { displayName: 'Care', type: 'PlainText' },
        { displayName: 'Sizes', type: 'PlainText' },
        { displayName: 'Weight', type: 'PlainText' },
        { displayName: 'Notes', type: 'RichText' },
        ref('Pair', 'Reference', 'self'),
        ref('Featured In', 'MultiReference', collections.id)
      ].map((f: Record<string, unknown> & { metadata?: { collectionId?: string } }) =>
        f.metadata?.collectionId === 'self' ? { ...f, metadata: undefined } : f
      )
    });
    webflow.collections.get(products.id)!.fields.find((f: { slug: string }) => f.slug === 'pair').validations = {
      collectionId: products.id
    };
    const p0 = webflow.addItem(products.id, (l: string) => ({ name: `P0 ${l}`, slug: 'product-0' }));
    const c0 = webflow.addItem(collections.id, { name: 'C0', slug: 'collection-0' });
    const client = new WebflowClient({
      token: 'wf',
      siteId: s.id,
      fileKVStore: new MemoryKeyValue(),
      request: plainFetch,
      apiBase: webflow.url
    });
    const [schemaV, schemaC, schemaP] = await Promise.all([vendors, collections, products].map((c) => client.getCollectionSchema(c.id)));
    return {
      client,
      p0,
      c0,
      schemas: { vendors: schemaV, collections: schemaC, products: schemaP },
      ids: { product: products.id, collection: collections.id, vendor: vendors.id }
    };
  }

  it('builds products, vendors and collections in two languages, references resolved', async () => {
    const { client, p0, c0, schemas, ids } = await site();
    const [en, de] = await client.getLanguages();
    const source = sourceFor();
    await source.setupFormatter();
    const s: CollectionSettings = { product: { id: ids.product }, collection: { id: ids.collection }, vendor: { id: ids.vendor } };
    // Product 2 has no Organic value; no product has a Vegan metafield (the shop has none).
    shop.catalog.products[2].metafields = shop.catalog.products[2].metafields.filter((m: { key: string }) => m.key !== 'organic');
    shop.log.length = 0;
    const data = await source.getSiteProductsData(s, 'de', de.id, schemas, client);
    expect(shop.log.every((e) => e.status === 200 && e.language === 'DE')).toBe(true);
    expect(data.products.length).toBe(130);
    expect(data.vendors).toEqual([
      { slug: 'muller-sohne', name: 'Müller & Söhne' },
      { slug: 'atelier-noel', name: 'Atelier Noël' },
      { slug: 'bjork-design', name: 'Björk Design' }
    ]);
    expect(data.collections.map((c) => c.slug)).toEqual(['collection-0', 'collection-1', 'collection-2']);
    expect(data.collections[0]).toMatchObject({
      'image-url': 'https://cdn.shop.example/c0.jpg',
      'image-alt': 'Leinen',
      'shopify-id': 'gid://shopify/Collection/1000'
    });
    expect(data.collections[1]['image-alt']).toBe('');

    const p1 = data.products[1];
    const catalogP1 = shop.catalog.products[1];
    const p1Alt = catalogP1.images?.[0]?.altText?.DE ?? catalogP1.images?.[0]?.altText;
    const p1Image = p1Alt ? { url: 'https://cdn.shop.example/p1-0.jpg', alt: p1Alt } : { url: 'https://cdn.shop.example/p1-0.jpg' };
    expect(p1).toMatchObject({
      slug: 'product-1',
      'shopify-id': 'gid://shopify/Product/5001',
      vendor: 'atelier-noel',
      price: catalogP1.variants[0].price,
      'price-formatted': formatMoney(catalogP1.variants[0].price, '{{amount_with_comma_separator}} €'),
      'is-gift-card': false,
      collections: ['collection-1'],
      // The Image field takes Webflow's image object, the Image URL field the address.
      image: p1Image,
      'image-url': 'https://cdn.shop.example/p1-0.jpg',
      sizes: 'S|M|L',
      weight: '251 GRAMS',
      notes: '<p><strong>Note 1</strong></p>',
      pair: p0,
      'featured-in': [c0]
    });
    expect(data.products.some((p) => 'vegan' in p)).toBe(false);
    expect(data.products[2].organic).toBe(false);
    expect(p1.name).toMatch(/ Hemd 1$/);
    expect(p1.organic).toBe(catalogP1.metafields[0].value === 'true');
    // The placeholders are rendered as the item is sent.
    const sent = JSON.parse(JSON.stringify(p1)) as Record<string, string>;
    expect(sent.thumbhash).toMatch(/^data:image\/png;base64,/);
    expect(JSON.parse(sent['images-json'])[0].thumbhash).toMatch(/^data:image\/png;base64,/);
    expect(p1.description).toContain('<div><ul><li>');
    expect(p1.description).not.toContain('.gif');
    const sale = data.products.find((p) => (p['compare-at-price'] as number) > 0)!;
    const full = data.products.find((p) => p['compare-at-price'] === 0)!;
    expect(sale['compare-at-price-formatted']).toMatch(/ €$/);
    expect(full['compare-at-price-formatted']).toBe('');
    expect(data.products[0]['seo-title']).toBe('SEO Leinen 0');
    expect(data.products[1]['seo-title']).toBe(p1.name);
    expect(data.productsMappedSchema.price).toBe('price');

    // The English read asks in English and resolves against English items.
    const enData = await source.getSiteProductsData(s, 'en', en.id, schemas, client, null, { handle: 'product-1' });
    expect(enData.products.map((p) => p.name)).toEqual([expect.stringMatching(/ Shirt 1$/)]);
    expect(enData.collections.map((c) => c.slug)).toEqual(['collection-1']);
    expect(shop.log.at(-1)!.language).toBe('EN');
  });
});
