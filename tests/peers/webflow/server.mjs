// @ts-nocheck: a plain Node test peer, not part of the typed UI.
// A loopback Webflow Data API v2 for tests: an in-memory CMS per site.
//
// It checks what the real service checks where the clients depend on it:
// bearer tokens and their scopes, request bodies (against the official SDK's
// serialization schemas, then against the collection's fields: unknown
// fields, required fields, value types, bad and taken slugs, 100 items per
// request), merges `fieldData` on update, keeps a staged and a live copy of
// every item per locale, rate-limits per token with Retry-After, injects
// faults, and logs every request.
//
// Items follow Webflow's documented localization model: an item is one id
// with a variant per locale. The bulk create (`POST /items/bulk`) fans one
// `fieldData` out to every locale in `cmsLocaleIds` (the primary alone
// without them) under one id, as staged items, and counts every variant
// against the 100 a request may make; the per-item creates (`POST /items`,
// `/items/live`) make an item in their one `cmsLocaleId` only, linked to
// nothing; no create adds a locale to an existing item, and an update of a
// locale the item lacks is answered 404. A locale added to the site later
// (`addLocale`) leaves the items already there without a variant in it
// until the Designer's step (`addLocaleToItems`) gives them one. Image and file values are objects
// (`url`, optional `alt`, `fileId`); routes and query parameters that neither
// the SDK nor the documentation describe are refused.
//
// Where the documentation leaves a real doubt the peer takes one reading
// and keeps the other as a switch (options below):
// - `limitCounts`: with several `cmsLocaleId`s, does `limit` count
//   item-locale entries ("entries", the default: the list endpoints document
//   the answer as a flat list of items, one per locale) or items ("items").
// - `bulkCreateAnswer`: the bulk create documents its answer for one item
//   (one object with its `id` and `cmsLocaleIds`) but not for a list of
//   them: "items" (the default) answers `{items: [one such object per item]}`,
//   "first" answers the first item's object alone.
// - `deletePrimaryRemovesAll` (default true): deleting an item's primary
//   locale removes the item in every locale.
// Deleting a staged item leaves its live copy until it is unpublished or the
// site is published, as on Webflow.
import http from 'node:http';
import https from 'node:https';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import * as wf from 'webflow-api/serialization/index.js';

const ALL_SCOPES = ['sites:read', 'sites:write', 'cms:read', 'cms:write'];
const PAGE_LIMIT = 100;

const hex = (n = 12) => randomBytes(n).toString('hex');
const nowIso = (peer) => new Date(peer.now()).toISOString();

export const SLUG_PATTERN = /^[a-z0-9]+(?:[-_][a-z0-9]+)*$/;

class HttpError extends Error {
  constructor(status, body, headers = {}) {
    super(body?.message ?? String(status));
    this.status = status;
    this.body = body;
    this.headers = headers;
  }
}

const validationError = (details, status = 400) =>
  new HttpError(status, { code: 'validation_error', message: 'Validation Error', details });

