// @ts-nocheck: a plain Node test peer, not part of the typed UI.
// A loopback Shopify Storefront API for tests.
//
// Every query is executed with `graphql` against the Storefront schema that
// Shopify ships with its own React kit (`storefront.schema.json`, API
// 2026-04), so a query the real API would refuse fails here too. The catalog
// is kept per language: `@inContext(language:, country:)` picks the texts
// (and handles, which Shopify translates too).
// The peer checks the storefront token, enforces the `first` limit (250),
// pages with opaque cursors, filters `updated_at:>=` queries, and logs every
// request. The API version in the path is logged, not enforced.
import http from 'node:http';
import https from 'node:https';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { buildClientSchema, graphql, parse, getOperationAST, GraphQLError, valueFromASTUntyped } from 'graphql';

const require = createRequire(import.meta.url);
const schema = buildClientSchema(require('@shopify/hydrogen-react/storefront.schema.json'));

const MAX_FIRST = 250;

/** `tls` as given ({cert, key}), or with `true` the test CA's leaf in `TARNWICK_TEST_TLS`. */
function testTls(tls) {
  if (tls !== true) return tls || null;
  const dir = process.env.TARNWICK_TEST_TLS;
  if (!dir)
    throw new Error('tls: true needs TARNWICK_TEST_TLS, a folder made by tests/peers/tls/test-ca.sh (Vitest: tests/peers/vitest-setup.ts)');
  return { cert: readFileSync(`${dir}/leaf.crt`), key: readFileSync(`${dir}/leaf.key`) };
}

export async function startShopifyPeer(options = {}) {
  const peer = new ShopifyPeer(options);
  await peer.listen();
  return peer;
}

/**
 * catalog: { moneyFormat, products: [...], collections: [...] } as made by
 * `generateCatalog` (fixtures.mjs); texts per language are objects keyed by
 * language code ({ EN: 'Hat', DE: 'Hut' }), falling back to EN.
 */
export class ShopifyPeer {
  constructor({ token = 'storefront-token', catalog = { products: [], collections: [] }, tls, port = 0 } = {}) {
    this.tokens = new Set([token]);
    this.catalog = catalog;
    this.tls = tls;
    this.port = port;
    this.log = [];
    this.faults = [];
  }

  async listen() {
    const handler = (req, res) => this.#handle(req, res);
    const tls = testTls(this.tls);
    this.server = tls ? https.createServer(tls, handler) : http.createServer(handler);
    // Idle connections stay open for two minutes, not Node's 5 seconds: a
    // client busy with a large page for longer would otherwise send its next
    // request on a connection the peer is closing.
    this.server.keepAliveTimeout = 120_000;
    await new Promise((resolve) => this.server.listen(this.port, '127.0.0.1', resolve));
    this.host = `${tls ? 'https' : 'http'}://127.0.0.1:${this.server.address().port}`;
    return this;
  }

  close() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  /**
   * The next `times` requests get `status` instead of an answer; with
   * `operation` and/or `language` ("Products", "DE") only matching queries
   * do, and the first `skip` of those still get their answer. With `field`
   * (a query root field: "product", "products") the query is executed and
   * that field's resolver fails with `message`, so the answer is what
   * GraphQL makes of it: a nullable field null beside the error, a
   * non-null one taking `data` down to null.
   */
  fault({ status = 500, body, times = 1, operation, language, skip = 0, field, message = 'Internal error' }) {
    this.faults.push({ status, body, times, operation, language, skip, field, message });
  }

