// @ts-nocheck: a plain Node test peer, not part of the typed UI.
// A loopback account service for tests: the account shop's customer-account
// sign-in (OAuth 2.0 authorization code with PKCE, refresh), its Customer
// Account API, its Storefront API (the site metaobjects) and the account
// backend that hands out each site's Webflow token. One server plays all
// four on their own paths, because they share one state: the tokens the
// sign-in issues are the ones the APIs and the backend accept.
//
//   GET  /authentication/<shop>/oauth/authorize   302 to <redirect_uri>?code&state
//   POST /authentication/<shop>/oauth/token       authorization_code | refresh_token
//   POST /<shop>/account/customer/api/<ver>/graphql  Authorization: <access token>
//   POST /api/<ver>/graphql.json                  X-Shopify-Storefront-Access-Token
//   POST /desktop/webflow-tokens                  Authorization: <access token>
//   POST /desktop/sites/webhooks[/get|/rotate|/remove]  automatic-update webhooks
//
// The webhook operations take {siteId, ...} and refuse, as the backend does:
// a site that is not the customer's (403 NOT_OWNER), not an Astro site
// (platform 1) or without a connected store (shopify_domain) (409
// NOT_ASTRO, NOT_CONNECTED), a rotate or remove without a registration (409
// NOT_REGISTERED), an address that is not a bare https origin (400
// INVALID_URL) and content of the wrong shape (400 INVALID_CONTENT). The
// first registration of a site hands out its token; a later one keeps it
// (token null). `webhooks` holds the registrations by site id;
// `skipMetaobjects` maps a metaobject type to the reason it is left out.
//
// What it checks, as the real services do: a registered client id and
// redirect address, S256 challenges, the verifier against the challenge, a
// code used once, within its lifetime and by the client and redirect it was
// issued for; refresh tokens that rotate (the old one stops working); access
// tokens that expire; the bare access token as the `Authorization` value;
// the Storefront token; GraphQL queries executed with `graphql` against the
// schemas Shopify ships (customer-account.schema.json, storefront.schema.json),
// so a query the real API would refuse fails here too.
//
// Failure modes: `fault({route, status, body, text, times, drop})` answers
// the next requests of a route ('authorize', 'token', 'customer',
// 'storefront', 'backend') with a status and a JSON body, a raw text body
// (an HTML error page), or drops the connection. `deny = true` makes the
// authorize page answer error=access_denied. Every request is logged in
// `log` as {route, method, path, query, authorization, body, status}.
import http from 'node:http';
import https from 'node:https';
import { createHash, randomBytes } from 'node:crypto';
import { createRequire } from 'node:module';
import { buildClientSchema, graphql } from 'graphql';

const require = createRequire(import.meta.url);
const customerSchema = buildClientSchema(require('@shopify/hydrogen-react/customer-account.schema.json'));
const storefrontSchema = buildClientSchema(require('@shopify/hydrogen-react/storefront.schema.json'));

const b64url = (bytes) => Buffer.from(bytes).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const token = (prefix) => `${prefix}_${randomBytes(24).toString('hex')}`;
const CODE_LIFETIME_MS = 60_000;

export async function startAccountPeer(options = {}) {
  const peer = new AccountPeer(options);
  await peer.listen();
  return peer;
}

export class AccountPeer {
  constructor({
    tls,
    shopNumber = '68412290413',
    clientId = '00000000-0000-4000-8000-000000000001',
    storefrontToken = '0123456789abcdef0123456789abcdef',
    accessTokenLifetimeS = 3600,
    now = () => Date.now(),
    port = 0
  } = {}) {
    this.tls = tls;
    this.port = port;
    this.shopNumber = shopNumber;
    this.clients = new Set([clientId]);
    this.storefrontTokens = new Set([storefrontToken]);
    this.accessTokenLifetimeS = accessTokenLifetimeS;
    this.now = now;
    /** email → {id, email, firstName, lastName, displayName, sites: [metaobject gid] | null} */
    this.customers = new Map();
    /** gid → {type, fields: [{key, value}]} */
    this.metaobjects = new Map();
    /** Webflow site id → the Webflow token the backend hands out for it. */
    this.webflowTokens = new Map();
    /** Who the authorize page signs in (an e-mail of `customers`). */
    this.signedIn = null;
    this.deny = false;
    /** Leave these out of token answers (for the client's defaults): 'refresh_token', 'expires_in', 'id_token'. */
    this.omit = new Set();
    /** A different nonce to put in id_tokens, when set. */
    this.nonceOverride = null;
    this.codes = new Map();
    this.accessTokens = new Map();
    this.refreshTokens = new Map();
    this.faults = [];
    this.log = [];
    /** site id → {url, content, topics, token} */
    this.webhooks = new Map();
    /** metaobject type → reason ('NOT_PUBLIC', 'NOT_FOUND', 'REFUSED') */
    this.skipMetaobjects = new Map();
  }

