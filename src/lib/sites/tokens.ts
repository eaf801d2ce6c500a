/**
 * `SiteTokenClient`: the account backend's hand-over of each site's Webflow
 * API token (`POST <backend>/desktop/webflow-tokens`), the tokens kept in the
 * secret store, and Webflow clients on them. Used by the sites store.
 */
import type { KeyValue, RequestFn } from '../request';
import { WebflowClient } from '../webflow/client';
import { siteTokenKey, type SecretStore } from '../account/secrets';
import { StudioError, errorMessage } from '../error';
import { isPlainObject } from '../json';

export class SiteTokenError extends StudioError {
  override readonly name = 'SiteTokenError';
  readonly status?: number;

  constructor(message: string, status?: number) {
    super(message);
    this.status = status;
  }
}

export interface SiteTokenClientOptions {
  backendUrl: string;
  request: RequestFn;
  account: { tokens: { getAccessToken(): Promise<string | null> } };
  secrets: SecretStore;
  /** A Webflow client on a token (the app binds the request function, the API base and the site's file). */
  webflow: (token: string, siteId: string) => WebflowClient;
}

export class SiteTokenClient {
  readonly #o: SiteTokenClientOptions;

  constructor(options: SiteTokenClientOptions) {
    this.#o = options;
  }

  async fetchSiteTokens(siteIds?: string[]): Promise<Record<string, string>> {
    const access = await this.#o.account.tokens.getAccessToken();
    if (!access) throw new SiteTokenError('Not signed in', 401);
    let response: Response;
    try {
      response = await this.#o.request(`${this.#o.backendUrl}/desktop/webflow-tokens`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: access },
        body: JSON.stringify(siteIds && siteIds.length > 0 ? { siteIds } : {})
      });
    } catch (error) {
      throw new SiteTokenError(`Could not reach the Tarnwick backend: ${errorMessage(error)}`);
    }
    let body: Record<string, unknown> = {};
    try {
      const parsed = JSON.parse(await response.text());
      if (isPlainObject(parsed)) body = parsed;
    } catch {
      // An unreadable body counts as {}.
    }
    if (!response.ok) {
      throw new SiteTokenError(
        typeof body.error === 'string' && body.error ? body.error : `Backend returned ${response.status}`,
        response.status
      );
    }
    const tokens = body.tokens;
    if (!isPlainObject(tokens)) return {};
    return Object.fromEntries(Object.entries(tokens).filter((e): e is [string, string] => typeof e[1] === 'string' && e[1] !== ''));
  }

  async prefetchSiteTokens(): Promise<void> {
    const tokens = await this.fetchSiteTokens();
    for (const [siteId, token] of Object.entries(tokens)) await this.storeSiteToken(siteId, token);
  }

  async cachedWebflowClient(siteId: string): Promise<WebflowClient | null> {
    const token = await this.#o.secrets.get(siteTokenKey(siteId));
    return token ? this.#o.webflow(token, siteId) : null;
  }

  newClient(token: string, siteId: string): WebflowClient {
    return this.#o.webflow(token, siteId);
  }

  storeSiteToken(siteId: string, token: string): Promise<void> {
    return this.#o.secrets.set(siteTokenKey(siteId), token);
  }
}

/** The site's file keys this store reads (the sync store owns them). */
export async function mappingComplete(file: KeyValue): Promise<boolean> {
  const settings = (await file.get<Record<string, { id?: unknown } | undefined>>('collection_settings')) ?? {};
  return ['product', 'collection', 'vendor'].every((kind) => {
    const id = settings[kind]?.id;
    return typeof id === 'string' && id !== '';
  });
}
