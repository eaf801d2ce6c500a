// @ts-nocheck: a plain Node test peer, not part of the typed UI.
// A seeded catalog for the Storefront peer: P products, C collections,
// V vendors, texts in L languages, HTML descriptions (lists, images a
// sync must drop), images with real thumbhashes (each distinct), and metafields of mixed
// types, references included. The same seed gives the same catalog.
import { rgbaToThumbHash } from 'thumbhash';

function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = {
  EN: ['Linen', 'Wool', 'Summer', 'Field', 'Harbour', 'Stone', 'Amber', 'Night', 'River', 'Cedar'],
  DE: ['Leinen', 'Wolle', 'Sommer', 'Feld', 'Hafen', 'Stein', 'Bernstein', 'Nacht', 'Fluss', 'Zeder'],
  FR: ['Lin', 'Laine', 'Été', 'Champ', 'Port', 'Pierre', 'Ambre', 'Nuit', 'Rivière', 'Cèdre'],
  PT_BR: ['Linho', 'Lã', 'Verão', 'Campo', 'Porto', 'Pedra', 'Âmbar', 'Noite', 'Rio', 'Cedro']
};
const THINGS = { EN: 'Shirt', DE: 'Hemd', FR: 'Chemise', PT_BR: 'Camisa' };
const VENDORS = ['Müller & Söhne', 'Atelier Noël', 'Björk Design', 'North Loom', "O'Hara Goods", 'Čapek Studio', 'Kite & Co.', 'Fjord'];

/**
 * One thumbhash per image, each distinct, as a shop's photos give: an 8 x 8
 * picture of two colours blended along a slant, drawn from `rand`. A hash
 * seen before (thumbhash rounds its factors) is drawn again.
 */
function thumbhashMaker(rand) {
  const seen = new Set();
  const w = 8;
  const h = 8;
  return () => {
    for (;;) {
      const from = [rand(), rand(), rand()].map((c) => c * 255);
      const to = [rand(), rand(), rand()].map((c) => c * 255);
      const [dx, dy] = [rand() * 2 - 1, rand() * 2 - 1];
      const rgba = new Uint8Array(w * h * 4);
      for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
          const t = Math.min(1, Math.max(0, 0.5 + (dx * (x - 3.5) + dy * (y - 3.5)) / 7));
          const i = (y * w + x) * 4;
          for (let c = 0; c < 3; c++) rgba[i + c] = Math.round(from[c] + (to[c] - from[c]) * t);
          rgba[i + 3] = 255;
        }
      }
      const hash = Buffer.from(rgbaToThumbHash(w, h, rgba)).toString('base64');
      if (!seen.has(hash)) {
        seen.add(hash);
        return hash;
      }
    }
  };
}

