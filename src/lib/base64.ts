/**
 * Base64: bytes as text and back, in the standard alphabet with padding, or
 * in base64url ("-" and "_", no "="). Bytes cross the shell's bridge as
 * Base64; the review's screenshots, the hash loops' WebAssembly, the
 * thumbhash placeholders and the sign-in's tokens use it too.
 */

type Base64Bytes = { toBase64?: (this: Uint8Array) => string };
type Base64Class = { fromBase64?: (this: void, text: string) => Uint8Array<ArrayBuffer> };

/**
 * The Base64 text of `bytes`. The engine's own encoder where it has one (the
 * web view does: a 1.5 MB request body takes about 8 ms, where building one
 * binary string for `btoa` took 200-400 ms of the page's main thread); else
 * `btoa` over pieces of a multiple of 3 bytes, so a large input never
 * overflows the call stack.
 */
export function encodeBytes(bytes: Uint8Array): string {
  const native = (bytes as Base64Bytes).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  const parts: string[] = [];
  const piece = 0x2000 * 3;
  for (let i = 0; i < bytes.length; i += piece) {
    parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + piece) as unknown as number[])));
  }
  return parts.join('');
}

/** The bytes of a Base64 text; throws when it is none. */
export function decodeBytes(text: string): Uint8Array<ArrayBuffer> {
  const native = (Uint8Array as Base64Class).fromBase64;
  if (typeof native === 'function') return native(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The base64url text of `bytes`: standard Base64 with "+" → "-", "/" → "_" and no "=". */
export function base64url(bytes: Uint8Array): string {
  return encodeBytes(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The bytes of a base64url text (padding restored); throws when it is none. */
export function fromBase64url(text: string): Uint8Array<ArrayBuffer> {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('not base64url');
  return decodeBytes(text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4));
}
