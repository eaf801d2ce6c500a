/**
 * The script template repository: its index (`index.json`: the version, the
 * template files and the skill file) and its files, read over the web
 * view's own request function from the raw-content base address of the
 * settings. Every path the index names is checked to stay inside the script
 * folder it will be written to; the base address must be https (loopback
 * http only in a test build).
 *
 * Uses: the scripts store (`./store.svelte.ts`) and the script folders.
 */

/** The index at the repository's root. */
export interface ScriptTemplateIndex {
  version: 1;
  /** Relative paths of the template files, fetched from `template/<path>`. */
  template: string[];
  /** Relative path of the skill file. */
  skill: string;
}

export class ScriptTemplateError extends Error {
  override readonly name = 'ScriptTemplateError';
  /** The repository could not be reached. */
  readonly offline: boolean;
  constructor(message: string, offline = false) {
    super(message);
    this.offline = offline;
  }
}

export const UNREACHABLE = "Couldn't reach GitHub. Check the connection, then try again.";
export const INDEX_NOT_JSON = "The scripts repo's index isn't valid JSON.";
export const INDEX_UNREADABLE = "The scripts repo's index isn't one this version of the app can read. Update the app, then try again.";
export const BAD_ADDRESS = "The scripts repo's address isn't a secure https address. Check the app's settings.";

/** The types file and the skill file's place inside a script folder. */
export const TYPES_PATH = 'src/tarnwick.d.ts';
export const SKILL_PATH = '.claude/skills/tarnwick-custom-script/SKILL.md';

/** The files compared with the current templates: the types file and the skill. */
export function comparedFiles(types: string, skill: string): Map<string, string> {
  return new Map([
    [TYPES_PATH, types],
    [SKILL_PATH, skill]
  ]);
}

/**
 * A relative path that stays inside the folder it is joined to: not empty,
 * no leading "/", no "\", no drive letter, no empty, "." or ".." segment,
 * and no control characters.
 */
export function isRelativePath(value: unknown): boolean {
  if (typeof value !== 'string' || value === '') return false;
  if (value.startsWith('/') || value.includes('\\') || /^[A-Za-z]:/.test(value)) return false;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(value)) return false;
  return value.split('/').every((segment) => segment !== '' && segment !== '.' && segment !== '..');
}

function loopbackHost(host: string): boolean {
  return host === 'localhost' || host === '127.0.0.1' || host === '[::1]';
}

/**
 * The base address without trailing slashes, when it is https, or plain
 * http on a loopback host in a test build; otherwise a `ScriptTemplateError`.
 */
export function templateBase(address: string, options: { testBuild: boolean }): string {
  let url: URL;
  try {
    url = new URL(address.trim());
  } catch {
    throw new ScriptTemplateError(BAD_ADDRESS);
  }
  const secure = url.protocol === 'https:';
  const loopback = options.testBuild && url.protocol === 'http:' && loopbackHost(url.hostname);
  if ((!secure && !loopback) || url.username !== '' || url.password !== '' || url.search !== '' || url.hash !== '') {
    throw new ScriptTemplateError(BAD_ADDRESS);
  }
  return url.href.replace(/\/+$/, '');
}

export type FetchText = (address: string) => Promise<Response>;

export interface TemplateRepoOptions {
  /** The raw-content base address (the branch is part of it). */
  base: string;
  /** A test build admits a loopback http base. */
  testBuild?: boolean;
  /** The web view's request function (default: the global fetch). */
  fetch?: FetchText;
}

export class TemplateRepo {
  readonly #base: string;
  readonly #fetch: FetchText;

  constructor(options: TemplateRepoOptions) {
    this.#base = templateBase(options.base, { testBuild: options.testBuild ?? false });
    this.#fetch = options.fetch ?? ((address) => fetch(address));
  }

  /** The text of a file of the repository, by its relative path. */
  async read(path: string): Promise<string> {
    if (!isRelativePath(path)) throw new ScriptTemplateError(INDEX_UNREADABLE);
    const address = `${this.#base}/${path.split('/').map(encodeURIComponent).join('/')}`;
    let response: Response;
    try {
      response = await this.#fetch(address);
    } catch {
      throw new ScriptTemplateError(UNREACHABLE, true);
    }
    if (!response.ok) {
      // The status is the answer; a body that fails to cancel is dropped with the response.
      void response.body?.cancel().catch(() => {});
      throw new ScriptTemplateError(`GitHub answered ${response.status} for ${path}.`);
    }
    try {
      return await response.text();
    } catch {
      throw new ScriptTemplateError(UNREACHABLE, true);
    }
  }

  async readTemplateIndex(): Promise<ScriptTemplateIndex> {
    const text = await this.read('index.json');
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      throw new ScriptTemplateError(INDEX_NOT_JSON);
    }
    return checkedIndex(value);
  }

  readTemplateFile(path: string): Promise<string> {
    return this.read(`template/${path}`);
  }

  readSkill(index: ScriptTemplateIndex): Promise<string> {
    return this.read(index.skill);
  }

  /** Every template file, read in parallel: path → text, in the index's order. */
  async readTemplateFiles(index: ScriptTemplateIndex): Promise<Map<string, string>> {
    const texts = await Promise.all(index.template.map((path) => this.readTemplateFile(path)));
    return new Map(index.template.map((path, i) => [path, texts[i]]));
  }
}

/** The index when it is one this version reads, else the refusal. */
export function checkedIndex(value: unknown): ScriptTemplateIndex {
  const index = value as Partial<ScriptTemplateIndex> | null;
  if (
    typeof index !== 'object' ||
    index === null ||
    Array.isArray(index) ||
    index.version !== 1 ||
    !Array.isArray(index.template) ||
    !index.template.every((p) => isRelativePath(p)) ||
    !isRelativePath(index.skill)
  ) {
    throw new ScriptTemplateError(INDEX_UNREADABLE);
  }
  return { version: 1, template: [...index.template], skill: index.skill as string };
}
