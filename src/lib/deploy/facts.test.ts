import { describe, expect, test } from 'vitest';
import {
  addressNote,
  addressOptionsOf,
  buildStateOf,
  deployHookLink,
  deploymentTimes,
  deploySteps,
  firstDeploymentAfter,
  loginStateOf,
  parseDeployRecord,
  secretOutcome,
  showsUpdates,
  tokenStageLine,
  updateOrigin,
  updatesStageOf,
  workerBuildsUrl,
  type DeployFacts
} from './facts';
import { stripAnsi } from '../terminal/text';
import { sampleFacts } from './testing';
import { readFileSync } from 'node:fs';
import nodePath from 'node:path';

/** What the real wrangler printed in a recorded case, as the bridge hands it over. */
function recorded(name: string, ok = false) {
  const file = nodePath.resolve(import.meta.dirname, '../../../tests/peers/recorded/wrangler', `${name}.json`);
  const r = JSON.parse(readFileSync(file, 'utf8')) as { exit: number; stdout: string; stderr: string };
  return { ran: true, ok, code: r.exit, output: r.stdout + r.stderr };
}

const base: DeployFacts = sampleFacts;
const online = { deployedUrl: 'https://hats.ada.workers.dev' };
const ready = { ...online, updatesOn: true, webhook: true, setup: true };

