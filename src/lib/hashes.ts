/**
 * Hashing loops in WebAssembly (wasm/hashes.c), where the engine has it:
 * SHA-256 made piece by piece (`Sha256`), and the text digest's mixing of
 * 8-bit text (`mixPairs`, for ./digest). Both give exactly what their plain
 * script forms give; without WebAssembly, `Sha256` is the hashing library's
 * and `mixPairs` answers that it did nothing.
 *
 * The module has one memory with a fixed input area; every call copies its
 * bytes there first, so any number of hashes may be under way at once.
 */
import { sha256 as scriptSha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { decodeBytes } from './base64';
import { HASHES_WASM } from './wasm/hashes-wasm';

interface Exports {
  memory: WebAssembly.Memory;
  sha256_state(): number;
  input(): number;
  mixed(): number;
  sha256_blocks(blocks: number): void;
  mix_pairs(length: number): void;
}

/** The module's input area holds this many bytes. */
const INPUT_SIZE = 65536;

interface Loops {
  exports: Exports;
  bytes: Uint8Array;
  state: Uint32Array;
  mixed: Uint32Array;
  input: number;
}

let loops: Loops | null | undefined;

function wasm(): Loops | null {
  if (loops !== undefined) return loops;
  loops = null;
  try {
    if (typeof WebAssembly !== 'object') return null;
    const code = decodeBytes(HASHES_WASM);
    const exports = new WebAssembly.Instance(new WebAssembly.Module(code)).exports as unknown as Exports;
    const buffer = exports.memory.buffer;
    loops = {
      exports,
      bytes: new Uint8Array(buffer),
      state: new Uint32Array(buffer, exports.sha256_state(), 8),
      mixed: new Uint32Array(buffer, exports.mixed(), 2),
      input: exports.input()
    };
  } catch {
    loops = null;
  }
  return loops;
}

const IV = Uint32Array.of(0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19);

/** SHA-256 of bytes handed over piece by piece. */
export class Sha256 {
  readonly #script = wasm() ? null : scriptSha256.create();
  readonly #h = IV.slice();
  /** The bytes of a block not yet full. */
  readonly #pending = new Uint8Array(64);
  #pendingLength = 0;
  #length = 0;

  update(data: Uint8Array): this {
    if (this.#script) {
      this.#script.update(data);
      return this;
    }
    const w = wasm()!;
    this.#length += data.length;
    let at = 0;
    if (this.#pendingLength > 0) {
      at = Math.min(64 - this.#pendingLength, data.length);
      this.#pending.set(data.subarray(0, at), this.#pendingLength);
      this.#pendingLength += at;
      if (this.#pendingLength < 64) return this;
      this.#blocks(w, this.#pending, 1);
      this.#pendingLength = 0;
    }
    while (data.length - at >= 64) {
      const n = Math.min(INPUT_SIZE, (data.length - at) & ~63);
      this.#blocks(w, data.subarray(at, at + n), n >>> 6);
      at += n;
    }
    this.#pending.set(data.subarray(at));
    this.#pendingLength = data.length - at;
    return this;
  }

  #blocks(w: Loops, bytes: Uint8Array, blocks: number): void {
    w.bytes.set(bytes, w.input);
    w.state.set(this.#h);
    w.exports.sha256_blocks(blocks);
    this.#h.set(w.state);
  }

  /** The hash of every byte handed over; the hasher is spent. */
  digest(): Uint8Array {
    if (this.#script) return this.#script.digest();
    const w = wasm()!;
    const rest = this.#pendingLength;
    const tail = new Uint8Array(rest < 56 ? 64 : 128);
    tail.set(this.#pending.subarray(0, rest));
    tail[rest] = 0x80;
    const bits = this.#length * 8;
    const view = new DataView(tail.buffer);
    view.setUint32(tail.length - 8, Math.floor(bits / 2 ** 32));
    view.setUint32(tail.length - 4, bits >>> 0);
    this.#blocks(w, tail, tail.length / 64);
    const out = new Uint8Array(32);
    const outView = new DataView(out.buffer);
    for (let i = 0; i < 8; i++) outView.setUint32(i * 4, this.#h[i]);
    return out;
  }

  /** `digest` as 64 lower-case hex digits. */
  hex(): string {
    return bytesToHex(this.digest());
  }
}

const encoder = new TextEncoder();

/**
 * The text digest's two hashes after mixing in the units of `text` from
 * `start` to `end` (an even count) two at a time, as `Hash64.text` does;
 * null when it could not: no WebAssembly, or a unit above 0x7f in the span
 * (the loop takes one byte for one unit).
 */
export function mixPairs(h1: number, h2: number, text: string, start: number, end: number): [number, number] | null {
  const w = wasm();
  if (!w) return null;
  const room = w.bytes.subarray(w.input, w.input + INPUT_SIZE);
  let a = h1;
  let b = h2;
  for (let at = start; at < end; at += INPUT_SIZE) {
    const stop = Math.min(end, at + INPUT_SIZE);
    const { read, written } = encoder.encodeInto(text.slice(at, stop), room);
    if (read !== stop - at || written !== read) return null;
    w.mixed[0] = a;
    w.mixed[1] = b;
    w.exports.mix_pairs(written);
    a = w.mixed[0] | 0;
    b = w.mixed[1] | 0;
  }
  return [a, b];
}

/** How many pieces a `PieceDigest` lets the engine digest at once before `update` waits. */
const PIECES_UNDER_WAY = 4;

/**
 * A SHA-256 over bytes handed over piece by piece, by the engine's own
 * native crypto (`crypto.subtle`; in the web view it runs on a thread of
 * its own, so the page's thread neither hashes nor waits while it does):
 * each piece is digested as it is handed over, and the value is the SHA-256
 * of the pieces' digests in order. It is not the SHA-256 of the bytes
 * joined: equal bytes cut into equal pieces give equal values, and a
 * changed byte or a changed cut another. The engine copies each piece when
 * it is handed over, so a view that is filled again after is fine; at most
 * `PIECES_UNDER_WAY` copies are held at once (`update` waits for the oldest).
 */
export class PieceDigest {
  /** Each piece's digest, in the order the pieces came. */
  readonly #digests: Promise<ArrayBuffer>[] = [];

  /** Hands over a piece; waits while more than `PIECES_UNDER_WAY` earlier pieces are still being digested. */
  async update(piece: Uint8Array): Promise<void> {
    this.#digests.push(crypto.subtle.digest('SHA-256', piece as Uint8Array<ArrayBuffer>));
    const oldest = this.#digests.length - 1 - PIECES_UNDER_WAY;
    if (oldest >= 0) await this.#digests[oldest];
  }

  /** The value as 64 lower-case hex digits, once every piece is digested. */
  async hex(): Promise<string> {
    const digests = await Promise.all(this.#digests);
    const joined = new Uint8Array(digests.length * 32);
    digests.forEach((d, i) => joined.set(new Uint8Array(d), i * 32));
    return bytesToHex(new Uint8Array(await crypto.subtle.digest('SHA-256', joined)));
  }
}
