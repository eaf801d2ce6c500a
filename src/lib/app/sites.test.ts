import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startAccountPeer, type AccountPeer } from '../../../tests/peers/account/server.mjs';
import { startWebflowPeer, type WebflowPeer } from '../../../tests/peers/webflow/server.mjs';
import { MemoryKeyValue, plainFetch } from '../request';
import { siteTokenKey } from '../account/secrets';
import { accountFor, authorize, TestClock } from '../account/testing';
import { buildAuthorizeUrl, completeSignIn } from '../account/oauth';
import { settings } from '../settings';
import { WebflowApiError } from '../webflow/client';
import { webflowProblem } from '../webflow/texts';
import { reconnectWebflowUrl } from '../workbench/addresses';
import { FileKVStore } from '../stores/kv';
import { useNodeShell } from '../stores/testing';
import { fixtureSites, siteRecord } from '../sites/fixture';
import type { SiteRecord } from '../sync/site';
import { accountSitesStore, sitesSource } from './sites';

describe('where the workbench takes its sites from', () => {
  const fixture = [siteRecord({ id: 'f1' })];
  const fails = () => Promise.reject(new Error('no secret service'));
  test.each<[string, () => Promise<boolean>, () => Promise<SiteRecord[]>, string]>([
    ['signed in, though a fixture file exists', async () => true, async () => fixture, 'account'],
    ['signed out with fixture sites', async () => false, async () => fixture, 'fixture'],
    ['signed out, the fixture lists nothing', async () => false, async () => [], 'account'],
    ['signed out, the fixture cannot be read', async () => false, fails, 'account'],
    ['the session cannot be read', fails, async () => fixture, 'account']
  ])('%s', async (_, hasSession, fixtureList, kind) => {
    const source = await sitesSource({ hasSession, fixture: fixtureList });
    expect(source.kind).toBe(kind);
    if (source.kind === 'fixture') expect(source.sites).toBe(fixture);
  });

  describe('the fixture file', () => {
    useNodeShell(() => {});
    const listed = [{ id: 'f1', name: 'Fern & Fig', status: 'ready' }, { name: 'no id' }, 'junk', { id: 'f2' }];

    test('is read as records with their defaults, entries without an id left out', async () => {
      await new FileKVStore('fixture-sites.json').set('sites', listed);
      expect(await fixtureSites()).toEqual([siteRecord({ id: 'f1', name: 'Fern & Fig', status: 'ready' }), siteRecord({ id: 'f2' })]);
    });

    test('counts for nothing in a build that is not the test build', async () => {
      await new FileKVStore('fixture-sites.json').set('sites', listed);
      expect(await sitesSource({ hasSession: async () => false })).toEqual({ kind: 'account' });
    });
  });
});

describe("the account's sites store", () => {
  let peer: AccountPeer;
  let webflow: WebflowPeer;
  beforeAll(async () => {
    [peer, webflow] = await Promise.all([startAccountPeer(), startWebflowPeer()]);
  });
  afterAll(() => Promise.all([peer.close(), webflow.close()]));

  let ctx: ReturnType<typeof accountFor>;
  let files: Map<string, MemoryKeyValue>;
  let opened: string[];
  beforeEach(() => {
    ctx = accountFor(peer, new TestClock(), { webflowApiUrl: webflow.url });
    files = new Map();
    opened = [];
    peer.faults.length = 0;
  });

  /** A signed-in customer with these sites, and the app's store over the account. */
  async function signedInWith(sites: Array<Record<string, unknown>>) {
    const email = `w${peer.customers.size}@example.com`;
    peer.addCustomer({ email, displayName: 'Ada', sites: sites.map((s) => peer.addSite(s)) });
    peer.signedIn = email;
    const deps = { config: ctx.config, kv: ctx.kv, request: plainFetch, clock: new TestClock() };
    const result = await completeSignIn(await authorize(await buildAuthorizeUrl(deps)), deps);
    if (!result.ok) throw result.error;
    await ctx.account.saveToken(result.token);
    return accountSitesStore({
      account: ctx.account,
      request: plainFetch,
      secrets: ctx.secrets,
      backendUrl: ctx.config.backendUrl,
      webflowApiUrl: webflow.url,
      siteFile: (id) => files.get(id) ?? files.set(id, new MemoryKeyValue()).get(id)!,
      studio: new MemoryKeyValue(),
      sync: { syncing: false, open: (site) => void opened.push(site.id) },
      latestRun: async () => null,
      log: () => {}
    });
  }

  const shop = { shopify_domain: 'hats', shopify_token: 'sf' };
  const full = ['sites:read', 'cms:read', 'cms:write'];

  test('lists the sites with Webflow clients on the handed-over tokens and opens the first', async () => {
    const site = webflow.addSite();
    const token = webflow.addToken(`wire-${site.id}`, { scopes: full, sites: [site.id] });
    peer.webflowTokens.set(site.id, token);
    const store = await signedInWith([
      { project_id: site.id, name: 'Fern & Fig', ...shop },
      { project_id: 'as-1', name: 'Stoneware', platform: 1, ...shop }
    ]);
    await store.load();
    expect(store.loadError).toBe('');
    expect(store.customerName).toBe('Ada');
    expect(store.sites.map((s) => [s.name, s.status])).toEqual([
      ['Fern & Fig', 'setup'],
      ['Stoneware', 'code']
    ]);
    // The site's own file is the one the client keeps its mapping in.
    expect(store.sites[0].wfSite?.fileKVStore).toBe(files.get(site.id));
    expect(opened).toEqual([site.id]);
  });

  test("a token Webflow no longer knows: the problem's action opens the one reconnect page of the settings", async () => {
    const site = webflow.addSite();
    const token = webflow.addToken(`gone-${site.id}`, { scopes: full, sites: [site.id] });
    peer.webflowTokens.set(site.id, token);
    webflow.tokens.delete(token);
    const store = await signedInWith([{ project_id: site.id, name: 'Revoked', ...shop }]);
    await store.load();
    expect(store.selected?.status).toBe('problem');
    const action = { label: 'Reconnect Webflow', href: settings.webflowReconnectUrl };
    expect(store.selected?.problem?.action).toEqual(action);
    // The site view's link and a sync failure's action open the same page.
    expect(reconnectWebflowUrl()).toBe(action.href);
    expect(webflowProblem(new WebflowApiError('Unauthorized', { status: 401, path: '/v2/sites', method: 'GET' })).action).toEqual(action);
  });

  test('a site id that cannot name a file is refused with a clear error', async () => {
    peer.webflowTokens.set('../../escape', 'tok');
    const store = await signedInWith([{ project_id: '../../escape', name: 'Odd', ...shop }]);
    await store.load();
    expect(store.loadError).toBe('The site id "../../escape" can\'t name a file.');
    expect(files.size).toBe(0);
  });

  test('signing out clears the tokens, the site tokens and what the store showed, then restarts', async () => {
    const site = webflow.addSite();
    const token = webflow.addToken(`out-${site.id}`, { scopes: full, sites: [site.id] });
    peer.webflowTokens.set(site.id, token);
    const store = await signedInWith([{ project_id: site.id, name: 'Leaving', ...shop }]);
    await store.load();
    expect(await ctx.secrets.get(siteTokenKey(site.id))).toBe(token);
    await store.logout();
    expect(await ctx.account.hasSession()).toBe(false);
    expect(await ctx.secrets.get(siteTokenKey(site.id))).toBeFalsy();
    expect([ctx.sitesFile.cleared, ctx.restarts.length]).toEqual([1, 1]);
    expect([store.sites, store.selected, store.customerName]).toEqual([[], null, '']);
  });
});