function slugOfName(name) {
  return String(name)
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

/** Checks `value` against an SDK schema (unknown keys refused); throws 400 with the schema's complaints, noted in `bodyErrors`. */
function checkBody(peer, schema, value, where) {
  const result = schema.parse(value, { unrecognizedObjectKeys: 'fail', breadcrumbsPrefix: [] });
  if (result.ok) return;
  const details = result.errors.slice(0, 10).map((e) => ({ param: e.path.join('.'), description: e.message }));
  peer.bodyErrors.push({ where, details });
  throw validationError(details);
}

const LIST_QUERY = ['cmsLocaleId', 'offset', 'limit', 'name', 'slug', 'lastPublished', 'sortBy', 'sortOrder'];

/** The query parameters the SDK gives a route. */
function queryParametersOf(method, path) {
  if (method === 'GET' && /^\/collections\/[^/]+\/items(\/live)?$/.test(path)) return LIST_QUERY;
  if (method === 'GET' && /^\/collections\/[^/]+\/items\/[^/]+(\/live)?$/.test(path)) return ['cmsLocaleId'];
  if ((method === 'POST' || method === 'PATCH') && /^\/collections\/[^/]+\/items(\/live|\/bulk)?$/.test(path)) return ['skipInvalidFiles'];
  return [];
}

/**
 * The key and certificate to serve: `tls` as given ({cert, key}), or with
 * `tls: true` the test CA's leaf from the folder in `TARNWICK_TEST_TLS`
 * (made by tests/peers/tls/test-ca.sh; Vitest's set-up makes one per run).
 */
export function testTls(tls) {
  if (tls !== true) return tls || null;
  const dir = process.env.TARNWICK_TEST_TLS;
  if (!dir)
    throw new Error('tls: true needs TARNWICK_TEST_TLS, a folder made by tests/peers/tls/test-ca.sh (Vitest: tests/peers/vitest-setup.ts)');
  return { cert: readFileSync(`${dir}/leaf.crt`), key: readFileSync(`${dir}/leaf.key`) };
}

export async function startWebflowPeer(options = {}) {
  const peer = new WebflowPeer(options);
  await peer.listen();
  return peer;
}

export class WebflowPeer {
  constructor(options = {}) {
    this.options = {
      limitCounts: 'entries',
      bulkCreateAnswer: 'items',
      deletePrimaryRemovesAll: true,
      rateLimit: 60,
      windowMs: 60_000,
      ...options
    };
    this.now = options.now ?? (() => Date.now());
    this.sites = new Map();
    this.collections = new Map();
    this.tokens = new Map();
    this.log = [];
    this.faults = [];
    /** Requests to hold unanswered (`hold`). */
    this.holds = [];
    /** Answers the peer gave that the SDK's schemas refuse (a peer fault). */
    this.answerErrors = [];
    /** Request bodies the SDK's schemas refused, with unknown keys refused (a client fault). */
    this.bodyErrors = [];
    this.server = null;
    this.url = '';
  }

  async listen() {
    const handler = (req, res) => this.#handle(req, res);
    const tls = testTls(this.options.tls);
    this.server = tls ? https.createServer(tls, handler) : http.createServer(handler);
    // Idle connections stay open for two minutes, not Node's 5 seconds: a
    // client busy with a large page for longer would otherwise send its next
    // request on a connection the peer is closing.
    this.server.keepAliveTimeout = 120_000;
    this.sockets = new Set();
    this.server.on('connection', (s) => {
      this.sockets.add(s);
      s.on('close', () => this.sockets.delete(s));
    });
    await new Promise((resolve) => this.server.listen(this.options.port ?? 0, '127.0.0.1', resolve));
    const { port } = this.server.address();
    this.url = `${tls ? 'https' : 'http'}://127.0.0.1:${port}`;
    return this;
  }

  async close() {
    for (const s of this.sockets) s.destroy();
    await new Promise((resolve) => this.server.close(() => resolve()));
  }

  // ---- seeding --------------------------------------------------------------

  addToken(token, { scopes = ALL_SCOPES, sites = [], rateLimit } = {}) {
    this.tokens.set(token, { scopes, sites, rateLimit, hits: [] });
    return token;
  }

  /** locales: [{tag, enabled}], the first being the primary. */
  addSite({
    id = hex(),
    shortName = 'shop',
    displayName = 'Shop',
    lastPublished = null,
    customDomains = [],
    locales = [{ tag: 'en' }]
  } = {}) {
    const makeLocale = (l, primary) => ({
      id: hex(),
      cmsLocaleId: l.cmsLocaleId ?? hex(),
      enabled: primary ? true : l.enabled !== false,
      displayName: l.tag,
      redirect: true,
      subdirectory: primary ? '' : l.tag.toLowerCase(),
      tag: l.tag
    });
    const site = {
      id,
      workspaceId: hex(),
      displayName,
      shortName,
      previewUrl: `https://screenshots.example/${id}.png`,
      timeZone: 'Europe/Berlin',
      createdOn: nowIso(this),
      lastUpdated: nowIso(this),
      lastPublished,
      customDomains: customDomains.map((d) => ({ id: d.id ?? hex(), url: d.url, lastPublished: d.lastPublished ?? null })),
      locales: locales.length
        ? { primary: makeLocale(locales[0], true), secondary: locales.slice(1).map((l) => makeLocale(l, false)) }
        : null
    };
    this.sites.set(id, site);
    for (const t of this.tokens.values()) if (t.sites.length === 0) t.sites.push(id);
    return site;
  }

  /**
   * A secondary locale added to the site after items were made, as the
   * site's localization settings do: the items already there get no variant
   * in it (the API cannot add one), until `addLocaleToItems`, the Designer's
   * step, gives them one. Returns the locale's cmsLocaleId.
   */
  addLocale(siteId, { tag, cmsLocaleId = hex(), enabled = true }) {
    const site = this.sites.get(siteId);
    if (!site?.locales) throw new Error(`site ${siteId} has no localization`);
    site.locales.secondary.push({
      id: hex(),
      cmsLocaleId,
      enabled,
      displayName: tag,
      redirect: true,
      subdirectory: tag.toLowerCase(),
      tag
    });
    site.lastUpdated = nowIso(this);
    return cmsLocaleId;
  }

  /**
   * The Designer's step for a locale the site gained (in the CMS panel, the
   * items enabled in that locale): every item of the site's collections (or
   * of `collectionId`) that lacks a variant there gets one, staged, with its
   * primary variant's field data, not yet published. Returns how many.
   */
  addLocaleToItems(siteId, cmsLocaleId, { collectionId } = {}) {
    const site = this.sites.get(siteId);
    if (!this.localeIds(site).includes(cmsLocaleId)) throw new Error(`site ${siteId} has no locale ${cmsLocaleId}`);
    const primary = this.primaryLocale(site);
    let added = 0;
    for (const c of this.collections.values()) {
      if (c.siteId !== siteId || (collectionId && c.id !== collectionId)) continue;
      for (const item of c.items.values()) {
        if (item.locales.get(cmsLocaleId)?.staged) continue;
        const from = item.locales.get(primary)?.staged ?? [...item.locales.values()].find((e) => e.staged)?.staged;
        if (!from) continue;
        const staged = { ...from, fieldData: structuredClone(from.fieldData), lastUpdated: nowIso(this), lastPublished: null };
        item.locales.set(cmsLocaleId, { staged, live: null });
        added++;
      }
    }
    return added;
  }

  localeIds(site) {
    if (!site.locales) return [];
    return [site.locales.primary, ...site.locales.secondary].map((l) => l.cmsLocaleId);
  }

  primaryLocale(site) {
    return site.locales?.primary?.cmsLocaleId ?? 'default';
  }

  addCollection(siteId, { displayName, singularName, slug, fields = [], createdOn }) {
    const site = this.sites.get(siteId);
    const collection = {
      id: hex(),
      siteId,
      displayName,
      singularName: singularName ?? displayName,
      slug: slug ?? slugOfName(displayName),
      createdOn: createdOn ?? nowIso(this),
      lastUpdated: nowIso(this),
      fields: [
        {
          id: hex(),
          isEditable: true,
          isRequired: true,
          type: 'PlainText',
          slug: 'name',
          displayName: 'Name',
          validations: { singleLine: true, maxLength: 256 }
        },
        {
          id: hex(),
          isEditable: true,
          isRequired: true,
          type: 'PlainText',
          slug: 'slug',
          displayName: 'Slug',
          validations: { singleLine: true, maxLength: 256 }
        }
      ],
      items: new Map()
    };
    if (!site) throw new Error(`no site ${siteId}`);
    for (const f of fields) this.#addField(collection, f);
    this.collections.set(collection.id, collection);
    return collection;
  }

  #addField(collection, f) {
    const key = slugOfName(f.displayName);
    if (collection.fields.some((x) => slugOfName(x.displayName) === key)) {
      throw validationError([{ param: 'displayName', description: `Field name "${f.displayName}" is already in use` }], 409);
    }
    let slug = f.slug ?? key;
    for (let i = 2; collection.fields.some((x) => x.slug === slug); i++) slug = `${key}-${i}`;
    const field = {
      id: hex(),
      isEditable: true,
      isRequired: f.isRequired ?? false,
      type: f.type,
      slug,
      displayName: f.displayName,
      helpText: f.helpText ?? null,
      validations: f.validations ?? defaultValidations(f.type, f.metadata)
    };
    collection.fields.push(field);
    return field;
  }

  /** Seeds an item: staged in every locale (or those given), and live when `live`. */
  addItem(collectionId, fieldData, { locales, live = true, isDraft = false, isArchived = false } = {}) {
    const collection = this.collections.get(collectionId);
    const site = this.sites.get(collection.siteId);
    const item = { id: hex(), createdOn: nowIso(this), locales: new Map() };
    for (const locale of locales ?? this.localeIds(site)) {
      const data = typeof fieldData === 'function' ? fieldData(locale) : fieldData;
      const staged = { fieldData: { ...data }, isDraft, isArchived, lastUpdated: nowIso(this), lastPublished: live ? nowIso(this) : null };
      item.locales.set(locale, { staged, live: live ? { fieldData: { ...data }, lastPublished: nowIso(this) } : null });
    }
    collection.items.set(item.id, item);
    return item.id;
  }

  /**
   * Adds a fault: the next `times` matching requests get it instead of an
   * answer; with `made`, they are carried out and their answer is lost; with
   * `cut`, they get their answer with its `items` list cut to that many (a
   * list page that ends early).
   */
  fault({ method, path, status = 500, body, headers = {}, drop = false, made = false, delayMs = 0, cut, times = 1 }) {
    this.faults.push({ method, path, status, body, headers, drop, made, delayMs, cut, times });
  }

  /**
   * Holds the next request for which `matches(entry)` is true (the log
   * entry, its body parsed) unanswered, before any fault or answer:
   * `reached` resolves with its entry once it has come. `release()` carries
   * it out and answers it as if it came then; `drop()` closes its
   * connection without carrying it out. A test stops its client at a known
   * point this way (and may end the client while the request waits).
   */
  hold(matches) {
    const hold = { matches, taken: false };
    hold.reached = new Promise((resolve) => (hold.arrived = resolve));
    const gate = new Promise((resolve) => (hold.open = resolve));
    hold.gate = gate;
    hold.release = () => hold.open('release');
    hold.drop = () => hold.open('drop');
    this.holds.push(hold);
    return hold;
  }

  requests(filter = {}) {
    return this.log.filter((e) => (!filter.method || e.method === filter.method) && (!filter.path || matches(filter.path, e.path)));
  }

  stagedEntries(collectionId, locale) {
    const c = this.collections.get(collectionId);
    return [...c.items.values()].flatMap((item) => {
      const e = item.locales.get(locale)?.staged;
      return e ? [{ id: item.id, ...e }] : [];
    });
  }

  liveEntries(collectionId, locale) {
    const c = this.collections.get(collectionId);
    return [...c.items.values()].flatMap((item) => {
      const e = item.locales.get(locale)?.live;
      return e ? [{ id: item.id, ...e }] : [];
    });
  }

  // ---- request handling -----------------------------------------------------

  async #handle(req, res) {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const raw = Buffer.concat(chunks).toString('utf8');
    const url = new URL(req.url, 'http://peer');
    const m = /^\/(v2|[^/]+)(\/.*)$/.exec(url.pathname);
    const entry = {
      method: req.method,
      version: m?.[1] ?? '',
      path: m?.[2] ?? url.pathname,
      query: Object.fromEntries(url.searchParams),
      authorization: req.headers.authorization ?? null,
      contentType: req.headers['content-type'] ?? null,
      body: undefined,
      status: 0
    };
    this.log.push(entry);
    const send = (status, body, headers = {}) => {
      entry.status = status;
      const text = body === undefined ? '' : JSON.stringify(body);
      res.writeHead(status, { 'content-type': 'application/json', ...headers });
      res.end(text);
    };
    try {
      if (raw !== '') {
        try {
          entry.body = JSON.parse(raw);
        } catch {
          throw new HttpError(400, { code: 'bad_request', message: 'Request body is not valid JSON' });
        }
      }
      const hold = this.holds.find((h) => !h.taken && h.matches(entry));
      if (hold) {
        hold.taken = true;
        this.holds.splice(this.holds.indexOf(hold), 1);
        hold.arrived(entry);
        if ((await hold.gate) === 'drop') {
          entry.status = -1;
          req.socket.destroy();
          return;
        }
      }
      const fault = this.faults.find(
        (f) => f.times > 0 && (!f.method || f.method === req.method) && (!f.path || matches(f.path, entry.path))
      );
      if (fault) {
        fault.times--;
        if (fault.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
        if (fault.made)
          entry.status =
            this.#route(req.method, entry.version, entry.path, url.searchParams, entry.body, this.#authorize(req)).status ?? 200;
        if (fault.drop || fault.made) {
          if (!fault.made) entry.status = -1;
          req.socket.destroy();
          return;
        }
        if (fault.cut === undefined)
          return send(fault.status, fault.body ?? { code: 'internal_error', message: `Internal Error (${fault.status})` }, fault.headers);
      }
      const token = this.#authorize(req);
      this.#rateLimit(token);
      const result = this.#route(req.method, entry.version, entry.path, url.searchParams, entry.body, token);
      if (fault?.cut !== undefined && Array.isArray(result.body?.items))
        result.body = { ...result.body, items: result.body.items.slice(0, fault.cut) };
      send(result.status ?? 200, result.body);
    } catch (error) {
      if (error instanceof HttpError) return send(error.status, error.body, error.headers);
      send(500, { code: 'internal_error', message: `peer: ${error.message}` });
    }
  }

  #authorize(req) {
    const header = req.headers.authorization ?? '';
    const m = /^Bearer (.+)$/.exec(header);
    const token = m && this.tokens.get(m[1]);
    if (!token) throw new HttpError(401, { code: 'not_authorized', message: 'Request not authorized' });
    return token;
  }

  #rateLimit(token) {
    const limit = token.rateLimit ?? this.options.rateLimit;
    const now = this.now();
    token.hits = token.hits.filter((t) => t > now - this.options.windowMs);
    if (token.hits.length >= limit) {
      const wait = Math.max(1, Math.ceil((token.hits[0] + this.options.windowMs - now) / 1000));
      throw new HttpError(
        429,
        { code: 'too_many_requests', message: 'Too Many Requests' },
        { 'retry-after': String(this.options.retryAfter ?? wait) }
      );
    }
    token.hits.push(now);
  }

  #need(token, scope) {
    if (!token.scopes.includes(scope)) {
      throw new HttpError(403, { code: 'missing_scopes', message: `OAuthForbidden: You are missing the following scopes - ${scope}` });
    }
  }

  #site(token, id) {
    const site = this.sites.get(id);
    if (!site || !token.sites.includes(id))
      throw new HttpError(404, { code: 'resource_not_found', message: 'Requested resource not found: The site cannot be found' });
    return site;
  }

  #collection(token, id) {
    const c = this.collections.get(id);
    if (!c || !token.sites.includes(c.siteId))
      throw new HttpError(404, { code: 'resource_not_found', message: 'Requested resource not found: The collection cannot be found' });
    return c;
  }

  #answer(schema, body) {
    const result = schema.parse(body, { unrecognizedObjectKeys: 'passthrough' });
    if (!result.ok) this.answerErrors.push(result.errors);
    return { body };
  }

  #route(method, version, path, query, body, token) {
    let m;
    // Only the routes and query parameters the SDK and the documentation
    // describe are answered: another version, or an unknown parameter, is
    // refused as Webflow refuses it.
    if (version !== 'v2') throw new HttpError(404, { code: 'route_not_found', message: `Route not found: ${method} /${version}${path}` });
    const allowed = queryParametersOf(method, path);
    const unknown = [...query.keys()].filter((k) => !allowed.includes(k));
    if (unknown.length) throw validationError(unknown.map((k) => ({ param: k, description: `Unknown query parameter: ${k}` })));
    if (method === 'GET' && path === '/token/introspect') {
      return {
        body: {
          authorization: {
            id: 'auth',
            createdOn: nowIso(this),
            lastUsed: nowIso(this),
            grantType: 'access_token',
            rateLimit: token.rateLimit ?? this.options.rateLimit,
            scope: token.scopes.join(','),
            authorizedTo: { siteIds: token.sites, workspaceIds: [], userIds: [] }
          }
        }
      };
    }
    if ((m = /^\/sites\/([^/]+)$/.exec(path)) && method === 'GET') {
      this.#need(token, 'sites:read');
      const site = this.#site(token, decodeURIComponent(m[1]));
      return this.#answer(wf.Site, siteView(site));
    }
    if ((m = /^\/sites\/([^/]+)\/publish$/.exec(path)) && method === 'POST') {
      this.#need(token, 'sites:write');
      const site = this.#site(token, decodeURIComponent(m[1]));
      checkBody(this, wf.sites.SitesPublishRequest, body ?? {}, `${method} ${path}`);
      return { status: 202, body: this.#publishSite(site, body ?? {}) };
    }
    if ((m = /^\/sites\/([^/]+)\/collections$/.exec(path))) {
      const site = this.#site(token, decodeURIComponent(m[1]));
      if (method === 'GET') {
        this.#need(token, 'cms:read');
        const collections = [...this.collections.values()].filter((c) => c.siteId === site.id).map(collectionSummary);
        return this.#answer(wf.CollectionList, { collections });
      }
      if (method === 'POST') {
        this.#need(token, 'cms:write');
        checkBody(this, wf.collections.CollectionsCreateRequest, body, `${method} ${path}`);
        return this.#createCollection(site, body);
      }
    }
    if ((m = /^\/collections\/([^/]+)$/.exec(path)) && method === 'GET') {
      this.#need(token, 'cms:read');
      return this.#answer(wf.Collection, collectionView(this.#collection(token, decodeURIComponent(m[1]))));
    }
    if ((m = /^\/collections\/([^/]+)\/fields$/.exec(path)) && method === 'POST') {
      this.#need(token, 'cms:write');
      const c = this.#collection(token, decodeURIComponent(m[1]));
      checkBody(this, wf.FieldCreate, body, `${method} ${path}`);
      if (body.type === 'Reference' || body.type === 'MultiReference') {
        const target = body.metadata?.collectionId;
        if (!target || !this.collections.has(target))
          throw validationError([{ param: 'metadata.collectionId', description: 'Referenced collection not found' }]);
      }
      const field = this.#addField(c, body);
      c.lastUpdated = nowIso(this);
      return this.#answer(wf.Field, field);
    }
    if ((m = /^\/collections\/([^/]+)\/items(\/live|\/publish|\/bulk)?$/.exec(path))) {
      const c = this.#collection(token, decodeURIComponent(m[1]));
      const site = this.sites.get(c.siteId);
      const tail = m[2] ?? '';
      if (method === 'GET' && (tail === '' || tail === '/live')) {
        this.#need(token, 'cms:read');
        return this.#list(c, site, query, tail === '/live');
      }
      this.#need(token, 'cms:write');
      if (method === 'POST' && tail === '/publish') {
        checkBody(this, wf.collections.ItemsPublishItemRequest, body, `${method} ${path}`);
        return this.#publishItems(c, site, body);
      }
      if (method === 'POST' && tail === '/bulk') {
        checkBody(this, wf.collections.CreateBulkCollectionItemRequestBody, body, `${method} ${path}`);
        return this.#bulkCreate(c, site, body);
      }
      if (method === 'POST') {
        checkBody(
          this,
          tail === '/live' ? wf.collections.ItemsCreateItemLiveRequestBody : wf.collections.ItemsCreateItemRequestBody,
          body,
          `${method} ${path}`
        );
        return this.#create(c, site, body, tail === '/live');
      }
      if (method === 'PATCH' && (tail === '' || tail === '/live')) {
        checkBody(
          this,
          tail === '/live' ? wf.collections.ItemsUpdateItemsLiveRequest : wf.collections.ItemsUpdateItemsRequest,
          body,
          `${method} ${path}`
        );
        return this.#update(c, site, body.items ?? [], tail === '/live');
      }
      if (method === 'DELETE' && tail === '/live') {
        checkBody(this, wf.collections.ItemsDeleteItemsLiveRequest, body, `${method} ${path}`);
        return this.#unpublish(c, site, body.items);
      }
      if (method === 'DELETE' && tail === '') {
        checkBody(this, wf.collections.ItemsDeleteItemsRequest, body, `${method} ${path}`);
        return this.#delete(c, site, body.items);
      }
    }
    if ((m = /^\/collections\/([^/]+)\/items\/([^/]+)$/.exec(path)) && method === 'GET') {
      this.#need(token, 'cms:read');
      const c = this.#collection(token, decodeURIComponent(m[1]));
      const item = c.items.get(decodeURIComponent(m[2]));
      const site = this.sites.get(c.siteId);
      const locale = query.get('cmsLocaleId') ?? this.primaryLocale(site);
      const staged = item?.locales.get(locale)?.staged;
      if (!staged)
        throw new HttpError(404, { code: 'resource_not_found', message: 'Requested resource not found: The item cannot be found' });
      return this.#answer(wf.CollectionItem, itemView(item, locale, staged));
    }
    throw new HttpError(404, { code: 'route_not_found', message: `Route not found: ${method} /${version}${path}` });
  }

  #createCollection(site, body) {
    const clash = [...this.collections.values()].find(
      (c) =>
        c.siteId === site.id &&
        (c.displayName.toLowerCase() === body.displayName.toLowerCase() || c.slug === (body.slug ?? slugOfName(body.displayName)))
    );
    if (clash)
      throw new HttpError(409, {
        code: 'duplicate_collection',
        message: 'Collection already exists',
        details: [`A collection named "${clash.displayName}" or with slug ${clash.slug} exists`]
      });
    for (const f of body.fields ?? []) {
      if ((f.type === 'Reference' || f.type === 'MultiReference') && !this.collections.has(f.metadata?.collectionId)) {
        throw validationError([{ param: 'fields', description: `Referenced collection not found for "${f.displayName}"` }]);
      }
    }
    const c = this.addCollection(site.id, {
      displayName: body.displayName,
      singularName: body.singularName,
      slug: body.slug,
      fields: body.fields ?? []
    });
    return this.#answer(wf.Collection, collectionView(c));
  }

  #list(c, site, query, live) {
    const offset = Number(query.get('offset') ?? 0);
    const limit = Number(query.get('limit') ?? PAGE_LIMIT);
    if (!Number.isInteger(limit) || limit < 1 || limit > PAGE_LIMIT || !Number.isInteger(offset) || offset < 0) {
      throw validationError([{ param: 'limit', description: `limit must be between 1 and ${PAGE_LIMIT}; offset 0 or more` }]);
    }
    const locales = (query.get('cmsLocaleId') ?? this.primaryLocale(site)).split(',').filter(Boolean);
    const known = new Set(this.localeIds(site));
    for (const l of locales)
      if (known.size && !known.has(l)) throw validationError([{ param: 'cmsLocaleId', description: `Unknown locale ${l}` }]);
    const slug = query.get('slug');
    const entriesOf = (item) =>
      locales.flatMap((l) => {
        const e = item.locales.get(l)?.[live ? 'live' : 'staged'];
        if (!e || (slug !== null && e.fieldData.slug !== slug)) return [];
        return [itemView(item, l, e)];
      });
    const items = [...c.items.values()];
    let page, total;
    if (this.options.limitCounts === 'items') {
      const withEntries = items.filter((i) => entriesOf(i).length > 0);
      total = withEntries.length;
      page = withEntries.slice(offset, offset + limit).flatMap(entriesOf);
    } else {
      const all = items.flatMap(entriesOf);
      total = all.length;
      page = all.slice(offset, offset + limit);
    }
    return this.#answer(wf.CollectionItemList, { items: page, pagination: { limit, offset, total } });
  }

  #checkFieldData(c, site, locale, fieldData, { creating, itemId }) {
    const details = [];
    const bySlug = new Map(c.fields.map((f) => [f.slug, f]));
    for (const [key, value] of Object.entries(fieldData)) {
      const field = bySlug.get(key);
      if (!field) {
        details.push({ param: `fieldData.${key}`, description: `Field not described in schema: ${key}` });
        continue;
      }
      const problem = valueProblem(field, value, this.collections);
      if (problem) details.push({ param: `fieldData.${key}`, description: problem });
    }
    if (creating) {
      for (const f of c.fields) {
        const v = fieldData[f.slug];
        if (f.isRequired && (v === undefined || v === null || v === ''))
          details.push({ param: `fieldData.${f.slug}`, description: `Field '${f.slug}': Field is required` });
      }
    }
    if (typeof fieldData.slug === 'string' && !SLUG_PATTERN.test(fieldData.slug)) {
      details.push({
        param: 'fieldData.slug',
        description: `Slug "${fieldData.slug}" may only hold lower-case letters, digits, "-" and "_"`
      });
    }
    if (details.length) throw validationError(details);
    if (typeof fieldData.slug === 'string') {
      for (const [id, other] of c.items) {
        if (id === itemId) continue;
        if (other.locales.get(locale)?.staged?.fieldData.slug === fieldData.slug) {
          throw new HttpError(409, {
            code: 'conflict',
            message: 'Validation Error',
            details: [{ param: 'slug', description: `Unique value is already in database: '${fieldData.slug}'` }]
          });
        }
      }
    }
  }

  /**
   * The field data a create may write in `locale`: checked against the
   * collection, refused when the slug is taken by a staged item there (or by
   * an earlier item of the request), given a copy slug when only a live copy
   * still holds it (its staged item was deleted and the site not published
   * since), as Webflow does. `taken` holds the request's slugs per locale.
   */
  #planCreate(c, site, locale, input, taken, index) {
    if (!this.localeIds(site).includes(locale))
      throw validationError([{ param: `items[${index}]`, description: `Unknown locale ${locale}` }]);
    const fieldData = { ...input };
    this.#checkFieldData(c, site, locale, fieldData, { creating: true });
    const mine = taken.get(locale) ?? new Set();
    taken.set(locale, mine);
    if (mine.has(fieldData.slug)) {
      throw new HttpError(409, {
        code: 'conflict',
        message: 'Validation Error',
        details: [{ param: 'slug', description: `Unique value is already in database: '${fieldData.slug}'` }]
      });
    }
    mine.add(fieldData.slug);
    const liveHolder = [...c.items.values()].some((i) => i.locales.get(locale)?.live?.fieldData.slug === fieldData.slug);
    if (liveHolder) fieldData.slug = `${fieldData.slug}-${randomBytes(3).toString('hex').slice(0, 5)}`;
    return fieldData;
  }

  /** The per-item create: each item in its one locale, linked to no other. */
  #create(c, site, body, live) {
    const many = Array.isArray(body.items);
    const list = many ? body.items : [body];
    if (list.length > PAGE_LIMIT) throw validationError([{ param: 'items', description: `At most ${PAGE_LIMIT} items per request` }]);
    // Check every item first: a refused request writes nothing.
    const taken = new Map();
    const planned = list.map((input, index) => {
      const locale = input.cmsLocaleId ?? this.primaryLocale(site);
      return { input, locale, fieldData: this.#planCreate(c, site, locale, input.fieldData, taken, index) };
    });
    const made = planned.map(({ input, locale, fieldData }) => {
      const item = { id: hex(), createdOn: nowIso(this), locales: new Map() };
      const isDraft = input.isDraft ?? false;
      const isArchived = input.isArchived ?? false;
      const at = nowIso(this);
      const staged = { fieldData: { ...fieldData }, isDraft, isArchived, lastUpdated: at, lastPublished: live ? at : null };
      item.locales.set(locale, {
        staged,
        live: live && !isDraft && !isArchived ? { fieldData: { ...fieldData }, lastPublished: at } : null
      });
      c.items.set(item.id, item);
      return itemView(item, locale, staged);
    });
    if (!many) return { status: 202, ...this.#answer(wf.CollectionItem, made[0]) };
    return { status: 202, ...this.#answer(wf.collections.MultipleLiveItems, { items: made }) };
  }

  /**
   * The bulk create: each `fieldData` becomes one staged item with a variant
   * in every locale of `cmsLocaleIds` (the primary without them), at most
   * 100 variants a request.
   */
  #bulkCreate(c, site, body) {
    const locales = body.cmsLocaleIds?.length ? [...new Set(body.cmsLocaleIds)] : [this.primaryLocale(site)];
    const list = Array.isArray(body.fieldData) ? body.fieldData : [body.fieldData];
    if (list.length * locales.length > PAGE_LIMIT) {
      throw validationError([
        {
          param: 'fieldData',
          description: `At most ${PAGE_LIMIT} items per request, every locale counted: ${list.length} in ${locales.length} locales make ${list.length * locales.length}`
        }
      ]);
    }
    const taken = new Map();
    const planned = list.map((input, index) => locales.map((locale) => [locale, this.#planCreate(c, site, locale, input, taken, index)]));
    const isDraft = body.isDraft ?? false;
    const isArchived = body.isArchived ?? false;
    const made = planned.map((variants) => {
      const item = { id: hex(), createdOn: nowIso(this), locales: new Map() };
      const at = nowIso(this);
      for (const [locale, fieldData] of variants)
        item.locales.set(locale, { staged: { fieldData, isDraft, isArchived, lastUpdated: at, lastPublished: null }, live: null });
      c.items.set(item.id, item);
      const view = {
        id: item.id,
        cmsLocaleIds: locales,
        lastUpdated: at,
        createdOn: item.createdOn,
        isArchived,
        isDraft,
        fieldData: { ...variants[0][1] }
      };
      this.#answer(wf.BulkCollectionItem, view);
      return view;
    });
    if (!Array.isArray(body.fieldData) || this.options.bulkCreateAnswer === 'first') return { status: 202, body: made[0] };
    return { status: 202, body: { items: made } };
  }

  #update(c, site, items, live) {
    if (items.length > PAGE_LIMIT) throw validationError([{ param: 'items', description: `At most ${PAGE_LIMIT} items per request` }]);
    const planned = items.map((input, index) => {
      const item = c.items.get(input.id);
      const locale = input.cmsLocaleId ?? this.primaryLocale(site);
      const entry = item?.locales.get(locale);
      if (!entry?.staged)
        throw new HttpError(404, {
          code: 'resource_not_found',
          message: `Requested resource not found: item ${input.id}`,
          details: [{ param: `items[${index}].id`, description: 'Item not found' }]
        });
      if (live && !entry.live && !entry.staged.lastPublished) {
        throw new HttpError(409, {
          code: 'conflict',
          message: 'Conflict',
          details: [`Item ${input.id} has never been published; publish it before updating the live item`]
        });
      }
      const merged = { ...entry.staged.fieldData, ...(input.fieldData ?? {}) };
      this.#checkFieldData(c, site, locale, input.fieldData ?? {}, { creating: false, itemId: input.id });
      return { input, item, entry, locale, merged };
    });
    const out = planned.map(({ input, item, entry, locale, merged }) => {
      const at = nowIso(this);
      entry.staged = {
        fieldData: merged,
        isDraft: input.isDraft ?? entry.staged.isDraft,
        isArchived: input.isArchived ?? entry.staged.isArchived,
        lastUpdated: at,
        lastPublished: live ? at : entry.staged.lastPublished
      };
      if (live) entry.live = { fieldData: { ...merged }, lastPublished: at };
      return itemView(item, locale, entry.staged);
    });
    return live
      ? this.#answer(wf.CollectionItemListNoPagination, { items: out })
      : this.#answer(wf.collections.ItemsUpdateItemsResponse, { items: out });
  }

  #targets(site, item, cmsLocaleIds) {
    return cmsLocaleIds && cmsLocaleIds.length ? cmsLocaleIds : [...item.locales.keys()];
  }

  #publishItems(c, site, body) {
    const list = body.items ?? (body.itemIds ?? []).map((id) => ({ id }));
    if (list.length > PAGE_LIMIT) throw validationError([{ param: 'items', description: `At most ${PAGE_LIMIT} items per request` }]);
    const publishedItemIds = [];
    const errors = [];
    for (const { id, cmsLocaleIds } of list) {
      const item = c.items.get(id);
      if (!item) {
        errors.push(`Item ${id} not found`);
        continue;
      }
      for (const l of this.#targets(site, item, cmsLocaleIds)) {
        const entry = item.locales.get(l);
        if (!entry?.staged || entry.staged.isDraft || entry.staged.isArchived) continue;
        const at = nowIso(this);
        entry.live = { fieldData: { ...entry.staged.fieldData }, lastPublished: at };
        entry.staged.lastPublished = at;
      }
      publishedItemIds.push(id);
    }
    return { status: 202, body: { publishedItemIds, errors } };
  }

  #unpublish(c, site, list) {
    if (list.length > PAGE_LIMIT) throw validationError([{ param: 'items', description: `At most ${PAGE_LIMIT} items per request` }]);
    for (const { id } of list)
      if (!c.items.has(id)) throw new HttpError(404, { code: 'resource_not_found', message: `Requested resource not found: item ${id}` });
    for (const { id, cmsLocaleIds } of list) {
      const item = c.items.get(id);
      for (const l of this.#targets(site, item, cmsLocaleIds)) {
        const entry = item.locales.get(l);
        if (entry) entry.live = null;
        if (entry?.staged) entry.staged.lastPublished = null;
      }
      this.#dropEmpty(c, item);
    }
    return { status: 204 };
  }

  #delete(c, site, list) {
    if (list.length > PAGE_LIMIT) throw validationError([{ param: 'items', description: `At most ${PAGE_LIMIT} items per request` }]);
    for (const { id } of list)
      if (!c.items.has(id)) throw new HttpError(404, { code: 'resource_not_found', message: `Requested resource not found: item ${id}` });
    const primary = this.primaryLocale(site);
    for (const { id, cmsLocaleIds } of list) {
      const item = c.items.get(id);
      let targets = cmsLocaleIds && cmsLocaleIds.length ? cmsLocaleIds : [primary];
      if (this.options.deletePrimaryRemovesAll && targets.includes(primary)) targets = [...item.locales.keys()];
      for (const l of targets) {
        const entry = item.locales.get(l);
        if (entry) entry.staged = null;
      }
      this.#dropEmpty(c, item);
    }
    return { status: 204 };
  }

  #dropEmpty(c, item) {
    if ([...item.locales.values()].every((e) => !e.staged && !e.live)) c.items.delete(item.id);
  }

  #publishSite(site, body) {
    const at = nowIso(this);
    if (body.publishToWebflowSubdomain) site.lastPublished = at;
    for (const id of body.customDomains ?? []) {
      const d = site.customDomains.find((x) => x.id === id);
      if (!d) throw validationError([{ param: 'customDomains', description: `Unknown custom domain ${id}` }]);
      d.lastPublished = at;
    }
    for (const c of this.collections.values()) {
      if (c.siteId !== site.id) continue;
      for (const item of [...c.items.values()]) {
        for (const entry of item.locales.values()) {
          if (!entry.staged) entry.live = null;
          else if (!entry.staged.isDraft && !entry.staged.isArchived) {
            entry.live = { fieldData: { ...entry.staged.fieldData }, lastPublished: at };
            entry.staged.lastPublished = at;
          }
        }
        this.#dropEmpty(c, item);
      }
    }
    return {
      customDomains: site.customDomains.filter((d) => (body.customDomains ?? []).includes(d.id)),
      publishToWebflowSubdomain: !!body.publishToWebflowSubdomain
    };
  }
}