  async #handle(req, res) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const send = (status, body) => {
      entry.status = status;
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    const m = /^\/api\/([^/]+)\/graphql\.json$/.exec(new URL(req.url, 'http://peer').pathname);
    const entry = { method: req.method, path: req.url, version: m?.[1] ?? null, status: 0 };
    this.log.push(entry);
    if (!m || req.method !== 'POST') return send(404, { errors: [{ message: 'Not Found' }] });
    const fault = this.faults.find((f) => f.times > 0 && f.operation === undefined && f.language === undefined && f.field === undefined);
    if (fault) {
      fault.times--;
      return send(fault.status, fault.body ?? { errors: [{ message: 'Internal error' }] });
    }
    if (!this.tokens.has(req.headers['x-shopify-storefront-access-token'])) {
      return send(401, { errors: [{ message: 'Invalid Storefront access token', extensions: { code: 'UNAUTHORIZED' } }] });
    }
    let body;
    try {
      body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    } catch {
      return send(400, { errors: [{ message: 'Request body is not valid JSON' }] });
    }
    Object.assign(entry, { query: body.query, variables: body.variables ?? {} });
    let context = { language: 'EN', country: null };
    try {
      const doc = parse(body.query ?? '');
      const op = getOperationAST(doc, body.operationName);
      entry.operation = op?.name?.value ?? null;
      const dir = op?.directives?.find((d) => d.name.value === 'inContext');
      for (const arg of dir?.arguments ?? []) {
        context[arg.name.value] = valueFromASTUntyped(arg.value, body.variables ?? {});
      }
    } catch {
      // graphql() below reports the syntax error itself.
    }
    context.language = String(context.language ?? 'EN');
    entry.language = context.language;
    entry.country = context.country ?? null;
    const aimed = this.faults.find(
      (f) =>
        f.times > 0 &&
        (f.operation !== undefined || f.language !== undefined || f.field !== undefined) &&
        (f.operation ?? entry.operation) === entry.operation &&
        (f.language ?? entry.language) === entry.language
    );
    let failing = null;
    if (aimed && aimed.skip > 0) aimed.skip--;
    else if (aimed && aimed.field !== undefined) {
      aimed.times--;
      failing = aimed;
    } else if (aimed) {
      aimed.times--;
      return send(aimed.status, aimed.body ?? { errors: [{ message: 'Internal error' }] });
    }
    const root = this.#root();
    if (failing && root[failing.field]) {
      root[failing.field] = () => {
        throw new GraphQLError(failing.message);
      };
    }
    const result = await graphql({
      schema,
      source: body.query ?? '',
      variableValues: body.variables,
      contextValue: context,
      rootValue: root
    });
    send(200, JSON.parse(JSON.stringify(result)));
  }

  #root() {
    const catalog = this.catalog;
    return {
      shop: { moneyFormat: catalog.moneyFormat ?? '${{amount}}', name: 'Shop' },
      products: (args, ctx) => connection(filterSort(catalog.products, args), args, (p) => productNode(p, ctx, catalog)),
      collections: (args, ctx) => connection(filterSort(catalog.collections, args), args, (c) => collectionNode(c, ctx, catalog)),
      product: ({ handle, id }, ctx) => {
        const p = catalog.products.find((x) =>
          handle !== undefined ? [baseHandle(x), text(x.handle, ctx)].includes(handle) : x.id === id
        );
        return p ? productNode(p, ctx, catalog) : null;
      }
    };
  }
}

const text = (value, ctx) =>
  value && typeof value === 'object' ? (value[ctx.language] ?? value[ctx.language.split('_')[0]] ?? value.EN) : value;
/** A handle may be translated ({ EN: 'hat', DE: 'hut' }): the catalog refers to a record by its English one. */
const baseHandle = (record) => text(record.handle, { language: 'EN' });

function filterSort(list, { query, sortKey }) {
  let out = [...list];
  const m = /^updated_at:>='([^']+)'$/.exec(query ?? '');
  if (query && !m) throw new GraphQLError(`The peer understands only updated_at:>= queries, not ${query}`);
  if (m) out = out.filter((x) => Date.parse(x.updatedAt) >= Date.parse(m[1]));
  if (sortKey === 'UPDATED_AT') out.sort((a, b) => Date.parse(a.updatedAt) - Date.parse(b.updatedAt));
  return out;
}

function connection(list, { first, after, last }, map) {
  if (first === undefined && last === undefined) throw new GraphQLError('you must provide one of first or last');
  if (first > MAX_FIRST) throw new GraphQLError(`The first argument exceeds the maximum of ${MAX_FIRST}`);
  const start = after ? Number(Buffer.from(after, 'base64').toString('utf8').split(':')[1]) + 1 : 0;
  const slice = list.slice(start, start + first);
  const cursor = (i) => Buffer.from(`cursor:${i}`).toString('base64');
  const nodes = slice.map(map);
  return {
    nodes,
    edges: nodes.map((node, i) => ({ node, cursor: cursor(start + i) })),
    pageInfo: {
      hasNextPage: start + first < list.length,
      hasPreviousPage: start > 0,
      endCursor: slice.length ? cursor(start + slice.length - 1) : null,
      startCursor: slice.length ? cursor(start) : null
    }
  };
}

const truncate = (s, n) => (n && s.length > n ? `${s.slice(0, n)}…` : s);
const plain = (html) =>
  String(html ?? '')
    .replace(/<[^>]*>/g, '')
    .replace(/\s+/g, ' ')
    .trim();