export function generateCatalog({ products = 10, collections = 3, vendors = 3, languages = ['EN', 'DE'], seed = 1 } = {}) {
  const rand = seeded(seed);
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const per = (fn) => Object.fromEntries(languages.map((l) => [l, fn(l)]));
  const words = (l) => WORDS[l] ?? WORDS.EN;
  // The pictures draw from a stream of their own: the rest of the catalog is the same whatever they are.
  const thumbhash = thumbhashMaker(seeded(seed ^ 0x5bd1e995));
  // An hour apart from new year 2026; a catalog over 5,000 products starts
  // as much earlier, so that no product was updated after the runs that read it.
  const first = Date.UTC(2026, 0, 1) - Math.max(0, products - 5000) * 3_600_000;
  const stamp = (i) => new Date(first + i * 3_600_000).toISOString();

  // Beyond the named ones, vendors are numbered ("Vendor 9", ...).
  const vendorNames = Array.from({ length: vendors }, (_, i) => VENDORS[i] ?? `Vendor ${i + 1}`);
  const cols = Array.from({ length: collections }, (_, i) => ({
    id: `gid://shopify/Collection/${1000 + i}`,
    handle: `collection-${i}`,
    title: per((l) => `${words(l)[i % 10]} ${i}`),
    descriptionHtml: per((l) => `<p>${words(l)[(i + 1) % 10]} collection</p>`),
    updatedAt: stamp(i),
    seo: { title: null, description: null },
    image:
      i % 2 === 0
        ? { id: `gid://shopify/ImageSource/${i}`, url: `https://cdn.shop.example/c${i}.jpg`, altText: per((l) => `${words(l)[i % 10]}`) }
        : null,
    metafields: []
  }));

  const list = Array.from({ length: products }, (_, i) => {
    const price = Math.round((10 + rand() * 190) * 100) / 100;
    const onSale = rand() < 0.4;
    const imageCount = 1 + Math.floor(rand() * 3);
    const p = {
      id: `gid://shopify/Product/${5000 + i}`,
      handle: `product-${i}`,
      title: per((l) => `${pick(words(l))} ${THINGS[l] ?? THINGS.EN} ${i}`),
      vendor: vendorNames.length ? vendorNames[i % vendorNames.length] : '',
      productType: per((l) => (l === 'DE' ? 'Oberteil' : 'Top')),
      isGiftCard: false,
      updatedAt: stamp(i),
      descriptionHtml: per(
        (l) =>
          `<p>${pick(words(l))} <strong>${THINGS[l] ?? THINGS.EN}</strong></p><ul><li><b>${pick(words(l))}</b></li><li>${pick(words(l))}</li></ul>` +
          `<img src="https://cdn.shop.example/p${i}.jpg"><img src="/relative.jpg"><img src="https://cdn.shop.example/spin.gif"><img>`
      ),
      seo: { title: i % 3 === 0 ? per((l) => `SEO ${words(l)[0]} ${i}`) : null, description: null },
      images: Array.from({ length: imageCount }, (_, k) => ({
        id: `gid://shopify/ProductImage/${i * 10 + k}`,
        url: `https://cdn.shop.example/p${i}-${k}.jpg`,
        altText: per((l) => `${words(l)[k]} ${i}`),
        thumbhash: thumbhash()
      })),
      variants: [{ id: `gid://shopify/ProductVariant/${9000 + i}`, price, compareAtPrice: onSale ? Math.round(price * 130) / 100 : null }],
      collections: cols.length ? [cols[i % cols.length].handle] : [],
      metafields: [
        { namespace: 'custom', key: 'organic', type: 'boolean', value: rand() < 0.5 ? 'true' : 'false' },
        { namespace: 'custom', key: 'care', type: 'multi_line_text_field', value: per((l) => `${words(l)[2]} 30°`) },
        { namespace: 'custom', key: 'sizes', type: 'list.single_line_text_field', value: JSON.stringify(['S', 'M', 'L']) },
        { namespace: 'custom', key: 'weight', type: 'weight', value: JSON.stringify({ value: 250 + i, unit: 'GRAMS' }) },
        {
          namespace: 'custom',
          key: 'notes',
          type: 'rich_text_field',
          value: JSON.stringify({
            type: 'root',
            children: [{ type: 'paragraph', children: [{ type: 'text', value: `Note ${i}`, bold: true }] }]
          })
        }
      ]
    };
    if (i > 0) {
      p.metafields.push({
        namespace: 'custom',
        key: 'pair',
        type: 'product_reference',
        value: `gid://shopify/Product/${5000 + i - 1}`,
        reference: { product: `product-${i - 1}` }
      });
    }
    if (cols.length) {
      p.metafields.push({
        namespace: 'custom',
        key: 'featured_in',
        type: 'list.collection_reference',
        value: JSON.stringify([cols[0].id]),
        references: [{ collection: cols[0].handle }]
      });
    }
    return p;
  });

  return { moneyFormat: '{{amount_with_comma_separator}} €', currency: 'EUR', products: list, collections: cols };
}
