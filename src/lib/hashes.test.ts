import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PieceDigest, Sha256 } from './hashes';
import { digestOf, Hash64, PNG_DATA_PREFIX } from './digest';

/** Bytes from a seed, the same on every run. */
function noise(length: number, seed: number): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(length);
  let x = seed;
  for (let i = 0; i < length; i++) {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    out[i] = x >>> 16;
  }
  return out;
}

/** The modules again, loaded in an engine without WebAssembly: the plain script forms. */
async function withoutWasm() {
  vi.resetModules();
  vi.stubGlobal('WebAssembly', undefined);
  const hashes = await import('./hashes');
  const digest = await import('./digest');
  return { ...hashes, ...digest };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('Sha256', () => {
  // Block edges, the padding's two cases, and the input area's size (64 KiB) and past it.
  const lengths = [0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 65535, 65536, 65536 + 13, 300_001];

  it('hashes as SHA-256 whatever the pieces, with hashes under way at once', () => {
    for (const length of lengths) {
      const data = noise(length, length + 1);
      const want = createHash('sha256').update(data).digest('hex');
      const whole = new Sha256().update(data);
      const pieces = new Sha256();
      const ones = new Sha256();
      // Pieces of uneven sizes, and one byte at a time for the short ones, interleaved.
      for (let at = 0, size = 1; at < length; at += size, size = (size * 7 + 3) % 70_001) pieces.update(data.subarray(at, at + size));
      if (length <= 300) for (const byte of data) ones.update(Uint8Array.of(byte));
      else ones.update(data);
      expect([whole.hex(), pieces.hex(), ones.hex()], `${length} bytes`).toEqual([want, want, want]);
    }
  });

  it('gives the same hashes without WebAssembly', async () => {
    const plain = await withoutWasm();
    for (const length of [0, 64, 65537]) {
      const data = noise(length, 3);
      expect(new plain.Sha256().update(data.subarray(0, 10)).update(data.subarray(10)).hex()).toBe(
        createHash('sha256').update(data).digest('hex')
      );
    }
  });
});

describe('text digests', () => {
  const base64 = Buffer.from(noise(9000, 5)).toString('base64');
  const address = PNG_DATA_PREFIX + base64;
  // Long plain runs (the loop's), runs broken by units above 0x7f (the script's), odd lengths and places.
  const texts = [
    address,
    address.slice(0, -1),
    `{"a":"${address}","b":"x"}`,
    `[${JSON.stringify({ thumbhash: address, alt: 'Grüße' })},${JSON.stringify({ thumbhash: address.slice(0, 5001) })}]`,
    'x'.repeat(255) + 'é' + 'y'.repeat(70_000),
    'z'.repeat(65_537) + '😀' + 'w'.repeat(513),
    base64 + '日本'.repeat(300) + base64.slice(1),
    'short'
  ];

  it('are the same with and without WebAssembly, however the text is fed', async () => {
    const plain = await withoutWasm();
    for (const text of texts) {
      const want = plain.digestOf(text);
      expect(digestOf(text), text.slice(0, 20)).toEqual(want);
      // In uneven pieces, so that pairs straddle the pieces.
      const fed = new Hash64();
      for (let at = 0, size = 1; at < text.length; at += size, size = (size * 13 + 5) % 90_001)
        fed.text(text, at, Math.min(text.length, at + size));
      const reference = new plain.Hash64();
      reference.text(text);
      expect(fed.value()).toEqual(reference.value());
    }
    expect(digestOf(texts[0])).not.toEqual(digestOf(texts[1]));
  });
});

describe('PieceDigest', () => {
  const sha = (bytes: Uint8Array) => createHash('sha256').update(bytes).digest();
  const pieces = [noise(300_000, 1), noise(70_000, 2), noise(1, 3), new Uint8Array(0), noise(262_144, 4), noise(5, 5), noise(9, 6)];

  it('is the SHA-256 of the SHA-256 of each piece, in order, with one buffer filled again for every piece', async () => {
    const digest = new PieceDigest();
    const room = new Uint8Array(300_000);
    for (const piece of pieces) {
      room.set(piece);
      await digest.update(room.subarray(0, piece.length));
    }
    room.fill(0);
    const expected = createHash('sha256')
      .update(Buffer.concat(pieces.map(sha)))
      .digest('hex');
    expect(await digest.hex()).toBe(expected);
  });

  it('tells a changed byte and a changed cut from the same bytes', async () => {
    const of = async (list: Uint8Array[]) => {
      const digest = new PieceDigest();
      for (const piece of list) await digest.update(piece);
      return digest.hex();
    };
    const whole = Buffer.concat(pieces.slice(0, 3));
    const changed = Uint8Array.from(whole);
    changed[123_456] ^= 1;
    const same = await of([whole.subarray(0, 1000), whole.subarray(1000)]);
    expect(await of([whole.subarray(0, 1000), whole.subarray(1000)])).toBe(same);
    expect(await of([changed.subarray(0, 1000), changed.subarray(1000)])).not.toBe(same);
    expect(await of([whole.subarray(0, 999), whole.subarray(999)])).not.toBe(same);
    expect(await of([])).toBe(createHash('sha256').update(Buffer.alloc(0)).digest('hex'));
  });
});
