import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startAccountPeer, type AccountPeer } from '../../../tests/peers/account/server.mjs';
import { startWebflowPeer, type WebflowPeer } from '../../../tests/peers/webflow/server.mjs';
import { MemoryKeyValue, plainFetch } from '../request';
import { WebflowClient } from '../webflow/client';
import { siteTokenKey } from '../account/secrets';
import { accountFor, authorize, TestClock } from '../account/testing';
import { buildAuthorizeUrl, completeSignIn } from '../account/oauth';
import { normalizeSiteUrl, sitePlatform } from './platform';
import { LACKING_SCOPE_NOTE, NO_SHOPIFY_NOTE, NO_TOKEN_NOTE, SitesStore, UNSUPPORTED_PROBLEM } from './store.svelte';
import { SiteTokenClient } from './tokens';

test.each([
  [undefined, 'webflow'],
  [0, 'webflow'],
  ['', 'webflow'],
  [null, 'webflow'],
  [1, 'astro'],
  [2, 'unsupported'],
  ['1', 'unsupported'],
  [1.5, 'unsupported'],
  [true, 'unsupported']
])('platform %j is %s', (value, platform) => expect(sitePlatform(value)).toBe(platform));

test.each([
  ['  shop.example.com  ', 'https://shop.example.com'],
  ['HTTP://Shop.example.com', 'HTTP://Shop.example.com'],
  ['git+ssh://x', 'git+ssh://x'],
  ['', null],
  ['   ', null],
  [undefined, null]
])('site address %j becomes %j', (value, url) => expect(normalizeSiteUrl(value)).toBe(url));

let peer: AccountPeer;
let webflow: WebflowPeer;
const full = ['sites:read', 'sites:write', 'cms:read', 'cms:write'];
beforeAll(async () => {
  [peer, webflow] = await Promise.all([startAccountPeer(), startWebflowPeer()]);
});
afterAll(() => Promise.all([peer.close(), webflow.close()]));

let clock: TestClock;
let ctx: ReturnType<typeof accountFor>;
let files: Map<string, MemoryKeyValue>;
let studio: MemoryKeyValue;
let sync: { syncing: boolean; opened: string[] };

const fileOf = (id: string) => {
  if (!files.has(id)) files.set(id, new MemoryKeyValue());
  return files.get(id)!;
};

/** A customer with these sites (field maps); answers the store, signed in. */
async function storeWith(sites: Array<Record<string, unknown>>) {
  const email = `c${peer.customers.size}@example.com`;
  peer.addCustomer({ email, displayName: '  Ada  ', sites: sites.map((s) => peer.addSite(s)) });
  peer.signedIn = email;
  const deps = { config: ctx.config, kv: ctx.kv, request: plainFetch, clock };
  const result = await completeSignIn(await authorize(await buildAuthorizeUrl(deps)), deps);
  if (!result.ok) throw result.error;
  await ctx.account.saveToken(result.token);
  const tokens = new SiteTokenClient({
    backendUrl: ctx.config.backendUrl,
    request: plainFetch,
    account: ctx.account,
    secrets: ctx.secrets,
    webflow: (token, siteId) => new WebflowClient({ token, siteId, fileKVStore: fileOf(siteId), request: plainFetch, apiBase: webflow.url })
  });
  return new SitesStore({
    account: ctx.account,
    tokens,
    studio,
    sync: {
      get syncing() {
        return sync.syncing;
      },
      open: (site) => void sync.opened.push(site.id)
    },
    latestRun: async () => null,
    log: () => {}
  });
}

const shop = { shopify_domain: 'hats', shopify_token: 'sf' };
function webflowSite(scopes = full) {
  const site = webflow.addSite();
  const token = webflow.addToken(`wf-${site.id}-${scopes.length}`, { scopes, sites: [site.id] });
  return { id: site.id as string, token };
}
const mapped = (id: string) =>
  fileOf(id).set('collection_settings', { product: { id: 'p' }, collection: { id: 'c' }, vendor: { id: 'v' } });

beforeEach(() => {
  clock = new TestClock();
  ctx = accountFor(peer, clock, { webflowApiUrl: webflow.url });
  files = new Map();
  studio = new MemoryKeyValue();
  sync = { syncing: false, opened: [] };
  peer.faults.length = 0;
});

