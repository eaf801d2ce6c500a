/**
 * Random texts and the PKCE challenge (in base64url) through the platform's
 * crypto (the web view's, or Node's under Vitest), and a JSON Web Token
 * decoder. Used by the sign-in.
 */
import { base64url, fromBase64url } from '../base64';
import { isPlainObject } from '../json';

export type RandomBytes = (n: number) => Uint8Array;
export const cryptoRandomBytes: RandomBytes = (n) => crypto.getRandomValues(new Uint8Array(n));

/** base64url of `n` random bytes. */
export function randomText(n: number, random: RandomBytes = cryptoRandomBytes): string {
  return base64url(random(n));
}

/** base64url of the SHA-256 of the verifier's UTF-8 bytes. */
export async function codeChallenge(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return base64url(new Uint8Array(digest));
}

export interface DecodedJwt {
  header: Record<string, unknown>;
  payload: Record<string, unknown>;
  signature: string;
}

/** Splits a token on "." and decodes header and payload as UTF-8 JSON. Throws when it cannot. */
export function decodeJwt(token: string): DecodedJwt {
  const parts = String(token).split('.');
  if (parts.length !== 3) throw new Error(`expected 3 parts, found ${parts.length}`);
  const part = (text: string, name: string): Record<string, unknown> => {
    let value: unknown;
    try {
      value = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(fromBase64url(text)));
    } catch (error) {
      throw new Error(`the ${name} is not base64url JSON (${(error as Error).message})`, { cause: error });
    }
    if (!isPlainObject(value)) throw new Error(`the ${name} is not a JSON object`);
    return value;
  };
  return { header: part(parts[0], 'header'), payload: part(parts[1], 'payload'), signature: parts[2] };
}
