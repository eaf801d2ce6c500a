/**
 * `AccountService`: the one object through which the UI talks to the account
 * service. It reads the account shop's site records through a Storefront
 * client of its own, and holds the account's token
 * (through its `TokenManager`), the customer record from the Customer Account
 * API, the account's site list, saving a new sign-in and signing out. Used by
 * the start page, the sign-in, the sites store, the site token client and the
 * automatic-update webhooks.
 */
import { StorefrontClient } from '../shopify/storefront';
import { systemClock, type KeyValue, type RequestFn } from '../request';
import { askAgain, graphqlThrottled, sendWithRetries, type RetrySettings } from '../retry';
import type { AccountConfig } from './config';
import { AuthError } from './errors';
import type { AccountToken } from './oauth';
import { deleteAll, SITE_TOKEN_PREFIX, type SecretStore } from './secrets';
import { TokenManager, TokenStore } from './tokens';
import { StudioError, errorMessage } from '../error';
import type { Maybe, MetaobjectField } from '@shopify/hydrogen-react/storefront-api-types';
import type {
  Customer as CustomerRecord,
  CustomerEmailAddress,
  Metafield as CustomerMetafield
} from '@shopify/hydrogen-react/customer-account-api-types';

export class CustomerApiError extends StudioError {
  override readonly name = 'CustomerApiError';
  readonly code: 'unauthorized' | 'http_error' | 'graphql_error';

  constructor(code: CustomerApiError['code'], message: string) {
    super(message);
    this.code = code;
  }

  get isAuthFailure(): boolean {
    return this.code === 'unauthorized';
  }
}

/** The customer as `CUSTOMER_QUERY` asks for it. */
export type Customer = Pick<CustomerRecord, 'displayName'> & {
  emailAddress?: Maybe<Pick<CustomerEmailAddress, 'emailAddress'>>;
};

/** A field of a site's metaobject, as the site list query asks for it. */
type SiteField = Pick<MetaobjectField, 'key' | 'value'>;

/** One site as the account lists it: its metaobject's fields, key → value. */
export type SiteMetaobject = Record<string, unknown>;

/** The account's requests follow the retry rule; its waits and clock are the rule's settings. */
export interface AccountServiceOptions extends RetrySettings {
  config: AccountConfig;
  request: RequestFn;
  /** The account shop's store file. */
  kv: KeyValue;
  secrets: SecretStore;
  /** The `sites` store file, cleared whole on sign-out. */
  sitesFile: { clear(): Promise<void> };
  /** Replaces the page with "/" after sign-out. */
  restart: () => void | Promise<void>;
  log?: (message: string, ...rest: unknown[]) => void;
}

/** Customer Account API queries read, so they may be sent again; THROTTLED answers count as 429. */
const CUSTOMER_API_RULE = { service: 'The Customer Account API', repeatable: true, throttled: graphqlThrottled };

function retrySettings(o: AccountServiceOptions): RetrySettings {
  return { sleep: o.sleep, random: o.random, clock: o.clock, timer: o.timer, timeLimitMs: o.timeLimitMs };
}

const CUSTOMER_QUERY = '{ customer { displayName emailAddress { emailAddress } } }';
const SITES_LIST_QUERY = '{ customer { displayName id firstName lastName sites: metafield(namespace: "custom", key: "sites") { value } } }';

/** A metaobject's fields as a site: each value parsed as JSON, except `shopify_domain`. */
export function siteFromFields(fields: SiteField[]): SiteMetaobject {
  const site: SiteMetaobject = {};
  for (const { key, value } of fields) {
    if (key === 'shopify_domain' || value === null || value === undefined) {
      site[key] = value;
      continue;
    }
    try {
      site[key] = JSON.parse(value);
    } catch {
      site[key] = value;
    }
  }
  return site;
}

export class AccountService {
  readonly store: KeyValue;
  readonly tokens: TokenManager;
  sites: SiteMetaobject[] = [];
  readonly #o: AccountServiceOptions;
  /** The account shop's Storefront API, where the site records are. */
  readonly #storefront: StorefrontClient;

