// The script template repository as GitHub's raw content host serves it:
// GET <root>/<path> answers the file's text (text/plain; charset=utf-8),
// an unknown path 404 with the body "404: Not Found", any other method 405.
// The files live in memory, so a test can change the served templates.
// Every answer allows any origin, as the raw content host does. Plain HTTP
// on a free port by default; with `tls` ({cert, key}) HTTPS, on `port` when
// given (the end-to-end build's address).
//
//   const repo = await startTemplateRepo({ 'index.json': '…', 'template/package.json': '…' });
//   repo.base      // http://127.0.0.1:PORT/tarnwick/studio-scripts/main
//   repo.files.set('template/src/tarnwick.d.ts', 'new text'); repo.requests; await repo.close();
import http from 'node:http';
import https from 'node:https';

const ROOT = '/tarnwick/studio-scripts/main';

export async function startTemplateRepo(files = {}, { tls = null, port: wanted = 0 } = {}) {
  const map = new Map(Object.entries(files));
  const requests = [];
  const handler = (req, res) => {
    res.setHeader('access-control-allow-origin', '*');
    const url = new URL(req.url ?? '/', 'http://peer');
    requests.push({ method: req.method, path: url.pathname });
    if (req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(405, { 'content-type': 'text/plain' }).end('405: Method Not Allowed');
      return;
    }
    const relative = url.pathname.startsWith(`${ROOT}/`) ? decodeURIComponent(url.pathname.slice(ROOT.length + 1)) : null;
    const text = relative === null ? undefined : map.get(relative);
    if (text === undefined) {
      res.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' }).end('404: Not Found');
      return;
    }
    res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' }).end(req.method === 'HEAD' ? undefined : text);
  };
  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  await new Promise((resolve, reject) => server.once('error', reject).listen(wanted, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    base: `${tls ? 'https' : 'http'}://127.0.0.1:${port}${ROOT}`,
    port,
    files: map,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      })
  };
}
