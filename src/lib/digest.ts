/**
 * Digests of long texts: a text's length and a 64-bit hash, what the sync
 * needs to tell whether a Webflow item still holds the text it would write,
 * in a few bytes instead of kilobytes.
 *
 * Image placeholders (PNG data addresses) inside a text count by their own
 * digest: the hash runs over the text's other characters and, in place of
 * each data address, a mark and that address's digest. So a text made of
 * placeholders that are not rendered yet (a `Deferred` value) has the same
 * digest as its rendered text, worked out from its parts and the digests of
 * its placeholders, which are kept once per distinct image.
 */

import { mixPairs } from './hashes';

export const PNG_DATA_PREFIX = 'data:image/png;base64,';

/** Spans of at least this many units are mixed by the WebAssembly loop, when it can take them. */
const WASM_SPAN = 256;

/** What a digest is made of: the text's length (in UTF-16 units) and 16 hex digits. */
export interface Digest {
  length: number;
  hash: string;
}

/**
 * Two 32-bit hashes (cyrb53's mixing) over UTF-16 units, fed piece by
 * piece; the units go in two at a time, the same pairs however the text is
 * cut into pieces.
 */
export class Hash64 {
  h1 = 0xdeadbeef;
  h2 = 0x41c6ce57;
  length = 0;
  /** A unit waiting for the next one to make a pair, or -1. */
  #odd = -1;

  #pair(c: number): void {
    this.h1 = Math.imul(this.h1 ^ c, 2654435761);
    this.h2 = Math.imul(this.h2 ^ c, 1597334677);
  }

  unit(c: number): void {
    if (this.#odd < 0) this.#odd = c;
    else {
      this.#pair(this.#odd | (c << 16));
      this.#odd = -1;
    }
  }

  /** The units of `text` from `start` to `end`, counted in the length. */
  text(text: string, start = 0, end = text.length): void {
    this.length += end - start;
    let i = start;
    if (this.#odd >= 0 && i < end) this.unit(text.charCodeAt(i++));
    let h1 = this.h1;
    let h2 = this.h2;
    const pairs = (end - i) & ~1;
    const mixed = pairs >= WASM_SPAN ? mixPairs(h1, h2, text, i, i + pairs) : null;
    if (mixed) {
      [h1, h2] = mixed;
      i += pairs;
    }
    for (; i + 1 < end; i += 2) {
      const c = text.charCodeAt(i) | (text.charCodeAt(i + 1) << 16);
      h1 = Math.imul(h1 ^ c, 2654435761);
      h2 = Math.imul(h2 ^ c, 1597334677);
    }
    this.h1 = h1;
    this.h2 = h2;
    if (i < end) this.#odd = text.charCodeAt(i);
  }

  /** A placeholder, by its digest: a mark no text holds (a lone low surrogate) and the digest's units. */
  digest(d: Digest): void {
    this.unit(0xdfff);
    this.unit(d.length & 0xffff);
    this.unit(d.length >>> 16);
    for (let i = 0; i < d.hash.length; i++) this.unit(d.hash.charCodeAt(i));
    this.length += d.length;
  }

  value(): Digest {
    let h1 = this.h1;
    let h2 = this.h2;
    if (this.#odd >= 0) {
      // A last unit alone, mixed apart from the pairs.
      h1 = Math.imul(h1 ^ this.#odd, 2246822519);
      h2 = Math.imul(h2 ^ this.#odd, 3266489917);
    }
    h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
    h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
    return { length: this.length, hash: (h1 >>> 0).toString(16).padStart(8, '0') + (h2 >>> 0).toString(16).padStart(8, '0') };
  }
}

/** The hash after the prefix, worked out once: every data address starts from it. */
const AFTER_PREFIX = (() => {
  const h = new Hash64();
  h.text(PNG_DATA_PREFIX);
  return h;
})();

/**
 * The PNG data address that starts at `start` of `text` (its prefix there):
 * where it ends (at the next double quote, which no address holds, or the
 * text's end) and its digest, the same as `Hash64.text` over it gives.
 */
export function dataAddressAt(text: string, start: number): { end: number; digest: Digest } {
  const from = start + PNG_DATA_PREFIX.length;
  const quote = text.indexOf('"', from);
  const end = quote < 0 ? text.length : quote;
  const h = new Hash64();
  h.h1 = AFTER_PREFIX.h1;
  h.h2 = AFTER_PREFIX.h2;
  h.length = PNG_DATA_PREFIX.length;
  h.text(text, from, end);
  return { end, digest: h.value() };
}

/** Feeds `text` into `into`, each PNG data address in it by its own digest. */
export function hashText(into: Hash64, text: string): void {
  let at = 0;
  for (;;) {
    const found = text.indexOf(PNG_DATA_PREFIX, at);
    if (found < 0) break;
    into.text(text, at, found);
    const address = dataAddressAt(text, found);
    into.digest(address.digest);
    at = address.end;
  }
  into.text(text, at, text.length);
}

/** The digest of a text. */
export function digestOf(text: string): Digest {
  const h = new Hash64();
  hashText(h, text);
  return h.value();
}

/**
 * A field value whose text is made only when it is sent: `toJSON` gives
 * the text, `digest` its digest (the same as `digestOf` of the text)
 * without making it when its placeholders' digests are known.
 */
export interface Deferred {
  toJSON(): string;
  digest(): Digest;
}

export function isDeferred(value: unknown): value is Deferred {
  return (
    !!value &&
    typeof value === 'object' &&
    typeof (value as Deferred).digest === 'function' &&
    typeof (value as Deferred).toJSON === 'function'
  );
}