function metafieldsOf(record, ctx, catalog) {
  const find = (namespace, key) => {
    const mf = (record.metafields ?? []).find((x) => x.namespace === namespace && x.key === key);
    return mf ? metafieldNode(mf, ctx, catalog) : null;
  };
  return {
    metafield: ({ namespace, key }) => find(namespace, key),
    metafields: ({ identifiers }) => identifiers.map(({ namespace, key }) => find(namespace, key))
  };
}

function metafieldNode(mf, ctx, catalog) {
  const refs = (mf.references ?? []).map((r) => referenceNode(r, ctx, catalog));
  return {
    __typename: 'Metafield',
    id: `gid://shopify/Metafield/${mf.namespace}.${mf.key}`,
    type: mf.type,
    key: mf.key,
    namespace: mf.namespace,
    value: text(mf.value, ctx),
    reference: mf.reference ? referenceNode(mf.reference, ctx, catalog) : null,
    references: mf.references ? (args) => connection(refs, args, (x) => x) : null
  };
}

function referenceNode(ref, ctx, catalog) {
  if (ref.product) {
    const p = catalog.products.find((x) => baseHandle(x) === ref.product);
    return p ? productNode(p, ctx, catalog) : null;
  }
  if (ref.collection) {
    const c = catalog.collections.find((x) => baseHandle(x) === ref.collection);
    return c ? collectionNode(c, ctx, catalog) : null;
  }
  if (ref.metaobject) {
    return {
      __typename: 'Metaobject',
      id: ref.id,
      fields: ref.metaobject.map((f) => ({
        key: f.key,
        type: f.type ?? 'single_line_text_field',
        value: text(f.value, ctx),
        reference: f.reference ? referenceNode(f.reference, ctx, catalog) : null,
        references: f.references
          ? (args) =>
              connection(
                f.references.map((r) => referenceNode(r, ctx, catalog)),
                args,
                (x) => x
              )
          : null
      }))
    };
  }
  return { ...ref };
}

function imageNode(img, ctx) {
  return img
    ? {
        __typename: 'Image',
        id: img.id,
        url: img.url,
        altText: text(img.altText, ctx) ?? null,
        thumbhash: img.thumbhash ?? null,
        width: 800,
        height: 800
      }
    : null;
}

function collectionNode(c, ctx, catalog) {
  const description = text(c.descriptionHtml, ctx) ?? '';
  return {
    __typename: 'Collection',
    id: c.id,
    handle: text(c.handle, ctx),
    title: text(c.title, ctx),
    updatedAt: c.updatedAt,
    descriptionHtml: description,
    description: ({ truncateAt }) => truncate(plain(description), truncateAt),
    seo: { title: text(c.seo?.title, ctx) ?? null, description: text(c.seo?.description, ctx) ?? null },
    image: imageNode(c.image, ctx),
    ...metafieldsOf(c, ctx, catalog)
  };
}

function productNode(p, ctx, catalog) {
  const description = text(p.descriptionHtml, ctx) ?? '';
  const money = (m) => (m === null || m === undefined ? null : { amount: String(m), currencyCode: catalog.currency ?? 'EUR' });
  return {
    __typename: 'Product',
    id: p.id,
    handle: text(p.handle, ctx),
    title: text(p.title, ctx),
    vendor: p.vendor,
    productType: text(p.productType, ctx) ?? '',
    isGiftCard: !!p.isGiftCard,
    updatedAt: p.updatedAt,
    descriptionHtml: description,
    description: ({ truncateAt }) => truncate(plain(description), truncateAt),
    seo: { title: text(p.seo?.title, ctx) ?? null, description: text(p.seo?.description, ctx) ?? null },
    featuredImage: imageNode(p.images?.[0], ctx),
    images: (args) => connection(p.images ?? [], args, (img) => imageNode(img, ctx)),
    variants: (args) =>
      connection(p.variants ?? [], args, (v) => ({
        __typename: 'ProductVariant',
        id: v.id,
        price: money(v.price),
        compareAtPrice: money(v.compareAtPrice)
      })),
    collections: (args) =>
      connection((p.collections ?? []).map((h) => catalog.collections.find((c) => baseHandle(c) === h)).filter(Boolean), args, (c) =>
        collectionNode(c, ctx, catalog)
      ),
    ...metafieldsOf(p, ctx, catalog)
  };
}
