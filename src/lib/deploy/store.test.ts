import { appendFile, mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startAccountPeer, type AccountPeer } from '../../../tests/peers/account/server.mjs';
import { plainFetch } from '../request';
import type { NodeShell } from '../shell/node';
import { FileKVStore } from '../stores/kv';
import { ScriptsWorkspace, siteFolderName } from '../stores/studio';
import { useNodeShell } from '../stores/testing';
import { bridgeWrangler } from '../app/deploy';
import { DeployStore, type DeploySite, type ProjectFiles, type WranglerTool } from './store.svelte';
import { installWrangler, signInWrangler, writeScaffoldProject, type ProjectOptions, type WranglerRun } from './testing';
import { NOT_UNDERSTOOD, WebhookClient } from './webhooks';

let peer: AccountPeer;
let access: string;
beforeAll(async () => {
  peer = await startAccountPeer();
  peer.addCustomer({
    email: 'ada@example.com',
    sites: [
      peer.addSite({ project_id: 'astro-1', name: 'Hats', platform: '1', shopify_domain: 'hats-shop' }),
      peer.addSite({ project_id: 'astro-2', name: 'Bags', platform: '1', shopify_domain: 'bags-shop' })
    ]
  });
  access = peer.issueAccessToken('ada@example.com');
});
afterAll(() => peer.close());

let shell: NodeShell;
useNodeShell((created) => (shell = created));

const hats: DeploySite = {
  id: 'astro-1',
  name: 'Hats',
  siteUrl: null,
  shop: 'hats-shop.myshopify.com',
  folder: siteFolderName({ name: 'Hats' })
};
const bags: DeploySite = { id: 'astro-2', name: 'Bags', siteUrl: null, shop: 'bags-shop', folder: 'Bags' };
const hook = 'https://api.cloudflare.com/client/v4/workers/builds/deploy_hooks/5f0e';

class Clock {
  t = Date.UTC(2026, 0, 5, 12, 0, 0);
  now = () => this.t;
}

let clock: Clock;
let runs: WranglerRun[];
let ticks: Array<() => void>;
let env: Record<string, string>;
beforeEach(() => {
  peer.faults.length = 0;
  peer.webhooks.clear();
  clock = new Clock();
  ticks = [];
  env = {};
  runs = installWrangler(shell, { home: shell.home, extra: env });
});

const projectDir = (site = hats) => nodePath.join(shell.studio, site.folder, 'astro');
const cloudflare = (...parts: string[]) => nodePath.join(shell.home, '.fake-cloudflare/workers', ...parts);
/** Signed in, with the site's worker on the account (it was put online). */
async function signedInAndDeployed() {
  await signInWrangler(shell.home);
  await mkdir(cloudflare('hats-site'), { recursive: true });
}

function store(wrangler: WranglerTool = bridgeWrangler, files: ProjectFiles = new ScriptsWorkspace()) {
  return new DeployStore({
    kv: new FileKVStore('deploy.json'),
    files,
    webhooks: new WebhookClient(async () => access, plainFetch, peer.url),
    wrangler,
    pnpmFound: async () => false,
    clock,
    every: (_ms, fn) => {
      ticks.push(fn);
      return () => (ticks = ticks.filter((f) => f !== fn));
    }
  });
}

async function project(options: ProjectOptions = {}, site = hats) {
  await writeScaffoldProject(new ScriptsWorkspace(), site.folder, options);
}

const deployFile = async () =>
  JSON.parse(await readFile(nodePath.join(shell.appData, 'stores/deploy.json'), 'utf8')) as Record<string, unknown>;

/** Everything the token could have leaked into: the view, the store file, wrangler's arguments. */
async function expectNowhere(s: DeployStore, token: string) {
  expect(JSON.stringify(s.view)).not.toContain(token);
  expect(JSON.stringify(await deployFile())).not.toContain(token);
  expect(JSON.stringify(runs.map((r) => r.args))).not.toContain(token);
}