describe('stages and steps over one table of facts', () => {
  // [name, facts, stage, [status of account, deploy, updates, domain], note of the changed step]
  const cases: Array<[string, Partial<DeployFacts>, string, string, Partial<Record<string, string>>]> = [
    [
      'no project',
      { project: false, login: { state: 'unknown', who: null } },
      'needs-site',
      'blocked todo todo todo',
      {
        account: 'Create the site in Build first.',
        deploy: 'Create the site in Build first.'
      }
    ],
    [
      'checking the login',
      { login: 'checking' },
      'needs-site',
      'todo todo todo todo',
      {
        account: 'Checking your Cloudflare account…',
        deploy: 'Connect to Cloudflare first.'
      }
    ],
    [
      'signed out',
      { login: { state: 'out', who: null } },
      'needs-site',
      'blocked todo todo todo',
      {
        account: 'Sign in to Cloudflare to put the site online.'
      }
    ],
    [
      'login unknown with a project',
      { login: { state: 'unknown', who: null } },
      'needs-site',
      'blocked todo todo todo',
      {
        account: "Studio can't tell yet. Start the site once in Build, then check again."
      }
    ],
    [
      'signed in, not online',
      {},
      'needs-site',
      'done todo todo todo',
      {
        account: 'Connected to Cloudflare as ada@example.com.',
        deploy: 'Not online yet.',
        updates: 'Put the site online first.',
        domain: 'Put the site online first.'
      }
    ],
    [
      'online, updates off',
      { ...online, login: { state: 'in', who: null } },
      'off',
      'done done todo blocked',
      {
        account: 'Connected to Cloudflare.',
        deploy: 'The site is online.',
        updates: 'Off · the site only changes when you put it online again.',
        domain: "Add your domain in Cloudflare, then set it as the site's domain in Tarnwick."
      }
    ],
    [
      'only its own domain counts as online',
      { domainAdded: true, siteUrl: 'https://hats.example', updatesOn: true },
      'needs-setup',
      'done todo todo done',
      {
        updates: 'The site needs a small change first. Claude makes it and asks before anything goes online.',
        domain: 'Your domain is set: https://hats.example.'
      }
    ],
    [
      'static, set up, no hook',
      ready,
      'needs-link',
      'done done blocked blocked',
      {
        updates: 'One step for you: create a deploy hook in Cloudflare and paste its link here.'
      }
    ],
    [
      'on demand, set up, not registered',
      { ...ready, mode: 'on-demand' },
      'needs-registering',
      'done done todo blocked',
      {
        updates: 'Connecting your store…'
      }
    ],
    ['registered, token not stored', { ...ready, hookSet: true, registered: true }, 'needs-registering', 'done done todo blocked', {}],
    [
      'on',
      { ...ready, hookSet: true, registered: true, tokenSet: true, siteUrl: 'https://hats.example' },
      'on',
      'done done done blocked',
      {
        updates: 'On · products, collections and pages update the site',
        domain: 'Tarnwick has https://hats.example for this site: add it in Cloudflare too.'
      }
    ],
    [
      'domain added, account has none',
      { ...online, domainAdded: true },
      'off',
      'done done todo blocked',
      {
        domain: 'Added in Cloudflare. Now set the same domain for this site in the Tarnwick dashboard.'
      }
    ],
    ['debounce turned off', { ...ready, setup: false, hookSet: true }, 'needs-setup', 'done done todo blocked', {}]
  ];
  test.each(cases)('%s', (_, change, stage, statuses, notes) => {
    const facts = { ...base, ...change };
    expect(updatesStageOf(facts)).toBe(stage);
    const steps = deploySteps(facts, 'products, collections and pages');
    expect(steps.map((s) => s.status).join(' ')).toBe(statuses);
    for (const [id, note] of Object.entries(notes)) expect(steps.find((s) => s.id === id)?.note).toBe(note);
  });

  test('readiness of the actions', () => {
    const noProject = deploySteps({ ...base, project: false, login: { state: 'unknown', who: null } });
    expect(noProject.map((s) => s.ready)).toEqual([false, false, false, false]);
    const out = deploySteps({ ...base, login: { state: 'out', who: null } });
    expect(out.map((s) => s.ready)).toEqual([true, false, false, false]);
    expect(deploySteps({ ...base, ...online }).map((s) => s.ready)).toEqual([true, true, true, true]);
  });

  test('the email step shows only for a site that sends email', () => {
    expect(deploySteps(base).map((s) => s.id)).toEqual(['account', 'deploy', 'updates', 'domain']);
    expect(deploySteps({ ...base, email: true }).at(-1)).toEqual({
      id: 'email',
      status: 'blocked',
      ready: true,
      note: 'Forms send email through Cloudflare, which needs a few settings first.'
    });
    expect(deploySteps({ ...base, email: true, emailReady: true }).at(-1)?.note).toBe('Email for forms is set up.');
  });

  test.each([
    ['static, local, not registered', { ...online }, 'local', false, false],
    ['static, built on GitHub', { ...online }, 'github', false, true],
    ['on demand', { ...online, mode: 'on-demand' as const }, 'local', false, true],
    ['not online, on demand', { mode: 'on-demand' as const }, 'github', false, false],
    ['a known registration', {}, 'local', true, true]
  ] as const)('the updates row shows: %s', (_, change, deployMode, hasRegistration, shows) => {
    expect(showsUpdates({ ...base, ...change }, { deployMode, hasRegistration })).toBe(shows);
  });
});

describe('token line', () => {
  test.each([
    ['not registered', { registered: false, tokenSet: false, tokenPending: true, putError: 'x' }, 'none', '', null],
    ['stored', { registered: true, tokenSet: true, tokenPending: false, putError: 'x' }, 'none', '', null],
    ['waiting', { registered: true, tokenSet: false, tokenPending: true, putError: '  ' }, 'pending', '', null],
    [
      'failed with a pending token',
      { registered: true, tokenSet: false, tokenPending: true, putError: 'Sign in to Cloudflare first.' },
      'failed',
      "Updates are registered, but the site doesn't have the new code yet: Sign in to Cloudflare first.",
      'Try again'
    ],
    [
      'failed, token lost',
      { registered: true, tokenSet: false, tokenPending: false, putError: "Cloudflare didn't take it. Try again. .. " },
      'failed',
      "Updates are registered, but the site doesn't have the new code yet: Cloudflare didn't take it. Try again.",
      'Get a new code'
    ]
  ])('%s', (_, input, stage, text, button) => {
    expect(tokenStageLine(input)).toEqual({ stage, text, button });
  });
});