describe("loading the account's sites", () => {
  test('each site gets its status; tokens come from the backend into the secret store', async () => {
    const a = webflowSite();
    const b = webflowSite();
    peer.webflowTokens.set(a.id, a.token);
    peer.webflowTokens.set(b.id, b.token);
    await mapped(a.id);
    const store = await storeWith([
      { project_id: a.id, name: 'Ready', ...shop, webflow_domain: 'ready.example.com' },
      { project_id: b.id, name: '', ...shop },
      { project_id: 'astro-1', name: 'Code', platform: 1, ...shop },
      { project_id: 'odd', name: 'Odd', platform: 2, ...shop },
      { project_id: 'bare', name: 'Bare', shopify_domain: 'x' },
      { project_id: 'gone', name: 'No token', ...shop }
    ]);
    await store.load();
    expect(store.loadError).toBe('');
    expect(store.customerName).toBe('Ada');
    expect(store.sites.map((s) => [s.name, s.status, s.autoSync])).toEqual([
      ['Ready', 'ready', true],
      ['Untitled site', 'setup', true],
      ['Code', 'code', false],
      ['Odd', 'problem', false],
      ['Bare', 'no-shopify', true],
      ['No token', 'no-token', true]
    ]);
    expect(store.sites[0].siteUrl).toBe('https://ready.example.com');
    expect(store.sites[3]).toMatchObject({ problem: UNSUPPORTED_PROBLEM, problemTag: 'Tarnwick' });
    expect([store.sites[4].note, store.sites[5].note]).toEqual([NO_SHOPIFY_NOTE, NO_TOKEN_NOTE]);
    expect(await ctx.secrets.get(siteTokenKey(a.id))).toBe(a.token);
    expect(JSON.stringify(store.sites)).not.toContain(a.token);
    // The first site is selected (no lastSite), opened after its scope check.
    expect([store.selected?.id, store.section, sync.opened]).toEqual([a.id, 'sync', [a.id]]);
    expect(store.autoSyncSites.map((s) => s.id)).toEqual([a.id]);
  });

  test('a backend that fails for every site marks only the sites it could not serve', async () => {
    const a = webflowSite();
    await ctx.secrets.set(siteTokenKey(a.id), a.token); // kept from an earlier load
    peer.fault({ route: 'backend', status: 503, body: { error: 'Maintenance' }, times: 2 });
    const store = await storeWith([
      { project_id: a.id, name: 'Cached', ...shop },
      { project_id: 'nocache', name: 'Uncached', ...shop }
    ]);
    await store.load();
    expect(store.sites.map((s) => s.status)).toEqual(['setup', 'problem']);
    expect(store.sites[1].problemTag).toBe('Tarnwick');
    expect(store.sites[1].problem?.message).toContain('(Maintenance)');
    expect(store.sites[1].problem?.retryable).toBe(true);
    // Retry once the backend is back: the site gets its answer (no token).
    await store.retry(store.sites[1]);
    expect(store.sites[1].status).toBe('no-token');
  });

  test('a failing site list ends the load with its error', async () => {
    const store = await storeWith([]);
    peer.fault({ route: 'customer', status: 200, body: { errors: [{ message: 'Internal error' }] } });
    await store.load();
    expect([store.loading, store.loadError, store.sites]).toEqual([false, 'Internal error', []]);
  });
});

describe('the CMS scope check', () => {
  test('a stored token without cms:write is replaced by a fresh one with both scopes', async () => {
    const weak = webflowSite(['sites:read', 'cms:read']);
    const strong = webflow.addToken(`wf-strong-${weak.id}`, { scopes: full, sites: [weak.id] });
    await ctx.secrets.set(siteTokenKey(weak.id), weak.token);
    peer.webflowTokens.set(weak.id, strong);
    await mapped(weak.id);
    const store = await storeWith([{ project_id: weak.id, name: 'Weak', ...shop }]);
    // The prefetch already stores the backend's token; keep the weak one to show the check.
    peer.fault({ route: 'backend', status: 500, times: 1 });
    await store.load();
    expect(store.selected?.status).toBe('ready');
    expect(await ctx.secrets.get(siteTokenKey(weak.id))).toBe(strong);
    expect(store.selected?.wfSite?.token).toBe(strong);
    const introspections = webflow.requests({ path: '/token/introspect' }).length;
    await store.select(weak.id);
    expect(webflow.requests({ path: '/token/introspect' }).length).toBe(introspections); // passed once per page life
  });

  test('a fresh token that still lacks a scope leaves the site without a usable token', async () => {
    const weak = webflowSite(['cms:read']);
    peer.webflowTokens.set(weak.id, weak.token);
    const store = await storeWith([{ project_id: weak.id, name: 'Weak', ...shop }]);
    await store.load();
    expect([store.selected?.status, store.selected?.note]).toEqual(['no-token', LACKING_SCOPE_NOTE]);
    expect(sync.opened).toEqual([]);
  });

  test('an introspection that fails marks the site a Webflow problem', async () => {
    const site = webflowSite();
    peer.webflowTokens.set(site.id, site.token);
    webflow.tokens.delete(site.token); // Webflow no longer knows the token
    const store = await storeWith([{ project_id: site.id, name: 'Revoked', ...shop }]);
    await store.load();
    expect([store.selected?.status, store.selected?.problemTag]).toEqual(['problem', 'Webflow']);
    expect(store.selected?.problem?.title).toBeTruthy();
  });
});

describe('selection', () => {
  test('remembers the site and its section; astro opens on build; nothing changes while a sync runs', async () => {
    const a = webflowSite();
    peer.webflowTokens.set(a.id, a.token);
    await mapped(a.id);
    await studio.set('lastSite', 'astro-2');
    await studio.set('section:astro-2', 'deploy');
    const store = await storeWith([
      { project_id: a.id, name: 'A', ...shop },
      { project_id: 'astro-2', name: 'B', platform: 1, ...shop }
    ]);
    await store.load();
    expect([store.selected?.id, store.section]).toEqual(['astro-2', 'deploy']);
    store.section = 'sync'; // not an Astro section
    expect(store.section).toBe('build');
    expect(await studio.get('section:astro-2')).toBe('build');
    sync.syncing = true;
    await store.select(a.id);
    expect(store.selected?.id).toBe('astro-2');
  });

  test('notification settings: off whatever failures-only says', async () => {
    await studio.set('notify', { on: false, failuresOnly: true });
    const store = await storeWith([]);
    await store.ready;
    expect(store.notifyMode).toBe('off');
    store.notify = true;
    expect(store.notifyMode).toBe('failures');
    expect(await studio.get('notify')).toEqual({ on: true, failuresOnly: true });
  });
});
