/**
 * The OAuth 2.0 authorization code exchange with PKCE (S256) and an OpenID
 * nonce against the account shop's customer-account endpoints:
 * `buildAuthorizeUrl` makes and keeps the pending sign-in and answers the
 * authorize address; `completeSignIn` checks a callback address against it
 * (target, error, age, state, code), exchanges the code once and checks the
 * ID token's nonce. Used by the sign-in flow.
 */
import { errorMessage } from '../error';
import type { Clock } from '../clock';
import type { KeyValue, RequestFn } from '../request';
import { PENDING_LIFETIME_MS, type AccountConfig } from './config';
import { AuthError } from './errors';
import { codeChallenge, cryptoRandomBytes, decodeJwt, randomText, type RandomBytes } from './jwt';
import { isPlainObject } from '../json';

export const PENDING_KEY = 'pendingAuth';

export interface PendingAuth {
  state: string;
  nonce: string;
  codeVerifier: string;
  redirectUri: string;
  clientId: string;
  createdAt: number;
}

export interface AccountToken {
  accessToken: string;
  refreshToken: string;
  expiresAt: number;
  idToken?: string;
  clientId: string;
}

export interface OAuthDeps {
  config: AccountConfig;
  /** The account shop's key-value store (holds `pendingAuth`). */
  kv: KeyValue;
  request: RequestFn;
  clock: Pick<Clock, 'now'>;
  random?: RandomBytes;
}

export async function buildAuthorizeUrl(deps: OAuthDeps): Promise<string> {
  const random = deps.random ?? cryptoRandomBytes;
  const state = randomText(32, random);
  const nonce = randomText(16, random);
  const codeVerifier = randomText(32, random);
  const challenge = await codeChallenge(codeVerifier);
  const pending: PendingAuth = {
    state,
    nonce,
    codeVerifier,
    redirectUri: deps.config.redirectUri,
    clientId: deps.config.clientId,
    createdAt: deps.clock.now()
  };
  await deps.kv.set(PENDING_KEY, pending);
  const query = new URLSearchParams([
    ['scope', deps.config.scopes],
    ['client_id', deps.config.clientId],
    ['response_type', 'code'],
    ['redirect_uri', deps.config.redirectUri],
    ['state', state],
    ['nonce', nonce],
    ['code_challenge', challenge],
    ['code_challenge_method', 'S256']
  ]);
  const base = deps.config.authorizeEndpoint;
  return `${base}${base.includes('?') ? '&' : '?'}${query}`;
}

/** Whether an address is a sign-in callback: the redirect address's scheme and path (the host is not compared). */
export function isCallbackAddress(address: string, config: AccountConfig): boolean {
  const target = parseAddress(address);
  const redirect = new URL(config.redirectUri);
  return target !== null && target.protocol === redirect.protocol && target.pathname === redirect.pathname;
}

function parseAddress(address: string): URL | null {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

export type SignInResult = { ok: true; token: AccountToken } | { ok: false; error: AuthError };

const fail = (code: AuthError['code'], detail: string): SignInResult => ({ ok: false, error: new AuthError(code, detail) });

function isPending(value: unknown): value is PendingAuth {
  const p = value as PendingAuth | null;
  return (
    !!p && typeof p === 'object' && typeof p.state === 'string' && typeof p.codeVerifier === 'string' && typeof p.createdAt === 'number'
  );
}

export async function completeSignIn(address: string, deps: OAuthDeps): Promise<SignInResult> {
  const { config, kv } = deps;
  const url = parseAddress(address);
  if (!url) return fail('STATE_MISMATCH', `Unparseable callback URL: ${address}`);
  const redirect = new URL(config.redirectUri);
  if (url.protocol !== redirect.protocol || url.pathname !== redirect.pathname) {
    return fail('STATE_MISMATCH', `Unexpected callback target: ${url.protocol}//${url.host}${url.pathname}`);
  }
  const q = url.searchParams;
  const oauthError = q.get('error');
  if (oauthError !== null) {
    return fail(oauthError === 'access_denied' ? 'OAUTH_DENIED' : 'OAUTH_ERROR', q.get('error_description') || oauthError);
  }
  const stored = await kv.get<unknown>(PENDING_KEY);
  if (!isPending(stored)) return fail('STATE_EXPIRED', 'No login was in progress');
  const pending = stored;
  if (deps.clock.now() - pending.createdAt > PENDING_LIFETIME_MS) {
    await kv.set(PENDING_KEY, undefined);
    return fail('STATE_EXPIRED', 'The login attempt timed out');
  }
  if (q.get('state') !== pending.state) return fail('STATE_MISMATCH', 'State parameter did not match');
  const code = q.get('code');
  if (!code) return fail('OAUTH_ERROR', 'Callback carried no authorization code');
  // A pending sign-in exchanges at most one code.
  await kv.set(PENDING_KEY, undefined);

  let response: Response;
  try {
    response = await deps.request(config.tokenEndpoint, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams([
        ['grant_type', 'authorization_code'],
        ['client_id', pending.clientId],
        ['redirect_uri', pending.redirectUri],
        ['code', code],
        ['code_verifier', pending.codeVerifier]
      ]).toString()
    });
  } catch (error) {
    return fail('NETWORK_UNAVAILABLE', errorMessage(error));
  }
  if (response.status >= 500) return fail('SHOPIFY_UNAVAILABLE', `Token endpoint returned ${response.status}`);
  let body: Record<string, unknown>;
  try {
    const parsed = JSON.parse(await response.text());
    body = isPlainObject(parsed) ? parsed : {};
  } catch {
    return fail('SHOPIFY_UNAVAILABLE', 'Token endpoint returned an unreadable body');
  }
  const accessToken = body.access_token;
  if (!response.ok || typeof accessToken !== 'string' || accessToken === '') {
    const error = typeof body.error === 'string' ? body.error : '';
    const description = typeof body.error_description === 'string' ? body.error_description : '';
    if (error === 'invalid_client' || error === 'invalid_request') return fail('CLIENT_MISCONFIGURED', `${error}: ${description}`);
    return fail('CODE_EXCHANGE_FAILED', `${error || response.status}: ${description}`);
  }
  const idToken = typeof body.id_token === 'string' ? body.id_token : undefined;
  if (idToken !== undefined) {
    let nonce: unknown;
    try {
      nonce = decodeJwt(idToken).payload.nonce;
    } catch (error) {
      return fail('NONCE_MISMATCH', `id_token could not be decoded: ${errorMessage(error)}`);
    }
    if (nonce !== pending.nonce) return fail('NONCE_MISMATCH', 'id_token nonce did not match');
  }
  const expiresIn = typeof body.expires_in === 'number' && Number.isFinite(body.expires_in) ? body.expires_in : 3600;
  return {
    ok: true,
    token: {
      accessToken,
      refreshToken: typeof body.refresh_token === 'string' ? body.refresh_token : '',
      expiresAt: deps.clock.now() + expiresIn * 1000,
      ...(idToken !== undefined ? { idToken } : {}),
      clientId: pending.clientId
    }
  };
}
