/**
 * The one retry rule of the UI's clients of outside services: the Webflow
 * client, the Storefront client (the Shopify source and the account shop's
 * site list) and the account service's Customer Account API queries.
 *
 * - Each attempt runs against a time limit (120 seconds unless the caller
 *   says otherwise); at the limit the request is aborted and the attempt
 *   fails with "<service> didn't answer in <n> seconds".
 * - An attempt without an answer is made again only for a request that may
 *   run twice (`repeatable`): at most 5 attempts, 1, 2, 4 and 8 seconds apart.
 * - An answer asking to slow down (429, or what the service's `throttled`
 *   test recognises, such as GraphQL's THROTTLED) is sent again whatever the
 *   method; a 408 or 5xx only when the request may run twice. At most 5
 *   re-sends. The wait is the answer's `Retry-After` (seconds, or an HTTP
 *   date) as the least, plus up to half again as jitter; without one, the
 *   exponential backoff min(1 s x 2^n, 30 s) times a factor in [0.5, 1).
 * - Any other status is the caller's answer to judge.
 * - An answer that came whole but holds nothing yet (a record the service
 *   has not made visible everywhere) is asked for again by `askAgain`: at
 *   most 3 asks, 2 and 4 seconds apart.
 *
 * Waits, the time limit's timer, the jitter and the clock are injected, so
 * tests control time and never wait for real.
 */
import { realSleep, systemClock, type Clock, type Random, type RequestFn, type RequestOptions, type Sleep } from './request';

export const REQUEST_TIME_LIMIT_MS = 120_000;
export const MAX_ATTEMPTS = 5;
export const MAX_RESENDS = 5;

/** Starts a timer that calls `fire` after `ms`; answers a function that stops it, as the one clock does. */
export type StartTimer = Clock['after'];

export const realTimer: StartTimer = (ms, fire) => systemClock.after(ms, fire);

/** What a client may set of the rule; every field has the app's default. */
export interface RetrySettings {
  sleep?: Sleep;
  random?: Random;
  /** Reads the time a `Retry-After` date is measured from. */
  clock?: Pick<Clock, 'now'>;
  timer?: StartTimer;
  timeLimitMs?: number;
}

/** An answer read whole: the rule needs the body to see a throttled GraphQL answer. */
export interface Answer {
  status: number;
  headers: Headers;
  text: string;
  /** The body's value when the rule's `read` parsed it as it arrived (`text` is then empty). */
  json?: { value: unknown };
}

export interface RetryRule {
  /** The service's name in the time-limit message ("Webflow", "Shopify"). */
  service: string;
  /** Whether the request may reach the service twice: reads and idempotent writes. */
  repeatable: boolean;
  /** A successful-looking answer that asks to slow down. */
  throttled?: (answer: Answer) => boolean;
  /** Reads a successful answer's body its own way (as JSON, as it arrives); any other answer is read as text. */
  readJson?: (response: Response) => Promise<unknown>;
}

/** The exponential backoff after try n (from 0): 1, 2, 4, 8, 16 seconds, at most 30. */
export function backoffMs(n: number): number {
  return Math.min(1000 * 2 ** n, 30_000);
}

/**
 * The least wait an answer's `Retry-After` asks for, in milliseconds: a
 * number of seconds, or an HTTP date measured from `now`; null when there is
 * none, it does not read, or it asks for no wait at all.
 */
export function retryAfterMs(headers: Headers, now: number): number | null {
  const raw = headers.get('retry-after')?.trim() ?? '';
  if (raw === '') return null;
  if (/^\d+(\.\d+)?$/.test(raw)) {
    const seconds = Number(raw);
    return seconds > 0 ? Math.round(seconds * 1000) : null;
  }
  const at = Date.parse(raw);
  return Number.isFinite(at) && at > now ? at - now : null;
}

/** A GraphQL answer whose errors say THROTTLED, as Shopify's APIs answer when a query's cost exceeds what is left. */
export function graphqlThrottled(answer: Answer): boolean {
  if (!answer.text.includes('THROTTLED')) return false;
  try {
    const body = JSON.parse(answer.text) as { errors?: unknown };
    const errors = Array.isArray(body?.errors) ? body.errors : body?.errors ? [body.errors] : [];
    return errors.some((e) => (e as { extensions?: { code?: unknown } })?.extensions?.code === 'THROTTLED');
  } catch {
    return false;
  }
}