  async listen() {
    const handler = (req, res) => void this.#handle(req, res);
    this.server = this.tls ? https.createServer(this.tls, handler) : http.createServer(handler);
    await new Promise((resolve) => this.server.listen(this.port, '127.0.0.1', resolve));
    this.url = `${this.tls ? 'https' : 'http'}://127.0.0.1:${this.server.address().port}`;
    return this;
  }

  close() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  /**
   * Adds a customer; `sites` is a list of metaobject gids, or null for no
   * metafield; `record: false` is a login that has no customer record at the
   * shop (the Customer Account API answers `customer: null`).
   */
  addCustomer({ email, firstName = '', lastName = '', displayName, sites = null, record = true }) {
    const id = `gid://shopify/Customer/${this.customers.size + 1}`;
    const customer = { id, email, firstName, lastName, displayName: displayName ?? `${firstName} ${lastName}`.trim(), sites, record };
    this.customers.set(email, customer);
    this.signedIn ??= email;
    return customer;
  }

  /** Adds a site metaobject; `fields` maps key → value text. Answers its gid. */
  addSite(fields) {
    const gid = `gid://shopify/Metaobject/${this.metaobjects.size + 101}`;
    this.metaobjects.set(gid, { type: 'site', fields: Object.entries(fields).map(([key, value]) => ({ key, value: String(value) })) });
    return gid;
  }

  fault({ route, status = 500, body, text, drop = false, times = 1 }) {
    this.faults.push({ route, status, body, text, drop, times });
  }

  requests(route) {
    return this.log.filter((e) => e.route === route);
  }

  /** An access token for the customer, as a finished sign-in would hold (for tests that start signed in). */
  issueAccessToken(email) {
    const access = token('shcat');
    this.accessTokens.set(access, { email, expiresAt: this.now() + this.accessTokenLifetimeS * 1000 });
    return access;
  }

  /** Makes every access token issued so far expire now. */
  expireAccessTokens() {
    for (const record of this.accessTokens.values()) record.expiresAt = this.now() - 1;
  }

  // -------------------------------------------------------------------------

