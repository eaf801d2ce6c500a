import { describe, expect, it } from 'vitest';
import { rgbaToThumbHash, thumbHashToDataURL } from 'thumbhash';
import { digestOf } from '../digest';
import { hasPlaceholder, heldPlaceholders, holdPlaceholders, imagesJson, ImagesJson, Placeholder, placeholderUrl } from './thumbhash';

function seeded(seed: number) {
  let a = seed >>> 0;
  return () => {
    a = (Math.imul(a, 1103515245) + 12345) >>> 0;
    return a / 2 ** 32;
  };
}
const rand = seeded(7);
const base64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
const library = (hash: string) => thumbHashToDataURL(Uint8Array.from(atob(hash), (c) => c.charCodeAt(0)));

/** Hashes of pictures of every shape, with and without alpha, and random bytes (odd sizes, short hashes). */
const hashes = [
  ...Array.from({ length: 600 }, () => {
    const w = 1 + Math.floor(rand() * 40);
    const h = 1 + Math.floor(rand() * 40);
    const alpha = rand() < 0.3;
    const rgba = new Uint8Array(w * h * 4).map((_, i) => (i % 4 === 3 && !alpha ? 255 : Math.floor(rand() * 256)));
    return base64(rgbaToThumbHash(w, h, rgba));
  }),
  ...Array.from({ length: 600 }, () => base64(new Uint8Array(1 + Math.floor(rand() * 30)).map(() => Math.floor(rand() * 256))))
];

describe('image placeholders', () => {
  it('renders every thumbhash byte for byte as the thumbhash library does', () => {
    const differ = hashes.filter((h) => placeholderUrl(h) !== library(h));
    expect(differ).toEqual([]);
    expect(placeholderUrl('')).toBeUndefined();
    expect(placeholderUrl('not base64!')).toBeUndefined();
    expect(placeholderUrl(null)).toBeUndefined();
  });

  it('tells a thumbhash it can render without decoding it, as atob reads Base64', () => {
    const readable = (text: string) => {
      try {
        atob(text);
        return true;
      } catch {
        return false;
      }
    };
    const texts = [
      ...hashes,
      ...['QUJD', 'QUI=', 'QQ==', 'QUI', 'QQ', 'Q', 'QUJDR', 'Q===', 'QQ=', 'Q=Q=', '=QUI', 'QU I=', ' Q Q = = ', '\tQUJD\n', '\r\f', ' '],
      ...['QUJD!', 'QUJ-', 'QUJ_', 'QUJD\u00a0', 'QUJD\v', 'QUJDéQ==', 'QUJD====', 'QU==JD']
    ];
    expect(texts.filter((t) => hasPlaceholder(t) !== readable(t))).toEqual([]);
    expect([hasPlaceholder(''), hasPlaceholder(null), hasPlaceholder(42)]).toEqual([false, false, false]);
  });

  it('sends the rendered text and compares by the digest of that text, rendered or not', () => {
    const [a, b] = hashes;
    const thumb = new Placeholder(a);
    expect(JSON.stringify({ thumb })).toBe(JSON.stringify({ thumb: library(a) }));
    expect(new Placeholder(a).digest()).toEqual(digestOf(library(a)));
    expect(new Placeholder(a).digest()).not.toEqual(digestOf(library(b)));

    // Image nodes: any key order, a node without a thumbhash, one whose thumbhash cannot be read.
    const nodes = [
      { id: 'i1', thumbhash: a, altText: 'Linen "A"', url: 'https://cdn.example/1.jpg' },
      { url: 'https://cdn.example/2.jpg', id: 'i2', altText: null },
      { id: 'i3', thumbhash: '%%', url: 'https://cdn.example/3.jpg' },
      { thumbhash: b, id: 'i4', url: 'https://cdn.example/4.jpg' }
    ];
    const eager = JSON.stringify(nodes.map((img) => ({ ...img, thumbhash: placeholderUrl(img.thumbhash) ?? null })));
    const lazy = imagesJson(nodes);
    expect(lazy).toBeInstanceOf(ImagesJson);
    expect((lazy as ImagesJson).toJSON()).toBe(eager);
    expect((lazy as ImagesJson).digest()).toEqual(digestOf(eager));
    expect(JSON.stringify({ lazy })).toBe(JSON.stringify({ lazy: eager }));

    // Without a thumbhash to render, the plain text.
    expect(imagesJson([{ id: 'i2', url: 'u' }])).toBe('[{"id":"i2","url":"u","thumbhash":null}]');
    expect(imagesJson([])).toBe('[]');
  });

  it('keeps what it rendered while held, within the bound, until the last holder lets go', () => {
    const some = hashes.slice(0, 40);
    const wanted = some.map(library);
    placeholderUrl(some[0]);
    expect(heldPlaceholders()).toBe(0);

    const first = holdPlaceholders();
    const second = holdPlaceholders(wanted[0].length * 3);
    expect(some.map(placeholderUrl)).toEqual(wanted);
    expect(some.map(placeholderUrl)).toEqual(wanted);
    const kept = heldPlaceholders();
    expect(kept).toBe(new Set(some.filter((h) => library(h) !== undefined)).size);
    first();
    first();
    // The second holder's bound is a few placeholders: what is kept stays, nothing more joins it.
    expect(heldPlaceholders()).toBe(kept);
    expect(placeholderUrl(hashes[50])).toBe(library(hashes[50]));
    expect(heldPlaceholders()).toBe(kept);
    second();
    expect(heldPlaceholders()).toBe(0);

    // Digests alone (a comparison) hold nothing: a thumbhash no test rendered yet.
    const fresh = base64(
      rgbaToThumbHash(
        4,
        3,
        new Uint8Array(48).map((_, i) => (i * 37) % 256)
      )
    );
    const comparing = holdPlaceholders();
    expect(new Placeholder(fresh).digest()).toEqual(digestOf(library(fresh)));
    expect(heldPlaceholders()).toBe(0);
    comparing();

    const small = holdPlaceholders(wanted[1].length * 2);
    expect(hashes.slice(100, 110).map(placeholderUrl)).toEqual(hashes.slice(100, 110).map(library));
    expect(heldPlaceholders()).toBeLessThanOrEqual(2);
    small();
    expect(heldPlaceholders()).toBe(0);
  });

  it('tells texts apart that differ in or around a placeholder', () => {
    const url = library(hashes[0]);
    const at = Math.floor(url.length / 2);
    const edited = `${url.slice(0, at)}${url[at] === 'A' ? 'B' : 'A'}${url.slice(at + 1)}`;
    for (const [x, y] of [
      [url, edited],
      [`[${url}]`, `[${url}`],
      [`"${url}"`, `'${url}'`],
      [url, url.slice(0, -1)]
    ])
      expect(digestOf(x)).not.toEqual(digestOf(y));
    expect(digestOf(`a${url}b`)).toEqual(digestOf(`a${url}b`));
  });
});

describe('digests', () => {
  it('are the same however a text is fed in pieces', async () => {
    const { Hash64 } = await import('../digest');
    const text = `a"${library(hashes[1])}"ü,b`;
    const whole = new Hash64();
    whole.text(text);
    for (const cuts of [[1], [2, 3], [1, 2, 3, 4, 5], [text.length - 1]]) {
      const h = new Hash64();
      let at = 0;
      for (const cut of [...cuts, text.length]) {
        h.text(text, at, cut);
        at = cut;
      }
      expect(h.value()).toEqual(whole.value());
    }
    expect(digestOf('ab')).not.toEqual(digestOf('ba'));
    expect(digestOf('abc')).not.toEqual(digestOf('abd'));
  });
});
