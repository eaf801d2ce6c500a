import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startWebflowPeer, type WebflowPeer } from '../../../tests/peers/webflow/server.mjs';
import { MemoryKeyValue, plainFetch, seededRandom } from '../request';
import { WebflowApiError, WebflowClient, type SiteData } from './client';
import { collectionsCreatedAfterPublish, publishTargetFor, unpublishedMessage, webflowErrorText, webflowProblem } from './texts';

const TOKEN = 'wf-token-5f1c0a';

let peer: WebflowPeer;
let waits: number[];

function clientFor(siteId: string, extra: Partial<ConstructorParameters<typeof WebflowClient>[0]> = {}) {
  return new WebflowClient({
    token: TOKEN,
    siteId,
    fileKVStore: new MemoryKeyValue(),
    request: plainFetch,
    apiBase: peer.url,
    sleep: async (ms) => void waits.push(ms),
    random: seededRandom(7),
    ...extra
  });
}

function twoLanguageSite() {
  const site = peer.addSite({ lastPublished: '2026-01-01T00:00:00.000Z', locales: [{ tag: 'en' }, { tag: 'de' }] });
  const products = peer.addCollection(site.id, {
    displayName: 'Products',
    fields: [
      { displayName: 'Price', type: 'Number' },
      { displayName: 'Shopify ID', type: 'PlainText' }
    ]
  });
  return { site, products, client: clientFor(site.id) };
}

beforeAll(async () => {
  peer = await startWebflowPeer({ tls: true });
});
afterAll(async () => {
  await peer.close();
});
beforeEach(() => {
  peer.sites.clear();
  peer.collections.clear();
  peer.tokens.clear();
  peer.faults.length = 0;
  peer.log.length = 0;
  peer.answerErrors.length = 0;
  peer.bodyErrors.length = 0;
  peer.addToken(TOKEN);
  waits = [];
});
afterEach(() => {
  // Every answer the peer gave must pass the SDK's own schemas, and every body the client sent.
  expect(peer.answerErrors).toEqual([]);
  expect(peer.bodyErrors).toEqual([]);
});

