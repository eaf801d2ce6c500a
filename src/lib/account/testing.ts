/**
 * Test helpers: an account configuration pointed at the account peer, a
 * settable clock, the account's objects on memory stores, and a stand-in for
 * the user at Shopify's authorize page (follow it, answer the redirect).
 */
import type { AccountPeer } from '../../../tests/peers/account/server.mjs';
import { MemoryKeyValue, plainFetch, type RequestFn } from '../request';
import { accountConfig, type AccountConfig } from './config';
import { MemorySecretStore } from './secrets';
import { AccountService } from './service';
import { defaultSettings } from '../settings';

export const CLIENT_ID = '00000000-0000-4000-8000-000000000001';
export const STOREFRONT_TOKEN = '0123456789abcdef0123456789abcdef';

export function peerConfig(peer: AccountPeer, webflowApiUrl = 'http://127.0.0.1:9'): AccountConfig {
  return accountConfig({
    ...defaultSettings,
    shopNumber: peer.shopNumber,
    signInClientId: CLIENT_ID,
    defaultClientId: CLIENT_ID,
    shopifyAccountsUrl: peer.url,
    accountServiceUrl: peer.url,
    accountShopHandle: 'tarnwick-account',
    accountStorefrontToken: STOREFRONT_TOKEN,
    storefrontHost: peer.url,
    webflowApiUrl
  });
}

export class TestClock {
  constructor(public t = Date.UTC(2026, 0, 5, 12, 0, 0)) {}
  now = () => this.t;
  advance(ms: number) {
    this.t += ms;
  }
}

export function accountFor(peer: AccountPeer, clock: TestClock, extra: { request?: RequestFn; webflowApiUrl?: string } = {}) {
  const config = peerConfig(peer, extra.webflowApiUrl);
  const kv = new MemoryKeyValue();
  const secrets = new MemorySecretStore();
  const sitesFile = { cleared: 0, clear: async () => void sitesFile.cleared++ };
  const restarts: number[] = [];
  const logs: unknown[][] = [];
  const waits: number[] = [];
  const account = new AccountService({
    config,
    request: extra.request ?? plainFetch,
    kv,
    secrets,
    sitesFile,
    restart: () => void restarts.push(clock.now()),
    clock,
    sleep: async (ms) => void waits.push(ms),
    log: (...args) => void logs.push(args)
  });
  return { config, kv, secrets, sitesFile, account, restarts, logs, waits };
}

/** The user at the authorize page: answers the redirect address it sends the browser to. */
export async function authorize(address: string): Promise<string> {
  const response = await fetch(address, { redirect: 'manual' });
  const location = response.headers.get('location');
  if (response.status !== 302 || !location) throw new Error(`authorize answered ${response.status}: ${await response.text()}`);
  return location;
}
