import { z } from 'astro/zod';
import * as catalogue from './catalogue.js';

export const tarnwickSchemas = {
  product: z.object({ id: z.string(), shopifyId: z.string(), handle: z.string(), name: z.string(), vendor: z.string() }),
  collection: z.object({
    id: z.string(),
    handle: z.string(),
    name: z.string(),
    products: z.array(z.object({ collection: z.literal('products'), id: z.string() }))
  }),
  vendor: z.object({ id: z.string(), handle: z.string(), name: z.string() })
};

/** The integration: it only records its options, as the runtime would read them. */
export default function tarnwick(options = {}) {
  return {
    name: '@tarnwick/astro',
    hooks: {
      'astro:config:setup': ({ logger }) => {
        logger.info(`site ${options.siteId ?? '(none)'}`);
      }
    }
  };
}

const product = (p) => ({ id: p.id, shopifyId: p.shopifyId, handle: p.handle, name: p.name, vendor: p.vendor });
const collection = (c) => ({
  id: c.id,
  handle: c.handle,
  name: c.name,
  products: c.products.map((id) => ({ collection: 'products', id }))
});

/** A build-time loader over a list, with its schema. */
function loader(name, list, schema) {
  return {
    name,
    schema,
    load: async ({ store, parseData }) => {
      store.clear();
      for (const item of list()) store.set({ id: item.id, data: await parseData({ id: item.id, data: item }) });
    }
  };
}

export const tarnwickProducts = () => loader('tarnwick-products', () => catalogue.products.map(product), tarnwickSchemas.product);
export const tarnwickCollections = () =>
  loader('tarnwick-collections', () => catalogue.collections.map(collection), tarnwickSchemas.collection);
export const tarnwickVendors = () => loader('tarnwick-vendors', () => catalogue.vendors.map((v) => ({ ...v })), tarnwickSchemas.vendor);

const hint = (tag) => ({ tags: [tag] });

function live(name, list, match) {
  return {
    name,
    loadCollection: async ({ filter } = {}) => ({
      entries: list()
        .filter((item) => !filter || match(item, filter))
        .map((data) => ({ id: data.id, data, cacheHint: hint(`${name}:${data.id}`) })),
      cacheHint: hint(name)
    }),
    loadEntry: async ({ filter }) => {
      const id = typeof filter === 'string' ? filter : filter?.id;
      const data = list().find((item) => item.id === id);
      return data ? { id: data.id, data, cacheHint: hint(`${name}:${data.id}`) } : undefined;
    }
  };
}

export const tarnwickLiveProducts = () =>
  live(
    'products',
    () => catalogue.products.map(product),
    (item, filter) =>
      (!filter.collection || catalogue.products.find((p) => p.id === item.id)?.collections.includes(filter.collection)) &&
      (!filter.vendor || item.vendor === filter.vendor)
  );
export const tarnwickLiveCollections = () =>
  live(
    'collections',
    () => catalogue.collections.map(collection),
    () => true
  );
export const tarnwickLiveVendors = () =>
  live(
    'vendors',
    () => catalogue.vendors.map((v) => ({ ...v })),
    () => true
  );