describe('webflowRequest retries', () => {
  const cases: Array<{
    name: string;
    op: 'POST' | 'GET' | 'PATCH';
    faults: Array<{ status?: number; drop?: boolean; times: number; headers?: Record<string, string> }>;
    requests: number;
    status?: number | 'none';
    waits?: Array<[number, number]>;
  }> = [
    {
      name: 'a POST that gets 429 is sent again',
      op: 'POST',
      faults: [{ status: 429, times: 2 }],
      requests: 3,
      waits: [
        [500, 1000],
        [1000, 2000]
      ]
    },
    {
      name: 'a POST that gets 429 six times fails after 5 re-sends',
      op: 'POST',
      faults: [{ status: 429, times: 6 }],
      requests: 6,
      status: 429
    },
    { name: 'a POST that gets 500 is not sent again', op: 'POST', faults: [{ status: 500, times: 1 }], requests: 1, status: 500 },
    { name: 'a POST that gets no answer is not sent again', op: 'POST', faults: [{ drop: true, times: 1 }], requests: 1, status: 'none' },
    {
      name: 'a GET that gets 503 five times is sent a sixth time and fails',
      op: 'GET',
      faults: [{ status: 503, times: 6 }],
      requests: 6,
      status: 503,
      waits: [
        [500, 1000],
        [1000, 2000],
        [2000, 4000],
        [4000, 8000],
        [8000, 16000]
      ]
    },
    {
      name: 'a GET without an answer is tried again, 1 then 2 seconds',
      op: 'GET',
      faults: [{ drop: true, times: 2 }],
      requests: 3,
      waits: [
        [1000, 1000],
        [2000, 2000]
      ]
    },
    { name: 'a GET without an answer five times fails', op: 'GET', faults: [{ drop: true, times: 5 }], requests: 5, status: 'none' },
    { name: 'a PATCH that gets 408 is sent again', op: 'PATCH', faults: [{ status: 408, times: 1 }], requests: 2 },
    {
      name: 'Retry-After is the least wait',
      op: 'GET',
      faults: [{ status: 429, times: 1, headers: { 'retry-after': '2' } }],
      requests: 2,
      waits: [[2000, 3000]]
    },
    {
      name: 'a Retry-After of 0 falls back to the backoff',
      op: 'GET',
      faults: [{ status: 429, times: 1, headers: { 'retry-after': '0' } }],
      requests: 2,
      waits: [[500, 1000]]
    },
    {
      name: 'a Retry-After date gone by falls back to the backoff',
      op: 'GET',
      faults: [{ status: 503, times: 1, headers: { 'retry-after': 'Wed, 21 Oct 2015 07:28:00 GMT' } }],
      requests: 2,
      waits: [[500, 1000]]
    }
  ];

  for (const c of cases) {
    it(c.name, async () => {
      const { products, client } = twoLanguageSite();
      const [en] = await client.getLanguages();
      const path = c.op === 'GET' ? `/collections/${products.id}` : `/collections/${products.id}/items${c.op === 'POST' ? '/bulk' : ''}`;
      for (const f of c.faults) peer.fault({ method: c.op, path, ...f });
      peer.log.length = 0;
      const run =
        c.op === 'GET'
          ? client.getCollectionSchema(products.id)
          : c.op === 'POST'
            ? client.createItemAs(products.id, [en.id], { fieldData: { name: 'A', slug: 'a' }, isDraft: true })
            : client.updateItemAs(products.id, en.id, peer.addItem(products.id, { name: 'A', slug: 'a' }), {
                fieldData: { name: 'B' },
                isDraft: true
              });
      const outcome = await run.then(
        () => 'ok' as const,
        (e: unknown) => e
      );
      expect(peer.requests({ method: c.op }).length).toBe(c.requests);
      if (c.status === undefined) expect(outcome).toBe('ok');
      else {
        expect(outcome).toBeInstanceOf(WebflowApiError);
        const error = outcome as WebflowApiError;
        expect(error.status).toBe(c.status === 'none' ? undefined : c.status);
        if (c.status === 'none') expect(error.message).toMatch(/^Could not reach Webflow: /);
        expect(error.method).toBe(c.op);
        expect(error.path).toBe(path);
      }
      if (c.waits) {
        expect(waits.length).toBe(c.waits.length);
        waits.forEach((w, i) => {
          expect(w).toBeGreaterThanOrEqual(c.waits![i][0]);
          expect(w).toBeLessThanOrEqual(c.waits![i][1]);
          expect(Number.isInteger(w)).toBe(true);
        });
      }
    });
  }

  it('fails an attempt at the time limit and sends a GET again', async () => {
    const { products, client: plain } = twoLanguageSite();
    // A limit well above a loaded machine's loopback round trip, so that only the
    // held answers run into it.
    const client = clientFor(plain.siteId, { timeLimitMs: 1500 });
    peer.fault({ method: 'GET', path: `/collections/${products.id}`, delayMs: 5000, status: 200, body: { id: 'late' } });
    const schema = await client.getCollectionSchema(products.id);
    expect(schema.id).toBe(products.id);
    expect(waits).toEqual([1000]);

    peer.fault({ method: 'POST', path: '/publish', delayMs: 5000 });
    const error = (await client.publishSite({ subdomain: true, customDomains: [] }).catch((e) => e)) as WebflowApiError;
    expect(error.message).toBe("Could not reach Webflow: Webflow didn't answer in 1.5 seconds");
    expect(error.status).toBeUndefined();
  }, 30_000);

  it('fails a successful answer that carries a code, keeping its status', async () => {
    const { products, client } = twoLanguageSite();
    peer.fault({ method: 'GET', path: `/collections/${products.id}`, status: 200, body: { code: 'validation_error' } });
    const error = (await client.getCollectionSchema(products.id).catch((e) => e)) as WebflowApiError;
    expect(error).toBeInstanceOf(WebflowApiError);
    expect([error.status, error.message]).toEqual([200, 'validation_error']);
  });

  it('sends the token as a bearer and never shows it in an error', async () => {
    const { client } = twoLanguageSite();
    const bad = new WebflowClient({ ...clientOptions(client), token: 'other-secret' });
    const error = (await bad.siteData().catch((e) => e)) as WebflowApiError;
    expect(error.status).toBe(401);
    expect(`${error.message} ${JSON.stringify(error)} ${JSON.stringify(bad)}`).not.toContain('other-secret');
    await client.siteData();
    expect(peer.log.at(-1)!.authorization).toBe(`Bearer ${TOKEN}`);
  });

  it('meets a peer that refuses what neither the SDK nor the documentation describes', async () => {
    const { products } = twoLanguageSite();
    const get = async (path: string) =>
      (await plainFetch(`${peer.url}${path}`, { method: 'GET', headers: { Authorization: `Bearer ${TOKEN}` } })).status;
    expect(await get(`/v2/collections/${products.id}/items?slug=a`)).toBe(200);
    expect(await get(`/beta/collections/${products.id}/items?slug=a`)).toBe(404);
    expect(await get(`/v2/collections/${products.id}/items?handle=a`)).toBe(400);
    expect(await get(`/v2/collections/${products.id}?cmsLocaleId=x`)).toBe(400);
  });

  it('encodes ids as path segments', async () => {
    const { client } = twoLanguageSite();
    const error = (await client.getCollectionSchema('../sites/x?y').catch((e) => e)) as WebflowApiError;
    expect(error.status).toBe(404);
    expect(peer.log.at(-1)!.path).toBe('/collections/..%2Fsites%2Fx%3Fy');
  });
});

