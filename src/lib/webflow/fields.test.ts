import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startWebflowPeer, type WebflowPeer } from '../../../tests/peers/webflow/server.mjs';
import {
  checkCollection,
  collectionPlan,
  createCollectionsFromPlan,
  designerUrlFor,
  fieldFixesFor,
  fieldSettingsByIds,
  groupFieldFixes,
  singularOf,
  type CreationStep
} from './fields';
import type { SchemaField } from './schema';
import { MemoryKeyValue, plainFetch } from '../request';
import { WebflowClient } from './client';

const f = (displayName: string, type: string, validations?: Record<string, unknown>): SchemaField => ({
  displayName,
  type,
  slug: displayName.toLowerCase().replace(/ /g, '-'),
  validations
});

const fullProduct = (): SchemaField[] => [
  f('Name', 'PlainText'),
  f('Image URL', 'Link'),
  f('Description', 'RichText'),
  f('shopify id', 'PlainText'),
  f('Is Gift Card', 'Switch'),
  f('Vendor', 'Reference'),
  f('Price', 'Number'),
  f('Price Formatted', 'PlainText'),
  f('compare  at price', 'Number'),
  f('Compare At Price Formatted', 'PlainText'),
  f('Collections', 'MultiReference'),
  f('Fabric', 'PlainText')
];

describe('checkCollection', () => {
  it('passes a complete product schema and lists the extra fields', () => {
    const { errors, extra } = checkCollection(fullProduct(), 'product');
    expect(errors).toEqual([]);
    expect(extra.map((x) => x.displayName)).toEqual(['Fabric']);
    expect(checkCollection([...fullProduct(), f('Image', 'Image')], 'product').errors).toEqual([]);
  });

  it('names what is missing or of the wrong type', () => {
    const table: Array<[string, SchemaField[], string[]]> = [
      ['no price', fullProduct().filter((x) => x.displayName !== 'Price'), ['Add a field named "Price" (Number).']],
      [
        'no image',
        fullProduct().filter((x) => x.displayName !== 'Image URL'),
        ['Add at least one of "Image" (Image) or "Image URL" (Plain text or Link). Having both is fine — both get filled.']
      ],
      [
        'wrong types',
        fullProduct()
          .map((x) => (x.displayName === 'Price' ? f('Price', 'PlainText') : x))
          .concat(f('Image Alt', 'RichText')),
        ['The field "Price" must be Number, but it is Plain text.', 'The field "Image Alt" must be Plain text, but it is Rich text.']
      ]
    ];
    for (const [name, fields, errors] of table) expect(checkCollection(fields, 'product').errors, name).toEqual(errors);
    expect(checkCollection(null, 'collection').errors.length).toBe(3);
  });
});

describe('field settings', () => {
  it('finds price formats and line settings', () => {
    const fields = [
      f('Price', 'Number', { format: 'decimal', precision: 1 }),
      f('Compare At Price', 'Number', { format: 'decimal', precision: 2 }),
      f('SEO Description', 'PlainText', { singleLine: true }),
      f('SEO Title', 'PlainText', { singleLine: false }),
      f('Shopify ID', 'PlainText', { singleLine: true }),
      f('Size-Thumbhash', 'PlainText'),
      f('Fabric', 'PlainText', { singleLine: false })
    ];
    expect(fieldFixesFor(fields, 'product').map(({ field, setting, want, now }) => [field, setting, want, now])).toEqual([
      ['Price', 'format', 'Decimal, 0.00', 'Decimal, 1 place'],
      ['SEO Description', 'lines', 'Multi line', 'Single line'],
      ['SEO Title', 'lines', 'Single line', 'Multi line'],
      ['Size-Thumbhash', 'lines', 'Single line', 'Not set']
    ]);
    expect(fieldFixesFor([f('Price', 'Number', { format: 'integer' })], 'product')[0].now).toBe('Integer');
    expect(fieldFixesFor([f('Size-Thumbhash', 'PlainText')], 'collection')).toEqual([]);
  });
});

