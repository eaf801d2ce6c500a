#!/usr/bin/env node
// @ts-nocheck: a plain Node test peer, not part of the typed UI.
// The Webflow peer in a process of its own, over HTTPS with the test CA:
// beside the real app (whose HTTP facility trusts the CA once
// `tests/peers/tls/test-ca.sh install DIR` has put it in the system store),
// or beside a benchmark.
//
//   node tests/peers/webflow/serve.mjs --tls DIR [--port N] [--options JSON]
//
// DIR holds the test CA and its leaf (made with test-ca.sh when missing).
// --options are the peer's own (limitCounts, rateLimit, ...). It prints
// {"url": "https://127.0.0.1:PORT", "ca": "DIR/ca.crt"}, then takes calls
// on standard input as stdio.mjs describes:
//   addToken(token, {scopes, sites, rateLimit})    addSite({...}) -> site
//   addCollection(siteId, {...}) -> schema         fault({...})
//   addItems(collectionId, [fieldData, ...], {byLocale, live, isDraft, isArchived}) -> ids
//     (with byLocale each entry is {cmsLocaleId: fieldData}: the item in those locales)
//   requests({method, path}) -> log entries        counts() -> {"GET /collections/:id/items": n, ...}
//   clearLog()                                     option(name, value)
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { WebflowPeer } from './server.mjs';
import { serveOverStdio, spawnPeerProcess } from './stdio.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const script = fileURLToPath(import.meta.url);

/** Makes DIR's CA and leaf when missing; answers {cert, key}. */
export function tlsFrom(dir) {
  if (!existsSync(path.join(dir, 'leaf.key'))) {
    execFileSync('bash', [path.join(here, '..', 'tls', 'test-ca.sh'), 'make', dir], { stdio: ['ignore', 'ignore', 'inherit'] });
  }
  return { cert: readFileSync(path.join(dir, 'leaf.crt')), key: readFileSync(path.join(dir, 'leaf.key')) };
}

/** A request's path with ids replaced, so counts group by endpoint. */
export function endpointOf(entry) {
  const shape = entry.path
    .replace(/\/(sites|collections)\/[^/]+/g, '/$1/:id')
    .replace(/\/items\/(?!live$|publish$|bulk$)[^/]+/, '/items/:id');
  return `${entry.method} /${entry.version}${shape}`;
}

/** Starts serve.mjs in a child process; answers { url, call, close }. */
export async function spawnWebflowPeer({ tlsDir, port = 0, options = {} } = {}) {
  const peer = await spawnPeerProcess(script, ['--tls', tlsDir, '--port', String(port), '--options', JSON.stringify(options)]);
  return { ...peer, url: peer.ready.url };
}

function option(args, name) {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : undefined;
}

async function main(args) {
  const dir = option(args, 'tls');
  if (!dir) throw new Error('usage: serve.mjs --tls DIR [--port N] [--options JSON]');
  const options = JSON.parse(option(args, 'options') ?? '{}');
  const peer = new WebflowPeer({ ...options, port: Number(option(args, 'port') ?? 0), tls: tlsFrom(path.resolve(dir)) });
  await peer.listen();
  const schemaOf = (c) => ({ id: c.id, displayName: c.displayName, slug: c.slug, fields: c.fields });
  serveOverStdio(
    { url: peer.url, ca: path.join(path.resolve(dir), 'ca.crt') },
    {
      addToken: (token, settings) => peer.addToken(token, settings),
      addSite: (site) => peer.addSite(site),
      addCollection: (siteId, collection) => schemaOf(peer.addCollection(siteId, collection)),
      addItems: (collectionId, list, { byLocale = false, ...itemOptions } = {}) =>
        list.map((data) =>
          byLocale
            ? peer.addItem(collectionId, (locale) => data[locale], { ...itemOptions, locales: Object.keys(data) })
            : peer.addItem(collectionId, data, itemOptions)
        ),
      fault: (fault) => peer.fault(fault),
      requests: (filter) => peer.requests(filter),
      counts: () => {
        const counts = {};
        for (const entry of peer.log) counts[endpointOf(entry)] = (counts[endpointOf(entry)] ?? 0) + 1;
        return counts;
      },
      clearLog: () => void (peer.log.length = 0),
      option: (name, value) => void (peer.options[name] = value)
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
