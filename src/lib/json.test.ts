import { describe, expect, it } from 'vitest';
import { jsonBytes, jsonPieces, Utf8Buffer } from './json';

describe('JSON in pieces', () => {
  // Values with what JSON.stringify leaves out or turns to null at every level, and a toJSON that gives nothing.
  const nothing = { toJSON: () => undefined };
  const placeholder = { toJSON: () => 'data:image/png;base64,AAAA' };
  const value = {
    items: [
      { id: 'a', fieldData: { name: 'Grüße "x"', image: placeholder, gone: nothing, skip: undefined, f: () => 1 } },
      undefined,
      nothing,
      [1, undefined, () => 2, Symbol('s')]
    ],
    fieldData: { thumbhash: nothing, keep: placeholder, n: null, when: new Date(0) },
    skip: undefined,
    empty: {},
    list: []
  };
  it.each([0, 1, 2, 3, 4, 8])('gives JSON.stringify’s text at depth %i', async (depth) => {
    expect([...jsonPieces(value, depth)].join('')).toBe(JSON.stringify(value));
    expect(new TextDecoder().decode(await jsonBytes(value, depth))).toBe(JSON.stringify(value));
  });
});

describe('JSON bytes', () => {
  it('makes texts side by side, and after a failed one, each whole and its own', async () => {
    const texts = Array.from({ length: 5 }, (_, i) => ({
      n: i,
      items: Array.from({ length: 200 }, (_, k) => ({ k, s: `${i}-€`.repeat(50) }))
    }));
    const made = await Promise.all(texts.map((t) => jsonBytes(t, 2)));
    expect(made.map((b) => new TextDecoder().decode(b))).toEqual(texts.map((t) => JSON.stringify(t)));
    const again = await jsonBytes(texts[0], 2);
    made[0].fill(0);
    expect(new TextDecoder().decode(again)).toBe(JSON.stringify(texts[0]));

    const failing = {
      items: [
        { a: 1 },
        {
          toJSON: () => {
            throw new Error('no text');
          }
        }
      ]
    };
    await expect(jsonBytes(failing, 2)).rejects.toThrow('no text');
    expect(new TextDecoder().decode(await jsonBytes({ after: 'it' }, 2))).toBe('{"after":"it"}');
  });
});

describe('Utf8Buffer', () => {
  it('gives the bytes TextEncoder gives, however the buffer grows', () => {
    const pieces = ['a', 'Grüße', '€'.repeat(40), '😀', '\ud800 lone', 'x'.repeat(300)];
    const bytes = new Utf8Buffer(8);
    for (const piece of pieces) bytes.add(piece);
    expect(bytes.take(true)).toEqual(new TextEncoder().encode(pieces.join('')));
    expect(bytes.length).toBe(0);
  });
});
