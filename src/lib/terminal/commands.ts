/**
 * The kinds of terminal session and the command line each one types into
 * its shell: the dev server and the build through npm or pnpm, Claude Code
 * with its session id, its first prompt (from a prompt file) and its
 * allowed and refused tools, or nothing for a plain shell. Also the prompt
 * files under `.tarnwick/prompts/` of the working folder.
 *
 * Used by the sessions store; the conversations store and the drawer read
 * the labels.
 */
import type { SectionId } from '../sites/sections';
import type { SessionKind, SessionOpenOptions } from './types';

export type { SessionKind };

/** Every kind, in tab order. */
export const SESSION_KINDS: readonly SessionKind[] = Object.freeze([
  'site',
  'claude',
  'dev',
  'build',
  'audit',
  'annotate',
  'webflow',
  'astro',
  'update',
  'seed',
  'deploy',
  'shell'
]);

export const sessionKindLabels: Readonly<Record<SessionKind, string>> = Object.freeze({
  site: 'Claude',
  claude: 'Claude',
  dev: 'Dev server',
  build: 'Build',
  audit: 'Audit',
  annotate: 'Figma annotations',
  webflow: 'Webflow build',
  astro: 'Astro build',
  update: 'Update',
  seed: 'Products',
  deploy: 'Deploy',
  shell: 'Terminal'
});

const SECTIONS: Readonly<Partial<Record<SessionKind, SectionId>>> = Object.freeze({
  claude: 'build',
  build: 'build',
  audit: 'check',
  annotate: 'build',
  webflow: 'build',
  astro: 'build',
  update: 'build',
  seed: 'build',
  deploy: 'deploy'
});

/** The site section a kind belongs to, or null. */
export function sectionOfKind(kind: SessionKind): SectionId | null {
  return SECTIONS[kind] ?? null;
}

/** Whether the kind runs Claude Code. */
export function runsClaude(kind: SessionKind): boolean {
  return kind !== 'dev' && kind !== 'build' && kind !== 'shell';
}

const READ = ['Read', 'Glob', 'Grep'];