function clientOptions(client: WebflowClient) {
  return {
    token: TOKEN,
    siteId: client.siteId,
    fileKVStore: client.fileKVStore,
    request: plainFetch,
    apiBase: peer.url,
    sleep: async (ms: number) => void waits.push(ms)
  };
}

describe('languages and site data', () => {
  it('keeps the primary and the enabled secondary languages, in order', async () => {
    const site = peer.addSite({ locales: [{ tag: 'en' }, { tag: 'fr', enabled: false }, { tag: 'de-AT' }] });
    const languages = await clientFor(site.id).getLanguages();
    expect(languages.map((l) => l.tag)).toEqual(['en', 'de-AT']);
    expect(languages[0].id).toBe(site.locales!.primary.cmsLocaleId);
  });

  it('refreshes the languages from every site read', async () => {
    const site = peer.addSite({ locales: [{ tag: 'en' }, { tag: 'fr', enabled: false }] });
    const client = clientFor(site.id);
    expect((await client.getLanguages()).length).toBe(1);
    site.locales!.secondary[0].enabled = true;
    await client.siteData();
    expect((await client.getLanguages()).map((l) => l.tag)).toEqual(['en', 'fr']);
  });

  it('refuses a site without a default locale', async () => {
    const site = peer.addSite({ locales: [] });
    const error = (await clientFor(site.id)
      .getLanguages()
      .catch((e) => e)) as WebflowApiError;
    expect([error.status, error.path, error.method]).toEqual([409, `/sites/${site.id}`, 'GET']);
    expect(error.message).toMatch(/^No default locale is set for this Webflow site\./);
  });

  it('takes the latest publish over the site and its domains', async () => {
    const site = peer.addSite({
      lastPublished: '2026-02-01T00:00:00.000Z',
      customDomains: [
        { url: 'shop.example', lastPublished: '2026-03-01T00:00:00.000Z' },
        { url: 'old.example', lastPublished: null }
      ]
    });
    const data = await clientFor(site.id).siteData();
    expect([data.lastPublished, data.subdomainPublished]).toEqual(['2026-03-01T00:00:00.000Z', '2026-02-01T00:00:00.000Z']);
  });

  it('reads the token scopes', async () => {
    const site = peer.addSite();
    expect(await clientFor(site.id).hasCmsScopes()).toBe(true);
    peer.addToken(TOKEN, { scopes: ['sites:read', 'cms:read'], sites: [site.id] });
    expect(await clientFor(site.id).hasCmsScopes()).toBe(false);
  });
});

