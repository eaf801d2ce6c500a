/**
 * The account's addresses and identifiers, derived from the build's settings:
 * the sign-in client, the redirect scheme and address, the customer-account
 * endpoints of the account shop, its Storefront access and the account
 * backend. Used by the sign-in, the token manager, the account service and
 * the site token client; tests build one that points at the loopback peers.
 */
import { settings as builtIn, type Settings } from '../settings';

export interface AccountConfig {
  shopNumber: string;
  clientId: string;
  defaultClientId: string;
  /** `shop.<shop number>.desktop` */
  redirectScheme: string;
  /** `<redirect scheme>://auth/callback` */
  redirectUri: string;
  scopes: string;
  authorizeEndpoint: string;
  tokenEndpoint: string;
  customerApiEndpoint: string;
  /** The account backend's base address (it serves `/desktop/webflow-tokens`). */
  backendUrl: string;
  shopHandle: string;
  storefrontToken: string;
  /** The Storefront host pattern; `{shop}` stands for the shop handle. */
  storefrontHost: string;
  /** The Webflow Data API base, for the site records' clients. */
  webflowApiUrl: string;
}

export const PENDING_LIFETIME_MS = 600_000;
export const REDIRECT_WAIT_MS = 300_000;
export const MANUAL_RETRY_AFTER_MS = 20_000;
export const EARLY_REFRESH_MS = 120_000;
export const CUSTOMER_API_VERSION = '2026-10';

const trim = (address: string) => address.replace(/\/+$/, '');

export function accountConfig(s: Readonly<Settings> = builtIn): AccountConfig {
  const redirectScheme = `shop.${s.shopNumber}.desktop`;
  const accounts = trim(s.shopifyAccountsUrl);
  return {
    shopNumber: s.shopNumber,
    clientId: s.signInClientId,
    defaultClientId: s.defaultClientId,
    redirectScheme,
    redirectUri: `${redirectScheme}://auth/callback`,
    scopes: 'openid email customer-account-api:full',
    authorizeEndpoint: `${accounts}/authentication/${s.shopNumber}/oauth/authorize`,
    tokenEndpoint: `${accounts}/authentication/${s.shopNumber}/oauth/token`,
    customerApiEndpoint: `${accounts}/${s.shopNumber}/account/customer/api/${CUSTOMER_API_VERSION}/graphql`,
    backendUrl: trim(s.accountServiceUrl),
    shopHandle: s.accountShopHandle,
    storefrontToken: s.accountStorefrontToken,
    storefrontHost: s.storefrontHost,
    webflowApiUrl: s.webflowApiUrl
  };
}

/** The account shop's store file name: `<handle>-data.json`. */
export function accountStoreName(config: AccountConfig): string {
  return `${config.shopHandle}-data.json`;
}