describe('loading', () => {
  test('a site without a project: login unknown, no wrangler call', async () => {
    const s = store();
    await s.load(hats);
    expect(s.view.facts.login).toEqual({ state: 'unknown', who: null });
    expect(s.view.steps[0].note).toBe('Create the site in Build first.');
    expect(s.view.loaded).toBe(true);
    expect(shell.calls.filter((c) => c.name.startsWith('wrangler_'))).toEqual([]);
  });

  test('a signed-in project: what the scan and whoami find', async () => {
    await project({ content: "tarnwickPages(); tarnwickMetaobjects({ type: 'faq' }); tarnwickMetaobjects({ type: t })" });
    await signInWrangler(shell.home);
    const s = store();
    await s.load(hats);
    const v = s.view;
    expect(v.facts).toMatchObject({
      project: true,
      login: { state: 'in', who: 'dev@example.com' },
      mode: 'static',
      webhook: true,
      setup: true
    });
    expect([v.manager, v.wranglerConfig, v.contentLine, v.content.unresolved]).toEqual([
      'npm',
      'wrangler.jsonc',
      'products, collections, pages and FAQ',
      1
    ]);
    expect(v.adminUrl).toBe('https://admin.shopify.com/store/hats-shop/settings/custom_data/metaobjects');
    expect(runs.map((r) => r.name)).toEqual(['whoami']);
  });

  test('bad files: a wrangler configuration that is not valid, a record that is not JSON or not https; nothing is overwritten', async () => {
    await project({ record: '{"url": "https://hats.ada.workers.dev"' });
    await writeFile(nodePath.join(projectDir(), 'wrangler.jsonc'), '{ this is not, a config');
    const s = store();
    await s.load(hats);
    expect([s.view.wranglerConfig, s.view.build.buildsUrl, s.view.facts.deployedUrl, s.view.facts.setup]).toEqual([
      'wrangler.jsonc',
      'https://developers.cloudflare.com/workers/ci-cd/builds/',
      null,
      false
    ]);
    expect(await readFile(nodePath.join(projectDir(), '.tarnwick/deploy.json'), 'utf8')).toBe('{"url": "https://hats.ada.workers.dev"');
    await writeFile(nodePath.join(projectDir(), '.tarnwick/deploy.json'), '{"url": "http://hats.example"}');
    await s.refresh();
    expect(s.view.facts.deployedUrl).toBeNull();
  });

  test('a deploy record that Claude wrote is taken, a later deploy time too', async () => {
    await project({ record: '{"url": "https://hats.ada.workers.dev/", "deployedAt": "2026-01-05T11:00:00Z"}' });
    const s = store();
    await s.load(hats);
    expect(s.view.facts.deployedUrl).toBe('https://hats.ada.workers.dev');
    expect((await deployFile()).sites).toEqual({
      'astro-1': { deployedUrl: 'https://hats.ada.workers.dev', deployedAt: '2026-01-05T11:00:00.000Z' }
    });
  });

  test("the sign-in check does not wait for the project's files to be read", async () => {
    await project();
    await signInWrangler(shell.home);
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const workspace = new ScriptsWorkspace();
    const files: ProjectFiles = {
      entries: (relative) => workspace.entries(relative),
      read: async (relative) => (await held, workspace.read(relative)),
      write: (relative, text) => workspace.write(relative, text),
      absolute: (relative) => workspace.absolute(relative)
    };
    const s = store(bridgeWrangler, files);
    const loading = s.load(hats);
    await expect.poll(() => s.view.facts.login, { timeout: 30_000, interval: 100 }).toEqual({ state: 'in', who: 'dev@example.com' });
    expect(s.view.loaded).toBe(false);
    release();
    await loading;
    expect([s.view.loaded, s.view.facts.webhook, s.view.manager]).toEqual([true, true, 'npm']);
  });

  test('a late answer for a site the user has left is dropped', async () => {
    await project();
    await project({}, bags);
    let release!: (answer: { ran: boolean; code: number; output: string }) => void;
    const slow: WranglerTool = {
      ...bridgeWrangler,
      whoami: (args) =>
        args.dir.includes('Hats')
          ? new Promise((resolve) => (release = resolve))
          : Promise.resolve({ ran: true, code: 0, output: 'You are not authenticated. Please run `wrangler login`.' })
    };
    const s = store(slow);
    const first = s.load(hats);
    await expect.poll(() => release, { timeout: 5000 }).toBeDefined();
    await s.load(bags);
    release({ ran: true, code: 0, output: 'You are logged in, associated with the email ada@example.com.' });
    await first;
    expect([s.siteId, s.view.facts.login]).toEqual(['astro-2', { state: 'out', who: null }]);
  });
});

