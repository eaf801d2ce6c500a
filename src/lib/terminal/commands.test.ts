// The command lines run for real: each through `bash -c` in the session's
// folder, with fake `claude`, `npm` and `pnpm` on PATH that record the
// arguments they were given, one NUL-ended entry each.
import { execFile } from 'node:child_process';
import { chmod, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { promisify } from 'node:util';
import { beforeEach, describe, expect, it } from 'vitest';
import type { NodeShell } from '../shell/node';
import { useNodeShell } from '../stores/testing';
import {
  isSessionId,
  newUuid,
  packageManager,
  promptFilePath,
  SessionIdError,
  sessionCommand,
  shellQuote,
  writePromptFile
} from './commands';
import { shellPromptFiles } from '../app/terminal';
import { SessionsStore } from './sessions.svelte';
import type { SessionKind } from './types';

const run = promisify(execFile);

let shell: NodeShell;
useNodeShell((created) => (shell = created));

let bin: string;
let site: string;
let argvLog: string;

beforeEach(async () => {
  bin = nodePath.join(shell.home, 'bin');
  site = nodePath.join(shell.studio, 'Fern & Fig');
  argvLog = nodePath.join(shell.home, 'argv');
  await mkdir(bin, { recursive: true });
  await mkdir(site, { recursive: true });
  for (const program of ['claude', 'npm', 'pnpm']) {
    const file = nodePath.join(bin, program);
    await writeFile(file, `#!/bin/sh\nprintf '%s\\0' "${program}" "$@" >> "$ARGV_LOG"\n`);
    await chmod(file, 0o755);
  }
});

/** Runs the line in a shell that started in HOME, and answers every recorded program start with its arguments. */
async function typed(line: string): Promise<string[][]> {
  await writeFile(argvLog, '');
  await run('bash', ['-c', line], { cwd: shell.home, env: { PATH: `${bin}:/usr/bin:/bin`, ARGV_LOG: argvLog, HOME: shell.home } }).catch(
    (error) => {
      throw new Error(`${line}: ${error.stderr}`);
    }
  );
  const entries = (await readFile(argvLog, 'utf8')).split('\0').slice(0, -1);
  const starts: string[][] = [];
  for (const e of entries) {
    if (e === 'claude' || e === 'npm' || e === 'pnpm') starts.push([e]);
    else starts[starts.length - 1].push(e);
  }
  return starts;
}

const TRICKY = `It's "quoted", costs $5 and \`date\` runs\nnot; a second line\n\n$(touch pwned) 'ends' \\ here\n`;

function storeFor(uuid = '3f2a9c1e-0b7d-4e8f-9a6c-5d4e3f2a1b0c') {
  return new SessionsStore({ files: shellPromptFiles, uuid: () => uuid, refused: (e) => refusals.push(e.message) });
}
let refusals: string[] = [];
beforeEach(() => {
  refusals = [];
});

const owner = { path: 'Fern & Fig', title: 'Fern & Fig' };

describe('the command line of each kind, run by bash', () => {
  it('gives a prompt file with quotes, $, backticks and line breaks to Claude as one argument, unchanged, from any folder', async () => {
    const store = storeFor();
    store.open(owner, site, 'site', false, { intro: TRICKY });
    await store.settled();
    const [session] = store.sessions;
    const file = promptFilePath('site', '3f2a9c1e-0b7d-4e8f-9a6c-5d4e3f2a1b0c');
    expect(file).toBe('.tarnwick/prompts/site-3f2a9c1e.md');
    expect(await readFile(nodePath.join(site, file), 'utf8')).toBe(TRICKY);
    expect(await readFile(nodePath.join(site, '.tarnwick/.gitignore'), 'utf8')).toBe('*\n');
    // The shell runs in HOME here (as when a profile changes folder): the absolute path still reads the file.
    const [claude] = await typed(session.run!);
    // "$(cat …)" drops the final line breaks, as the shell's command substitution does.
    expect(claude).toEqual([
      'claude',
      '--session-id',
      '3f2a9c1e-0b7d-4e8f-9a6c-5d4e3f2a1b0c',
      TRICKY.replace(/\n+$/, ''),
      '--permission-mode',
      'default',
      '--allowedTools',
      'Read',
      'Glob',
      'Grep',
      'Edit(notes/**)',
      'mcp__tarnwick',
      'mcp__plugin_tarnwick_tarnwick'
    ]);
    expect(await readdir(shell.home)).not.toContain('pwned');
  });

  it.each<[string, SessionKind, Parameters<typeof sessionCommand>[2], string[][]]>([
    [
      'a dev server with pnpm',
      'dev',
      { manager: 'pnpm' },
      [
        ['pnpm', 'install'],
        ['pnpm', 'run', 'dev']
      ]
    ],
    [
      'a build without a manager',
      'build',
      {},
      [
        ['npm', 'install'],
        ['npm', 'run', 'build']
      ]
    ],
    [
      'any other manager is npm',
      'dev',
      { manager: 'rm -rf ~; yarn' },
      [
        ['npm', 'install'],
        ['npm', 'run', 'dev']
      ]
    ],
    ['an inline prompt with quotes', 'audit', { id: 'ab-12', intro: TRICKY }, [['claude', '--session-id', 'ab-12', TRICKY]]],
    ['a script resumed', 'claude', { resume: true }, [['claude', '--continue']]],
    [
      'a deploy resumed by id, with its tools',
      'deploy',
      { resumeId: 'C0FFEE-42' },
      [
        [
          'claude',
          '--resume',
          'C0FFEE-42',
          '--permission-mode',
          'default',
          '--disallowedTools',
          'Bash(*wrangler login*)',
          'Bash(*wrangler logout*)',
          '--allowedTools',
          'Read',
          'Glob',
          'Grep',
          'Edit(astro/**)',
          'Write(astro/**)',
          'Bash(pnpm run build*)',
          'Bash(pnpm exec astro *)',
          'Bash(pnpm exec wrangler whoami*)',
          'Bash(pnpm exec wrangler deployments *)',
          'Bash(npm run build*)',
          'Bash(npx astro *)',
          'Bash(npx wrangler whoami*)',
          'Bash(npx wrangler deployments *)'
        ]
      ]
    ],
    [
      'update refuses wrangler',
      'update',
      { resumeId: 'a' },
      [
        [
          'claude',
          '--resume',
          'a',
          '--permission-mode',
          'default',
          '--disallowedTools',
          'Bash(*wrangler*)',
          '--allowedTools',
          'Read',
          'Glob',
          'Grep',
          'Edit(astro/**)',
          'Write(astro/**)',
          'Bash(pnpm install*)',
          'Bash(pnpm add *)',
          'Bash(pnpm run build*)',
          'Bash(pnpm run check*)',
          'Bash(pnpm exec astro *)',
          'Bash(npm install*)',
          'Bash(npm run build*)',
          'Bash(npm run check*)',
          'Bash(npx astro *)'
        ]
      ]
    ],
    ['a Figma pass with neither prompt nor id', 'annotate', {}, [['claude']]]
  ])('%s', async (_name, kind, options, starts) => {
    expect(await typed(sessionCommand(kind, false, options))).toEqual(starts);
  });

  it("Claude takes the shell's place: a line typed after Claude has ended never reaches a shell", async () => {
    for (const kind of ['site', 'claude', 'seed', 'deploy'] as const) {
      const starts = await typed(`${sessionCommand(kind, false, { id: 'ab-12' })}\nnpm run what-a-prompt-would-run`);
      expect(starts.map((s) => s[0])).toEqual(['claude']);
    }
  });

  it('types nothing for a plain shell, and separates with "; " on Windows', () => {
    expect(sessionCommand('shell', false, { intro: 'x' })).toBe('');
    expect(sessionCommand('build', true, { manager: 'pnpm' })).toBe('pnpm install; pnpm run build');
    expect(sessionCommand('site', true, { introFile: "C:\\Users\\o'k\\p.md" })).toBe(
      "claude (Get-Content -Raw -Encoding UTF8 'C:\\Users\\o''k\\p.md') --permission-mode default --allowedTools 'Read' 'Glob' 'Grep' 'Edit(notes/**)' 'mcp__tarnwick' 'mcp__plugin_tarnwick_tarnwick'"
    );
  });
});

describe('ids that reach a shell', () => {
  const tampered = ["x'; touch pwned; '", '$(touch pwned)', '', 'a'.repeat(65), 'abcdefg', 'ab cd', '0123\n'];

  it.each(tampered)('a tampered id %j is refused: no command line, no open, nothing typed', async (id) => {
    expect(isSessionId(id)).toBe(false);
    expect(() => sessionCommand('site', false, { resumeId: id })).toThrow(SessionIdError);
    expect(() => sessionCommand('site', false, { id })).toThrow(SessionIdError);
    const store = storeFor();
    expect(store.open(owner, site, 'site', false, { resumeId: id })).toBe(false);
    expect(store.open(owner, site, 'audit', false, { id, intro: 'hi' })).toBe(false);
    await store.settled();
    expect([store.sessions, refusals.length]).toEqual([[], 2]);
    expect(await readdir(site)).toEqual([]);
  });

  it('takes 1 to 64 hexadecimal digits and "-" in either case', () => {
    expect(['a', 'F'.repeat(64), newUuid(), 'dead-BEEF'].every(isSessionId)).toBe(true);
  });
});

describe('helpers', () => {
  it('quotes for POSIX shells and PowerShell', () => {
    expect(shellQuote("it's", false)).toBe("'it'\\''s'");
    expect(shellQuote("it's", true)).toBe("'it''s'");
  });

  it('names only npm or pnpm', () => {
    expect(['pnpm', 'npm', undefined, 'yarn', 'pnpm ', 'PNPM'].map(packageManager)).toEqual(['pnpm', 'npm', 'npm', 'npm', 'npm', 'npm']);
  });

  it('makes version-4 UUIDs without the engine function too', () => {
    const made = newUuid({ getRandomValues: (a) => a.fill(0xff) });
    expect(made).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
  });

  it('keeps one prompt file per kind: a new site prompt removes the older site one, not the audit one', async () => {
    for (const [kind, id] of [
      ['site', 'aaaaaaaa-1'],
      ['audit', 'bbbbbbbb-2'],
      ['site', 'cccccccc-3']
    ] as const) {
      expect(await writePromptFile(shellPromptFiles, site, kind, id, kind)).toBe(`.tarnwick/prompts/${kind}-${id.slice(0, 8)}.md`);
    }
    expect((await readdir(nodePath.join(site, '.tarnwick/prompts'))).sort()).toEqual(['audit-bbbbbbbb.md', 'site-cccccccc.md']);
  });

  it('answers null when the prompt file cannot be written, and the prompt goes inline', async () => {
    const outside = nodePath.join(shell.home, 'not in scope');
    expect(await writePromptFile(shellPromptFiles, outside, 'site', 'aaaa', 'x')).toBeNull();
    const store = storeFor();
    store.open({ path: 'x', title: 'x' }, outside, 'site', false, { intro: "it's" });
    await store.settled();
    const [claude] = await typed(store.sessions[0].run!);
    expect(claude.slice(0, 4)).toEqual(['claude', '--session-id', '3f2a9c1e-0b7d-4e8f-9a6c-5d4e3f2a1b0c', "it's"]);
  });
});
