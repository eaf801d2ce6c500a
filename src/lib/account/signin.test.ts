import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startAccountPeer, type AccountPeer } from '../../../tests/peers/account/server.mjs';
import { PENDING_LIFETIME_MS, REDIRECT_WAIT_MS } from './config';
import { AUTH_TEXTS } from './errors';
import { resetIntake, startSignInCallbackIntake, type IntakeSources } from './intake';
import { decodeJwt } from './jwt';
import { LoginFlow } from './login.svelte';
import { buildAuthorizeUrl, completeSignIn, PENDING_KEY, type PendingAuth } from './oauth';
import { accountFor, authorize, TestClock } from './testing';

let peer: AccountPeer;
beforeAll(async () => {
  peer = await startAccountPeer();
  peer.addCustomer({ email: 'ada@example.com', firstName: 'Ada', lastName: 'Lovelace', sites: [] });
  peer.addCustomer({ email: 'ghost@example.com', displayName: 'Ghost', record: false });
});
afterAll(() => peer.close());

let clock: TestClock;
let ctx: ReturnType<typeof accountFor>;
beforeEach(() => {
  peer.signedIn = 'ada@example.com';
  peer.deny = false;
  peer.omit.clear();
  peer.nonceOverride = null;
  peer.faults.length = 0;
  clock = new TestClock();
  ctx = accountFor(peer, clock);
});

const oauth = () => ({ config: ctx.config, kv: ctx.kv, request: (u: string, o: RequestInit) => fetch(u, o), clock });

describe('the authorize address and the code exchange', () => {
  test('a full exchange: PKCE S256 accepted by the server, the code used once, the nonce checked', async () => {
    const address = await buildAuthorizeUrl(oauth());
    const url = new URL(address);
    expect([...url.searchParams.keys()]).toEqual([
      'scope',
      'client_id',
      'response_type',
      'redirect_uri',
      'state',
      'nonce',
      'code_challenge',
      'code_challenge_method'
    ]);
    const pending = (await ctx.kv.get<PendingAuth>(PENDING_KEY))!;
    expect([pending.state.length, pending.nonce.length, pending.codeVerifier.length]).toEqual([43, 22, 43]);
    expect(url.searchParams.get('redirect_uri')).toBe(`shop.${peer.shopNumber}.desktop://auth/callback`);

    const callback = await authorize(address);
    const before = peer.requests('token').length;
    const result = await completeSignIn(callback, oauth());
    expect(result.ok).toBe(true);
    if (!result.ok) return;
    expect(result.token.expiresAt).toBe(clock.now() + 3600_000);
    expect(decodeJwt(result.token.idToken!).payload.nonce).toBe(pending.nonce);
    expect(await ctx.kv.get(PENDING_KEY)).toBeUndefined();
    const form = new URLSearchParams(peer.requests('token').at(-1)!.body);
    expect([...form.keys()]).toEqual(['grant_type', 'client_id', 'redirect_uri', 'code', 'code_verifier']);

    // The same callback again: the record is gone, nothing is exchanged.
    const again = await completeSignIn(callback, oauth());
    expect(again.ok || again.error.code).toBe('STATE_EXPIRED');
    expect(peer.requests('token')).toHaveLength(before + 1);
  });

  test('a reused code is refused by the server as an exchange failure', async () => {
    const callback = await authorize(await buildAuthorizeUrl(oauth()));
    const pending = await ctx.kv.get<PendingAuth>(PENDING_KEY);
    expect((await completeSignIn(callback, oauth())).ok).toBe(true);
    await ctx.kv.set(PENDING_KEY, pending); // as if the record had survived
    const second = await completeSignIn(callback, oauth());
    expect(second.ok ? '' : [second.error.code, second.error.message]).toEqual(['CODE_EXCHANGE_FAILED', AUTH_TEXTS.CODE_EXCHANGE_FAILED]);
  });

  test('defaults when the answer leaves out expires_in and refresh_token', async () => {
    peer.omit.add('expires_in').add('refresh_token');
    const result = await completeSignIn(await authorize(await buildAuthorizeUrl(oauth())), oauth());
    expect(result.ok && [result.token.refreshToken, result.token.expiresAt - clock.now()]).toEqual(['', 3600_000]);
  });

  type Case = [name: string, arrange: () => void | Promise<void>, callback: (real: string) => string, code: string, keepsRecord: boolean];
  const cases: Case[] = [
    ['another path', () => {}, (real) => real.replace('/callback', '/other'), 'STATE_MISMATCH', true],
    ['no address at all', () => {}, () => 'not a url', 'STATE_MISMATCH', true],
    ['a wrong state', () => {}, (real) => real.replace(/state=[^&]+/, 'state=forged'), 'STATE_MISMATCH', true],
    ['no code', () => {}, (real) => real.replace(/code=[^&]+&?/, ''), 'OAUTH_ERROR', true],
    ['access denied', () => void (peer.deny = true), (real) => real, 'OAUTH_DENIED', true],
    ['10 minutes and 1 ms late', () => clock.advance(PENDING_LIFETIME_MS + 1), (real) => real, 'STATE_EXPIRED', false],
    ['an id_token with another nonce', () => void (peer.nonceOverride = 'other'), (real) => real, 'NONCE_MISMATCH', false],
    [
      'an HTML answer',
      () => peer.fault({ route: 'token', status: 200, text: '<html>oops</html>' }),
      (r) => r,
      'SHOPIFY_UNAVAILABLE',
      false
    ],
    ['a server error', () => peer.fault({ route: 'token', status: 503 }), (r) => r, 'SHOPIFY_UNAVAILABLE', false],
    [
      'no access token',
      () => peer.fault({ route: 'token', status: 200, body: { token_type: 'Bearer' } }),
      (r) => r,
      'CODE_EXCHANGE_FAILED',
      false
    ],
    [
      'an unknown client',
      () => peer.fault({ route: 'token', status: 401, body: { error: 'invalid_client' } }),
      (r) => r,
      'CLIENT_MISCONFIGURED',
      false
    ],
    ['a dropped connection', () => peer.fault({ route: 'token', drop: true }), (r) => r, 'NETWORK_UNAVAILABLE', false]
  ];
  test.each(cases)('refuses %s', async (_, arrange, change, code, keepsRecord) => {
    const address = await buildAuthorizeUrl(oauth());
    const real = await authorizeAfter(arrange, address);
    const result = await completeSignIn(change(real), oauth());
    expect(result.ok ? 'signed in' : result.error.code).toBe(code);
    expect((await ctx.kv.get(PENDING_KEY)) !== undefined).toBe(keepsRecord);
  });
  async function authorizeAfter(arrange: () => void | Promise<void>, address: string) {
    await arrange();
    return authorize(address);
  }
});