describe.each(['npm', 'pnpm'] as const)('the path to "on" through %s', (manager) => {
  test('address, hook link, registration; the token reaches secret put on standard input, exactly', async () => {
    await project({ manager, content: 'const articles = defineCollection({ loader: tarnwickArticles() });' });
    await signedInAndDeployed();
    const s = store();
    await s.load(hats);
    expect(s.view.manager).toBe(manager);
    await s.loadRegistration();
    expect(s.view.registration).toBeNull();
    expect(await s.recordAddress('hats-site.ada.workers.dev')).toBe(true);
    expect(JSON.parse(await readFile(nodePath.join(projectDir(), '.tarnwick/deploy.json'), 'utf8'))).toEqual({
      url: 'https://hats-site.ada.workers.dev',
      deployedAt: null
    });
    expect(await s.turnOn()).toBe('needs-link');
    expect(await s.saveHook(hook)).toBe(true);
    expect(s.view.stage).toBe('on');
    expect(s.view.steps.find((x) => x.id === 'updates')?.note).toBe('On · products, collections and articles update the site');
    const token = peer.webhooks.get('astro-1')!.token;
    const put = runs.filter((r) => r.name === 'secret put');
    expect(put.map((r) => [r.args, r.stdin])).toEqual([
      [['secret', 'put', 'TARNWICK_DEPLOY_HOOK'], `${hook}\n`],
      [['secret', 'put', 'TARNWICK_WEBHOOK_TOKEN'], `${token}\n`]
    ]);
    expect(await readFile(cloudflare('hats-site/secrets/TARNWICK_WEBHOOK_TOKEN'), 'utf8')).toBe(token);
    expect(JSON.parse(peer.requests('webhooks').at(-1)!.body)).toEqual({
      siteId: 'astro-1',
      url: 'https://hats-site.ada.workers.dev',
      content: { articles: true, blogs: false, pages: false, metaobjects: [] }
    });
    expect((await deployFile()).sites).toMatchObject({ 'astro-1': { registered: true, tokenSet: true, updatesOn: true, hookSet: true } });
    await expectNowhere(s, token);
  });
});