  constructor(o: AccountServiceOptions) {
    this.#storefront = new StorefrontClient({
      token: o.config.storefrontToken,
      store: o.config.shopHandle,
      request: o.request,
      host: o.config.storefrontHost,
      ...retrySettings(o)
    });
    this.#o = o;
    this.store = o.kv;
    this.tokens = new TokenManager({
      store: new TokenStore(o.secrets, o.kv),
      config: o.config,
      request: o.request,
      clock: o.clock ?? systemClock,
      log: o.log
    });
  }

  #log(message: string, ...rest: unknown[]) {
    (this.#o.log ?? console.warn)(message, ...rest);
  }

  async queryCustomerWithCustomerAccountAPI<T = Record<string, unknown>>(
    accessToken: string,
    query: string,
    variables: Record<string, unknown> = {}
  ): Promise<T> {
    const response = await sendWithRetries(
      this.#o.request,
      this.#o.config.customerApiEndpoint,
      {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: accessToken },
        body: JSON.stringify({ query, variables })
      },
      CUSTOMER_API_RULE,
      retrySettings(this.#o)
    );
    if (response.status === 401 || response.status === 403) {
      throw new CustomerApiError('unauthorized', 'Customer Account API rejected the token');
    }
    if (response.status < 200 || response.status > 299) {
      throw new CustomerApiError('http_error', `Customer Account API returned ${response.status}`);
    }
    let answer: { data?: T; errors?: Array<{ message?: string }> };
    try {
      answer = JSON.parse(response.text);
    } catch {
      throw new CustomerApiError('http_error', `Customer Account API returned an unreadable body (${response.status})`);
    }
    if (Array.isArray(answer?.errors) && answer.errors.length > 0) {
      throw new CustomerApiError('graphql_error', answer.errors.map((e) => e?.message ?? '').join('; '));
    }
    return (answer?.data ?? {}) as T;
  }

  /** The customer, or why there is none (`error` unset: the answer held no customer). */
  async #lookupCustomer(): Promise<{ customer: Customer | null; error?: unknown }> {
    const token = await this.tokens.getAccessToken();
    if (!token) return { customer: null, error: this.tokens.getLastFailure()?.message ?? 'Not signed in' };
    const ask = async (t: string) =>
      (await this.queryCustomerWithCustomerAccountAPI<{ customer: Customer | null }>(t, CUSTOMER_QUERY)).customer ?? null;
    try {
      return { customer: await ask(token) };
    } catch (error) {
      if (!(error instanceof CustomerApiError && error.isAuthFailure)) {
        this.#log('Customer lookup failed', errorMessage(error));
        return { customer: null, error };
      }
    }
    const fresh = await this.tokens.forceRefresh();
    if (!fresh) return { customer: null, error: this.tokens.getLastFailure()?.message ?? 'Not signed in' };
    try {
      return { customer: await ask(fresh) };
    } catch (error) {
      this.#log('Customer lookup failed after refresh', errorMessage(error));
      await this.tokens.clear();
      return { customer: null, error };
    }
  }

  async customer(): Promise<Customer | null> {
    return (await this.#lookupCustomer()).customer;
  }

  hasSession(): Promise<boolean> {
    return this.tokens.hasSession();
  }

  /**
   * Keeps a new token from the sign-in and checks its customer. Without a
   * customer the account is not signed in: the token is removed again and
   * the sign-in fails with the reason.
   */
  async saveToken(token: AccountToken): Promise<void> {
    await this.tokens.saveToken({ ...token, clientId: token.clientId || this.#o.config.defaultClientId });
    const { customer, error } = await this.#lookupCustomer();
    if (customer) return;
    await this.tokens.clear();
    throw new AuthError(
      'NO_CUSTOMER',
      error === undefined ? 'The Customer Account API answered no customer' : `Customer lookup failed: ${errorMessage(error)}`
    );
  }

  /** The account's sites, kept for the life of the page; `fresh` asks the account again (a domain set there since). */
  async loadSites(fresh = false): Promise<SiteMetaobject[]> {
    if (!fresh && this.sites.length > 0) return this.sites;
    const token = await this.tokens.getAccessToken();
    if (!token) return [];
    type Answer = { customer: { sites: Maybe<Pick<CustomerMetafield, 'value'>> } | null };
    const customer = await askAgain(
      async () => (await this.queryCustomerWithCustomerAccountAPI<Answer>(token, SITES_LIST_QUERY)).customer ?? null,
      this.#o.sleep
    );
    if (!customer) {
      this.#log('Customer Account API returned no customer record');
      return [];
    }
    const ids = parseIdList(customer.sites?.value);
    const list: SiteMetaobject[] = [];
    if (ids.length > 0) {
      const fields = ids.map((id, i) => `site_${i}: metaobject(id: ${JSON.stringify(id)}) { fields { key value } }`);
      const data = await this.#storefront.query<Record<string, Maybe<{ fields: SiteField[] }>>>(
        `query Sites {\n  ${fields.join('\n  ')}\n}`
      );
      ids.forEach((id, i) => {
        const node = data?.[`site_${i}`];
        if (!node || !Array.isArray(node.fields)) {
          this.#log(`Site ${id} is on this customer's list, but Shopify returns nothing for it: left out.`);
          return;
        }
        list.push(siteFromFields(node.fields));
      });
    }
    this.sites = list;
    return list;
  }

  async logout(): Promise<void> {
    await this.tokens.clear();
    this.sites = [];
    await this.#o.sitesFile.clear();
    await deleteAll(this.#o.secrets, SITE_TOKEN_PREFIX);
    await this.#o.restart();
  }
}

/** The metafield's value as a list of metaobject ids; anything else is an empty list. */
function parseIdList(value: string | null | undefined): string[] {
  if (!value) return [];
  try {
    const list = JSON.parse(value);
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string' && x !== '') : [];
  } catch {
    return [];
  }
}
