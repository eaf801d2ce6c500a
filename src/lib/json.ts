import { giveWay } from './yield';

/** Whether a value is a JSON object: an object that is neither null nor an array. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The JSON text's value when it is an object (not an array), else null: also for text that is not JSON. */
export function jsonObjectOf(text: string): Record<string, unknown> | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  return isPlainObject(value) ? value : null;
}

/**
 * The JSON text of `value` in pieces, the same text as `JSON.stringify`
 * gives for JSON data: objects and lists down to `depth` levels are written
 * part by part, deeper values whole. A backup is never one string: each
 * item is a piece of its own.
 */
export function* jsonPieces(value: unknown, depth: number): Generator<string> {
  if (!descends(value, depth)) {
    yield JSON.stringify(value);
    return;
  }
  if (Array.isArray(value)) {
    yield '[';
    for (let i = 0; i < value.length; i++) {
      if (i > 0) yield ',';
      if (descends(value[i], depth - 1)) yield* jsonPieces(value[i], depth - 1);
      else yield JSON.stringify(value[i]) ?? 'null';
    }
    yield ']';
    return;
  }
  let first = true;
  yield '{';
  for (const [key, v] of Object.entries(value)) {
    const name = `${first ? '' : ','}${JSON.stringify(key)}:`;
    if (descends(v, depth - 1)) {
      yield name;
      yield* jsonPieces(v, depth - 1);
    } else {
      // A value JSON has no text for (undefined, a function, a `toJSON` that gives none) leaves its key out.
      const text: string | undefined = JSON.stringify(v);
      if (text === undefined) continue;
      yield name + text;
    }
    first = false;
  }
  yield '}';
}

/** Whether `jsonPieces` writes a value part by part: an object or list above the depth, without a `toJSON` of its own. */
function descends(value: unknown, depth: number): value is object {
  return depth > 0 && value !== null && typeof value === 'object' && typeof (value as { toJSON?: unknown }).toJSON !== 'function';
}

/**
 * UTF-8 bytes made from text pieces, each piece encoded straight into one
 * buffer that grows as needed: a long text is never made, where joining
 * pieces into one (or encoding a new buffer for each) cost many times the
 * encoding. Each piece is encoded on its own, so a piece must not end
 * inside a surrogate pair (JSON's pieces never do).
 */
export class Utf8Buffer {
  readonly #encoder = new TextEncoder();
  #room: Uint8Array<ArrayBuffer>;
  #used = 0;
  constructor(capacity = 1 << 16) {
    this.#room = new Uint8Array(capacity);
  }
  get length(): number {
    return this.#used;
  }
  /** Whether `piece` fits without the buffer growing. */
  fits(piece: string): boolean {
    // UTF-8 takes at most 3 bytes for each UTF-16 unit.
    return this.#used + piece.length * 3 <= this.#room.length;
  }
  add(piece: string): void {
    if (!this.fits(piece)) {
      const room = new Uint8Array(Math.max(this.#room.length * 2, this.#used + piece.length * 3));
      room.set(this.#room.subarray(0, this.#used));
      this.#room = room;
    }
    this.#used += this.#encoder.encodeInto(piece, this.#room.subarray(this.#used)).written;
  }
  /** The bytes so far, and the buffer empty again: a view of it (valid until the next `add`), or a copy of their own. */
  take(copy: boolean): Uint8Array<ArrayBuffer> {
    const bytes = this.#room.subarray(0, this.#used);
    this.#used = 0;
    return copy ? bytes.slice() : bytes;
  }
}

/**
 * Buffers that made a text and are free again: the next text is made in
 * one, so a request body of megabytes does not grow a new buffer (and copy
 * it at each doubling) every time. At most two are kept.
 */
const spare: Utf8Buffer[] = [];
const SPARE_KEPT = 2;

/**
 * The UTF-8 bytes of `JSON.stringify(value)`, made piece by piece
 * (`jsonPieces` down to `depth`) with the page's thread handed back between
 * pieces: a request body of a hundred items, each rendering its image
 * placeholders as it is written, is never one long hold, nor one long text.
 */
export async function jsonBytes(value: unknown, depth: number): Promise<Uint8Array<ArrayBuffer>> {
  const bytes = spare.pop() ?? new Utf8Buffer();
  try {
    for (const piece of jsonPieces(value, depth)) {
      await giveWay();
      bytes.add(piece);
    }
    return bytes.take(true);
  } finally {
    bytes.take(false);
    if (spare.length < SPARE_KEPT) spare.push(bytes);
  }
}
