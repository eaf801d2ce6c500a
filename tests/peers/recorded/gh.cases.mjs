// gh's cases for check.mjs: what the history commands run (app/history/
// github.cc, with the runner's environment), signed out, and with a saved
// token (in hosts.yml or GH_TOKEN) but no network. Tokens are made-up values.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const program = 'gh';
export const version = 'gh version 2.23.0 (2023-02-27 Debian 2.23.0+dfsg1-1)';
export const real = () => '/usr/bin/gh';
export const fake = (ctx) => path.join(ctx.repo, 'tests/peers/fake-gh/gh');
// What the runner sets for every git and gh it runs.
export const env = {
  GIT_TERMINAL_PROMPT: '0',
  GIT_EDITOR: 'true',
  GIT_PAGER: 'cat',
  GH_PROMPT_DISABLED: '1',
  GH_NO_UPDATE_NOTIFIER: '1',
  NO_COLOR: '1',
  LC_ALL: 'C'
};

const TOKEN = 'gho_madeUpNotARealToken00000000000000000';
function savedToken(home) {
  const d = path.join(home, '.config/gh');
  fs.mkdirSync(d, { recursive: true });
  fs.writeFileSync(path.join(d, 'hosts.yml'), `github.com:\n    user: octo\n    oauth_token: ${TOKEN}\n    git_protocol: https\n`);
}
const dir = (home) => path.join(home, 'site/astro');
function project(home) {
  const d = dir(home);
  fs.mkdirSync(d, { recursive: true });
  fs.writeFileSync(path.join(d, 'index.md'), 'hi\n');
  const git = (...a) => execFileSync('git', ['-C', d, ...a], { env: { HOME: home, PATH: '/usr/bin:/bin' } });
  git('init', '-q');
  git('add', '-A');
  git('-c', 'user.name=T', '-c', 'user.email=t@example.com', 'commit', '-qm', 'first');
}

const OFFLINE = { FAKE_GH_OFFLINE: '1' };
const GH_TOKEN = { GH_TOKEN: 'ghp_madeUpNotARealToken000000000000000000' };
const CREATE = ['repo', 'create', 'tarnwick-site', '--private', '--source', '$HOME/site/astro', '--remote', 'origin', '--push'];

export const cases = [
  { name: 'version', argv: ['--version'] },
  { name: 'help-auth-status', argv: ['auth', 'status', '--help'], flags: [] },
  { name: 'help-auth-token', argv: ['auth', 'token', '--help'], flags: [] },
  { name: 'help-auth-login', argv: ['auth', 'login', '--help'], flags: [] },
  { name: 'help-api', argv: ['api', '--help'], flags: [] },
  { name: 'help-repo-create', argv: ['repo', 'create', '--help'], flags: ['--private', '--source', '--remote', '--push'] },
  { name: 'auth-status-signed-out', argv: ['auth', 'status'] },
  { name: 'auth-status-saved-token-offline', argv: ['auth', 'status'], setup: savedToken, fakeEnv: OFFLINE },
  { name: 'auth-status-gh-token-offline', argv: ['auth', 'status'], env: GH_TOKEN, fakeEnv: OFFLINE },
  // Its standard output is the token: only the exit code is ever read.
  { name: 'auth-token-signed-out', argv: ['auth', 'token'], secret: true },
  { name: 'auth-token-saved-token', argv: ['auth', 'token'], setup: savedToken, secret: true, fakeEnv: OFFLINE },
  { name: 'auth-token-gh-token', argv: ['auth', 'token'], env: GH_TOKEN, secret: true, fakeEnv: OFFLINE },
  { name: 'api-user-signed-out', argv: ['api', 'user'] },
  { name: 'api-user-saved-token-offline', argv: ['api', 'user'], setup: savedToken, fakeEnv: OFFLINE },
  { name: 'repo-create-signed-out', argv: CREATE, setup: project, cwd: dir },
  { name: 'repo-create-saved-token-offline', argv: CREATE, setup: (h) => (project(h), savedToken(h)), cwd: dir, fakeEnv: OFFLINE }
];

// What the history code reads of gh's words (besides exit codes): the sign-in
// and connection sentences, a name taken, the new repository's address.
const TELLING =
  /not logged in|authentication failed|no longer valid|gh auth login|GH_TOKEN|error connecting|internet connection|already exists|https:\/\/github\.com\/[^\s]+/i;

export function parsed(r, c) {
  if (c.secret) return { exit: r.exit };
  const lines = (r.stdout + r.stderr).split('\n').map((l) => l.trim());
  if (c.name === 'version') return { exit: r.exit, version: lines[0] };
  if (c.flags) return { exit: r.exit, usage: lines[lines.indexOf('USAGE') + 1] ?? null };
  return { exit: r.exit, said: lines.filter((l) => TELLING.test(l) && !l.startsWith('- To ')) };
}
