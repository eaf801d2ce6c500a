/**
 * Image placeholders: the PNG data address of a Shopify image's thumbhash,
 * byte for byte what the thumbhash library's `thumbHashToDataURL` gives, in
 * a fraction of its time (its cosines are worked out once per image size,
 * not once per pixel, and the PNG is built in one typed array).
 *
 * `placeholderUrl` renders one. `Placeholder` (a Thumbhash field's value)
 * and `ImagesJson` (an Images JSON field's) hold thumbhashes and render them
 * only when the item is sent (`toJSON`); a comparison reads their digests
 * (`Deferred`, ../digest), which need each distinct thumbhash rendered once,
 * so a sync that finds nothing changed renders nothing it rendered before.
 */
import { thumbHashToDataURL } from 'thumbhash';
import { decodeBytes, encodeBytes } from '../base64';
import { dataAddressAt, Hash64, hashText, PNG_DATA_PREFIX, type Deferred, type Digest } from '../digest';

/** Cosine tables by image size: `cosines(n, size)[x * n + c]` = cos(π / size × (x + 0.5) × c). */
const tables = new Map<number, Float64Array>();
function cosines(n: number, size: number): Float64Array {
  const key = n * 64 + size;
  let table = tables.get(key);
  if (!table) {
    table = new Float64Array(n * size);
    for (let x = 0; x < size; x++) for (let c = 0; c < n; c++) table[x * n + c] = Math.cos((Math.PI / size) * (x + 0.5) * c);
    tables.set(key, table);
  }
  return table;
}

/**
 * Working arrays, one of each, reused by every render (rendering is
 * synchronous): a sync renders thousands of placeholders, and new arrays
 * for each would be garbage to collect. A render uses the first `size`
 * entries.
 */
const rooms = new Map<string, Float64Array>();
const byteRooms = new Map<string, Uint8Array>();
function room(name: string, size: number): Float64Array {
  let kept = rooms.get(name);
  if (!kept || kept.length < size) rooms.set(name, (kept = new Float64Array(Math.max(size, 1024))));
  return kept;
}
function bytesRoom(name: string, size: number): Uint8Array {
  let kept = byteRooms.get(name);
  if (!kept || kept.length < size) byteRooms.set(name, (kept = new Uint8Array(Math.max(size, 4096))));
  return kept.subarray(0, size);
}

