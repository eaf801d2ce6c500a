#!/usr/bin/env node
// A loopback HTTPS server for tests of the HTTP facility and its callers.
// It logs exactly what it received, one JSON line per request, and plays the
// answers a test needs: echo, any status, redirects, large and slow bodies.
//
//   node tests/peers/https-peer.mjs --cert leaf.crt --key leaf.key [--log FILE]
//
// It listens on 127.0.0.1 (both HTTPS and a plain HTTP port, so a test can
// show that nothing reached the plain one), prints {"https": PORT, "http":
// PORT} on its first line of output, and exits when its standard input
// closes, on SIGTERM, or after 15 minutes.
//
// Routes (any method):
//   /echo                  200, JSON {method, path, headers, bodyBase64}
//   /status/CODE           that status; ?header=NAME:VALUE adds headers, repeatable
//   /redirect?to=URL&status=302   a redirect to URL (default status 302)
//   /bytes/N               N bytes, byte i = (i * 7 + 3) % 251, with Content-Length
//   /slow?chunks=N&every=MS        N chunks of 1 KiB, one every MS ms
//   /slow-head?after=MS           headers only after MS ms
// Log lines: {scheme, method, path, headers: [[name, value]...], bodyBase64}
// for each request once its body has arrived, and {event: "closed", path,
// complete} when an answer's connection ends (complete false: the client left).
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : undefined;
};
const logFile = option('log');

function log(entry) {
  if (logFile) fs.appendFileSync(logFile, JSON.stringify(entry) + '\n');
}

// Byte i of every generated body is (i * 7 + 3) % 251, a cycle of 251.
const kPiece = 64 * 1024;
const cycle = Buffer.alloc(kPiece + 251);
for (let k = 0; k < cycle.length; k++) cycle[k] = (k * 7 + 3) % 251;
function patternBytes(start, length) {
  const at = start % 251;
  return cycle.subarray(at, at + length);
}

function pairs(raw) {
  const out = [];
  for (let i = 0; i < raw.length; i += 2) out.push([raw[i], raw[i + 1]]);
  return out;
}

function handler(scheme) {
  return (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const url = new URL(req.url, 'https://peer.invalid');
      const entry = {
        scheme,
        method: req.method,
        path: req.url,
        headers: pairs(req.rawHeaders),
        bodyBase64: body.toString('base64')
      };
      log(entry);
      res.on('close', () => log({ event: 'closed', path: req.url, complete: res.writableFinished }));
      route(url, entry, res);
    });
  };
}

function route(url, entry, res) {
  const parts = url.pathname.split('/').filter(Boolean);
  const q = url.searchParams;
  if (parts[0] === 'echo') {
    const text = JSON.stringify(entry);
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    return res.end(text);
  }
  if (parts[0] === 'status') {
    const code = Number(parts[1]);
    const headers = [['Content-Type', 'text/plain']];
    for (const h of q.getAll('header')) {
      const at = h.indexOf(':');
      headers.push([h.slice(0, at), h.slice(at + 1)]);
    }
    res.writeHead(code, headers.flat());
    return res.end(code === 204 || code === 304 ? undefined : `status ${code}`);
  }
  if (parts[0] === 'redirect') {
    res.writeHead(Number(q.get('status') ?? 302), { Location: q.get('to') ?? '/echo', 'Content-Length': 0 });
    return res.end();
  }
  if (parts[0] === 'bytes') {
    const total = Number(parts[1]);
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': total });
    let sent = 0;
    const pump = () => {
      while (sent < total) {
        const n = Math.min(kPiece, total - sent);
        const more = res.write(patternBytes(sent, n));
        sent += n;
        if (!more) return res.once('drain', pump);
      }
      res.end();
    };
    return pump();
  }
  if (parts[0] === 'slow') {
    const chunks = Number(q.get('chunks') ?? 100);
    const every = Number(q.get('every') ?? 100);
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    let n = 0;
    const timer = setInterval(() => {
      if (res.destroyed) return clearInterval(timer);
      res.write(patternBytes(n * 1024, 1024));
      if (++n === chunks) {
        clearInterval(timer);
        res.end();
      }
    }, every);
    res.on('close', () => clearInterval(timer));
    return;
  }
  if (parts[0] === 'slow-head') {
    const timer = setTimeout(() => res.end('late'), Number(q.get('after') ?? 10000));
    res.on('close', () => clearTimeout(timer));
    return;
  }
  res.writeHead(404, { 'Content-Type': 'text/plain' });
  res.end('no such route');
}

const tls = { cert: fs.readFileSync(option('cert')), key: fs.readFileSync(option('key')) };
const secure = https.createServer(tls, handler('https'));
const plain = http.createServer(handler('http'));
const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
const ports = { https: await listen(secure), http: await listen(plain) };
process.stdout.write(JSON.stringify(ports) + '\n');

const stop = () => process.exit(0);
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
process.on('SIGTERM', stop);
setTimeout(stop, 15 * 60 * 1000).unref();