describe('addresses', () => {
  test('the update origin prefers an added domain, then the free address; only https without credentials', () => {
    const free = 'https://hats.ada.workers.dev/some/page';
    expect(updateOrigin({ deployedUrl: free, siteUrl: 'https://hats.example', domainAdded: true })).toBe('https://hats.example');
    expect(updateOrigin({ deployedUrl: free, siteUrl: 'https://hats.example', domainAdded: false })).toBe('https://hats.ada.workers.dev');
    expect(updateOrigin({ deployedUrl: free, siteUrl: 'http://hats.example', domainAdded: true })).toBe('https://hats.ada.workers.dev');
    expect(updateOrigin({ deployedUrl: 'https://u:p@x.example', siteUrl: null, domainAdded: false })).toBeNull();
  });

  test('the same origin twice is one option; an old registration is a mismatch and the domain is preselected', () => {
    expect(
      addressOptionsOf({ siteUrl: 'https://hats.example', deployedUrl: 'https://hats.example/', registeredUrl: null }).options
    ).toHaveLength(1);
    const options = addressOptionsOf({
      siteUrl: 'https://hats.example',
      deployedUrl: 'https://hats.ada.workers.dev',
      registeredUrl: 'https://old.example'
    });
    expect(options).toMatchObject({ registered: 'https://old.example', selected: 'https://hats.example', mismatch: true });
    const registered = addressOptionsOf({
      siteUrl: 'https://hats.example',
      deployedUrl: 'https://hats.ada.workers.dev',
      registeredUrl: 'https://hats.ada.workers.dev'
    });
    expect(registered).toMatchObject({ selected: 'https://hats.ada.workers.dev', mismatch: false });
    expect(addressNote(registered, 'https://hats.ada.workers.dev')).toBe('Shopify will call the free address; your domain stays as it is.');
    expect(addressNote(registered, 'https://hats.example')).toBeNull();
    expect(addressOptionsOf({ siteUrl: null, deployedUrl: null, registeredUrl: null })).toEqual({
      options: [],
      registered: null,
      selected: null,
      mismatch: false
    });
  });

  test.each([
    [
      'https://api.cloudflare.com/client/v4/workers/builds/deploy_hooks/abc ',
      'https://api.cloudflare.com/client/v4/workers/builds/deploy_hooks/abc'
    ],
    ['https://HOOKS.example.com', 'https://hooks.example.com/'],
    ['http://hooks.example.com/x', null],
    ['https://localhost/x', null],
    ['https://u:p@hooks.example.com/x', null],
    ['https://hooks.example.com/a b', null],
    ['', null]
  ])('deploy hook link %j', (text, link) => {
    expect(deployHookLink(text)).toBe(link);
  });

  test('the builds page of a worker, or the documentation without one', () => {
    expect(workerBuildsUrl('my site')).toBe('https://dash.cloudflare.com/?to=/:account/workers/services/view/my%20site/production/builds');
    expect(workerBuildsUrl(null)).toBe('https://developers.cloudflare.com/workers/ci-cd/builds/');
  });
});

describe('deploy record', () => {
  test.each([
    [
      'the origin is kept and times are normalised',
      '{"url":"https://hats.ada.workers.dev/x?y","deployedAt":"2026-03-01T10:00:00+01:00"}',
      {
        url: 'https://hats.ada.workers.dev',
        pushedAt: null,
        deployedAt: '2026-03-01T09:00:00.000Z'
      }
    ],
    [
      'a time that is not a date reads as null',
      '{"url":"https://a.example","pushedAt":"soon","deployedAt":5}',
      { url: 'https://a.example', pushedAt: null, deployedAt: null }
    ],
    ['an http address', '{"url":"http://a.example"}', null],
    ['an address with a password', '{"url":"https://u:p@a.example"}', null],
    ['not JSON', '{"url": "https://a.example"', null],
    ['a list', '["https://a.example"]', null]
  ])('%s', (_, text, record) => {
    expect(parseDeployRecord(text)).toEqual(record);
  });
});