describe('automatic updates', () => {
  async function onDemandSite(s: DeployStore) {
    await project({ hosting: 'cloudflare-isr' });
    await signedInAndDeployed();
    await s.load(hats);
    await s.recordAddress('https://hats-site.ada.workers.dev');
  }

  test('a project as the deploy session leaves the scaffold needs the small change first: no registration', async () => {
    await project({ hosting: 'cloudflare-isr', updates: false });
    await signedInAndDeployed();
    const s = store();
    await s.load(hats);
    await s.recordAddress('https://hats-site.ada.workers.dev');
    expect([s.view.facts.mode, s.view.webhookRoute, s.view.facts.setup]).toEqual(['on-demand', false, false]);
    const sent = peer.requests('webhooks').length;
    expect(await s.turnOn()).toBe('needs-setup');
    expect(peer.requests('webhooks').length).toBe(sent);
  });

  test('a token put refused because the login lapsed keeps the token; "Try again" stores it with no second registration', async () => {
    const s = store();
    await onDemandSite(s);
    // The login lapses after the account was checked: wrangler can't renew it without a browser.
    await writeFile(
      nodePath.join(shell.home, '.config/.wrangler/config/default.toml'),
      'oauth_token = "fake"\nexpiration_time = "2020-01-01T00:00:00.000Z"\nrefresh_token = "r"\n'
    );
    expect(await s.turnOn()).toBe('needs-registering');
    expect(s.view.token).toEqual({
      stage: 'failed',
      text: "Updates are registered, but the site doesn't have the new code yet: Sign in to Cloudflare first.",
      button: 'Try again'
    });
    // The automatic advance does not retry a failure by itself.
    const before = runs.length;
    await s.advance(true);
    expect(runs.length).toBe(before);
    await signedInAndDeployed();
    const registrations = peer.requests('webhooks').length;
    expect(await s.retryToken()).toBe(true);
    expect(peer.requests('webhooks').length).toBe(registrations);
    const token = peer.webhooks.get('astro-1')!.token;
    expect(await readFile(cloudflare('hats-site/secrets/TARNWICK_WEBHOOK_TOKEN'), 'utf8')).toBe(token);
    expect([s.view.stage, s.view.token.stage]).toEqual(['on', 'none']);
    await expectNowhere(s, token);
  });

  test('a registration without a token for a site whose token is stored: no secret write; a refresh names what was added', async () => {
    const s = store();
    await onDemandSite(s);
    expect(await s.turnOn()).toBe('on');
    const puts = runs.filter((r) => r.name === 'secret put').length;
    await appendFile(
      nodePath.join(projectDir(), 'src/live.config.ts'),
      "tarnwickLiveBlogs(); tarnwickMetaobjects({ type: 'sizeChart' })\n"
    );
    await s.refresh();
    expect(await s.advance(true)).toBe('on');
    expect(s.view.updated).toBe('Updated: now also blogs and size chart.');
    expect(runs.filter((r) => r.name === 'secret put').length).toBe(puts);
    // The same content is not sent again by the automatic advance.
    const sent = peer.requests('webhooks').length;
    await s.advance(true);
    expect(peer.requests('webhooks').length).toBe(sent);
  });

  test('the address choice, a new token and turning off', async () => {
    const s = store();
    await onDemandSite(s);
    await s.load({ ...hats, siteUrl: 'https://hats.example' });
    await s.turnOn();
    expect(await s.registerAt('https://elsewhere.example')).toBe(false);
    expect(s.view.error).toBe("That address isn't one this site has.");
    expect(await s.registerAt('https://hats.example/')).toBe(true);
    expect([s.view.updated, peer.webhooks.get('astro-1')!.url]).toEqual([
      'Updates now go to https://hats.example.',
      'https://hats.example'
    ]);
    // A change of what the site follows keeps the address chosen.
    await appendFile(nodePath.join(projectDir(), 'src/live.config.ts'), 'tarnwickLiveBlogs();\n');
    await s.refresh();
    await s.advance();
    expect([peer.webhooks.get('astro-1')!.url, peer.webhooks.get('astro-1')!.content.blogs]).toEqual(['https://hats.example', true]);
    const old = peer.webhooks.get('astro-1')!.token;
    expect(await s.rotate()).toBe(true);
    const renewed = peer.webhooks.get('astro-1')!.token;
    expect(renewed).not.toBe(old);
    expect(await readFile(cloudflare('hats-site/secrets/TARNWICK_WEBHOOK_TOKEN'), 'utf8')).toBe(renewed);
    expect(await s.remove()).toBe(true);
    expect([peer.webhooks.has('astro-1'), s.view.stage, s.view.registration]).toEqual([false, 'off', null]);
  });

  test('an answer of the wrong shape is the error line; the registration is not taken', async () => {
    const s = store();
    await onDemandSite(s);
    peer.fault({ route: 'webhooks', status: 200, body: { url: 'https://hats-site.ada.workers.dev', token: 'short' } });
    expect(await s.turnOn()).toBe('needs-registering');
    expect([s.view.error, s.view.progress, s.view.registration]).toEqual([NOT_UNDERSTOOD, '', null]);
    expect(runs.filter((r) => r.name === 'secret put')).toEqual([]);
  });

  test('addresses and links that are refused', async () => {
    const s = store();
    await onDemandSite(s);
    for (const text of ['localhost:8787', 'http://hats.example', 'https://user:pw@hats.example']) {
      expect(await s.recordAddress(text)).toBe(false);
      expect(s.view.error).toBe(
        "That doesn't look like an address. Paste the one Cloudflare gave the site, such as https://my-site.my-account.workers.dev."
      );
    }
    expect(s.view.facts.deployedUrl).toBe('https://hats-site.ada.workers.dev');
    expect(await s.saveHook('http://hooks.example.com/x')).toBe(false);
    expect(s.view.error).toBe("That doesn't look like a link. Paste the whole address Cloudflare gave you.");
  });
});

