/**
 * The client of the account service's automatic-update webhooks: read,
 * register, renew the token of, or remove a site's registration. The
 * service registers the store's webhooks at the site's own address; the
 * site's worker proves a call is genuine with the token handed out here.
 * Every failure is a `WebhookError` whose message is a sentence for the user.
 * Used by the deploy store.
 */
import { StudioError } from '../error';
import type { RequestFn } from '../request';
import { isPlainObject } from '../json';

/** What the site reads from the store besides products and collections. */
export interface SiteContent {
  articles: boolean;
  blogs: boolean;
  pages: boolean;
  metaobjects: string[];
}

export interface WebhookRegistration {
  url: string;
  content: SiteContent;
  topics: string[];
}

export interface SkippedTopic {
  type: string;
  reason: string;
}

export interface RegisterAnswer {
  url: string;
  /** A new token for the worker, or null when the site keeps its current one. */
  token: string | null;
  topics: string[];
  skipped: SkippedTopic[];
}

export class WebhookError extends StudioError {
  override readonly name = 'WebhookError';
  readonly status?: number;
  readonly code?: string;

  constructor(message: string, status?: number, code?: string) {
    super(message);
    if (status !== undefined) this.status = status;
    if (code !== undefined) this.code = code;
  }
}

export const webhookPaths = {
  get: '/desktop/sites/webhooks/get',
  register: '/desktop/sites/webhooks',
  rotate: '/desktop/sites/webhooks/rotate',
  remove: '/desktop/sites/webhooks/remove'
} as const;

export const SIGNED_OUT = 'Studio is signed out. Sign in to Studio again.';
export const UNREACHABLE = "Couldn't reach Tarnwick. Check your connection.";
export const NOT_UNDERSTOOD = "Tarnwick answered in a way Studio doesn't understand.";

const TOKEN = /^[A-Za-z0-9._~-]{16,512}$/;

export function isWebhookToken(value: unknown): value is string {
  return typeof value === 'string' && TOKEN.test(value);
}

/** The user's sentence for a refused request. */
export function webhookStatusText(status: number, code: string | undefined): string {
  if (status === 401) return "Studio's sign-in ran out. Sign in to Studio again.";
  if (status === 403) {
    return code === 'NOT_OWNER' || !code
      ? "This site isn't in your Tarnwick account."
      : 'Authorize the Tarnwick app on your store again, then try once more.';
  }
  if (status === 404) return "Automatic updates aren't available yet. Try again later.";
  if (status === 409) {
    if (code === 'NOT_ASTRO') return "Tarnwick doesn't know this site as an Astro site.";
    if (code === 'NOT_CONNECTED') return "Connect the site's store to Tarnwick first.";
    if (code === 'NOT_REGISTERED') return "Automatic updates aren't turned on for this site yet.";
    return "Tarnwick couldn't do that for this site.";
  }
  if (status === 400) {
    if (code === 'INVALID_URL') return "The site's address isn't one Tarnwick can use. Put the site online first.";
    if (code === 'INVALID_CONTENT') return "Tarnwick couldn't read what the site shows. Check the site's content setup.";
    return "Tarnwick couldn't take that.";
  }
  if (status === 502 || code === 'SHOPIFY_ERROR') return "Shopify didn't answer. Try again in a minute.";
  if (status >= 500) return 'Tarnwick is having trouble. Try again in a minute.';
  return 'Something went wrong. Try again in a minute.';
}

const texts = (value: unknown): string[] => (Array.isArray(value) && value.every((v) => typeof v === 'string') ? [...value] : []);

/** Content as an answer gives it: each flag true only when exactly true. */
export function readSiteContent(value: unknown): SiteContent {
  const o = isPlainObject(value) ? value : {};
  return { articles: o.articles === true, blogs: o.blogs === true, pages: o.pages === true, metaobjects: texts(o.metaobjects) };
}

function readSkipped(value: unknown): SkippedTopic[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((e): e is Record<string, unknown> => isPlainObject(e) && typeof e.type === 'string')
    .map((e) => ({ type: e.type as string, reason: typeof e.reason === 'string' ? e.reason : '' }));
}

export class WebhookClient {
  readonly #token: () => Promise<string | null>;
  readonly #request: RequestFn;
  readonly #base: string;

  /** `token` yields the account's current access token (refreshed when due). */
  constructor(token: () => Promise<string | null>, request: RequestFn, base: string) {
    this.#token = token;
    this.#request = request;
    this.#base = base.replace(/\/+$/, '');
  }

  async #call(path: string, siteId: string, fields: Record<string, unknown> = {}): Promise<unknown> {
    const token = await this.#token();
    if (!token) throw new WebhookError(SIGNED_OUT, 401);
    let response: Response;
    let text: string;
    try {
      response = await this.#request(this.#base + path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: token },
        body: JSON.stringify({ siteId, ...fields })
      });
      text = await response.text();
    } catch {
      throw new WebhookError(UNREACHABLE);
    }
    let body: unknown;
    try {
      body = JSON.parse(text);
    } catch {
      body = null;
    }
    if (response.status < 200 || response.status > 299) {
      const code = isPlainObject(body) && typeof body.error === 'string' ? body.error : undefined;
      throw new WebhookError(webhookStatusText(response.status, code), response.status, code);
    }
    return body;
  }

  /** The site's registration, or null when it has none. */
  async get(siteId: string): Promise<WebhookRegistration | null> {
    const body = await this.#call(webhookPaths.get, siteId);
    if (!isPlainObject(body) || (body.url !== null && typeof body.url !== 'string')) throw new WebhookError(NOT_UNDERSTOOD, 200);
    if (body.url === null) return null;
    return { url: body.url, content: readSiteContent(body.content), topics: texts(body.topics) };
  }

  /** Registers the webhooks at the https origin for the content. */
  async register(siteId: string, url: string, content: SiteContent): Promise<RegisterAnswer> {
    const body = await this.#call(webhookPaths.register, siteId, { url, content });
    if (!isPlainObject(body) || typeof body.url !== 'string' || (body.token !== null && !isWebhookToken(body.token))) {
      throw new WebhookError(NOT_UNDERSTOOD, 200);
    }
    return { url: body.url, token: body.token, topics: texts(body.topics), skipped: readSkipped(body.skipped) };
  }

  /** A new token for the site's registration. */
  async rotate(siteId: string): Promise<string> {
    const body = await this.#call(webhookPaths.rotate, siteId);
    const token = isPlainObject(body) ? body.token : undefined;
    if (!isWebhookToken(token)) throw new WebhookError(NOT_UNDERSTOOD, 200);
    return token;
  }

  async remove(siteId: string): Promise<void> {
    await this.#call(webhookPaths.remove, siteId);
  }
}
