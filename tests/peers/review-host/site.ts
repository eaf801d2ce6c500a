/**
 * A small site on 127.0.0.1 for the review tests: pages given as HTML by
 * path, anything else a 404.
 *
 *   const site = await serveSite({ '/': '<!doctype html>…' });
 *   site.url('/')  ...  await site.close();
 */
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface Site {
  url(path: string): string;
  close(): Promise<void>;
}

export async function serveSite(pages: Record<string, string>): Promise<Site> {
  const server = createServer((request, response) => {
    const path = (request.url ?? '/').replace(/[?#].*$/, '');
    const page = pages[path];
    response.writeHead(page === undefined ? 404 : 200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    response.end(page ?? 'Not found');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: (path) => `http://127.0.0.1:${port}${path}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      })
  };
}