/** The decoded image of a thumbhash, as `thumbHashToRGBA` decodes it; null for a hash whose size is not one of 1 to 32 pixels a side. */
function decode(hash: Uint8Array): { w: number; h: number; rgba: Uint8Array } | null {
  const { max, min, round } = Math;
  const header24 = hash[0] | (hash[1] << 8) | (hash[2] << 16);
  const header16 = hash[3] | (hash[4] << 8);
  const lDc = (header24 & 63) / 63;
  const pDc = ((header24 >> 6) & 63) / 31.5 - 1;
  const qDc = ((header24 >> 12) & 63) / 31.5 - 1;
  const lScale = ((header24 >> 18) & 31) / 31;
  const hasAlpha = header24 >> 23;
  const pScale = ((header16 >> 3) & 63) / 63;
  const qScale = ((header16 >> 9) & 63) / 63;
  const isLandscape = header16 >> 15;
  const lx = max(3, isLandscape ? (hasAlpha ? 5 : 7) : header16 & 7);
  const ly = max(3, isLandscape ? header16 & 7 : hasAlpha ? 5 : 7);
  const aDc = hasAlpha ? (hash[5] & 15) / 15 : 1;
  const aScale = (hash[5] >> 4) / 15;

  const acStart = hasAlpha ? 6 : 5;
  let acIndex = 0;
  const channel = (nx: number, ny: number, scale: number): number[] => {
    const ac: number[] = [];
    for (let cy = 0; cy < ny; cy++)
      for (let cx = cy ? 0 : 1; cx * ny < nx * (ny - cy); cx++)
        ac.push((((hash[acStart + (acIndex >> 1)] >> ((acIndex++ & 1) << 2)) & 15) / 7.5 - 1) * scale);
    return ac;
  };
  const lAc = channel(lx, ly, lScale);
  const pAc = channel(3, 3, pScale * 1.25);
  const qAc = channel(3, 3, qScale * 1.25);
  const aAc = hasAlpha ? channel(5, 5, aScale) : [];

  // The size, as `thumbHashToApproximateAspectRatio` gives it.
  const rx = isLandscape ? (hasAlpha ? 5 : 7) : hash[3] & 7;
  const ry = isLandscape ? hash[3] & 7 : hasAlpha ? 5 : 7;
  const ratio = rx / ry;
  const w = round(ratio > 1 ? 32 : 32 * ratio);
  const h = round(ratio > 1 ? 32 / ratio : 32);
  if (!(w >= 1 && w <= 32 && h >= 1 && h <= 32)) return null;

  const nx = max(lx, hasAlpha ? 5 : 3);
  const ny = max(ly, hasAlpha ? 5 : 3);
  const fxs = cosines(nx, w);
  const fys = cosines(ny, h);
  // The cosine indices of each channel's factors, in the library's order of summing.
  const order = (count: number, high: number, within: (cx: number, cy: number) => boolean) => {
    const cx = new Int32Array(count);
    const cy = new Int32Array(count);
    let j = 0;
    for (let y = 0; y < high; y++)
      for (let x = y ? 0 : 1; within(x, y); x++, j++) {
        cx[j] = x;
        cy[j] = y;
      }
    return { cx, cy };
  };
  const nl = lAc.length;
  const npq = pAc.length;
  const na = hasAlpha ? aAc.length : 0;
  const L = order(nl, ly, (cx, cy) => cx * ly < lx * (ly - cy));
  const PQ = order(npq, 3, (cx, cy) => cx < 3 - cy);
  const A = order(na, 5, (cx, cy) => cx < 5 - cy);
  // The library sums factor x cos(x) x 2cos(y) from the left: the first product is the same for every row.
  const lx1 = room('lx1', w * nl);
  const ax1 = room('ax1', w * na);
  const px = room('px', w * npq);
  for (let x = 0; x < w; x++) {
    for (let j = 0; j < nl; j++) lx1[x * nl + j] = lAc[j] * fxs[x * nx + L.cx[j]];
    for (let j = 0; j < na; j++) ax1[x * na + j] = aAc[j] * fxs[x * nx + A.cx[j]];
    for (let j = 0; j < npq; j++) px[x * npq + j] = fxs[x * nx + PQ.cx[j]];
  }
  const ly2 = room('ly2', nl);
  const ay2 = room('ay2', na);
  const py2 = room('py2', npq);
  const pf = Float64Array.from(pAc);
  const qf = Float64Array.from(qAc);
  const rgba = bytesRoom('rgba', w * h * 4);
  const put = (i: number, l: number, p: number, q: number, a: number) => {
    const b = l - (2 / 3) * p;
    const r = (3 * l - b + q) / 2;
    const g = r - q;
    rgba[i] = max(0, 255 * min(1, r));
    rgba[i + 1] = max(0, 255 * min(1, g));
    rgba[i + 2] = max(0, 255 * min(1, b));
    rgba[i + 3] = max(0, 255 * min(1, a));
  };
  for (let y = 0, i = 0; y < h; y++) {
    const row = y * ny;
    for (let j = 0; j < nl; j++) ly2[j] = fys[row + L.cy[j]] * 2;
    for (let j = 0; j < na; j++) ay2[j] = fys[row + A.cy[j]] * 2;
    for (let j = 0; j < npq; j++) py2[j] = fys[row + PQ.cy[j]] * 2;
    let x = 0;
    // Two pixels side by side: each pixel's sums take the same terms in the
    // same order as alone (so the same bits), but neither waits on the other's.
    for (; x + 1 < w; x += 2, i += 8) {
      let l0 = lDc;
      let l1 = lDc;
      for (let j = 0, k = x * nl; j < nl; j++, k++) {
        const f = ly2[j];
        l0 += lx1[k] * f;
        l1 += lx1[k + nl] * f;
      }
      let p0 = pDc;
      let q0 = qDc;
      let p1 = pDc;
      let q1 = qDc;
      for (let j = 0, k = x * npq; j < npq; j++, k++) {
        const f0 = px[k] * py2[j];
        const f1 = px[k + npq] * py2[j];
        p0 += pf[j] * f0;
        q0 += qf[j] * f0;
        p1 += pf[j] * f1;
        q1 += qf[j] * f1;
      }
      let a0 = aDc;
      let a1 = aDc;
      for (let j = 0, k = x * na; j < na; j++, k++) {
        a0 += ax1[k] * ay2[j];
        a1 += ax1[k + na] * ay2[j];
      }
      put(i, l0, p0, q0, a0);
      put(i + 4, l1, p1, q1, a1);
    }
    for (; x < w; x++, i += 4) {
      let l = lDc;
      let p = pDc;
      let q = qDc;
      let a = aDc;
      for (let j = 0, k = x * nl; j < nl; j++, k++) l += lx1[k] * ly2[j];
      for (let j = 0, k = x * npq; j < npq; j++, k++) {
        const f = px[k] * py2[j];
        p += pf[j] * f;
        q += qf[j] * f;
      }
      for (let j = 0, k = x * na; j < na; j++, k++) a += ax1[k] * ay2[j];
      put(i, l, p, q, a);
    }
  }
  return { w, h, rgba };
}

