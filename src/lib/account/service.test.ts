import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startAccountPeer, type AccountPeer } from '../../../tests/peers/account/server.mjs';
import { MemoryKeyValue } from '../request';
import { PENDING_KEY } from './oauth';
import { ACCOUNT_TOKEN_KEY, siteTokenKey } from './secrets';
import { LEGACY_TOKEN_KEY, TokenStore } from './tokens';
import { MemorySecretStore } from './secrets';
import { accountFor, authorize, TestClock } from './testing';
import { buildAuthorizeUrl, completeSignIn } from './oauth';

let peer: AccountPeer;
let siteIds: string[];
beforeAll(async () => {
  peer = await startAccountPeer();
  siteIds = [
    peer.addSite({ project_id: 'wf-1', name: 'Hats', platform: '1', shopify_domain: '12345', preview_url: '"https://x.test"' }),
    'gid://shopify/Metaobject/999', // on the list, gone at Shopify
    peer.addSite({ project_id: 'wf-2', name: 'Shoes', webflow_domain: 'not json' })
  ];
  peer.addCustomer({ email: 'ada@example.com', firstName: 'Ada', lastName: 'Lovelace', sites: siteIds });
  peer.addCustomer({ email: 'bo@example.com', displayName: 'Bo', sites: null });
});
afterAll(() => peer.close());

let clock: TestClock;
let ctx: ReturnType<typeof accountFor>;
beforeEach(() => {
  peer.signedIn = 'ada@example.com';
  peer.faults.length = 0;
  peer.omit.clear();
  clock = new TestClock();
  ctx = accountFor(peer, clock);
});

/** Signs in at the peer and keeps the token as the sign-in does. */
async function signIn(c = ctx) {
  const deps = { config: c.config, kv: c.kv, request: (u: string, o: RequestInit) => fetch(u, o), clock };
  const result = await completeSignIn(await authorize(await buildAuthorizeUrl(deps)), deps);
  if (!result.ok) throw result.error;
  await c.account.saveToken(result.token);
  return result.token;
}

describe('tokens', () => {
  test.each([
    ['119 s before expiry: refreshed first', 119_000, 1],
    ['121 s before expiry: used as it is', 121_000, 0]
  ])('%s', async (_, left, refreshes) => {
    const token = await signIn();
    clock.t = token.expiresAt - left;
    const before = peer.requests('token').length;
    const access = await ctx.account.tokens.getAccessToken();
    expect(peer.requests('token').length - before).toBe(refreshes);
    expect(access === token.accessToken).toBe(refreshes === 0);
  });

  test('concurrent callers share one refresh; the answer keeps the old refresh and ID tokens when it has none', async () => {
    const token = await signIn();
    clock.t = token.expiresAt;
    peer.omit.add('refresh_token').add('id_token');
    const before = peer.requests('token').length;
    const [a, b, c] = await Promise.all([ctx.account.tokens.getAccessToken(), ctx.account.tokens.getAccessToken(), ctx.account.customer()]);
    expect(peer.requests('token').length - before).toBe(1);
    expect(a).toBe(b);
    expect(c?.displayName).toBe('Ada Lovelace');
    const stored = JSON.parse((await ctx.secrets.get(ACCOUNT_TOKEN_KEY))!);
    expect([stored.accessToken, stored.refreshToken, stored.idToken]).toEqual([a, token.refreshToken, token.idToken]);
    expect(new URLSearchParams(peer.requests('token').at(-1)!.body).get('grant_type')).toBe('refresh_token');
  });

  test.each([
    ['no connection', { drop: true }, 'network_unavailable', true],
    ['a server error', { status: 502 }, 'shopify_unavailable', true],
    ['an unreadable answer', { status: 200, text: '<html></html>' }, 'shopify_unavailable', true],
    ['a refused refresh', { status: 400, body: { error: 'invalid_grant' } }, 'session_expired', false]
  ])('refresh failure: %s', async (_, fault, kind, kept) => {
    const token = await signIn();
    clock.t = token.expiresAt;
    peer.fault({ route: 'token', ...fault });
    expect(await ctx.account.tokens.getAccessToken()).toBeNull();
    expect(ctx.account.tokens.getLastFailure()?.kind).toBe(kind);
    expect(await ctx.account.hasSession()).toBe(kept);
    expect((await ctx.secrets.get(ACCOUNT_TOKEN_KEY)) !== null).toBe(kept);
    if (kept) expect(await ctx.account.tokens.getAccessToken()).toBeTruthy(); // the next call tries again
  });

  test('the record lives in the secret store only; an empty refresh token reads as no session', async () => {
    await signIn();
    expect(await ctx.kv.get(LEGACY_TOKEN_KEY)).toBeUndefined();
    const secrets = new MemorySecretStore();
    await secrets.set(ACCOUNT_TOKEN_KEY, JSON.stringify({ accessToken: 'a', refreshToken: '', expiresAt: 1, clientId: 'c' }));
    expect(await new TokenStore(secrets).read()).toBeNull();
  });

  test('a record an older build kept in the store file moves into the secret store', async () => {
    const kv = new MemoryKeyValue({
      [LEGACY_TOKEN_KEY]: { accessToken: 'a', refreshToken: 'r', expiresAt: 5, clientId: 'c' },
      [PENDING_KEY]: 1
    });
    const secrets = new MemorySecretStore();
    const record = await new TokenStore(secrets, kv).read();
    expect(record?.refreshToken).toBe('r');
    expect(await kv.get(LEGACY_TOKEN_KEY)).toBeUndefined();
    expect(JSON.parse((await secrets.get(ACCOUNT_TOKEN_KEY))!).accessToken).toBe('a');
  });
});

