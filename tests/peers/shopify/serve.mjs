#!/usr/bin/env node
// @ts-nocheck: a plain Node test peer, not part of the typed UI.
// The Storefront peer in a process of its own, over HTTPS with the test CA:
// beside the real app (whose HTTP facility trusts the CA once
// `tests/peers/tls/test-ca.sh install DIR` has put it in the system store),
// or beside a benchmark.
//
//   node tests/peers/shopify/serve.mjs --tls DIR [--port N] [--token T] [--catalog JSON]
//
// --catalog holds generateCatalog's options (products, collections, vendors,
// languages, seed). It prints {"url": "https://127.0.0.1:PORT", "ca": ...},
// then takes calls on standard input as ../webflow/stdio.mjs describes:
//   generate({products, collections, vendors, languages, seed}) -> {products, collections}
//   patchProducts([{handle, ...fields}]) -> [found, ...]
//   fault({status, body, times})   addToken(token)
//   requests() -> log entries      counts() -> {"Products EN": n, ...}   clearLog()
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { tlsFrom } from '../webflow/serve.mjs';
import { serveOverStdio, spawnPeerProcess } from '../webflow/stdio.mjs';
import { generateCatalog } from './fixtures.mjs';
import { ShopifyPeer } from './server.mjs';

const script = fileURLToPath(import.meta.url);

/** Starts serve.mjs in a child process; answers { url, call, close }. */
export async function spawnShopifyPeer({ tlsDir, port = 0, token = 'storefront-token', catalog } = {}) {
  const args = ['--tls', tlsDir, '--port', String(port), '--token', token];
  if (catalog) args.push('--catalog', JSON.stringify(catalog));
  const peer = await spawnPeerProcess(script, args);
  return { ...peer, url: peer.ready.url };
}

function option(args, name) {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : undefined;
}

async function main(args) {
  const dir = option(args, 'tls');
  if (!dir) throw new Error('usage: serve.mjs --tls DIR [--port N] [--token T] [--catalog JSON]');
  const catalogOptions = option(args, 'catalog');
  const peer = new ShopifyPeer({
    token: option(args, 'token') ?? 'storefront-token',
    catalog: catalogOptions ? generateCatalog(JSON.parse(catalogOptions)) : undefined,
    port: Number(option(args, 'port') ?? 0),
    tls: tlsFrom(path.resolve(dir))
  });
  await peer.listen();
  const summary = () => ({ products: peer.catalog.products.length, collections: peer.catalog.collections.length });
  serveOverStdio(
    { url: peer.host, ca: path.join(path.resolve(dir), 'ca.crt') },
    {
      generate: (options) => {
        peer.catalog = generateCatalog(options);
        return summary();
      },
      catalog: () => peer.catalog,
      // Changes products in place: [{handle, ...fields}] (fields replace theirs).
      patchProducts: (patches) =>
        patches.map((patch) => {
          const product = peer.catalog.products.find((p) => p.handle === patch.handle);
          if (product) Object.assign(product, patch);
          return !!product;
        }),
      fault: (fault) => peer.fault(fault),
      addToken: (token) => void peer.tokens.add(token),
      requests: () => peer.log,
      counts: () => {
        const counts = {};
        for (const e of peer.log) {
          const key = `${e.operation ?? e.path} ${e.language ?? ''}`.trim();
          counts[key] = (counts[key] ?? 0) + 1;
        }
        return counts;
      },
      clearLog: () => void (peer.log.length = 0)
    },
    () => peer.close()
  );
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  main(process.argv.slice(2)).catch((error) => {
    process.stderr.write(`${error.message}\n`);
    process.exit(1);
  });
}
