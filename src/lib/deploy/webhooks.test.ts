import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startAccountPeer, type AccountPeer } from '../../../tests/peers/account/server.mjs';
import { plainFetch } from '../request';
import { NOT_UNDERSTOOD, SIGNED_OUT, UNREACHABLE, WebhookClient, WebhookError, type SiteContent } from './webhooks';

let peer: AccountPeer;
let access: string;
beforeAll(async () => {
  peer = await startAccountPeer();
  const sites = [
    peer.addSite({ project_id: 'astro-1', name: 'Hats', platform: '1', shopify_domain: 'hats-shop' }),
    peer.addSite({ project_id: 'wf-1', name: 'Shoes', shopify_domain: 'shoes-shop' }),
    peer.addSite({ project_id: 'astro-2', name: 'Bags', platform: '1' })
  ];
  peer.addCustomer({ email: 'ada@example.com', sites });
  access = peer.issueAccessToken('ada@example.com');
});
afterAll(() => peer.close());
beforeEach(() => {
  peer.faults.length = 0;
  peer.webhooks.clear();
  peer.skipMetaobjects.clear();
});

const content: SiteContent = { articles: true, blogs: false, pages: false, metaobjects: ['faq'] };
const client = (token: string | null = access, base = peer.url) => new WebhookClient(async () => token, plainFetch, base);

async function failure(p: Promise<unknown>): Promise<WebhookError> {
  const error = await p.then(
    () => null,
    (e: unknown) => e
  );
  expect(error).toBeInstanceOf(WebhookError);
  return error as WebhookError;
}

describe('webhook requests', () => {
  test('a register goes as a POST with the bare token and a JSON body; the first hands out a token, the next keeps it', async () => {
    const first = await client().register('astro-1', 'https://hats.example.com', content);
    const sent = peer.requests('webhooks').at(-1)!;
    expect(sent).toMatchObject({ method: 'POST', path: '/desktop/sites/webhooks', authorization: access, contentType: 'application/json' });
    expect(JSON.parse(sent.body)).toEqual({ siteId: 'astro-1', url: 'https://hats.example.com', content });
    expect(first.token).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(first.topics).toContain('ARTICLES_UPDATE');
    const again = await client().register('astro-1', 'https://hats.example.com', content);
    expect(again.token).toBeNull();
    expect(await client().get('astro-1')).toEqual({ url: 'https://hats.example.com', content, topics: first.topics });
    const renewed = await client().rotate('astro-1');
    expect(renewed).not.toBe(first.token);
    expect(peer.webhooks.get('astro-1')!.token).toBe(renewed);
    await client().remove('astro-1');
    expect(await client().get('astro-1')).toBeNull();
  });

  test('the topics a store will not give are answered as skipped', async () => {
    peer.skipMetaobjects.set('faq', 'NOT_PUBLIC');
    const answer = await client().register('astro-1', 'https://hats.example.com', content);
    expect(answer.skipped).toEqual([{ type: 'faq', reason: 'NOT_PUBLIC' }]);
  });

  test.each([
    ["another customer's site", 'nobody-1', 'register', "This site isn't in your Tarnwick account."],
    ['a Webflow site', 'wf-1', 'register', "Tarnwick doesn't know this site as an Astro site."],
    ['a site whose store is not connected', 'astro-2', 'get', "Connect the site's store to Tarnwick first."],
    ['a rotate before any registration', 'astro-1', 'rotate', "Automatic updates aren't turned on for this site yet."],
    ['a remove before any registration', 'astro-1', 'remove', "Automatic updates aren't turned on for this site yet."]
  ] as const)('the service refuses %s', async (_, siteId, op, message) => {
    const c = client();
    const call = op === 'register' ? c.register(siteId, 'https://hats.example.com', content) : c[op](siteId);
    expect((await failure(call)).message).toBe(message);
  });

  test.each([
    ['a plain http address', 'http://hats.example.com', content, 'INVALID_URL'],
    ['an address with a path', 'https://hats.example.com/shop', content, 'INVALID_URL'],
    ['content of the wrong shape', 'https://hats.example.com', { articles: 'yes' }, 'INVALID_CONTENT']
  ])('the service refuses %s', async (_, url, body, code) => {
    const error = await failure(client().register('astro-1', url, body as SiteContent));
    expect([error.status, error.code]).toEqual([400, code]);
  });

  test('an expired sign-in is the 401 sentence; no token at all is refused before any request', async () => {
    expect((await failure(client('shcat_unknown').get('astro-1'))).message).toBe("Studio's sign-in ran out. Sign in to Studio again.");
    const before = peer.log.length;
    const error = await failure(client(null).get('astro-1'));
    expect([error.message, error.status, peer.log.length]).toEqual([SIGNED_OUT, 401, before]);
  });

  test('no answer at all: the connection sentence and no status', async () => {
    peer.fault({ route: 'webhooks', drop: true });
    const error = await failure(client().get('astro-1'));
    expect([error.message, error.status]).toEqual([UNREACHABLE, undefined]);
    const closed = await failure(client(access, 'http://127.0.0.1:9').get('astro-1'));
    expect(closed.message).toBe(UNREACHABLE);
  });
});

