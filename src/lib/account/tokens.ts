/**
 * The signed-in account's OAuth token record: `TokenStore` keeps it (in the
 * secret store, never in a store file) and `TokenManager` hands out a usable
 * access token, refreshing it 2 minutes before it expires, with one refresh
 * in flight at a time. Used by the account service, and through it by the
 * start page, the sign-in, the sites store and the site token client.
 */
import type { Clock } from '../clock';
import type { KeyValue, RequestFn } from '../request';
import { EARLY_REFRESH_MS, type AccountConfig } from './config';
import type { AccountToken } from './oauth';
import { ACCOUNT_TOKEN_KEY, type SecretStore } from './secrets';
import { isPlainObject } from '../json';

/** Where older builds kept the record, in the account shop's store file. */
export const LEGACY_TOKEN_KEY = 'accessTokenV2';

export interface RefreshFailure {
  kind: 'network_unavailable' | 'shopify_unavailable' | 'session_expired';
  message: string;
}

function usable(value: unknown): value is AccountToken {
  const t = value as AccountToken | null;
  return (
    !!t &&
    typeof t === 'object' &&
    typeof t.accessToken === 'string' &&
    t.accessToken !== '' &&
    typeof t.refreshToken === 'string' &&
    t.refreshToken !== ''
  );
}

export class TokenStore {
  readonly #secrets: SecretStore;
  readonly #kv: KeyValue | null;

  /** `kv`: the account shop's store file, from which a record left in the clear by an older build is moved. */
  constructor(secrets: SecretStore, kv: KeyValue | null = null) {
    this.#secrets = secrets;
    this.#kv = kv;
  }

  async read(): Promise<AccountToken | null> {
    let text = await this.#secrets.get(ACCOUNT_TOKEN_KEY);
    if (text === null && this.#kv) {
      const legacy = await this.#kv.get<unknown>(LEGACY_TOKEN_KEY);
      if (legacy !== undefined) {
        if (usable(legacy)) {
          text = JSON.stringify(legacy);
          await this.#secrets.set(ACCOUNT_TOKEN_KEY, text);
        }
        await this.#kv.set(LEGACY_TOKEN_KEY, undefined);
      }
    }
    if (text === null) return null;
    try {
      const record = JSON.parse(text) as unknown;
      return usable(record) ? record : null;
    } catch {
      return null;
    }
  }

  async write(record: AccountToken): Promise<void> {
    await this.#secrets.set(ACCOUNT_TOKEN_KEY, JSON.stringify(record));
  }

  async remove(): Promise<void> {
    await this.#secrets.delete(ACCOUNT_TOKEN_KEY);
  }
}

export interface TokenManagerDeps {
  store: TokenStore;
  config: AccountConfig;
  request: RequestFn;
  clock: Pick<Clock, 'now'>;
  log?: (message: string, ...rest: unknown[]) => void;
}

const FAILURES = {
  network: { kind: 'network_unavailable', message: "We can't reach Shopify. Check your internet connection and try again." },
  server: { kind: 'shopify_unavailable', message: 'Shopify is having trouble right now. Please try again in a minute.' },
  unreadable: { kind: 'shopify_unavailable', message: 'Shopify returned an unexpected response. Please try again in a minute.' },
  expired: { kind: 'session_expired', message: 'Your session has expired. Please sign in again.' }
} as const satisfies Record<string, RefreshFailure>;

export class TokenManager {
  current: AccountToken | null = null;
  loaded = false;
  inFlight: Promise<void> | null = null;
  lastFailure: RefreshFailure | null = null;
  readonly #deps: TokenManagerDeps;
  #loading: Promise<AccountToken | null> | null = null;

  constructor(deps: TokenManagerDeps) {
    this.#deps = deps;
  }

  #log(message: string, ...rest: unknown[]) {
    (this.#deps.log ?? console.warn)(message, ...rest);
  }

  /** The current record; the store is read on the first call only. */
  async load(): Promise<AccountToken | null> {
    if (this.loaded) return this.current;
    this.#loading ??= this.#deps.store.read().then(
      (record) => {
        if (!this.loaded) {
          this.current = record;
          this.loaded = true;
        }
        return this.current;
      },
      (error) => {
        this.#loading = null;
        throw error;
      }
    );
    return this.#loading;
  }

  async saveToken(record: AccountToken): Promise<void> {
    this.current = record;
    this.loaded = true;
    this.lastFailure = null;
    await this.#deps.store.write(record);
  }

  async clear(): Promise<void> {
    this.current = null;
    this.loaded = true;
    await this.#deps.store.remove();
  }

  async hasSession(): Promise<boolean> {
    return (await this.load()) !== null;
  }

  getLastFailure(): RefreshFailure | null {
    return this.lastFailure;
  }

  async getAccessToken(): Promise<string | null> {
    const record = await this.load();
    if (!record) return null;
    if (record.expiresAt - EARLY_REFRESH_MS > this.#deps.clock.now()) return record.accessToken;
    return this.#refresh();
  }

  async forceRefresh(): Promise<string | null> {
    if (!(await this.load())) return null;
    return this.#refresh();
  }

  async #refresh(): Promise<string | null> {
    if (!this.inFlight) {
      const record = this.current;
      this.inFlight = (record ? this.#doRefresh(record) : Promise.resolve()).finally(() => {
        this.inFlight = null;
      });
    }
    await this.inFlight;
    if (this.lastFailure) return null;
    return this.current?.accessToken ?? null;
  }

  async #doRefresh(record: AccountToken): Promise<void> {
    const { config, clock } = this.#deps;
    const clientId = record.clientId || config.defaultClientId;
    let response: Response;
    try {
      response = await this.#deps.request(config.tokenEndpoint, {
        method: 'POST',
        headers: { 'content-type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams([
          ['grant_type', 'refresh_token'],
          ['client_id', clientId],
          ['refresh_token', record.refreshToken]
        ]).toString()
      });
    } catch {
      this.lastFailure = FAILURES.network;
      this.#log('Token refresh: network failure');
      return;
    }
    if (response.status >= 500) {
      this.lastFailure = FAILURES.server;
      return;
    }
    let body: Record<string, unknown>;
    try {
      const parsed = JSON.parse(await response.text());
      body = isPlainObject(parsed) ? parsed : {};
    } catch {
      this.lastFailure = FAILURES.unreadable;
      return;
    }
    const accessToken = body.access_token;
    if (!response.ok || typeof accessToken !== 'string' || accessToken === '') {
      this.lastFailure = FAILURES.expired;
      this.#log('Token refresh rejected', response.status, body.error, body.error_description);
      await this.clear();
      return;
    }
    const expiresIn = typeof body.expires_in === 'number' && Number.isFinite(body.expires_in) ? body.expires_in : 3600;
    const next: AccountToken = {
      accessToken,
      refreshToken: typeof body.refresh_token === 'string' && body.refresh_token !== '' ? body.refresh_token : record.refreshToken,
      expiresAt: clock.now() + expiresIn * 1000,
      clientId
    };
    const idToken = typeof body.id_token === 'string' ? body.id_token : record.idToken;
    if (idToken !== undefined) next.idToken = idToken;
    await this.saveToken(next);
  }
}
