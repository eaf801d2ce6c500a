/**
 * The UI's request functions. Every request to Shopify, Webflow, the account
 * service and a site's own pages goes through these, over the shell's HTTP
 * facility rather than the web view's own fetch (the facility admits https
 * addresses only).
 *
 * `httpFetch` answers a standard `Response` for any status; transport
 * failures and refused addresses reject with the facility's text. None of
 * the three adds headers, time limits or retries: the clients do.
 */
import type { RequestOptions } from './request';
import { http } from './shell/facilities';

/** Statuses whose response never carries a body. */
const NULL_BODY = new Set([101, 103, 204, 205, 304]);

function headerPairs(headers: HeadersInit | undefined): Array<[string, string]> {
  if (!headers) return [];
  if (Array.isArray(headers)) return headers.map(([name, value]) => [String(name), String(value)]);
  if (typeof Headers !== 'undefined' && headers instanceof Headers) return [...headers.entries()];
  return Object.entries(headers as Record<string, string>).map(([name, value]) => [name, String(value)]);
}

function bodyBytes(body: RequestOptions['body']): Uint8Array | undefined {
  if (body === undefined || body === null) return undefined;
  if (typeof body === 'string') return new TextEncoder().encode(body);
  if (body instanceof Uint8Array) return body;
  return new Uint8Array(body);
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The request was aborted.', 'AbortError');
}

/** A request through the shell's HTTP facility; the response for any status. */
export async function httpFetch(address: string, options: RequestOptions = {}): Promise<Response> {
  const signal = options.signal ?? null;
  if (signal?.aborted) throw abortError(signal);
  const rid = await http.prepare({
    url: address,
    method: options.method ?? 'GET',
    headers: headerPairs(options.headers),
    body: bodyBytes(options.body)
  });
  // The caller's abort is told by the abort error; a cancel that fails finds the request already over.
  const onAbort = () => void http.cancel(rid).catch(() => {});
  signal?.addEventListener('abort', onAbort, { once: true });
  let head;
  try {
    if (signal?.aborted) throw abortError(signal);
    head = await http.send(rid);
  } catch (error) {
    throw signal?.aborted ? abortError(signal) : error;
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
  const bodyRid = head.rid;
  let finished = false;
  let stopBody = () => {};
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      if (!signal) return;
      const onBodyAbort = () => {
        if (finished) return;
        finished = true;
        controller.error(abortError(signal));
        // The reader gets the abort error; a cancel that fails finds the body already over.
        void http.cancelBody(bodyRid).catch(() => {});
      };
      signal.addEventListener('abort', onBodyAbort, { once: true });
      stopBody = () => signal.removeEventListener('abort', onBodyAbort);
      if (signal.aborted) onBodyAbort();
    },
    async pull(controller) {
      const piece = await http.readBody(bodyRid);
      if (finished) return;
      if (piece === null) {
        finished = true;
        stopBody();
        controller.close();
      } else if (piece.length > 0) {
        controller.enqueue(piece);
      }
    },
    cancel() {
      stopBody();
      if (finished) return;
      finished = true;
      // The reader cancelled and expects nothing more; a cancel that fails finds the body already over.
      return http.cancelBody(bodyRid).catch(() => {});
    }
  });
  const nullBody = NULL_BODY.has(head.status);
  if (nullBody) void stream.cancel();
  const response = new Response(nullBody ? null : stream, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers
  });
  // A constructed response has no address of its own; give it the final one.
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}

/** A GET (unless the options name another method); the body as text, whatever the status. */
export async function httpGetText(address: string, options: RequestOptions = {}): Promise<string> {
  const response = await httpFetch(address, { ...options, method: options.method ?? 'GET' });
  return response.text();
}

/** A POST (unless the options name another method); the body parsed as JSON, whatever the status. */
export async function httpPostJson<T = unknown>(address: string, options: RequestOptions = {}): Promise<T> {
  const response = await httpFetch(address, { ...options, method: options.method ?? 'POST' });
  const text = await response.text();
  return JSON.parse(text) as T;
}