/**
 * A body's text in pieces, decoded part by part as it arrives: together the
 * same text as `Response.text()` gives, where one decode of a body of
 * megabytes took several times as long.
 */
export async function* textParts(response: Response): AsyncGenerator<string> {
  const decoder = new TextDecoder();
  if (response.body) {
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      const text = decoder.decode(value, { stream: true });
      if (text !== '') yield text;
    }
  }
  const tail = decoder.decode();
  if (tail !== '') yield tail;
}

async function textOf(response: Response): Promise<string> {
  const parts: string[] = [];
  for await (const part of textParts(response)) parts.push(part);
  return parts.join('');
}

function mustResend(answer: Answer, rule: RetryRule): boolean {
  if (answer.status === 429 || rule.throttled?.(answer)) return true;
  return rule.repeatable && (answer.status === 408 || answer.status >= 500);
}

/**
 * Sends one request under the rule and answers the last answer, whatever its
 * status. Rejects with the last failure when no answer came; a caller's
 * abort stops it at once.
 */
export async function sendWithRetries(
  request: RequestFn,
  url: string,
  options: RequestOptions,
  rule: RetryRule,
  settings: RetrySettings = {}
): Promise<Answer> {
  const sleep = settings.sleep ?? realSleep;
  const random = settings.random ?? Math.random;
  const clock = settings.clock ?? systemClock;
  const startTimer = settings.timer ?? realTimer;
  const limit = settings.timeLimitMs ?? REQUEST_TIME_LIMIT_MS;
  const outer = options.signal ?? null;

  const attemptOnce = async (): Promise<Answer> => {
    if (outer?.aborted) throw outer.reason;
    const controller = new AbortController();
    const forward = () => controller.abort(outer?.reason);
    outer?.addEventListener('abort', forward, { once: true });
    let stop = () => {};
    const timeout = new Promise<never>((_, reject) => {
      stop = startTimer(limit, () => {
        controller.abort();
        reject(new Error(`${rule.service} didn't answer in ${limit / 1000} seconds`));
      });
    });
    try {
      const run = (async () => {
        const response = await request(url, { ...options, signal: controller.signal });
        const { status, headers } = response;
        if (rule.readJson && status >= 200 && status <= 299)
          return { status, headers, text: '', json: { value: await rule.readJson(response) } };
        return { status, headers, text: await textOf(response) };
      })();
      // The race below answers the attempt's outcome; this only keeps a late failure, after the time limit, from going unhandled.
      run.catch(() => {});
      return await Promise.race([run, timeout]);
    } finally {
      stop();
      outer?.removeEventListener('abort', forward);
    }
  };

  const send = async (): Promise<Answer> => {
    for (let n = 0; ; n++) {
      try {
        return await attemptOnce();
      } catch (error) {
        if (outer?.aborted || !rule.repeatable || n + 1 >= MAX_ATTEMPTS) throw error;
        await sleep(backoffMs(n));
      }
    }
  };

  let answer = await send();
  for (let resend = 0; resend < MAX_RESENDS && mustResend(answer, rule); resend++) {
    // A server's Retry-After is the least wait; jitter only adds to it.
    const after = retryAfterMs(answer.headers, clock.now());
    const wait = after !== null ? after * (1 + random() * 0.5) : backoffMs(resend) * (0.5 + random() * 0.5);
    await sleep(Math.round(wait));
    answer = await send();
  }
  return answer;
}

export const MAX_ASKS = 3;

/**
 * What `ask` answers, asked again while it answers null: at most
 * `MAX_ASKS` asks, the backoff after try 1, 2, … apart (2 and 4 seconds).
 * Null when the last ask answered nothing; a failed ask rejects at once.
 */
export async function askAgain<T>(ask: () => Promise<T | null>, sleep: Sleep = realSleep): Promise<T | null> {
  let value: T | null = null;
  for (let n = 0; n < MAX_ASKS && value === null; n++) {
    if (n > 0) await sleep(backoffMs(n));
    value = await ask();
  }
  return value;
}