describe('LoginFlow', () => {
  function flowFor(extra: Partial<ConstructorParameters<typeof LoginFlow>[0]> = {}) {
    const opened: string[] = [];
    const timers: Array<{ run: () => void; ms: number; cleared: boolean }> = [];
    const flow = new LoginFlow({
      config: ctx.config,
      kv: ctx.kv,
      request: (u, o) => fetch(u, o),
      account: ctx.account,
      clock: {
        now: () => clock.now(),
        after: (ms, run) => {
          const t = { run, ms, cleared: false };
          timers.push(t);
          return () => void (t.cleared = true);
        }
      },
      openWindow: async (url, scheme) => void opened.push(`window ${scheme} ${url}`),
      closeWindow: async () => void opened.push('close'),
      openBrowser: async (url) => void opened.push(`browser ${url}`),
      log: () => {},
      ...extra
    });
    return { flow, opened, timers };
  }

  test('signs in through the window, and a second delivery of the callback stays signed in', async () => {
    const { flow, opened } = flowFor();
    await flow.startLogin();
    expect(flow.status).toBe('awaiting');
    expect(opened[0]).toBe(`window shop.${peer.shopNumber}.desktop ${flow.authorizeUrl}`);
    const callback = await authorize(flow.authorizeUrl);
    const before = peer.requests('token').length;
    expect(await flow.handleCallback(callback)).toBe(true);
    expect(flow.status).toBe('signed-in');
    expect(await ctx.account.hasSession()).toBe(true);
    // The browser's deep link arrives after the window's event.
    expect(await flow.handleCallback(callback)).toBe(true);
    expect([flow.status, flow.error]).toEqual(['signed-in', null]);
    expect(peer.requests('token')).toHaveLength(before + 1);
  });

  test('an account without a customer record is not signed in', async () => {
    peer.signedIn = 'ghost@example.com';
    const { flow } = flowFor();
    await flow.startLogin();
    expect(await flow.handleCallback(await authorize(flow.authorizeUrl))).toBe(false);
    expect([flow.status, flow.error?.code]).toEqual(['error', 'NO_CUSTOMER']);
    expect(await ctx.account.hasSession()).toBe(false);
    expect(ctx.secrets.values.size).toBe(0);
  });

  test('the browser way times out after 5 minutes and closes the window', async () => {
    const { flow, opened, timers } = flowFor();
    await flow.startLogin('browser');
    expect(opened).toEqual(['close', `browser ${flow.authorizeUrl}`]);
    expect(timers.map((t) => t.ms)).toEqual([REDIRECT_WAIT_MS]);
    timers[0].run();
    expect([flow.status, flow.error?.message]).toEqual(['error', AUTH_TEXTS.TIMEOUT]);
    expect(opened.at(-1)).toBe('close');
  });

  test('closing the window goes back to the start without an error; elsewhere the event is ignored', async () => {
    const { flow } = flowFor();
    await flow.startLogin();
    await flow.windowClosed();
    expect([flow.status, flow.error, flow.authorizeUrl]).toEqual(['idle', null, '']);
    expect(await ctx.kv.get(PENDING_KEY)).toBeUndefined();
    await flow.startLogin('browser');
    await flow.windowClosed();
    expect(flow.status).toBe('awaiting');
  });

  test("switching ways makes a new pending sign-in: the first attempt's callback no longer matches", async () => {
    const { flow } = flowFor();
    await flow.startLogin('browser');
    const late = await authorize(flow.authorizeUrl);
    await flow.startLogin('window');
    expect(await flow.handleCallback(late)).toBe(false);
    expect(flow.error?.code).toBe('STATE_MISMATCH');
    expect(await flow.handleCallback(await authorize(flow.authorizeUrl))).toBe(true);
  });

  test('a window that cannot open fails with the browser text', async () => {
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- the native side rejects with plain text
    const { flow } = flowFor({ openWindow: async () => Promise.reject('Not a web address: x') });
    await flow.startLogin();
    expect([flow.status, flow.error?.code, flow.error?.detail]).toEqual(['error', 'BROWSER_OPEN_FAILED', 'Not a web address: x']);
  });
});