describe('status table', () => {
  test.each([
    [403, undefined, "This site isn't in your Tarnwick account."],
    [403, 'NOT_OWNER', "This site isn't in your Tarnwick account."],
    [403, 'SCOPE_MISSING', 'Authorize the Tarnwick app on your store again, then try once more.'],
    [404, undefined, "Automatic updates aren't available yet. Try again later."],
    [409, 'SOMETHING', "Tarnwick couldn't do that for this site."],
    [400, 'SHOPIFY_ERROR', "Tarnwick couldn't take that."],
    [400, 'INVALID_CONTENT', "Tarnwick couldn't read what the site shows. Check the site's content setup."],
    [502, 'NOT_OWNER', "Shopify didn't answer. Try again in a minute."],
    [500, 'SHOPIFY_ERROR', "Shopify didn't answer. Try again in a minute."],
    [503, undefined, 'Tarnwick is having trouble. Try again in a minute.'],
    [418, undefined, 'Something went wrong. Try again in a minute.']
  ])('%i with %s', async (status, error, message) => {
    peer.fault({ route: 'webhooks', status, ...(error ? { body: { error } } : { text: '' }) });
    const failed = await failure(client().get('astro-1'));
    expect([failed.message, failed.status, failed.code]).toEqual([message, status, error]);
  });
});

describe('answers of the wrong shape', () => {
  test.each([
    ['get: an empty object', 'get', {}],
    ['get: a list', 'get', []],
    ['get: a number as the address', 'get', { url: 5 }],
    ['register: a 15-character token', 'register', { url: 'https://a.example', token: 'abcdefghijklmno', topics: [] }],
    ['register: no address', 'register', { token: null }],
    ['rotate: a token with a space', 'rotate', { token: 'abcdefghij klmnopq' }],
    ['rotate: a body that is not JSON', 'rotate', 'not json']
  ] as const)('%s', async (_, op, body) => {
    peer.fault({ route: 'webhooks', status: 200, ...(typeof body === 'string' ? { text: body } : { body }) });
    const c = client();
    const call = op === 'register' ? c.register('astro-1', 'https://a.example', content) : c[op]('astro-1');
    const error = await failure(call);
    expect([error.message, error.status]).toEqual([NOT_UNDERSTOOD, 200]);
  });

  test('get reads content and topics tolerantly; register drops skipped entries without a type', async () => {
    peer.fault({
      route: 'webhooks',
      status: 200,
      body: { url: 'https://a.example', content: { articles: 1, pages: true, metaobjects: 'x' }, topics: 'x' }
    });
    expect(await client().get('astro-1')).toEqual({
      url: 'https://a.example',
      content: { articles: false, blogs: false, pages: true, metaobjects: [] },
      topics: []
    });
    peer.fault({
      route: 'webhooks',
      status: 200,
      body: { url: 'https://a.example', token: null, skipped: [{ type: 'faq' }, { reason: 'NOT_FOUND' }] }
    });
    const answer = await client().register('astro-1', 'https://a.example', content);
    expect(answer.skipped).toEqual([{ type: 'faq', reason: '' }]);
  });
});