function matches(pattern, path) {
  return pattern instanceof RegExp ? pattern.test(path) : path.includes(pattern);
}

function defaultValidations(type, metadata) {
  if (type === 'PlainText') return { singleLine: true, maxLength: null, minLength: null };
  if (type === 'Number') return { format: 'integer', precision: 0, allowNegative: false };
  if (type === 'Reference' || type === 'MultiReference') return { collectionId: metadata?.collectionId ?? null };
  return null;
}

function valueProblem(field, value, collections) {
  if (value === null) return field.isRequired ? 'Field is required' : null;
  const t = field.type;
  const str = typeof value === 'string';
  if (['PlainText', 'RichText', 'Link', 'Email', 'Phone', 'Color', 'Option', 'DateTime', 'VideoLink'].includes(t)) {
    if (!str) return `Expected a string for ${t}, got ${typeof value}`;
    if (t === 'PlainText' && field.validations?.maxLength && value.length > field.validations.maxLength)
      return `Text is longer than ${field.validations.maxLength}`;
    if (t === 'Option' && !(field.validations?.options ?? []).some((o) => o.id === value)) return `Unknown option id ${value}`;
    if (t === 'DateTime' && Number.isNaN(Date.parse(value))) return 'Invalid date';
    return null;
  }
  if (t === 'Number') return typeof value === 'number' && Number.isFinite(value) ? null : `Expected a number, got ${JSON.stringify(value)}`;
  if (t === 'Switch') return typeof value === 'boolean' ? null : `Expected a boolean, got ${JSON.stringify(value)}`;
  // An image or file is an object: `url` (a new one by its address), an optional `alt`, and `fileId` once Webflow holds it.
  if (t === 'Image' || t === 'File') return imageProblem(value);
  if (t === 'MultiImage') return Array.isArray(value) ? (value.map(imageProblem).find(Boolean) ?? null) : 'Expected a list of images';
  if (t === 'Reference') {
    if (!str) return 'Expected an item id';
    const target = collections.get(field.validations?.collectionId);
    return !target || target.items.has(value) ? null : `Referenced item ${value} not found`;
  }
  if (t === 'MultiReference') {
    if (!Array.isArray(value) || value.some((v) => typeof v !== 'string')) return 'Expected a list of item ids';
    const target = collections.get(field.validations?.collectionId);
    const missing = target ? value.filter((v) => !target.items.has(v)) : [];
    return missing.length ? `Referenced items not found: ${missing.join(', ')}` : null;
  }
  return null;
}