describe('build state with a fake clock', () => {
  const push = Date.UTC(2026, 2, 1, 12, 0, 0);
  const iso = (t: number) => new Date(t).toISOString();
  test.each([
    ['no push', null, null, push, 'none'],
    ['a push time that is not a date', 'later', null, push, 'none'],
    ['10 minutes after the push', iso(push), null, push + 600_000, 'building'],
    ['one moment before 15 minutes', iso(push), null, push + 899_999, 'building'],
    ['15 minutes after the push', iso(push), null, push + 900_000, 'late'],
    ['20 minutes, an older deployment', iso(push), iso(push - 1000), push + 1_200_000, 'late'],
    ['a deployment one second after the push', iso(push), iso(push + 1000), push + 2000, 'online'],
    ['a deployment at the push itself', iso(push), iso(push), push + 5_000_000, 'online']
  ])('%s', (_, pushedAt, deployedAt, now, state) => {
    expect(buildStateOf({ pushedAt, deployedAt, now })).toBe(state);
  });
});

describe("wrangler's answers", () => {
  const banner = '\n ⛅️ wrangler 4.20.0\n───────────────────\n';
  const entry = (t: string) =>
    `{"id":"d-${t}","source":"upload","author_email":"a@b.c","created_on":"${t}","annotations":{"workers/message":"fix ] and [ {"}}`;
  const list = `[\n${['2026-03-01T10:00:00.000Z', '2026-03-02T10:00:00.000Z', '2026-03-01T11:00:00Z'].map(entry).join(',\n')}\n]\n`;
  const npmWarn = 'npm warn config production Use `--omit=dev` instead.\n';
  const wranglerWarn =
    '\n\u001b[33m▲ \u001b[43;33m[\u001b[43;30mWARNING\u001b[43;33m]\u001b[0m The version of Wrangler you are using is now out-of-date. [see {here}]\n';
  const newest = ['2026-03-02T10:00:00.000Z', '2026-03-01T11:00:00.000Z', '2026-03-01T10:00:00.000Z'];
  test.each([
    ['a JSON list', list, newest],
    ['a JSON list followed by an npm warning and a wrangler warning', list + npmWarn + wranglerWarn, newest],
    ['a banner before the JSON', banner + list, newest],
    [
      'an object form with camel-case times',
      `{"deployments":[{"createdOn":"2026-03-01T10:00:00Z"},{"created":"2026-03-04T10:00:00Z"},{"created_on":"no"}]}`,
      ['2026-03-04T10:00:00.000Z', '2026-03-01T10:00:00.000Z']
    ],
    [
      'the text form',
      banner + 'Created:     2026-03-01T10:00:00.000Z\nAuthor:      a@b.c\n  created:  2026-03-03T10:00:00.000Z\nCreated: yesterday\n',
      ['2026-03-03T10:00:00.000Z', '2026-03-01T10:00:00.000Z']
    ],
    [
      'JSON that never closes falls back to the text',
      '[{"created_on":"2026-03-01T10:00:00Z"\nCreated: 2026-03-05T10:00:00Z\n',
      ['2026-03-05T10:00:00.000Z']
    ],
    ['an error', '✘ [ERROR] This Worker does not exist on your account. [code: 10007]', []]
  ])('%s', (_, output, times) => {
    expect(deploymentTimes(output)).toEqual(times);
  });

  test('the first deployment strictly after the push', () => {
    expect(firstDeploymentAfter('2026-03-01T10:00:00.000Z', newest)).toBe('2026-03-01T11:00:00.000Z');
    expect(firstDeploymentAfter('2026-03-02T10:00:00.000Z', newest)).toBeNull();
  });

  test.each([
    [
      'the logged-in sentence',
      0,
      '👋 You are logged in with an OAuth Token, associated with the email dev@example.com.',
      'in',
      'dev@example.com'
    ],
    ['logged in, and the words wrangler login', 0, 'You are logged in. Run `wrangler login` to switch. email: x', 'in', null],
    ['an API token without an address', 0, 'You are logged in with an API Token. Account Name: Ada', 'in', null],
    ['the address after email, then punctuation', 0, 'associated with the email  ada@shop.example!', 'in', 'ada@shop.example'],
    ['not authenticated', 0, 'You are not authenticated. Please run `wrangler login`.', 'out', null],
    ['non-interactive, no token', 1, 'In a non-interactive environment … wrangler login', 'out', null],
    ['a failure that says nothing', 1, 'You are logged in with an OAuth Token', 'unknown', null],
    ['something else', 0, 'npm error could not determine executable to run', 'unknown', null]
  ])('whoami: %s', (_, code, output, state, who) => {
    expect(loginStateOf({ ran: true, code, output })).toEqual({ state, who });
  });

  test.each([
    ['signed out', 'whoami-signed-out', { state: 'out', who: null }],
    ['a lapsed login it could not renew', 'whoami-lapsed-offline', { state: 'out', who: null }],
    ['a current login, no network', 'whoami-signed-in-offline', { state: 'unknown', who: null, unreachable: true }]
  ])('whoami as the real wrangler answers it: %s', (_, name, login) => {
    expect(loginStateOf(recorded(name))).toEqual(login);
  });

  test('the account step of a login Cloudflare did not answer about', () => {
    const [account] = deploySteps({ ...base, login: { state: 'unknown', who: null, unreachable: true } });
    expect(account).toEqual({
      id: 'account',
      status: 'blocked',
      ready: true,
      note: "Studio couldn't reach Cloudflare. Check the internet connection, then try again."
    });
  });

  test.each([
    ['signed out', 'secret-put-signed-out', 'signed-out', 'Sign in to Cloudflare first.'],
    ['a lapsed login it could not renew', 'secret-put-lapsed-offline', 'signed-out', 'Sign in to Cloudflare first.'],
    [
      'a current login, no network',
      'secret-put-signed-in-offline',
      'failed',
      "Studio couldn't reach Cloudflare. Check the internet connection, then try again."
    ]
  ])('secret put as the real wrangler answers it: %s', (_, name, state, note) => {
    expect(secretOutcome(recorded(name))).toEqual({ state, note });
  });

  test('whoami that did not run is unknown', () => {
    expect(loginStateOf(null)).toEqual({ state: 'unknown', who: null });
    expect(loginStateOf({ ran: false })).toEqual({ state: 'unknown', who: null });
  });

  test.each([
    ['stored', { ran: true, ok: true, code: 0, output: '✨ Success!' }, 'ok', undefined],
    [
      'no worker',
      { ran: true, ok: false, code: 1, output: 'This Worker does not exist on your account. [code: 10007]' },
      'not-deployed',
      'Put the site online first.'
    ],
    [
      'signed out',
      { ran: true, ok: false, code: 1, output: '✘ [ERROR] Authentication error [code: 10000]' },
      'signed-out',
      'Sign in to Cloudflare first.'
    ],
    ['refused otherwise', { ran: true, ok: false, code: 1, output: 'boom' }, 'failed', "Cloudflare didn't take it. Try again."],
    [
      'did not run',
      { ran: false, ok: false },
      'failed',
      "Studio couldn't reach Cloudflare's tool. Check that the project's packages are installed."
    ]
  ])('secret put: %s', (_, answer, state, note) => {
    expect(secretOutcome(answer)).toEqual(note ? { state, note } : { state });
  });

  test('terminal sequences go, cursor moves become spaces and lines', () => {
    expect(stripAnsi('\u001b]0;title\u0007a\u001b[3Cb\u001b[2;1Hc\u001b[1;31md\u001b(e\r\u0001f\tg')).toBe('a   b\ncd(e' + 'f\tg');
  });
});