const ALLOWED: Readonly<Partial<Record<SessionKind, readonly string[]>>> = Object.freeze({
  site: [...READ, 'Edit(notes/**)', 'mcp__tarnwick', 'mcp__plugin_tarnwick_tarnwick'],
  seed: [...READ, 'Edit(seed/**)', 'Write(seed/**)'],
  deploy: [
    ...READ,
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
  ],
  update: [
    ...READ,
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
});

const DISALLOWED: Readonly<Partial<Record<SessionKind, readonly string[]>>> = Object.freeze({
  deploy: ['Bash(*wrangler login*)', 'Bash(*wrangler logout*)'],
  update: ['Bash(*wrangler*)']
});

/** What an open asks for; every member is optional. */
export type SessionOptions = SessionOpenOptions;

/** One word for the shell: PowerShell's or a POSIX shell's single quotes. */
export function shellQuote(text: string, windows: boolean): string {
  return windows ? `'${text.replaceAll("'", "''")}'` : `'${text.replaceAll("'", "'\\''")}'`;
}

/** A Claude Code session id as a command line may carry it: 1 to 64 hexadecimal digits and "-". */
export function isSessionId(id: unknown): id is string {
  return typeof id === 'string' && /^[0-9a-fA-F-]{1,64}$/.test(id);
}

/** The package manager a command line types: only npm or pnpm. */
export function packageManager(manager: string | undefined): 'npm' | 'pnpm' {
  return manager === 'pnpm' ? 'pnpm' : 'npm';
}

/**
 * Thrown for an id that may not reach a shell. Nothing has been typed then.
 */
export class SessionIdError extends Error {
  constructor(id: unknown) {
    super(`Not a Claude session id: ${JSON.stringify(String(id))}.`);
    this.name = 'SessionIdError';
  }
}

function checkedId(id: string, windows: boolean): string {
  if (!isSessionId(id)) throw new SessionIdError(id);
  return shellQuote(id, windows);
}

/**
 * The permission mode of the kinds whose allowed tools gate what Claude
 * runs: it asks for anything else. Claude Code's own default may be a mode
 * that decides for itself, so it is given every time.
 */
export const GATED_PERMISSION_MODE = 'default';

function toolOptions(kind: SessionKind, windows: boolean): string {
  const option = (name: string, list: readonly string[] | undefined) =>
    list ? ` ${name}${list.map((t) => ` ${shellQuote(t, windows)}`).join('')}` : '';
  const mode = ALLOWED[kind] ? ` --permission-mode ${GATED_PERMISSION_MODE}` : '';
  return mode + option('--disallowedTools', DISALLOWED[kind]) + option('--allowedTools', ALLOWED[kind]);
}

/**
 * The command line of a session of that kind. Throws `SessionIdError` when
 * an id to resume or to start with is not a session id.
 */
export function sessionCommand(kind: SessionKind, windows: boolean, options: SessionOptions = {}): string {
  if (kind === 'dev' || kind === 'build') {
    const pm = packageManager(options.manager);
    return `${pm} install${windows ? '; ' : ' && '}${pm} run ${kind}`;
  }
  if (kind === 'shell') return '';
  const tools = toolOptions(kind, windows);
  // Claude Code takes the shell's place, so the session ends when Claude
  // does: a prompt meant for it is never typed into the shell left behind.
  const claude = windows ? 'claude' : 'exec claude';
  if (options.resumeId !== undefined) return `${claude} --resume ${checkedId(options.resumeId, windows)}${tools}`;
  if (kind === 'claude' && options.resume) return `${claude} --continue`;
  let line = claude;
  if (options.id !== undefined) line += ` --session-id ${checkedId(options.id, windows)}`;
  if (options.introFile) {
    const file = shellQuote(options.introFile, windows);
    line += windows ? ` (Get-Content -Raw -Encoding UTF8 ${file})` : ` "$(cat ${file})"`;
  } else if (options.intro) {
    line += ` ${shellQuote(options.intro, windows)}`;
  }
  return line + tools;
}

export const PROMPTS_FOLDER = '.tarnwick/prompts';

/** The prompt file of a session, relative to its working folder. */
export function promptFilePath(kind: SessionKind, id: string): string {
  const id8 = id.replace(/[^A-Za-z0-9]/g, '').slice(0, 8);
  return `${PROMPTS_FOLDER}/${kind}-${id8}.md`;
}

/** The file access the prompt files need, on absolute paths. */
export interface PromptFiles {
  mkdir(path: string): Promise<void>;
  writeText(path: string, text: string): Promise<void>;
  /** The names of the folder's entries. */
  list(path: string): Promise<string[]>;
  remove(path: string): Promise<void>;
}

/** A path inside a folder, with the platform's separator. */
export function joinPath(folder: string, relative: string, windows = false): string {
  const sep = windows ? '\\' : '/';
  const rel = windows ? relative.replaceAll('/', '\\') : relative;
  return folder.endsWith('/') || folder.endsWith('\\') ? folder + rel : folder + sep + rel;
}

/**
 * Writes the prompt text as the session's prompt file, keeping one prompt
 * file per kind in the folder; answers its relative path, or null when it
 * could not be written.
 */
export async function writePromptFile(
  files: PromptFiles,
  cwd: string,
  kind: SessionKind,
  id: string,
  text: string,
  windows = false
): Promise<string | null> {
  const relative = promptFilePath(kind, id);
  const name = relative.slice(PROMPTS_FOLDER.length + 1);
  const folder = joinPath(cwd, PROMPTS_FOLDER, windows);
  try {
    await files.mkdir(folder);
    // The ignore file keeps the prompts out of the history; without it the prompt is still written.
    await files.writeText(joinPath(cwd, '.tarnwick/.gitignore', windows), '*\n').catch(() => {});
    const old = await files.list(folder).catch(() => [] as string[]);
    await Promise.all(
      // An old prompt left behind is only clutter; the new one is written either way.
      old.filter((n) => n.startsWith(`${kind}-`) && n !== name).map((n) => files.remove(joinPath(folder, n, windows)).catch(() => {}))
    );
    await files.writeText(joinPath(folder, name, windows), text);
    return relative;
  } catch {
    return null;
  }
}

/** A random version-4 UUID. */
export function newUuid(
  random: { randomUUID?: () => string; getRandomValues?(a: Uint8Array<ArrayBuffer>): unknown } = globalThis.crypto
): string {
  if (typeof random?.randomUUID === 'function') return random.randomUUID();
  const b = new Uint8Array(16);
  if (random?.getRandomValues) random.getRandomValues(b);
  else for (let i = 0; i < 16; i++) b[i] = Math.floor(Math.random() * 256);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
