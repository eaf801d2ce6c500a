// Claude Code's cases for check.mjs: the queries the status runs
// (app/claude/status.cc), the help of every subcommand and flag the app
// passes (the headless runs of app/claude/run.cc, the terminal sessions'
// command lines, the commands the Claude Code page types), and headless runs
// as the app starts them, signed out and resuming a conversation Claude Code
// never kept. Tokens are made-up values. The offline run's recording
// (run-offline: its retries last about three minutes) is replayed by the
// fake but not run here.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const program = 'claude';
export const version = '2.1.351 (Claude Code)';
export const real = (ctx) => path.join(ctx.real, 'node_modules/.bin/claude');
export const fake = (ctx) => path.join(ctx.repo, 'tests/peers/fake-claude/claude');
// What the app sets for a headless run.
export const env = { TARNWICK_SYNC: '1' };

// The fake can't see a sign-in in its environment: its configuration says so.
const configs = fs.mkdtempSync(path.join(os.tmpdir(), 'claude-cases-'));
function fakeConfig(name, value) {
  const file = path.join(configs, `${name}.json`);
  fs.writeFileSync(file, JSON.stringify(value));
  return { FAKE_CLAUDE_CONFIG: file };
}
const SIGNED_OUT = fakeConfig('signed-out', { auth: { loggedIn: false } });
const OAUTH = fakeConfig('oauth', { auth: { loggedIn: true, authMethod: 'oauth_token', apiProvider: 'firstParty' } });

const RUN = ['-p', '--output-format', 'stream-json', '--verbose', '--include-partial-messages'];
const help = (words, flags = []) => ({ name: `help-${words.join('-') || 'main'}`, argv: [...words, '--help'], flags });

export const cases = [
  { name: 'version', argv: ['--version'] },
  help(
    [],
    [
      '-p',
      '--output-format',
      '--verbose',
      '--include-partial-messages',
      '--chrome',
      '--resume',
      '--continue',
      '--session-id',
      '--permission-mode',
      '--model',
      '--append-system-prompt',
      '--mcp-config',
      '--allowedTools',
      '--disallowedTools',
      '--version'
    ]
  ),
  help(['auth']),
  help(['auth', 'status'], ['--json']),
  help(['auth', 'login']),
  help(['plugin']),
  help(['plugin', 'list'], ['--json']),
  help(['plugin', 'install']),
  help(['plugin', 'update']),
  help(['plugin', 'enable']),
  help(['plugin', 'marketplace']),
  help(['plugin', 'marketplace', 'add']),
  help(['plugin', 'marketplace', 'update']),
  help(['update']),
  { name: 'auth-status-json-signed-out', argv: ['auth', 'status', '--json'] },
  {
    name: 'auth-status-json-oauth-token',
    argv: ['auth', 'status', '--json'],
    env: { CLAUDE_CODE_OAUTH_TOKEN: 'sk-ant-oat01-offline-dummy' },
    fakeEnv: OAUTH
  },
  { name: 'run-signed-out', argv: RUN, stdin: 'hi', fakeEnv: SIGNED_OUT },
  { name: 'run-permission-mode-default', argv: [...RUN, '--permission-mode', 'default'], stdin: 'hi', fakeEnv: SIGNED_OUT },
  {
    name: 'run-all-flags-signed-out',
    argv: [
      ...RUN,
      '--chrome',
      '--permission-mode',
      'dontAsk',
      '--model',
      'claude-sonnet-4-5',
      '--append-system-prompt',
      'Be brief.',
      '--mcp-config',
      '$HOME/mcp.json',
      '--allowedTools',
      'Read',
      'Glob',
      'Grep',
      'mcp__tarnwick'
    ],
    stdin: 'hi',
    setup: (home) => fs.writeFileSync(path.join(home, 'mcp.json'), JSON.stringify({ mcpServers: {} })),
    fakeEnv: SIGNED_OUT
  },
  { name: 'run-resume-unknown', argv: [...RUN, '--resume', '00000000-0000-4000-8000-000000000000'], stdin: 'hi' }
];

const json = (text) => {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
};

/** Of a headless run: each line's kind, and what the stream parser reads of the init, the answers and the result. */
function runView(r) {
  const lines = r.stdout
    .split('\n')
    .filter((l) => l.trim())
    .map(json);
  const view = { exit: r.exit, lines: lines.map((v) => (v ? [v.type, v.subtype ?? null].join('/') : 'not JSON')) };
  for (const v of lines) {
    if (v?.type === 'system' && v.subtype === 'init')
      view.init = { permissionMode: v.permissionMode, hasSession: typeof v.session_id === 'string' };
    if (v?.type === 'assistant')
      view.answer = { error: v.error ?? null, text: (v.message?.content ?? []).filter((b) => b.type === 'text').map((b) => b.text) };
    if (v?.type === 'result')
      view.result = {
        subtype: v.subtype,
        is_error: v.is_error,
        result: v.result ?? null,
        errors: v.errors ?? null,
        hasSession: typeof v.session_id === 'string'
      };
  }
  view.stderr = r.stderr.split('\n').filter((l) => l.trim());
  return view;
}

export function parsed(r, c) {
  if (c.name === 'version') return { exit: r.exit, version: r.stdout.split('\n')[0] };
  if (c.name.startsWith('help-')) return { exit: r.exit, usage: r.stdout.split('\n').find((l) => l.startsWith('Usage:')) ?? null };
  if (c.name.startsWith('auth-status')) {
    const v = json(r.stdout) ?? {};
    return {
      exit: r.exit,
      loggedIn: v.loggedIn,
      authMethod: v.authMethod ?? null,
      apiProvider: v.apiProvider ?? null,
      subscriptionType: v.subscriptionType ?? null
    };
  }
  return runView(r);
}
