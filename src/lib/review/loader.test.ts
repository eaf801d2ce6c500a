import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { checkLoader, loaderOf, type LoaderCheck } from './loader';

describe('the Tarnwick scripts of a page', () => {
  it.each<[string, string, LoaderCheck['version'], string[]]>([
    [
      'a versioned and an unversioned address read as 2.0',
      `<script src="https://cdn.tarnwick.com/assets/tarnwick.js"></script><script src="https://cdn.tarnwick.com/assets/v2/loader.js?v=3"></script>`,
      '2.0',
      ['https://cdn.tarnwick.com/assets/tarnwick.js', 'https://cdn.tarnwick.com/assets/v2/loader.js']
    ],
    [
      'a scheme-relative address counts, a host without the word does not, single quotes and any case',
      `<SCRIPT type="module" SRC='//CDN.Tarnwick.io/assets/app.js#x'></SCRIPT><script src="https://cdn.other.com/assets/v2/a.js"></script>`,
      '1.x',
      ['//CDN.Tarnwick.io/assets/app.js']
    ],
    [
      'duplicates after the query is cut are dropped; inline scripts and relative addresses are not scripts of Tarnwick',
      `<script src="https://x.tarnwick.com/lib.js?a=1"></script><script src="https://x.tarnwick.com/lib.js?a=2"></script><script>var s = "https://x.tarnwick.com/assets/v2/";</script><script src="/tarnwick/assets/v2/a.js"></script>`,
      null,
      ['https://x.tarnwick.com/lib.js']
    ],
    [
      'at most five addresses',
      [1, 2, 3, 4, 5, 6].map((n) => `<script src="https://tarnwick.dev/s${n}.js"></script>`).join(''),
      null,
      [1, 2, 3, 4, 5].map((n) => `https://tarnwick.dev/s${n}.js`)
    ]
  ])('%s', (_, html, version, scripts) => {
    expect(loaderOf(html)).toEqual({ version, scripts });
  });
});

describe('the loader check of a served home page', () => {
  let server: Server;
  let origin = '';
  const asked: string[] = [];
  beforeAll(async () => {
    server = createServer((req, res) => {
      asked.push(req.url ?? '');
      if (req.url !== '/') return void res.writeHead(500).end('down');
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(
        `<!doctype html><html><head><Script Src="https://CDN.TARNWICK.COM/assets/v1/app.js?ver=1.9.2"></Script>` +
          `<script async src='https://cdn.tarnwick.com/assets/v1/app.js?ver=1.9.3'></script></head><body></body></html>`
      );
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((done) => server.close(() => done())));

  const getText = async (address: string) => {
    const response = await fetch(address, { cache: 'no-store' });
    if (!response.ok) throw new Error(`The page answered ${response.status}.`);
    return response.text();
  };

  it("reads the first origin's home page: checking, then the result", async () => {
    const seen: LoaderCheck[] = [];
    await checkLoader([origin, 'https://unused.example'], getText, (c) => seen.push(c));
    expect(seen.map((c) => c.state)).toEqual(['checking', 'done']);
    expect(seen[1]).toEqual({
      state: 'done',
      version: '1.x',
      scripts: ['https://CDN.TARNWICK.COM/assets/v1/app.js', 'https://cdn.tarnwick.com/assets/v1/app.js'],
      url: `${origin}/`
    });
    expect(asked.at(-1)).toBe('/');
  });

  it('says unpublished without an origin, and failed with the message when the page cannot be read', async () => {
    const seen: LoaderCheck[] = [];
    await checkLoader([], getText, (c) => seen.push(c));
    await checkLoader([`${origin}/broken`], getText, (c) => seen.push(c));
    expect(seen[0]).toEqual({ state: 'unpublished', version: null, scripts: [] });
    expect(seen.at(-1)).toEqual({ state: 'failed', version: null, scripts: [], url: `${origin}/broken/`, error: 'The page answered 500.' });
  });
});