function imageProblem(value) {
  if (!value || typeof value !== 'object' || Array.isArray(value))
    return `Expected an image object { url, alt }, got ${JSON.stringify(value)}`;
  const unknown = Object.keys(value).filter((k) => !['url', 'alt', 'fileId'].includes(k));
  if (unknown.length) return `Unknown image keys: ${unknown.join(', ')}`;
  if (typeof value.url !== 'string' || !/^https?:\/\//.test(value.url)) return 'Expected an absolute image address in url';
  if (value.alt !== undefined && value.alt !== null && typeof value.alt !== 'string') return 'Expected a text alt';
  return null;
}

function itemView(item, locale, entry) {
  return {
    id: item.id,
    cmsLocaleId: locale,
    lastPublished: entry.lastPublished ?? null,
    lastUpdated: entry.lastUpdated ?? entry.lastPublished ?? item.createdOn,
    createdOn: item.createdOn,
    isArchived: entry.isArchived ?? false,
    isDraft: entry.isDraft ?? false,
    fieldData: { ...entry.fieldData }
  };
}

function siteView(site) {
  const { locales, ...rest } = site;
  return locales ? { ...rest, locales } : rest;
}

function collectionSummary(c) {
  return {
    id: c.id,
    displayName: c.displayName,
    singularName: c.singularName,
    slug: c.slug,
    createdOn: c.createdOn,
    lastUpdated: c.lastUpdated
  };
}

function collectionView(c) {
  return { ...collectionSummary(c), fields: c.fields.map((f) => ({ ...f })) };
}