describe('the callback intake', () => {
  function fakeSources(launch: string[] | Error) {
    const handlers: Record<string, (value?: unknown) => void> = {};
    const sources: IntakeSources = {
      launchAddresses: async () => {
        if (launch instanceof Error) throw launch;
        return launch;
      },
      onNewAddresses: async (h) => ((handlers.urls = h as never), async () => {}),
      onWindowCallback: async (h) => ((handlers.callback = h as never), async () => {}),
      onWindowClosed: async (h) => ((handlers.closed = h as never), async () => {})
    };
    return { sources, handlers };
  }

  test('hands only callback addresses to the flow, from every source, once per page', async () => {
    resetIntake();
    const seen: string[] = [];
    const sink = { handleCallback: async (a: string) => (seen.push(a), true), windowClosed: async () => void seen.push('closed') };
    const scheme = ctx.config.redirectScheme;
    const { sources, handlers } = fakeSources([
      `${scheme}://auth/callback?code=1`,
      `other://auth/callback?code=x`,
      `${scheme}://auth/elsewhere`
    ]);
    const logs: string[] = [];
    const intake = startSignInCallbackIntake(sink, ctx.config, sources, (m) => void logs.push(m));
    expect(startSignInCallbackIntake(sink, ctx.config, sources)).toBe(intake);
    await intake.ready;
    handlers.urls([`${scheme}://elsewhere/callback?code=2`, 'https://example.com/']);
    handlers.callback(`${scheme}://auth/callback?code=3`);
    handlers.closed();
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([
      `${scheme}://auth/callback?code=1`,
      `${scheme}://elsewhere/callback?code=2`,
      `${scheme}://auth/callback?code=3`,
      'closed'
    ]);
    expect(logs).toEqual([]);
  });

  test('a failing launch read is logged and the listeners still start', async () => {
    resetIntake();
    const { sources, handlers } = fakeSources(new Error('no facility'));
    const logs: string[] = [];
    const intake = startSignInCallbackIntake(
      { handleCallback: async () => true, windowClosed: async () => {} },
      ctx.config,
      sources,
      (m) => void logs.push(m)
    );
    await intake.ready;
    expect(logs).toEqual(['Deep link: could not read the launch URL']);
    expect(Object.keys(handlers).sort()).toEqual(['callback', 'closed', 'urls']);
  });
});