const CRC = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();

function crc(bytes: Uint8Array, start: number, end: number): number {
  let c = ~0;
  for (let i = start; i < end; i++) c = CRC[(c ^ bytes[i]) & 255] ^ (c >>> 8);
  return ~c;
}

/** An uncompressed PNG of the image, laid out as the library's `rgbaToDataURL` lays it out. */
function png(w: number, h: number, rgba: Uint8Array): Uint8Array {
  const row = w * 4 + 1;
  const idat = 6 + h * (5 + row);
  const out = bytesRoom('png', 57 + idat);
  out.fill(0, 0, 43);
  out.set([137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, w >> 8, w & 255, 0, 0, h >> 8, h & 255, 8, 6]);
  out.set([idat >>> 24, (idat >> 16) & 255, (idat >> 8) & 255, idat & 255, 73, 68, 65, 84, 120, 1], 33);
  let at = 43;
  let a = 1;
  let b = 0;
  // Adler-32 with the remainders taken once a row: the same sums (a row of 32 pixels cannot pass 2^53).
  for (let y = 0, i = 0, end = row - 1; y < h; y++, end += row - 1) {
    out[at++] = y + 1 < h ? 0 : 1;
    out[at++] = row & 255;
    out[at++] = row >> 8;
    out[at++] = ~row & 255;
    out[at++] = (row >> 8) ^ 255;
    out[at++] = 0;
    b += a;
    for (; i < end; i++) {
      const u = rgba[i];
      out[at++] = u;
      a += u;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  out.set([b >> 8, b & 255, a >> 8, a & 255], at);
  out.fill(0, at + 4, at + 12);
  out.set([73, 69, 78, 68, 174, 66, 96, 130], at + 12);
  for (const [start, end] of [
    [12, 29],
    [37, 41 + idat]
  ]) {
    const c = crc(out, start, end);
    out.set([c >>> 24, (c >> 16) & 255, (c >> 8) & 255, c & 255], end);
  }
  return out;
}

/** The bytes of a thumbhash given as Base64 text; null when it is none. */
function hashBytes(hash: unknown): Uint8Array | null {
  if (typeof hash !== 'string' || hash === '') return null;
  try {
    return decodeBytes(hash);
  } catch {
    return null;
  }
}

/**
 * The digest of each thumbhash's data address, by the thumbhash, once it was
 * rendered (null: it renders to nothing). Bounded: past the limit it starts
 * afresh.
 */
const digests = new Map<string, Digest | null>();
const DIGESTS_KEPT = 200_000;

function remember(hash: string, url: string | undefined): void {
  if (digests.size >= DIGESTS_KEPT) digests.clear();
  if (url === undefined) {
    digests.set(hash, null);
    return;
  }
  digests.set(hash, dataAddressAt(url, 0).digest);
}

/**
 * The last few placeholders rendered, by thumbhash: an item's body names its
 * first image twice (its Thumbhash field and its Images JSON), and a few
 * kilobytes each keep that from being rendered twice.
 */
const recent = new Map<string, string | undefined>();
const RECENT_KEPT = 32;

/**
 * Placeholders kept while a sync run holds them (`holdPlaceholders`): a run
 * writes an image in every language, and renders it once. At most `most`
 * characters are kept (the largest bound of the holders); past them, a
 * placeholder is rendered each time it is sent.
 */
const held = new Map<string, string | undefined>();
export const HELD_CHARS = 64 * 2 ** 20;
let heldChars = 0;
const holders = new Set<{ most: number }>();
let heldMost = 0;

/** Keeps the placeholders rendered from now on until every holder has let them go; returns the release. */
export function holdPlaceholders(most = HELD_CHARS): () => void {
  const holder = { most };
  holders.add(holder);
  heldMost = Math.max(heldMost, most);
  return () => {
    if (!holders.delete(holder)) return;
    heldMost = Math.max(0, ...[...holders].map((h) => h.most));
    if (holders.size > 0) return;
    held.clear();
    heldChars = 0;
  };
}

/** How many placeholders are kept for the holders. */
export function heldPlaceholders(): number {
  return held.size;
}

/** The PNG data address of a thumbhash given as Base64 text; undefined when it is none or cannot be read. */
export function placeholderUrl(hash: unknown): string | undefined {
  return render(hash, true);
}

/** `placeholderUrl`; what is rendered only to be compared (`hold` false) is not held. */
function render(hash: unknown, hold: boolean): string | undefined {
  const kept = typeof hash !== 'string' ? null : held.has(hash) ? held : recent.has(hash) ? recent : null;
  if (kept) {
    const url = kept.get(hash as string);
    if (!digests.has(hash as string)) remember(hash as string, url);
    return url;
  }
  const bytes = hashBytes(hash);
  if (!bytes) return undefined;
  let url: string | undefined;
  try {
    const image = decode(bytes);
    url = image ? PNG_DATA_PREFIX + encodeBytes(png(image.w, image.h, image.rgba)) : thumbHashToDataURL(bytes);
  } catch {
    url = undefined;
  }
  remember(hash as string, url);
  if (hold && holders.size > 0 && heldChars + (url?.length ?? 0) <= heldMost) {
    held.set(hash as string, url);
    heldChars += url?.length ?? 0;
  }
  if (recent.size >= RECENT_KEPT) recent.delete(recent.keys().next().value!);
  recent.set(hash as string, url);
  return url;
}

/**
 * Whether a thumbhash can be rendered (non-empty Base64 text), told without
 * rendering it or decoding it: the text `atob` reads, by its rule (white
 * space ignored; a length that is a multiple of four may end in one or two
 * "="; otherwise only the 64 digits, and never a length of 4n + 1).
 */
export function hasPlaceholder(hash: unknown): hash is string {
  if (typeof hash !== 'string' || hash === '') return false;
  let text = /[\t\n\f\r ]/.test(hash) ? hash.replace(/[\t\n\f\r ]/g, '') : hash;
  if (text.length % 4 === 0) text = text.endsWith('==') ? text.slice(0, -2) : text.endsWith('=') ? text.slice(0, -1) : text;
  return text.length % 4 !== 1 && BASE64_DIGITS.test(text);
}
const BASE64_DIGITS = /^[A-Za-z0-9+/]*$/;

/** The digest of a thumbhash's data address: rendered only the first time. */
function placeholderDigest(hash: string): Digest | null {
  if (!digests.has(hash)) render(hash, false);
  return digests.get(hash) ?? null;
}

/** Matches no text: what a placeholder that renders to nothing compares as. */
const NOTHING: Digest = { length: -1, hash: '' };

/** A thumbhash field's value: the image's data address, made when it is sent. */
export class Placeholder implements Deferred {
  readonly thumbhash: string;
  constructor(thumbhash: string) {
    this.thumbhash = thumbhash;
  }
  toJSON(): string {
    return placeholderUrl(this.thumbhash) as string;
  }
  digest(): Digest {
    const own = placeholderDigest(this.thumbhash);
    if (!own) return NOTHING;
    const h = new Hash64();
    h.digest(own);
    return h.value();
  }
}

/** Stands for a thumbhash in the JSON text of image nodes until it is rendered. */
const SLOT = '\u0000thumbhash\u0000';
const SLOT_JSON = JSON.stringify(SLOT);

/* eslint-disable @typescript-eslint/no-explicit-any */
/**
 * An Images JSON field's value: the JSON text of the image nodes, each
 * thumbhash as its data address (null when it has none), the addresses made
 * when it is sent. `imagesJson` gives the plain text when no node has a
 * thumbhash.
 */
export class ImagesJson implements Deferred {
  readonly #parts: string[];
  readonly #hashes: string[];
  constructor(parts: string[], hashes: string[]) {
    this.#parts = parts;
    this.#hashes = hashes;
  }
  toJSON(): string {
    let text = this.#parts[0];
    for (let i = 0; i < this.#hashes.length; i++) {
      const url = placeholderUrl(this.#hashes[i]);
      text += (url === undefined ? 'null' : `"${url}"`) + this.#parts[i + 1];
    }
    return text;
  }
  digest(): Digest {
    const h = new Hash64();
    hashText(h, this.#parts[0]);
    for (let i = 0; i < this.#hashes.length; i++) {
      const own = placeholderDigest(this.#hashes[i]);
      if (own) {
        h.text('"');
        h.digest(own);
        h.text('"');
      } else h.text('null');
      hashText(h, this.#parts[i + 1]);
    }
    return h.value();
  }
}

/** The Images JSON value of image nodes: the JSON text, with each thumbhash replaced by its data address (or null). */
export function imagesJson(images: Array<Record<string, any>>): string | ImagesJson {
  const hashes: string[] = [];
  const list = images.map((img) => {
    if (!hasPlaceholder(img?.thumbhash)) return { ...img, thumbhash: null };
    hashes.push(img.thumbhash);
    return { ...img, thumbhash: SLOT };
  });
  const text = JSON.stringify(list);
  if (hashes.length === 0) return text;
  const parts = text.split(SLOT_JSON);
  // The slot's text inside the nodes' own values: made now, as it is.
  if (parts.length !== hashes.length + 1)
    return JSON.stringify(images.map((img) => ({ ...img, thumbhash: placeholderUrl(img?.thumbhash) ?? null })));
  return new ImagesJson(parts, hashes);
}