describe('collection plan', () => {
  it('gives each name its issue', () => {
    const site = [{ id: 'x', displayName: 'Old Stuff', slug: 'produkte' }];
    const table: Array<[Record<'vendor' | 'collection' | 'product', string>, Record<string, string>]> = [
      [
        { vendor: 'Vendors', collection: 'Products', product: 'Products' },
        { collection: 'Each type needs its own collection', product: 'Each type needs its own collection' }
      ],
      [
        { vendor: 'Marken', collection: 'Café Lines', product: 'Cafe-Lines' },
        {
          collection: 'Too close to another name: both make the slug cafe-lines',
          product: 'Too close to another name: both make the slug cafe-lines'
        }
      ],
      [
        { vendor: ' ', collection: 'Kollektionen', product: 'Produkte' },
        {
          vendor: 'Give it a name',
          product: '"Old Stuff" already uses the slug produkte. Pick it in the list instead, or choose another name.'
        }
      ],
      [{ vendor: 'Vendors', collection: 'collections', product: 'old stuff' }, {}]
    ];
    for (const [names, issues] of table) expect(collectionPlan(names, 'image', site).issues, JSON.stringify(names)).toEqual(issues);
    const plan = collectionPlan({ vendor: 'Vendors', collection: 'Collections', product: 'old stuff' }, 'url', site);
    expect(plan.collections.map((c) => [c.kind, c.slug, c.singularName, c.existingId])).toEqual([
      ['vendor', 'vendors', 'Vendor', undefined],
      ['collection', 'collections', 'Collection', undefined],
      ['product', 'old-stuff', 'old stuff', 'x']
    ]);
    expect(plan.collections[2].fields.slice(0, 3).map((x) => x.displayName)).toEqual(['Image URL', 'Image Alt', 'Description']);
  });

  it('makes singular names', () => {
    const table = [
      ['Categories', 'Category'],
      ['CATEGORIES', 'CATEGORY'],
      ['Boxes', 'Box'],
      ['Vendors', 'Vendor'],
      ['Glass', 'Glass'],
      ['Series', 'Sery'],
      ['Marken', 'Marken']
    ];
    for (const [plural, one] of table) expect(singularOf(plural)).toBe(one);
  });

  it('gives the Designer address only for a plain short name', () => {
    expect(designerUrlFor('my-shop')).toBe('https://my-shop.design.webflow.com/');
    expect(designerUrlFor('evil.com/x')).toBeNull();
    expect(designerUrlFor('')).toBeNull();
  });
});

describe('creating the collections', () => {
  let peer: WebflowPeer;
  beforeAll(async () => {
    peer = await startWebflowPeer({ rateLimit: 100_000, tls: true });
  });
  afterAll(async () => {
    await peer.close();
  });

  it('creates all three from nothing, then carries on after a failure', async () => {
    peer.addToken('t');
    const site = peer.addSite();
    const client = new WebflowClient({
      token: 't',
      siteId: site.id,
      fileKVStore: new MemoryKeyValue(),
      request: plainFetch,
      apiBase: peer.url
    });
    const names = { vendor: 'Marken', collection: 'Kollektionen', product: 'Produkte' };
    peer.fault({
      method: 'POST',
      path: `/sites/${site.id}/collections`,
      status: 400,
      times: 0,
      body: { message: 'Validation Error', details: [{ description: 'fields: too many' }] }
    });
    // The third create (products) is refused; the first two are made.
    let made = 0;
    const original = client.createCollection.bind(client);
    client.createCollection = async (body) => {
      if (++made === 3) peer.faults[0].times = 1;
      return original(body);
    };
    const steps: CreationStep[] = [];
    const first = await createCollectionsFromPlan(collectionPlan(names, 'image', await client.listCollections()), client, (s) =>
      steps.push(s)
    );
    expect(first.failure).toEqual({ kind: 'product', message: 'Validation Error: fields: too many' });
    expect(Object.keys(first.ids)).toEqual(['vendor', 'collection']);
    expect(steps.at(-1)).toEqual({ kind: 'product', state: 'failed', detail: 'Validation Error: fields: too many' });

    client.createCollection = original;
    steps.length = 0;
    const second = await createCollectionsFromPlan(collectionPlan(names, 'image', await client.listCollections()), client, (s) =>
      steps.push(s)
    );
    expect(second.failure).toBeUndefined();
    expect(steps.filter((s) => s.state === 'done').map((s) => s.detail)).toEqual(['Kept as it is', 'Kept as it is', 'Created, 12 fields']);
    expect(second.problems).toEqual({});
    // Webflow's new fields come as integers and single lines: every setting the API can't make is listed.
    expect(second.settings.product!.map((x) => `${x.field}: ${x.want}`)).toEqual([
      'Price: Decimal, 0.00',
      'Compare At Price: Decimal, 0.00',
      'SEO Description: Multi line'
    ]);
    const schema = await client.getCollectionSchema(second.ids.product!);
    const vendorField = schema.fields.find((x) => x.displayName === 'Vendor')!;
    expect(vendorField.validations).toEqual({ collectionId: second.ids.vendor });

    const check = await fieldSettingsByIds(client, second.ids.product!, second.ids.collection!);
    expect(groupFieldFixes(check)).toEqual([
      { kind: 'product', collection: 'Produkte', want: 'Decimal, 0.00', fields: ['Price', 'Compare At Price'] },
      { kind: 'product', collection: 'Produkte', want: 'Multi line', fields: ['SEO Description'] },
      { kind: 'collection', collection: 'Kollektionen', want: 'Multi line', fields: ['SEO Description'] }
    ]);

    // An existing collection missing fields gets them added.
    peer.collections.get(second.ids.collection!)!.fields = peer.collections
      .get(second.ids.collection!)!
      .fields.filter((x: SchemaField) => x.displayName !== 'Description');
    steps.length = 0;
    await createCollectionsFromPlan(collectionPlan(names, 'image', await client.listCollections()), client, (s) => steps.push(s));
    expect(steps.filter((s) => s.kind === 'collection').map((s) => s.detail)).toEqual([
      'Checking its fields',
      'Adding Description (1 of 1)',
      'Kept, 1 field added'
    ]);
  });
});