describe('following a push', () => {
  async function pushedSite(options: ProjectOptions = {}) {
    await project({ record: '{"url": "https://hats-site.ada.workers.dev"}', ...options });
    await signInWrangler(shell.home);
    await mkdir(cloudflare('hats-site'), { recursive: true });
    await writeFile(cloudflare('hats-site/deployments'), '2026-01-04T09:00:00.000Z\n2026-01-05T12:03:00.000Z\n');
    const s = store();
    await s.load(hats);
    return s;
  }

  test.each([
    ['a wrangler that knows --json', {}, 1],
    ['a wrangler that refuses --json: asked again without it', { FAKE_WRANGLER_NO_JSON: '1' }, 2],
    ['warnings on standard error after the JSON', { FAKE_WRANGLER_WARN: '1' }, 1]
  ])(
    'a deployment found after a push and the record rewritten: %s',
    async (_, extra, queries) => {
      Object.assign(env, extra);
      const s = await pushedSite();
      await s.pushed();
      expect(runs.filter((r) => r.name === 'deployments').map((r) => r.args.includes('--json'))).toEqual(
        queries === 1 ? [true] : [true, false]
      );
      expect(s.view.build.state).toBe('online');
      expect(JSON.parse(await readFile(nodePath.join(projectDir(), '.tarnwick/deploy.json'), 'utf8'))).toEqual({
        url: 'https://hats-site.ada.workers.dev',
        pushedAt: '2026-01-05T12:00:00.000Z',
        deployedAt: '2026-01-05T12:03:00.000Z'
      });
    },
    30_000
  );

  test('no worker name: no deployments check; building for 15 minutes, then late, and the watch stops', async () => {
    const s = await pushedSite();
    await writeFile(nodePath.join(projectDir(), 'wrangler.jsonc'), '{\n  "main": "./src/worker.ts"\n}\n');
    await s.refresh();
    await s.pushed();
    s.watch();
    expect(s.view.build.state).toBe('building');
    clock.t += 14 * 60_000;
    ticks.forEach((f) => f());
    expect([s.view.build.state, ticks.length]).toEqual(['building', 1]);
    clock.t += 60_000;
    ticks.forEach((f) => f());
    expect([s.view.build.state, ticks.length]).toEqual(['late', 0]);
    expect(runs.filter((r) => r.name === 'deployments')).toEqual([]);
  });

  test('the watch finds the deployment on a later tick', async () => {
    const s = await pushedSite();
    await rm(cloudflare('hats-site/deployments'));
    await s.pushed();
    expect(s.view.build.state).toBe('building');
    const stop = s.watch();
    expect(s.watch()).toBe(stop);
    await writeFile(cloudflare('hats-site/deployments'), '2026-01-05T12:04:00.000Z\n');
    await expect.poll(() => (ticks.forEach((f) => f()), s.view.build.state), { timeout: 20_000, interval: 300 }).toBe('online');
    expect(await readdir(projectDir())).toContain('.tarnwick');
    stop();
    expect(ticks).toEqual([]);
  });
});