  async #handle(req, res) {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const raw = Buffer.concat(chunks).toString('utf8');
    const url = new URL(req.url, 'http://peer');
    const route = this.#routeOf(url.pathname, req.method);
    const entry = {
      route,
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      authorization: req.headers.authorization ?? null,
      contentType: req.headers['content-type'] ?? null,
      body: raw,
      status: 0
    };
    this.log.push(entry);
    const answer = (status, body, headers = {}) => {
      entry.status = status;
      const text = typeof body === 'string' ? body : JSON.stringify(body);
      res.writeHead(status, { 'content-type': typeof body === 'string' ? 'text/html' : 'application/json', ...headers });
      res.end(text);
    };
    const fault = this.faults.find((f) => f.times > 0 && f.route === route);
    if (fault) {
      fault.times--;
      if (fault.drop) {
        entry.status = -1;
        return req.socket.destroy();
      }
      return answer(fault.status, fault.text ?? fault.body ?? { error: 'server_error' });
    }
    try {
      switch (route) {
        case 'authorize':
          return this.#authorize(url, answer);
        case 'token':
          return answer(...this.#token(req, raw));
        case 'customer':
          return answer(...(await this.#customerApi(req, raw)));
        case 'storefront':
          return answer(...(await this.#storefront(req, raw)));
        case 'backend':
          return answer(...this.#backend(req, raw));
        case 'webhooks':
          return answer(...this.#webhooks(url.pathname, req, raw));
        default:
          return answer(404, '<html><body>Not Found</body></html>');
      }
    } catch (error) {
      return answer(500, { error: 'server_error', error_description: String(error?.message ?? error) });
    }
  }

  #routeOf(pathname, method) {
    const shop = this.shopNumber;
    if (pathname === `/authentication/${shop}/oauth/authorize` && method === 'GET') return 'authorize';
    if (pathname === `/authentication/${shop}/oauth/token` && method === 'POST') return 'token';
    if (new RegExp(`^/${shop}/account/customer/api/[^/]+/graphql$`).test(pathname) && method === 'POST') return 'customer';
    if (/^\/api\/[^/]+\/graphql\.json$/.test(pathname) && method === 'POST') return 'storefront';
    if (pathname === '/desktop/webflow-tokens' && method === 'POST') return 'backend';
    if (/^\/desktop\/sites\/webhooks(\/(get|rotate|remove))?$/.test(pathname) && method === 'POST') return 'webhooks';
    return 'unknown';
  }

  #redirectOk(redirectUri) {
    return redirectUri === `shop.${this.shopNumber}.desktop://auth/callback`;
  }

  #authorize(url, answer) {
    const q = url.searchParams;
    const page = (why) => answer(400, `<!doctype html><html><body><h1>Something went wrong</h1><p>${why}</p></body></html>`);
    if (!this.clients.has(q.get('client_id') ?? '')) return page('invalid client_id');
    const redirectUri = q.get('redirect_uri') ?? '';
    if (!this.#redirectOk(redirectUri)) return page('redirect_uri is not registered for this client');
    const back = (params) => {
      const target = new URL(redirectUri);
      for (const [k, v] of Object.entries(params)) target.searchParams.set(k, v);
      answer(302, '', { location: target.toString() });
    };
    const state = q.get('state') ?? '';
    if (q.get('response_type') !== 'code') return back({ error: 'unsupported_response_type', state });
    const scopes = (q.get('scope') ?? '').split(' ');
    if (!scopes.includes('openid')) return back({ error: 'invalid_scope', error_description: 'openid is required', state });
    if (q.get('code_challenge_method') !== 'S256' || !/^[A-Za-z0-9_-]{43}$/.test(q.get('code_challenge') ?? '')) {
      return back({ error: 'invalid_request', error_description: 'a S256 code_challenge is required', state });
    }
    if (this.deny) return back({ error: 'access_denied', error_description: 'The customer cancelled', state });
    const customer = this.customers.get(this.signedIn ?? '');
    if (!customer) return page('nobody is signed in');
    const code = token('code');
    this.codes.set(code, {
      clientId: q.get('client_id'),
      redirectUri,
      challenge: q.get('code_challenge'),
      nonce: q.get('nonce') ?? null,
      email: customer.email,
      expiresAt: this.now() + CODE_LIFETIME_MS,
      used: false
    });
    back({ code, state });
  }

  #issue(email, clientId, nonce) {
    const access = token('shcat');
    const refresh = token('shcrt');
    this.accessTokens.set(access, { email, expiresAt: this.now() + this.accessTokenLifetimeS * 1000 });
    this.refreshTokens.set(refresh, { email, clientId, nonce });
    const body = { access_token: access, token_type: 'Bearer', scope: 'openid email customer-account-api:full' };
    if (!this.omit.has('expires_in')) body.expires_in = this.accessTokenLifetimeS;
    if (!this.omit.has('refresh_token')) body.refresh_token = refresh;
    if (!this.omit.has('id_token')) {
      const header = b64url(JSON.stringify({ alg: 'RS256', typ: 'JWT', kid: 'peer' }));
      const payload = b64url(
        JSON.stringify({
          iss: this.url,
          sub: this.customers.get(email).id,
          aud: clientId,
          nonce: this.nonceOverride ?? nonce,
          iat: Math.floor(this.now() / 1000)
        })
      );
      body.id_token = `${header}.${payload}.${b64url(randomBytes(32))}`;
    }
    return body;
  }

  #token(req, raw) {
    if (!String(req.headers['content-type'] ?? '').startsWith('application/x-www-form-urlencoded')) {
      return [400, { error: 'invalid_request', error_description: 'Content-Type must be application/x-www-form-urlencoded' }];
    }
    const form = new URLSearchParams(raw);
    const clientId = form.get('client_id') ?? '';
    if (!this.clients.has(clientId)) return [401, { error: 'invalid_client', error_description: 'Client authentication failed' }];
    const grant = form.get('grant_type');
    if (grant === 'authorization_code') {
      for (const key of ['code', 'redirect_uri', 'code_verifier']) {
        if (!form.get(key)) return [400, { error: 'invalid_request', error_description: `${key} is missing` }];
      }
      const code = this.codes.get(form.get('code'));
      const bad = (why) => [400, { error: 'invalid_grant', error_description: why }];
      if (!code) return bad('The authorization code is invalid');
      if (code.used) {
        // A replayed code also revokes what it issued, as OAuth advises.
        for (const t of code.issued ?? []) {
          this.accessTokens.delete(t);
          this.refreshTokens.delete(t);
        }
        return bad('The authorization code was already used');
      }
      if (code.expiresAt < this.now()) return bad('The authorization code has expired');
      if (code.clientId !== clientId || code.redirectUri !== form.get('redirect_uri'))
        return bad('The code was issued to another client or redirect');
      const challenge = b64url(createHash('sha256').update(form.get('code_verifier'), 'utf8').digest());
      if (challenge !== code.challenge) return bad('PKCE verification failed');
      code.used = true;
      const body = this.#issue(code.email, clientId, code.nonce);
      code.issued = [body.access_token, body.refresh_token].filter(Boolean);
      return [200, body];
    }
    if (grant === 'refresh_token') {
      const record = this.refreshTokens.get(form.get('refresh_token') ?? '');
      if (!record || record.clientId !== clientId)
        return [400, { error: 'invalid_grant', error_description: 'The refresh token is invalid' }];
      this.refreshTokens.delete(form.get('refresh_token'));
      return [200, this.#issue(record.email, clientId, record.nonce)];
    }
    return [400, { error: 'unsupported_grant_type', error_description: `${grant}` }];
  }

  /** The customer of a bare access token, or null. */
  #tokenCustomer(req) {
    const value = req.headers.authorization ?? '';
    const record = this.accessTokens.get(value);
    if (!record || record.expiresAt <= this.now()) return null;
    return { email: record.email, customer: this.customers.get(record.email) ?? null };
  }

  async #customerApi(req, raw) {
    const who = this.#tokenCustomer(req);
    if (!who) return [401, { errors: [{ message: 'Unauthorized', extensions: { code: 'UNAUTHORIZED' } }] }];
    let body;
    try {
      body = JSON.parse(raw);
    } catch {
      return [400, { errors: [{ message: 'Invalid JSON in request body' }] }];
    }
    const c = who.customer?.record ? who.customer : null;
    const root = {
      customer: c && {
        id: c.id,
        displayName: c.displayName,
        firstName: c.firstName || null,
        lastName: c.lastName || null,
        emailAddress: { emailAddress: c.email, marketingState: 'NOT_SUBSCRIBED' },
        metafield: ({ namespace, key }) =>
          namespace === 'custom' && key === 'sites' && c.sites !== null
            ? {
                id: `gid://shopify/Metafield/${c.id.split('/').pop()}1`,
                namespace,
                key,
                type: 'list.metaobject_reference',
                value: JSON.stringify(c.sites)
              }
            : null
      }
    };
    const result = await graphql({ schema: customerSchema, source: body.query ?? '', variableValues: body.variables, rootValue: root });
    return [200, JSON.parse(JSON.stringify(result))];
  }

  async #storefront(req, raw) {
    if (!this.storefrontTokens.has(req.headers['x-shopify-storefront-access-token'] ?? '')) {
      return [401, { errors: [{ message: 'Invalid Storefront access token', extensions: { code: 'UNAUTHORIZED' } }] }];
    }
    let body;
    try {
      body = JSON.parse(raw);
    } catch {
      return [400, { errors: [{ message: 'Request body is not valid JSON' }] }];
    }
    const root = {
      metaobject: ({ id }) => {
        const m = id !== undefined ? this.metaobjects.get(id) : null;
        return m
          ? { id, type: m.type, handle: id.split('/').pop(), fields: m.fields.map((f) => ({ ...f, type: 'single_line_text_field' })) }
          : null;
      }
    };
    const result = await graphql({ schema: storefrontSchema, source: body.query ?? '', variableValues: body.variables, rootValue: root });
    return [200, JSON.parse(JSON.stringify(result))];
  }

