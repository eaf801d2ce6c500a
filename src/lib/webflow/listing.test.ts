import { describe, expect, it } from 'vitest';
import { readJsonAsItArrives } from './listing';

/** A response whose body arrives in the given byte pieces. */
function arriving(pieces: Uint8Array[]): Response {
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const piece of pieces) controller.enqueue(piece);
      controller.close();
    }
  });
  return new Response(stream);
}

/** The text's bytes cut at `size` (a cut may fall inside a character, a string or an escape). */
function cut(text: string, size: number): Uint8Array[] {
  const bytes = new TextEncoder().encode(text);
  const out: Uint8Array[] = [];
  for (let i = 0; i < bytes.length; i += size) out.push(bytes.subarray(i, i + size));
  return out;
}

const item = (n: number) => ({
  id: `i${n}`,
  fieldData: {
    name: `Grüße ${n} – “quoted” \\ "x"`,
    slug: `s-${n}`,
    'images-json': JSON.stringify([{ url: `u${n}`, t: 'data:image/png;base64,AAAA' }])
  },
  tags: [n, { deep: [[], {}] }],
  note: 'a, b: [c] {d}'
});

describe('readJsonAsItArrives', () => {
  // Each case is read whole and cut in pieces of every size up to 17 bytes: the value is JSON.parse's.
  const cases: Record<string, string> = {
    'a page of items with its pagination': JSON.stringify({
      items: [item(1), item(2), item(3)],
      pagination: { limit: 100, offset: 0, total: 3 }
    }),
    'spaces between the parts': ` { "items" : [ ${JSON.stringify(item(1))} ,\n ${JSON.stringify(item(2))} ] , "pagination" : { "total" : 2 } } `,
    'an empty list': '{"items":[],"pagination":{"total":0}}',
    'elements that are not objects': '{"items":[1,"two",null,[3]],"x":true}',
    'items deeper down are left whole': JSON.stringify({ site: { items: [1, 2] }, items: [{ items: [3] }] }),
    'a value "items" is no key': JSON.stringify({ a: 'items', b: ['items', [1]], items: [4] }),
    'no items at all': JSON.stringify({ id: 'one', fieldData: { slug: 'x' }, cmsLocaleIds: ['a', 'b'] }),
    'a list at the top': JSON.stringify([{ items: [1] }, 2]),
    'escaped quotes and backslashes before a key': JSON.stringify({ 'k\\': 'v\\"', items: [{ 'a\\"b': 'c\\\\' }] }),
    'a byte order mark': '\uFEFF{"items":[{"a":1}]}',
    'runs of backslashes and quotes in long strings': JSON.stringify({
      items: [{ a: '\\\\\\"\\'.repeat(9), b: `${'x'.repeat(40)}\\`, c: '"'.repeat(33) }, { d: '\\' }],
      note: '\\"]}'
    })
  };
  it.each(Object.entries(cases))('%s', async (_name, text) => {
    const expected = JSON.parse(text.replace(/^\uFEFF/, ''));
    expect(await readJsonAsItArrives(new Response(text))).toEqual(expected);
    for (let size = 1; size <= 17; size++) expect(await readJsonAsItArrives(arriving(cut(text, size)))).toEqual(expected);
  });

  it('turns each listed element as it is parsed, and nothing else', async () => {
    const text = JSON.stringify({ items: [item(1), item(2)], pagination: { total: 2, items: [9] } });
    const seen: unknown[] = [];
    const value = await readJsonAsItArrives(arriving(cut(text, 5)), (e) => {
      seen.push(e);
      return (e as { id: string }).id;
    });
    expect(value).toEqual({ items: ['i1', 'i2'], pagination: { total: 2, items: [9] } });
    expect(seen).toEqual([item(1), item(2)].map((i) => JSON.parse(JSON.stringify(i))));
  });

  it('reads what is not JSON as undefined, as a whole parse fails', async () => {
    for (const text of [
      '',
      'not json',
      '{"items":[{"a":1},]}',
      '{"items":[,{"a":1}]}',
      '{"items":[{"a":1} {"b":2}]}',
      '{"items":[{"a":1}',
      '{"items":[{"a":}]}'
    ])
      for (const size of [1, 3, 1000]) expect(await readJsonAsItArrives(arriving(cut(text, size))), text).toBeUndefined();
  });
});
