/**
 * `AuthError`: why a sign-in failed. Its message is the text shown to the
 * user; `detail` is for the console only. Used by the sign-in and its screen.
 */
import { StudioError } from '../error';

export const AUTH_TEXTS = {
  BROWSER_OPEN_FAILED: "We couldn't open your browser. Copy the sign-in link and open it yourself.",
  TIMEOUT: "We didn't hear back from your browser. Try again, or paste the link you were sent to.",
  OAUTH_DENIED: "Sign-in was cancelled. You can try again whenever you're ready.",
  OAUTH_ERROR: 'Shopify rejected the sign-in request. This usually means the app is misconfigured — please contact support.',
  STATE_MISMATCH: "The sign-in link didn't match this app's request, so we stopped for your security. Please start again.",
  STATE_EXPIRED: 'That sign-in link has expired. Please start again.',
  NONCE_MISMATCH: "We couldn't verify Shopify's response, so we stopped for your security. Please start again.",
  CODE_EXCHANGE_FAILED: 'That sign-in link was already used or has expired. Please start again.',
  CLIENT_MISCONFIGURED: "The app's Shopify configuration is invalid. Please contact support.",
  NETWORK_UNAVAILABLE: "We can't reach Shopify. Check your internet connection and try again.",
  SHOPIFY_UNAVAILABLE: 'Shopify is having trouble right now. Please try again in a minute.',
  NO_CUSTOMER:
    "We couldn't find a Tarnwick account for this sign-in, so you're not signed in. Try again, or sign in with the Shopify account you use for Tarnwick."
} as const;

export type AuthCode = keyof typeof AUTH_TEXTS;

export class AuthError extends StudioError {
  override readonly name = 'AuthError';
  readonly code: AuthCode;
  readonly detail: string;

  constructor(code: AuthCode, detail = '') {
    super(AUTH_TEXTS[code]);
    this.code = code;
    this.detail = detail;
  }
}
