import { afterAll, beforeAll, beforeEach, expect, test } from 'vitest';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { httpFetch, httpGetText, httpPostJson } from './http';
import { useNodeShell } from './stores/testing';

// A loopback peer; the shell's transport carries the admitted https
// addresses of "peer.test" to it over plain HTTP.
let server: Server;
let base: string;
const seen: Array<{ method: string; url: string; headers: IncomingMessage['headers']; body: string }> = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ method: req.method!, url: req.url!, headers: req.headers, body });
      if (req.url === '/missing') return res.writeHead(404, { 'content-type': 'text/plain' }).end('no such page');
      if (req.url === '/json') return res.writeHead(201, { 'content-type': 'application/json' }).end(JSON.stringify({ got: body }));
      if (req.url === '/empty') return res.writeHead(204).end();
      if (req.url === '/big') {
        res.writeHead(200);
        for (let i = 0; i < 64; i++) res.write('x'.repeat(4096));
        return res.end();
      }
      if (req.url === '/hang') return res.writeHead(200).write('partial');
      res.writeHead(200, { 'x-peer': 'yes' }).end(`hello ${req.method}`);
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => {
  server.closeAllConnections();
  server.close();
});

useNodeShell(
  () => {},
  () => ({ transport: (url, init) => fetch(url.replace('https://peer.test', base), init) })
);
beforeEach(() => {
  seen.length = 0;
});

test('httpFetch answers the response for any status, with headers, body and address', async () => {
  const ok = await httpFetch('https://peer.test/hi', { headers: { 'X-Token': 'abc' } });
  expect([ok.status, ok.headers.get('x-peer'), await ok.text()]).toEqual([200, 'yes', 'hello GET']);
  expect(ok.url).toMatch(/\/hi$/);
  expect(seen[0].headers['x-token']).toBe('abc');
  const empty = await httpFetch('https://peer.test/empty');
  expect([empty.status, await empty.text()]).toEqual([204, '']);
  const big = await httpFetch('https://peer.test/big');
  expect((await big.arrayBuffer()).byteLength).toBe(64 * 4096);
});

test('httpGetText gives the body of a 404; httpPostJson posts and parses', async () => {
  expect(await httpGetText('https://peer.test/missing')).toBe('no such page');
  expect(await httpPostJson('https://peer.test/json', { body: 'a=1' })).toEqual({ got: 'a=1' });
  expect(seen.map((s) => s.method)).toEqual(['GET', 'POST']);
  expect(await httpGetText('https://peer.test/hi', { method: 'DELETE' })).toBe('hello DELETE');
  await expect(httpPostJson('https://peer.test/hi')).rejects.toThrow(SyntaxError);
});

test('refused addresses and transport failures reject; an abort stops a hanging body', async () => {
  await expect(httpFetch('http://peer.test/hi')).rejects.toThrow(/not allowed/);
  await expect(httpFetch('https://127.0.0.1:1/')).rejects.toThrow(/error sending request/);
  const controller = new AbortController();
  const response = await httpFetch('https://peer.test/hang', { signal: controller.signal });
  const reading = response.text();
  setTimeout(() => controller.abort('stopped'), 50);
  await expect(reading).rejects.toBe('stopped');
  const before = new AbortController();
  before.abort('early');
  await expect(httpFetch('https://peer.test/hi', { signal: before.signal })).rejects.toBe('early');
});