describe('items', () => {
  for (const limitCounts of ['entries', 'items'] as const) {
    it(`reads 200 items in 2 languages in full (limit counting ${limitCounts})`, async () => {
      peer.options.limitCounts = limitCounts;
      try {
        const { products, client } = twoLanguageSite();
        for (let i = 0; i < 200; i++)
          peer.addItem(products.id, (l: string) => ({
            name: `P${i} ${l.slice(0, 4)}`,
            slug: `p-${i}`,
            'shopify-id': `gid://shopify/Product/${i}`
          }));
        const seen: number[] = [];
        const items = await client.getAllCollectionItems(products.id, (n) => seen.push(n));
        expect(items.size).toBe(400);
        expect(items.get('de/p-7')!.shopify_id).toBe('7');
        expect(items.get('de/p-7')!.fieldData.name).toMatch(/^P7 /);
        const pages = peer.requests({ method: 'GET', path: '/items' });
        expect(pages.length).toBe(limitCounts === 'entries' ? 4 : 2);
        expect(pages[0].query.cmsLocaleId.split(',').length).toBe(2);
        expect(seen.at(-1)).toBe(400);
      } finally {
        peer.options.limitCounts = 'entries';
      }
    });
  }

  it('reads up to the total: two pages for exactly 200 items, and a page that ends early fails the read', async () => {
    const site = peer.addSite({ locales: [{ tag: 'en' }] });
    const c = peer.addCollection(site.id, { displayName: 'Vendors' });
    for (let i = 0; i < 250; i++) peer.addItem(c.id, { name: `V${i}`, slug: `v-${i}` }, { isDraft: i === 0 });
    const client = clientFor(site.id);
    const items = await client.getAllCollectionItems(c.id);
    expect(peer.requests({ path: '/items' }).map((e) => e.query.offset)).toEqual(['0', '100', '200']);
    expect(items.size).toBe(250);
    expect(items.get('en/v-0')!.isDraft).toBe(true);
    expect('isDraft' in items.get('en/v-1')!).toBe(false);
    // A first page cut to 40, then a last page cut to 40 after two whole ones.
    peer.fault({ method: 'GET', path: '/items', cut: 40 });
    await expect(client.getAllCollectionItems(c.id)).rejects.toThrow('Webflow answered 40 items at 0 of a list of 250');
    peer.fault({ method: 'GET', path: '/items', cut: 100, times: 2 });
    peer.fault({ method: 'GET', path: '/items', cut: 40 });
    await expect(client.getAllCollectionItems(c.id)).rejects.toThrow('Webflow answered 40 items at 200 of a list of 250');
    // Exactly 200: the total says the second page is the last.
    for (const id of [...peer.collections.get(c.id)!.items.keys()].slice(200)) peer.collections.get(c.id)!.items.delete(id);
    peer.log.length = 0;
    await client.getAllCollectionItems(c.id);
    expect(peer.requests({ path: '/items' }).map((e) => e.query.offset)).toEqual(['0', '100']);
  });

  it('falls back to a staged update and a publish for items never published', async () => {
    const { products, client } = twoLanguageSite();
    const [en] = await client.getLanguages();
    const id = peer.addItem(products.id, { name: 'A', slug: 'a', price: 1 }, { live: false });
    peer.log.length = 0;
    await client.bulkUpdateCollectionItems(products.id, [
      { id, cmsLocaleId: en.id, fieldData: { price: 2 }, isDraft: false, isArchived: false }
    ]);
    expect(peer.log.map((e) => `${e.method} ${e.path} ${e.status}`)).toEqual([
      `PATCH /collections/${products.id}/items/live 409`,
      `PATCH /collections/${products.id}/items 200`,
      `POST /collections/${products.id}/items/publish 202`
    ]);
    expect(peer.log[2].body).toEqual({ items: [{ id, cmsLocaleIds: [en.id] }] });
    // fieldData is merged, not replaced
    expect(peer.liveEntries(products.id, en.id)[0].fieldData).toEqual({ name: 'A', slug: 'a', price: 2 });
  });

  it('passes on other update failures', async () => {
    const { products, client } = twoLanguageSite();
    const [en] = await client.getLanguages();
    const error = (await client
      .bulkUpdateCollectionItems(products.id, [{ id: 'missing', cmsLocaleId: en.id, fieldData: {} }])
      .catch((e) => e)) as WebflowApiError;
    expect(error.status).toBe(404);
    expect(peer.requests({ method: 'PATCH' }).length).toBe(1);
  });

  it('answers who holds live slugs, per slug or by paging, whichever costs less', async () => {
    const { products, client } = twoLanguageSite();
    const [en] = await client.getLanguages();
    for (let i = 0; i < 250; i++) peer.addItem(products.id, { name: `P${i}`, slug: `p-${i}` }, { live: i !== 3 });
    const ids = [...peer.collections.get(products.id)!.items.keys()];
    peer.log.length = 0;
    const one = await client.liveSlugHolders(products.id, en.id, ['p-1', 'p-3'], 250);
    expect(Object.fromEntries(one)).toEqual({ 'p-1': ids[1] });
    expect(peer.requests({ path: '/items/live' }).map((e) => e.query.slug)).toEqual(['p-1', 'p-3']);
    peer.log.length = 0;
    const all = await client.liveSlugHolders(products.id, en.id, ['p-1', 'p-3', 'p-5'], 250);
    expect(all.size).toBe(249);
    expect(peer.requests({ path: '/items/live' }).length).toBe(3);
  });

  it('tells a draft from an item gone', async () => {
    const { products, client } = twoLanguageSite();
    const id = peer.addItem(products.id, { name: 'A', slug: 'a' });
    expect(await client.hasDraft(products.id, id)).toBe(true);
    expect(await client.hasDraft(products.id, 'gone')).toBe(false);
    peer.fault({ method: 'GET', path: '/items/', status: 400, times: 1 });
    await expect(client.hasDraft(products.id, id)).rejects.toBeInstanceOf(WebflowApiError);
  });

  it('creates one item in every language at once, publishes it, and reads either form of the bulk answer', async () => {
    const { products, client } = twoLanguageSite();
    const [en, de] = await client.getLanguages();
    const id = await client.createItemAs(products.id, [en.id, de.id], { fieldData: { name: 'A', slug: 'a', price: 3 } });
    expect(peer.log.slice(-2).map((e) => `${e.method} ${e.path}`)).toEqual([
      `POST /collections/${products.id}/items/bulk`,
      `POST /collections/${products.id}/items/publish`
    ]);
    expect(peer.log.at(-1)!.body).toEqual({ items: [{ id, cmsLocaleIds: [en.id, de.id] }] });
    for (const l of [en, de])
      expect(
        peer.liveEntries(products.id, l.id).map((e) => [e.id, e.fieldData.slug]),
        l.tag
      ).toEqual([[id, 'a']]);

    for (const answer of ['items', 'first']) {
      peer.options.bulkCreateAnswer = answer;
      try {
        const made = await client.bulkCreateCollectionItems(products.id, [en.id, de.id], false, false, [
          { name: 'B', slug: `b-${answer}` },
          { name: 'C', slug: `c-${answer}` }
        ]);
        expect(
          made.map((i) => [i.fieldData!.slug, i.cmsLocaleId]),
          answer
        ).toEqual([
          [`b-${answer}`, en.id],
          [`c-${answer}`, en.id]
        ]);
        for (const l of [en, de])
          expect(
            made.every((i) => peer.stagedEntries(products.id, l.id).some((e) => e.id === i.id)),
            `${answer} ${l.tag}`
          ).toBe(true);
      } finally {
        peer.options.bulkCreateAnswer = 'items';
      }
    }
    // A request makes at most 100 variants: 51 items in two languages are too many.
    const many = Array.from({ length: 51 }, (_, i) => ({ name: `N${i}`, slug: `n-${i}` }));
    expect(
      ((await client.bulkCreateCollectionItems(products.id, [en.id, de.id], false, false, many).catch((e) => e)) as WebflowApiError).status
    ).toBe(400);
    expect((await client.bulkCreateCollectionItems(products.id, [en.id, de.id], false, false, many.slice(0, 50))).length).toBe(50);

    await client.bulkUnpublishCollectionItems(products.id, [{ id, cmsLocaleIds: [en.id] }]);
    expect(peer.liveEntries(products.id, en.id).map((e) => e.id)).not.toContain(id);
    // Deleting the primary locale removes the item's drafts everywhere; its
    // live copy in the other language stays until the site is published.
    await client.bulkDeleteCollectionItems(products.id, [{ id, cmsLocaleIds: [en.id] }]);
    expect(peer.stagedEntries(products.id, de.id).map((e) => e.id)).not.toContain(id);
    expect(peer.liveEntries(products.id, de.id).map((e) => e.id)).toContain(id);
    expect(await client.hasDraft(products.id, id)).toBe(false);
  });

  it('meets a peer whose per-item create makes an item in one language, to which no write adds another', async () => {
    const { products, client } = twoLanguageSite();
    const [en, de] = await client.getLanguages();
    const send = async (method: string, path: string, body: unknown) => {
      const answer = await plainFetch(`${peer.url}/v2/collections/${products.id}${path}`, {
        method,
        headers: { Authorization: `Bearer ${TOKEN}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(body)
      });
      return { status: answer.status, body: JSON.parse((await answer.text()) || 'null') };
    };
    const made = await send('POST', '/items/live', {
      cmsLocaleId: en.id,
      isDraft: false,
      isArchived: false,
      fieldData: { name: 'A', slug: 'a' }
    });
    expect(made.status).toBe(202);
    expect(peer.stagedEntries(products.id, de.id)).toEqual([]);
    const update = await send('PATCH', '/items/live', { items: [{ id: made.body.id, cmsLocaleId: de.id, fieldData: { name: 'A de' } }] });
    expect(update.status).toBe(404);
    expect(peer.stagedEntries(products.id, de.id)).toEqual([]);
    // The same slug in the other language is another, unlinked item.
    const other = await send('POST', '/items/live', {
      cmsLocaleId: de.id,
      isDraft: false,
      isArchived: false,
      fieldData: { name: 'A', slug: 'a' }
    });
    expect(other.body.id).not.toBe(made.body.id);
  });
});

describe('slug index', () => {
  it('cleans the slug, asks the item list once and remembers a miss', async () => {
    const { products, client } = twoLanguageSite();
    const [en] = await client.getLanguages();
    client.clearCache();
    peer.addItem(products.id, { name: 'Red hat', slug: 'red-hat' });
    peer.log.length = 0;
    const found = await client.getCollectionItemBySlug(products.id, 'red-hat !-', en.id);
    expect(found!.fieldData.name).toBe('Red hat');
    expect(peer.log[0]).toMatchObject({
      version: 'v2',
      path: `/collections/${products.id}/items`,
      query: { slug: 'red-hat', cmsLocaleId: en.id }
    });
    expect(await client.getCollectionItemBySlug(products.id, 'nothing', en.id)).toBeNull();
    expect(await client.getCollectionItemBySlug(products.id, 'nothing', en.id)).toBeNull();
    expect(peer.log.length).toBe(2);
  });

  it('answers from primed items without a request, until cleared', async () => {
    const { products, client } = twoLanguageSite();
    const [, de] = await client.getLanguages();
    peer.addItem(products.id, { name: 'Hut', slug: 'hut' });
    const items = await client.getAllCollectionItems(products.id);
    client.clearCache();
    client.primeSlugIndex(products.id, items);
    peer.log.length = 0;
    expect((await client.getCollectionItemBySlug(products.id, 'hut', de.id))!.lastUpdated).not.toBeUndefined();
    expect(peer.log.length).toBe(0);
    client.clearCache();
    await client.getCollectionItemBySlug(products.id, 'hut', de.id);
    expect(peer.log.length).toBe(1);
  });
});

describe('error texts from real answers', () => {
  it('maps each failure to its sync text and its problem', async () => {
    const { site, products, client } = twoLanguageSite();
    const [en] = await client.getLanguages();
    const capture = (p: Promise<unknown>) =>
      p.then(
        () => null,
        (e: unknown) => e
      );
    const closed = new WebflowClient({ ...clientOptions(client), apiBase: 'http://127.0.0.1:9' });
    peer.addToken('read-only', { scopes: ['sites:read', 'cms:read'], sites: [site.id] });
    const readOnly = new WebflowClient({ ...clientOptions(client), token: 'read-only' });
    const rows: Array<[string, Promise<unknown>, string, string]> = [
      [
        'no answer',
        capture(closed.siteData()),
        "Couldn't reach Webflow. Check the internet connection, then sync again.",
        "Can't reach Webflow"
      ],
      [
        '401',
        capture(new WebflowClient({ ...clientOptions(client), token: 'nope' }).siteData()),
        "Webflow no longer accepts this site's token. Reconnect the site in the Tarnwick dashboard.",
        'Webflow access has expired'
      ],
      [
        '403',
        capture(readOnly.createItemAs(products.id, [en.id], { fieldData: { name: 'A', slug: 'a' } })),
        "This site's token can't write to Webflow's CMS. Reconnect the site in the Tarnwick dashboard and grant CMS access.",
        'Missing Webflow permissions'
      ],
      [
        '404 item',
        capture(client.updateItemAs(products.id, en.id, 'gone', { fieldData: {} })),
        "Webflow doesn't have this item any more: it was likely deleted in Webflow since the last sync. A full sync creates it again.",
        'Webflow site not found'
      ],
      [
        'refused fields',
        capture(client.createItemAs(products.id, [en.id], { fieldData: { name: 'A', slug: 'a', price: 'x', colour: 'red' } })),
        'Webflow refused some fields: price: Expected a number, got "x"; Field not described in schema: colour. Check the field\'s settings in the collection.',
        'Webflow rejected the request'
      ],
      [
        'bad slug',
        capture(client.createItemAs(products.id, [en.id], { fieldData: { name: 'A', slug: 'Émile' } })),
        'Webflow refused a field: slug: Slug "Émile" may only hold lower-case letters, digits, "-" and "_". Check the field\'s settings in the collection.',
        'Webflow rejected the request'
      ]
    ];
    for (const [name, outcome, text, title] of rows) {
      const error = await outcome;
      expect(error, name).toBeInstanceOf(WebflowApiError);
      expect(webflowErrorText(error), name).toBe(text);
      expect(webflowProblem(error).title, name).toBe(title);
    }
    expect(webflowProblem(await rows[1][1]).action?.label).toBe('Reconnect Webflow');
  });

  it('maps rate limits, server errors and taken slugs', async () => {
    const { products, client } = twoLanguageSite();
    const [en] = await client.getLanguages();
    peer.addItem(products.id, { name: 'A', slug: 'a' });
    peer.fault({ method: 'GET', path: `/collections/${products.id}`, status: 502, times: 6 });
    const server = await client.getCollectionSchema(products.id).catch((e) => e);
    expect(webflowErrorText(server)).toBe('Webflow had a problem on its side (502). Sync again in a few minutes.');
    expect(webflowProblem(server).message).toBe('Webflow returned 502. This is on their side — try again in a few minutes.');

    const taken = (await client
      .createItemAs(products.id, [en.id], { fieldData: { name: 'B', slug: 'a' } })
      .catch((e) => e)) as WebflowApiError;
    expect(taken.isSlugConflict).toBe(true);
    expect(webflowProblem(taken).title).toBe('Slug already taken');

    peer.addToken(TOKEN, { rateLimit: 1, sites: [client.siteId] });
    await client.siteData();
    const limited = (await client.siteData().catch((e) => e)) as WebflowApiError;
    expect(limited.isRateLimited).toBe(true);
    expect(waits.slice(-5).every((w) => w >= 60_000 - 1000)).toBe(true);
    expect(webflowErrorText(limited)).toBe('Webflow asked to slow down (too many requests). Studio tries these again.');
    expect(webflowProblem(limited)).toMatchObject({ title: 'Webflow is rate limiting us', retryable: true });
  });

  it('cuts long detail lists and keeps plain messages', () => {
    const e = (body: unknown, status = 400) =>
      new WebflowApiError('Validation Error', { status, body, path: '/collections/c/items', method: 'POST' });
    const details = ['one', { param: 'fieldData.b', description: 'b is bad' }, { param: 'c', description: 'two' }, 'four', 'five', ''];
    expect(webflowErrorText(e({ details }))).toBe(
      "Webflow refused some fields: one; b is bad; c: two; and 2 more. Check the field's settings in the collection."
    );
    expect(webflowErrorText(e({}))).toBe('Validation Error');
    expect(webflowProblem(e({ code: 'unauthorized' }, 400)).title).toBe('Webflow access has expired');
    expect(webflowProblem(new Error('boom'))).toEqual({ title: 'Something went wrong', message: 'boom', retryable: true });
  });
});

describe('publish state', () => {
  const site = {
    shortName: 'acme',
    customDomains: [{ id: 'd1', url: 'shop.acme.com', lastPublished: '2026-01-01T00:00:00Z' }],
    lastPublished: '2026-01-01T00:00:00Z',
    subdomainPublished: '2026-01-01T00:00:00Z'
  } as SiteData;

  it('finds the target of an address', () => {
    const table: Array<[string, unknown]> = [
      ['https://Shop.Acme.com/', { subdomain: false, customDomains: ['d1'] }],
      ['acme.webflow.io', { subdomain: true, customDomains: [] }],
      ['http://ACME.webflow.io//', { subdomain: true, customDomains: [] }],
      ['https://other.com', null]
    ];
    for (const [address, target] of table) expect(publishTargetFor(address, site), address).toEqual(target);
  });

  it('names the collections the live site lacks', () => {
    const schemas = [
      { id: '1', displayName: 'Vendors', slug: 'v', fields: [], createdOn: '2025-12-01T00:00:00Z' },
      { id: '2', displayName: 'Collections', slug: 'c', fields: [], createdOn: '2026-02-01T00:00:00Z' },
      { id: '3', displayName: 'Products', slug: 'p', fields: [], createdOn: '2026-03-01T00:00:00Z' }
    ];
    expect(collectionsCreatedAfterPublish(null, schemas).length).toBe(3);
    expect(collectionsCreatedAfterPublish('garbage', schemas)).toEqual([]);
    expect(unpublishedMessage('2026-01-01T00:00:00Z', schemas)).toBe(
      "Collections and Products were created after the site's last publish, so the live site doesn't have them yet, and Studio writes there. Publish the site in Webflow, then sync again."
    );
    expect(unpublishedMessage('2026-02-15T00:00:00Z', schemas)).toMatch(/^Products was created .* doesn't have it yet/);
    expect(unpublishedMessage(null, schemas)).toMatch(/^The site has never been published/);
  });
});
