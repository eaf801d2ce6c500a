// The test shell's HTTP facility in a process of its own, as the app's is
// native and outside the page: the benchmarks' engine sends each request
// here and gets the answer's bytes back as they arrive, so the fetching
// (Node's fetch, its TLS and HTTP parsing) and its memory are not counted
// as the engine's.
//
//   const http = await httpFacility();   // in the benchmark
//   request: http.request                // a RequestFn
//   await http.cpuMs()                   // this process's CPU time so far
//   await http.close()
//
// `httpFacility({ keep: (url, method) => ... })` keeps the bodies of the
// answers it holds true for, in the facility's process (so that they do
// not count in the benchmark's memory); `await http.kept()` hands them
// over, each as the bytes served, and forgets them.
import { fork } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

if (process.argv[2] === '--serve') serve();

function serve() {
  const aborts = new Map();
  let kept = [];
  const send = (m) => process.send(m);
  process.on('message', async (m) => {
    if (m.type === 'abort') return aborts.get(m.id)?.abort();
    if (m.type === 'kept') {
      send({ type: 'kept', bodies: kept });
      kept = [];
      return;
    }
    const abort = new AbortController();
    aborts.set(m.id, abort);
    try {
      const res = await fetch(m.url, { method: m.method, headers: m.headers, body: m.body, signal: abort.signal });
      send({ type: 'head', id: m.id, status: res.status, statusText: res.statusText, headers: [...res.headers] });
      // A view of a larger buffer would carry all of it: each chunk goes as bytes of its own.
      const parts = m.keep ? [] : null;
      if (res.body)
        for await (const chunk of res.body) {
          parts?.push(chunk.slice());
          send({ type: 'chunk', id: m.id, chunk: chunk.byteLength === chunk.buffer.byteLength ? chunk : chunk.slice() });
        }
      if (parts) kept.push(Buffer.concat(parts));
      send({ type: 'end', id: m.id });
    } catch (error) {
      send({ type: 'error', id: m.id, message: String(error?.message ?? error) });
    } finally {
      aborts.delete(m.id);
    }
  });
  process.on('disconnect', () => process.exit(0));
}

/** User + system CPU time of a process (all its threads), in ms, from /proc. */
export function processCpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

/** Starts the facility's process; its `request` is a `RequestFn`. */
export async function httpFacility({ keep = null } = {}) {
  const child = fork(fileURLToPath(import.meta.url), ['--serve'], { serialization: 'advanced', stdio: 'inherit' });
  await new Promise((resolve, reject) => child.once('spawn', resolve).once('error', reject));
  const pending = new Map();
  let next = 1;
  let onKept = null;
  child.on('message', (m) => (m.type === 'kept' ? onKept?.(m.bodies.map((b) => new Uint8Array(b))) : pending.get(m.id)?.(m)));
  const NO_BODY = new Set([101, 204, 205, 304]);
  const request = (url, options = {}) =>
    new Promise((resolve, reject) => {
      const id = next++;
      let body = null;
      let answered = false;
      const fail = (error) => (answered ? body?.error(error) : reject(error));
      const stream = new ReadableStream({
        start(controller) {
          body = controller;
        },
        cancel() {
          child.send({ type: 'abort', id });
        }
      });
      options.signal?.addEventListener('abort', () => {
        child.send({ type: 'abort', id });
        fail(options.signal.reason ?? new DOMException('aborted', 'AbortError'));
      });
      pending.set(id, (m) => {
        if (m.type === 'head') {
          answered = true;
          resolve(new Response(NO_BODY.has(m.status) ? null : stream, { status: m.status, statusText: m.statusText, headers: m.headers }));
        } else if (m.type === 'chunk') body.enqueue(m.chunk);
        else if (m.type === 'end') {
          pending.delete(id);
          body.close();
        } else if (m.type === 'error') {
          pending.delete(id);
          fail(new TypeError(m.message));
        }
      });
      const sent = options.body;
      child.send({
        id,
        url,
        method: options.method ?? 'GET',
        keep: keep?.(url, options.method ?? 'GET') ?? false,
        headers: Object.fromEntries(new Headers(options.headers ?? {})),
        body: sent === undefined || sent === null ? null : typeof sent === 'string' ? sent : new Uint8Array(sent)
      });
    });
  return {
    request,
    cpuMs: () => processCpuMs(child.pid),
    kept: () =>
      new Promise((resolve) => {
        onKept = resolve;
        child.send({ type: 'kept' });
      }),
    close: () =>
      new Promise((resolve) => {
        child.once('exit', resolve);
        child.disconnect();
      })
  };
}