  #backend(req, raw) {
    const who = this.#tokenCustomer(req);
    if (!who?.customer?.record) return [401, { error: 'Not signed in' }];
    let body;
    try {
      body = JSON.parse(raw || 'null');
    } catch {
      return [400, { error: 'Body is not JSON' }];
    }
    if (!body || typeof body !== 'object' || Array.isArray(body)) return [400, { error: 'Body must be a JSON object' }];
    if (body.siteIds !== undefined && (!Array.isArray(body.siteIds) || body.siteIds.some((x) => typeof x !== 'string'))) {
      return [400, { error: 'siteIds must be a list of texts' }];
    }
    // Only the customer's own sites: the project ids of its metaobjects.
    const own = new Set();
    for (const gid of who.customer.sites ?? []) {
      const id = this.metaobjects.get(gid)?.fields.find((f) => f.key === 'project_id')?.value;
      if (id) own.add(id);
    }
    const wanted = body.siteIds ?? [...own];
    const tokens = {};
    for (const id of wanted) if (own.has(id) && this.webflowTokens.has(id)) tokens[id] = this.webflowTokens.get(id);
    return [200, { tokens }];
  }

  /** The customer's own sites by project id: {fields} of each metaobject. */
  #ownSites(customer) {
    const own = new Map();
    for (const gid of customer.sites ?? []) {
      const fields = this.metaobjects.get(gid)?.fields ?? [];
      const value = (key) => fields.find((f) => f.key === key)?.value;
      const id = value('project_id');
      if (id) own.set(id, { platform: value('platform'), shop: value('shopify_domain') });
    }
    return own;
  }

  #webhooks(pathname, req, raw) {
    const who = this.#tokenCustomer(req);
    if (!who?.customer?.record) return [401, { error: 'UNAUTHORIZED' }];
    if (!String(req.headers['content-type'] ?? '').startsWith('application/json')) return [400, { error: 'INVALID_BODY' }];
    let body;
    try {
      body = JSON.parse(raw || 'null');
    } catch {
      return [400, { error: 'INVALID_BODY' }];
    }
    if (!body || typeof body !== 'object' || Array.isArray(body) || typeof body.siteId !== 'string')
      return [400, { error: 'INVALID_BODY' }];
    const site = this.#ownSites(who.customer).get(body.siteId);
    if (!site) return [403, { error: 'NOT_OWNER' }];
    if (site.platform !== '1') return [409, { error: 'NOT_ASTRO' }];
    if (!site.shop) return [409, { error: 'NOT_CONNECTED' }];
    const op = pathname.split('/').pop();
    const current = this.webhooks.get(body.siteId) ?? null;
    if (op === 'get') return [200, current ? { url: current.url, content: current.content, topics: current.topics } : { url: null }];
    if (op === 'rotate' || op === 'remove') {
      if (!current) return [409, { error: 'NOT_REGISTERED' }];
      if (op === 'remove') {
        this.webhooks.delete(body.siteId);
        return [200, { ok: true }];
      }
      current.token = webhookToken();
      return [200, { token: current.token }];
    }
    const origin = httpsOrigin(body.url);
    if (!origin) return [400, { error: 'INVALID_URL' }];
    const content = body.content;
    const flags = ['articles', 'blogs', 'pages'];
    if (
      !content ||
      typeof content !== 'object' ||
      Array.isArray(content) ||
      flags.some((k) => typeof content[k] !== 'boolean') ||
      !Array.isArray(content.metaobjects) ||
      content.metaobjects.some((t) => typeof t !== 'string' || !/^[A-Za-z0-9_-]+$/.test(t))
    ) {
      return [400, { error: 'INVALID_CONTENT' }];
    }
    const topics = [
      'PRODUCTS_CREATE',
      'PRODUCTS_UPDATE',
      'PRODUCTS_DELETE',
      'COLLECTIONS_CREATE',
      'COLLECTIONS_UPDATE',
      'COLLECTIONS_DELETE'
    ];
    const skipped = [];
    for (const kind of flags) if (content[kind]) topics.push(`${kind.toUpperCase()}_UPDATE`);
    for (const type of content.metaobjects) {
      const reason = this.skipMetaobjects.get(type);
      if (reason) skipped.push({ type, reason });
      else topics.push(`METAOBJECTS_UPDATE:${type}`);
    }
    const fresh = !current;
    const token = fresh ? webhookToken() : current.token;
    this.webhooks.set(body.siteId, { url: origin, content: structuredClone(content), topics, token });
    return [200, { url: origin, token: fresh ? token : null, topics, skipped }];
  }
}

/** A token the way the backend makes them: 43 characters of the URL-safe alphabet. */
function webhookToken() {
  return b64url(randomBytes(32));
}

/** The text when it is a bare https origin (no path beyond "/", no query, no user). */
function httpsOrigin(value) {
  if (typeof value !== 'string') return null;
  try {
    const u = new URL(value);
    if (u.protocol !== 'https:' || u.username || u.password || u.search || u.hash || (u.pathname !== '/' && u.pathname !== '')) return null;
    return u.origin;
  } catch {
    return null;
  }
}
