/**
 * The one client of a shop's Storefront API: it sends a GraphQL query with
 * the shop's public access token under the retry rule (a query reads, so it
 * may be sent again; THROTTLED answers count as 429) and answers its `data`,
 * or throws the answer's error messages: also when errors come beside data,
 * whose fields then stand null in place of what failed. The Shopify source reads a site's
 * catalog through it, the account service the account shop's site records.
 */
import type { RequestFn } from '../request';
import { graphqlThrottled, sendWithRetries, type RetrySettings } from '../retry';

export const STOREFRONT_HOST = 'https://{shop}.myshopify.com';
export const STOREFRONT_API_VERSION = '2026-10';

/**
 * A Storefront answer's data, shaped by the query that asked for it; callers
 * name the shape with the types of `@shopify/hydrogen-react/storefront-api-types`.
 */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type StorefrontData = Record<string, any>;

export interface StorefrontOptions extends RetrySettings {
  /** The shop's Storefront access token. */
  token: string;
  /** The shop's handle (the first label of its store domain). */
  store: string;
  request: RequestFn;
  /** The host pattern; `{shop}` stands for the handle. */
  host?: string;
  apiVersion?: string;
}

/** An error's message, with the field it stands for when the answer names one (`products: Internal error`). */
function errorText(error: StorefrontData): string {
  const message = typeof error?.message === 'string' ? error.message : '';
  if (message === '') return '';
  const path = Array.isArray(error?.path) ? error.path.filter((p: unknown) => typeof p === 'string' || typeof p === 'number') : [];
  return path.length > 0 ? `${path.join('.')}: ${message}` : message;
}

const STOREFRONT_RULE = { service: 'Shopify', repeatable: true, throttled: graphqlThrottled };

export class StorefrontClient {
  readonly #o: StorefrontOptions;

  constructor(options: StorefrontOptions) {
    if (!/^[a-z0-9][a-z0-9-]*$/i.test(options.store ?? '')) {
      throw new Error(`"${options.store}" is not a Shopify shop handle.`);
    }
    this.#o = options;
  }

  get endpoint(): string {
    const host = (this.#o.host ?? STOREFRONT_HOST).replace('{shop}', this.#o.store).replace(/\/+$/, '');
    return `${host}/api/${this.#o.apiVersion ?? STOREFRONT_API_VERSION}/graphql.json`;
  }

  async query<T = StorefrontData>(text: string, variables: Record<string, unknown> = {}): Promise<T> {
    const response = await sendWithRetries(
      this.#o.request,
      this.endpoint,
      {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Shopify-Storefront-Access-Token': this.#o.token },
        body: JSON.stringify({ query: text, variables })
      },
      STOREFRONT_RULE,
      this.#o
    );
    let answer: StorefrontData;
    try {
      answer = JSON.parse(response.text) as StorefrontData;
    } catch {
      throw new Error(`Shopify returned ${response.status} without a readable answer`);
    }
    const errors = answer?.errors;
    const list = Array.isArray(errors) ? errors : errors ? [errors] : [];
    // Errors beside data mean fields came back null in their place: a partial
    // answer is a failed read, never data (an empty catalog, a product gone).
    if (answer && answer.data && list.length === 0) return answer.data as T;
    const messages = list.map((e: StorefrontData) => errorText(e)).filter((m: string) => m !== '');
    if (messages.length === 0) throw new Error('Shopify returned no data');
    const partial = answer?.data ? 'Shopify answered only part of the data: ' : '';
    throw new Error(`${partial}${messages.join('; ')}`);
  }
}
