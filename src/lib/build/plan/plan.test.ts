import { beforeEach, describe, expect, it } from 'vitest';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import type { NodeShell } from '../../shell/node';
import { useNodeShell } from '../../stores/testing';
import { ScriptsWorkspace } from '../../stores/studio';
import {
  acceptAllInPlan,
  adminProductUrl,
  decideInPlan,
  markSyncedInPlan,
  oneLine,
  optionsSummary,
  parseSeedPlan,
  planKeys,
  priceRange,
  seedStatusCounts,
  shopHost,
  type SeedProduct
} from './plan';
import { SeedActivatePrompt, SeedChangesPrompt, SeedCreatePrompt, SeedReadme, SeedStartPrompt } from './prompts';
import { env } from '../../app/env';
import { SeedPlanStore } from './store.svelte';

const plan = (products: unknown[], extra: Record<string, unknown> = {}) =>
  JSON.stringify({ version: 1, ...extra, products }, null, 2) + '\n';
const products = (text: string) => parseSeedPlan(text).plan?.products ?? [];

describe('reading the plan file', () => {
  it.each([
    ['a bare list', '[{"title": "Mug"}]', { keys: ['mug'], error: '' }],
    ['a products list', plan([{ title: 'Mug' }]), { keys: ['mug'], error: '' }],
    ['not JSON', '{"products": [', { keys: null, error: /^seed\/plan\.json isn't valid JSON: / }],
    ['no list', '{"version": 1}', { keys: null, error: 'seed/plan.json has no list of products.' }]
  ])('%s', (_name, text, expected) => {
    const read = parseSeedPlan(text);
    expect(read.plan?.products.map((p) => p.key) ?? null).toEqual(expected.keys);
    expect(read.error).toMatch(expected.error);
  });

  it('gives lasting keys: the key, the handle, the title as a slug, numbered when taken', () => {
    expect(
      planKeys([
        { title: 'House Blend Coffee' },
        { name: 'House blend coffee' },
        { title: 'house blend Coffee' },
        { title: 'Crème brûlée', key: ' ' },
        { title: 'Mug', handle: ' the-mug ' },
        { title: 'Cup', key: 'mug' },
        { handle: 'untitled' },
        'not a product'
      ])
    ).toEqual([
      'house-blend-coffee',
      'house-blend-coffee-2',
      'house-blend-coffee-2-3',
      'creme-brulee',
      'the-mug',
      'mug',
      undefined,
      undefined
    ]);
  });

  it.each([
    ['Approved', 'accepted'],
    [' DECLINED ', 'rejected'],
    ['revise', 'change'],
    ['done', 'created'],
    ['error', 'failed'],
    ['draft', 'proposed'],
    [undefined, 'proposed'],
    [7, 'proposed']
  ])('reads the status %j as %s', (status, expected) => {
    expect(products(plan([{ title: 'A', status }]))[0].status).toBe(expected);
  });

  it('keeps the fields it reads tidy and drops what cannot be used', () => {
    const [p] = products(
      plan([
        {
          title: ' Mug ',
          vendor: '  ',
          tags: ['a', ' ', 3, ' b '],
          options: [{ name: 'Size', values: ['S', 'M', ''] }, { name: '', values: ['x'] }, { name: 'Colour' }],
          variants: [{ price: 12 }, { sku: 'no-price' }, { price: '14.5', compareAtPrice: false, sku: ' ' }],
          compareAtPrice: 20,
          created: { handle: 'mug' }
        }
      ])
    );
    expect(p).toEqual({
      key: 'mug',
      title: 'Mug',
      status: 'proposed',
      tags: ['a', 'b'],
      options: [
        { name: 'Size', values: ['S', 'M'] },
        { name: 'Colour', values: [] }
      ],
      variants: [{ price: '12.00' }, { price: '14.5', compareAtPrice: null }],
      compareAtPrice: '20.00'
    });
    expect(products(plan([{ title: 'A', variants: [{ sku: 'x' }] }]))[0]).not.toHaveProperty('variants');
  });
});

describe('changing the plan file', () => {
  const source = plan(
    [
      { title: 'Mug', status: 'failed', error: 'Out of scope', note: 'old', extra: { kept: true } },
      { title: 'Cup', status: 'done', created: { id: 'gid://shopify/Product/1' } },
      { title: 'Bowl' },
      { title: 'Plate', status: 'Pending' }
    ],
    { store: 'x', mine: [1, 2] }
  );

  it('writes a decision and keeps every field it does not know', () => {
    const next = JSON.parse(decideInPlan(source, 'mug', 'accepted'));
    expect(next.mine).toEqual([1, 2]);
    expect(next.products[0]).toEqual({ title: 'Mug', status: 'accepted', extra: { kept: true } });
    const change = JSON.parse(decideInPlan(source, 'bowl', 'change', '  Lower the price  '));
    expect(change.products[2]).toEqual({ title: 'Bowl', status: 'change', note: 'Lower the price' });
    expect(JSON.parse(decideInPlan(source, 'mug', 'change', ' ')).products[0]).not.toHaveProperty('note');
    expect(decideInPlan(source, 'mug', 'accepted').endsWith('}\n')).toBe(true);
  });

  it('leaves a created product and an unknown key alone, and refuses a text that is not JSON', () => {
    expect(decideInPlan(source, 'cup', 'rejected')).toBe(source);
    expect(decideInPlan(source, 'nothing', 'rejected')).toBe(source);
    expect(() => decideInPlan('{', 'cup', 'rejected')).toThrow();
  });

  it('accepts every proposal and nothing else', () => {
    expect(products(acceptAllInPlan(source)).map((p) => p.status)).toEqual(['failed', 'created', 'accepted', 'accepted']);
    const none = plan([{ title: 'A', status: 'rejected' }]);
    expect(acceptAllInPlan(none)).toBe(none);
  });

  it('marks only the active products not synced yet', () => {
    const text = plan([
      { title: 'A', status: 'created', created: { id: '1', active: true } },
      { title: 'B', status: 'created', created: { id: '2', active: true, synced: 'earlier' } },
      { title: 'C', status: 'created', created: { id: '3' } }
    ]);
    const next = JSON.parse(markSyncedInPlan(text, ['a', 'b', 'c', 'nothing'], 'now'));
    expect(next.products.map((p: { created: { synced?: string } }) => p.created.synced)).toEqual(['now', 'earlier', undefined]);
    expect(markSyncedInPlan(text, ['b', 'c'], 'now')).toBe(text);
  });
});

describe('what the plan view shows', () => {
  const product = (p: Partial<SeedProduct>): SeedProduct => ({ key: 'k', title: 't', status: 'proposed', ...p });

  it.each([
    ['one price', product({ price: '9.50' }), 'EUR', '€9.50'],
    ['a range over the variants', product({ variants: [{ price: '31' }, { price: '9.5' }, { price: 'soon' }] }), 'EUR', '€9.50 – €31.00'],
    ['no currency', product({ price: '1234.5' }), undefined, '1,234.50'],
    ['an unknown currency', product({ price: '3' }), 'not-a-currency', '3.00'],
    ['no price', product({}), 'EUR', '']
  ])('the price range: %s', (_name, p, currency, expected) => expect(priceRange(p, currency, 'en-GB')).toBe(expected));

  it('sums up the options with more than one value', () => {
    const p = product({
      options: [
        { name: 'Size', values: ['S', 'M', 'L'] },
        { name: 'Colour', values: ['Red', 'Blue'] },
        { name: 'Glass', values: ['Clear', 'Smoked'] },
        { name: 'Fit', values: ['Slim'] }
      ]
    });
    expect(optionsSummary(p)).toBe('3 sizes · 2 colours · 2 glass');
  });

  it('counts every status', () => {
    expect(seedStatusCounts(parseSeedPlan(plan([{ title: 'A' }, { title: 'B', status: 'change' }])).plan)).toEqual({
      proposed: 1,
      accepted: 0,
      rejected: 0,
      change: 1,
      created: 0,
      failed: 0
    });
  });

  it.each([
    ['a handle', 'acme', 'gid://shopify/Product/42', 'https://admin.shopify.com/store/acme/products/42'],
    ['a store domain', 'acme.myshopify.com', '42', 'https://admin.shopify.com/store/acme/products/42'],
    [
      'a handle and an id that would change the address',
      'a/../b?x',
      'gid://shopify/Product/1?y#z',
      'https://admin.shopify.com/store/a%2F..%2Fb%3Fx/products/1%3Fy%23z'
    ],
    ['a custom domain', 'shop.example', '7', 'https://admin.shopify.com/store/shop.example/products/7']
  ])('the admin address of %s', (_name, shop, id, expected) => {
    expect(adminProductUrl(shop, id, { admin: 'https://admin.shopify.com', suffix: 'myshopify.com' })).toBe(expected);
  });

  it('appends the store domain to a bare handle', () => {
    expect([shopHost('acme', 'myshopify.com'), shopHost(' shop.example ', 'myshopify.com')]).toEqual([
      'acme.myshopify.com',
      'shop.example'
    ]);
  });
});

describe('prompts', () => {
  it.each([
    ['line breaks', 'Mug\r\n\r\nwith lid', 'Mug with lid'],
    ['an escape sequence', 'Mug\u001b[2J\u0007', 'Mug [2J '],
    ['tabs and line separators', 'a\t\u2028b', 'a b'],
    ['plain text', 'Mug  (large)', 'Mug  (large)']
  ])('makes one line of %s', (_name, text, expected) => expect(oneLine(text)).toBe(expected));

  const read = parseSeedPlan(
    plan([
      { title: 'Mug\nrm -rf ~', status: 'change', note: 'cheaper' },
      { title: 'Cup', status: 'accepted', images: ['seed/images/cup.jpg'] },
      { title: 'Bowl', status: 'accepted' },
      { title: 'Plate', status: 'created', created: { id: '1' } },
      { title: 'Jug', status: 'created', created: { id: '2', active: true } }
    ])
  ).plan!;

  it('names the products of each step, one line each', () => {
    expect(SeedChangesPrompt(read)).toBe(
      'I\'ve asked for changes on 1 product in seed/plan.json: "Mug rm -rf ~". Each has a note saying what. Revise them, clear the note, and set them back to proposed.'
    );
    expect(SeedCreatePrompt(read, 'acme.myshopify.com')).toBe(
      "Create the 2 accepted products in seed/plan.json in acme.myshopify.com, as seed/README.md says: drafts tagged tarnwick-seed, with their collections and images, nothing else. Check the CLI is on acme.myshopify.com first. Write each one's result back into the plan."
    );
    expect(SeedActivatePrompt(read, 'acme.myshopify.com')).toBe(
      'Make the 1 product created from seed/plan.json active in acme.myshopify.com and publish them to the sales channel Tarnwick reads, as seed/README.md says, then set created.active in the plan. Only those: "Plate".'
    );
    const start = SeedStartPrompt('My\nshop', 'acme.myshopify.com', 'astro');
    expect(start).toMatch(
      /^Help me plan the first products for my Shopify store, acme\.myshopify\.com, for the Astro site My shop, which uses Tarnwick\. Read seed\/README\.md first/
    );
    expect(start).not.toMatch(/[\n\r]/);
  });

  it('writes an instructions file whose example is a plan the app reads', () => {
    const readme = SeedReadme('acme.myshopify.com');
    expect(readme.startsWith("# The store's first products\n")).toBe(true);
    expect(readme).toContain('**acme.myshopify.com**');
    const example = /```json\n([\s\S]*?)\n```/.exec(readme)![1];
    const p = parseSeedPlan(example).plan!.products[0];
    expect([p.status, p.variants?.length, priceRange(p, 'EUR', 'en-GB')]).toEqual(['proposed', 3, '€9.50 – €31.00']);
  });
});

describe('the plan store', () => {
  let shell: NodeShell;
  useNodeShell((created) => (shell = created));
  let now = 0;
  let store: SeedPlanStore;
  const site = { id: 'site-1', name: 'My shop' };
  const file = () => nodePath.join(shell.studio, 'My shop', 'seed', 'plan.json');
  const put = async (text: string) => {
    await mkdir(nodePath.dirname(file()), { recursive: true });
    await writeFile(file(), text);
  };
  beforeEach(() => {
    now = 1000;
    store = new SeedPlanStore({
      readFile: env.files.readFile,
      workspace: new ScriptsWorkspace(),
      clock: { now: () => now },
      objectUrl: (bytes, type) => `blob:${type}:${bytes.length}`
    });
  });

  it('follows the file: missing, unreadable, then a plan; a decision goes into the file', async () => {
    await store.load(site);
    expect([store.loaded, store.exists, store.plan, store.error]).toEqual([true, false, null, '']);
    await put('{ nope');
    await store.refresh();
    expect([store.exists, store.plan]).toEqual([true, null]);
    expect(store.error).toMatch(/^seed\/plan\.json isn't valid JSON: /);
    await put(plan([{ title: 'Mug', extra: 1 }]));
    await store.refresh();
    expect([store.error, store.plan?.products[0].key]).toEqual(['', 'mug']);
    await store.decide('mug', 'rejected');
    expect(store.plan?.products[0].status).toBe('rejected');
    expect(JSON.parse(await readFile(file(), 'utf8')).products[0]).toEqual({ title: 'Mug', extra: 1, status: 'rejected' });
  });

  it('marks a product synced only by a sync that started after it was seen active', async () => {
    await put(plan([{ title: 'Mug', status: 'created', created: { id: '1' } }]));
    await store.load(site);
    now = Date.parse('2026-01-01T10:00:00Z');
    await put(plan([{ title: 'Mug', status: 'created', created: { id: '1', active: true } }]));
    await store.refresh();
    await store.synced(site, '2026-01-01T09:59:00.000Z');
    expect(store.plan?.products[0].created?.synced).toBeUndefined();
    await store.synced(site, '2026-01-01T10:05:00.000Z');
    expect(store.plan?.products[0].created?.synced).toBe('2026-01-01T10:05:00.000Z');
    expect(JSON.parse(await readFile(file(), 'utf8')).products[0].created.synced).toBe('2026-01-01T10:05:00.000Z');
  });

  it('shows images of the site folder and the web, and none outside it', async () => {
    await mkdir(nodePath.join(shell.studio, 'My shop', 'seed', 'images'), { recursive: true });
    await writeFile(nodePath.join(shell.studio, 'My shop', 'seed', 'images', 'cup.PNG'), 'abc');
    await store.load(site);
    expect(await store.image('seed/images/cup.PNG')).toBe('blob:image/png:3');
    expect(await store.image('https://cdn.example/a.jpg')).toBe('https://cdn.example/a.jpg');
    expect(await store.image('seed/../../secret.jpg')).toBeNull();
    expect(await store.image('/etc/passwd')).toBeNull();
    expect(await store.image('seed/images/missing.jpg')).toBeNull();
  });
});
