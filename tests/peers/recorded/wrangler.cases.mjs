// wrangler's cases for check.mjs: what the deploy commands run (app/deploy/
// wrangler.cc, with its environment), in a site project whose wrangler is its
// own package, signed out, with a lapsed login and with a current login but
// no network. Logins are made-up values; none reaches Cloudflare.
import fs from 'node:fs';
import path from 'node:path';

export const program = 'wrangler';
export const version = '4.86.0';
export const real = (ctx) => path.join(ctx.real, 'node_modules/.bin/wrangler');
export const fake = (ctx) => path.join(ctx.repo, 'tests/peers/fake-wrangler/wrangler');
// What the app sets for every wrangler it runs.
export const env = { NO_COLOR: '1', WRANGLER_SEND_METRICS: 'false', CI: '1' };

const project = (home) => path.join(home, 'site/astro');

// A site's project as the deploy session leaves it, with `exe` as its wrangler.
function site(home, { real: realDir, exe, fake: isFake }) {
  const d = project(home);
  fs.mkdirSync(path.join(d, 'dist'), { recursive: true });
  fs.writeFileSync(path.join(d, 'dist/index.html'), '<h1>hi</h1>\n');
  fs.writeFileSync(path.join(d, 'package.json'), '{ "name": "hats-site", "private": true }\n');
  fs.writeFileSync(
    path.join(d, 'wrangler.jsonc'),
    '{\n  "name": "hats-site",\n  "compatibility_date": "2026-01-01",\n  "workers_dev": true,\n  "assets": { "directory": "./dist" }\n}\n'
  );
  if (isFake) {
    fs.mkdirSync(path.join(d, 'node_modules/.bin'), { recursive: true });
    fs.symlinkSync(exe, path.join(d, 'node_modules/.bin/wrangler'));
  } else fs.symlinkSync(path.join(realDir, 'node_modules'), path.join(d, 'node_modules'));
}

const login = (expires) => (home, ctx) => {
  site(home, ctx);
  const d = path.join(home, '.config/.wrangler/config');
  fs.mkdirSync(d, { recursive: true });
  fs.writeFileSync(
    path.join(d, 'default.toml'),
    `oauth_token = "made-up-oauth-token"\nexpiration_time = "${expires}"\nrefresh_token = "made-up-refresh-token"\nscopes = [ "account:read", "user:read", "workers:write" ]\n`
  );
};
// An OAuth login that expired, with a refresh token: wrangler must reach Cloudflare to renew it.
const lapsed = login('2020-01-01T00:00:00.000Z');
// A login that is still good: only the network is missing (the fake is told so).
const current = login('2099-01-01T00:00:00.000Z');

const c = (name, argv, o = {}) => ({
  name,
  argv,
  setup: o.setup ?? site,
  cwd: project,
  exe: (home) => path.join(project(home), 'node_modules/.bin/wrangler'),
  // Stack traces name wrangler's files inside the project's packages.
  rewrite: (ctx) => [[fs.realpathSync(ctx.real), '$HOME/site/astro']],
  stdin: o.stdin,
  flags: o.flags,
  fakeEnv: o.offline ? { FAKE_WRANGLER_OFFLINE: '1' } : undefined
});
const SECRET = ['secret', 'put', 'TARNWICK_DEPLOY_HOOK'];
const VALUE = 'https://hooks.example.com/abc\n';
const LIST = ['deployments', 'list', '--name', 'hats-site'];

export const cases = [
  c('version', ['--version']),
  c('help-whoami', ['whoami', '--help'], { flags: [] }),
  c('help-login', ['login', '--help'], { flags: [] }),
  c('help-deployments-list', [...LIST.slice(0, 2), '--help'], { flags: ['--name', '--json'] }),
  c('help-secret-put', [...SECRET.slice(0, 2), '--help'], { flags: ['<key>'] }),
  c('whoami-signed-out', ['whoami']),
  c('whoami-lapsed-offline', ['whoami'], { setup: lapsed }),
  c('whoami-signed-in-offline', ['whoami'], { setup: current, offline: true }),
  c('deployments-list-signed-out', LIST),
  c('deployments-list-lapsed-offline', LIST, { setup: lapsed }),
  c('deployments-list-signed-in-offline', LIST, { setup: current, offline: true }),
  c('deployments-list-json-signed-out', [...LIST, '--json']),
  c('deployments-list-json-lapsed-offline', [...LIST, '--json'], { setup: lapsed }),
  c('deployments-list-json-signed-in-offline', [...LIST, '--json'], { setup: current, offline: true }),
  c('secret-put-signed-out', SECRET, { stdin: VALUE }),
  c('secret-put-lapsed-offline', SECRET, { setup: lapsed, stdin: VALUE }),
  c('secret-put-signed-in-offline', SECRET, { setup: current, stdin: VALUE, offline: true })
];

// eslint-disable-next-line no-control-regex
const ESCAPES = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;
// The sentences the deploy readers (src/lib/deploy/facts.ts and the native
// secret write) look for, besides wrangler's error and warning lines.
const TELLING =
  /not authenticated|logged in|wrangler login|associated with the email|api token|account name|doesn't seem to be a worker|create a new worker|creating new worker|does not exist|10007|10000|authentication error|success|connectivity|fetch failed/i;

/** What our code reads of an answer: the exit code, the lines that tell, whether standard output is JSON. */
export function parsed(r, c) {
  const out = r.stdout.replace(ESCAPES, '');
  const lines = (out + r.stderr.replace(ESCAPES, '')).split('\n').map((l) => l.trim());
  if (c.name === 'version') return { exit: r.exit, version: lines[0] };
  if (c.flags) return { exit: r.exit, usage: lines.find((l) => l.startsWith('wrangler ')) ?? null };
  const view = {
    exit: r.exit,
    banner: lines.find((l) => l.startsWith('⛅️ wrangler')) ?? null,
    said: lines.filter((l) => /^(✘|▲) \[(ERROR|WARNING)\]/.test(l) || TELLING.test(l))
  };
  if (c.argv.includes('--json')) {
    let json;
    try {
      json = JSON.parse(out);
    } catch {
      json = out.trim() === '' ? 'empty' : 'not JSON';
    }
    view.json = json;
  }
  return view;
}