describe('the customer', () => {
  test('a rejected token gets one forced refresh and a retry', async () => {
    await signIn();
    peer.expireAccessTokens();
    const customer = await ctx.account.customer();
    expect(customer).toEqual({ displayName: 'Ada Lovelace', emailAddress: { emailAddress: 'ada@example.com' } });
    const calls = peer.requests('customer').slice(-2);
    expect(calls.map((c) => c.status)).toEqual([401, 200]);
    expect(calls[1].authorization).not.toMatch(/^Bearer /);
  });

  test('rejected again after the refresh: signed out', async () => {
    await signIn();
    peer.fault({ route: 'customer', status: 401, times: 2 });
    expect(await ctx.account.customer()).toBeNull();
    expect(await ctx.account.hasSession()).toBe(false);
  });

  test('a server failure is asked again; one that lasts answers nothing and keeps the session', async () => {
    await signIn();
    peer.fault({ route: 'customer', status: 500 });
    expect(await ctx.account.customer()).not.toBeNull();
    peer.fault({ route: 'customer', status: 500, times: 6 });
    expect(await ctx.account.customer()).toBeNull();
    expect(await ctx.account.hasSession()).toBe(true);
  });
});

describe('the site list', () => {
  test('reads the metaobjects in the list order, leaves out a missing one, parses values but the shop domain', async () => {
    await signIn();
    const sites = await ctx.account.loadSites();
    expect(sites).toEqual([
      { project_id: 'wf-1', name: 'Hats', platform: 1, shopify_domain: '12345', preview_url: 'https://x.test' },
      { project_id: 'wf-2', name: 'Shoes', webflow_domain: 'not json' }
    ]);
    expect(ctx.logs.map((l) => l[0])).toContain(
      "Site gid://shopify/Metaobject/999 is on this customer's list, but Shopify returns nothing for it: left out."
    );
    const query = peer.requests('storefront').at(-1)!;
    expect(JSON.parse(query.body).query).toMatch(/^query Sites/);
    // Cached for the page's life.
    const before = peer.log.length;
    await ctx.account.loadSites();
    expect(peer.log.length).toBe(before);
    // Asked fresh, the account's list as it is now.
    peer.metaobjects.get([...peer.metaobjects.keys()][0])!.fields.push({ key: 'webflow_domain', value: 'hats.example' });
    expect((await ctx.account.loadSites(true))[0].webflow_domain).toBe('hats.example');
  });

  test('no metafield: an empty list without a Storefront query', async () => {
    peer.signedIn = 'bo@example.com';
    await signIn();
    const before = peer.requests('storefront').length;
    expect(await ctx.account.loadSites()).toEqual([]);
    expect(peer.requests('storefront').length).toBe(before);
  });

  test('a query error reaches the caller', async () => {
    await signIn();
    peer.fault({ route: 'customer', status: 200, body: { errors: [{ message: 'Throttled' }, { message: 'Try later' }] } });
    await expect(ctx.account.loadSites()).rejects.toThrow('Throttled; Try later');
  });
});

test('sign-out forgets the token and every site token, clears the sites file and restarts the UI', async () => {
  await signIn();
  await ctx.secrets.set(siteTokenKey('wf-1'), 'wf-token');
  await ctx.account.logout();
  expect(ctx.secrets.values.size).toBe(0);
  expect([ctx.sitesFile.cleared, ctx.restarts.length, ctx.account.sites.length]).toEqual([1, 1, 0]);
  expect(await ctx.account.hasSession()).toBe(false);
});
