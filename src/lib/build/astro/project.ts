/**
 * The Astro project of a site: the folder `astro` inside the site's folder
 * in the Studio folder. These functions find it, write it from the
 * scaffold, and read what the Build section and the deploy need of it: its
 * scaffold version, its hosting mode and its package manager.
 *
 * They reach the files through the Studio folder access (relative paths
 * under the Studio folder), so they run in Node under test as in the app.
 */
import { parseScaffoldVersion, ProjectScaffold, type ScaffoldOptions } from './scaffold';

/** What the project functions need of the Studio folder access (`ScriptsWorkspace`). */
export interface StudioAccess {
  exists(relative: string): Promise<boolean>;
  read(relative: string): Promise<string>;
  write(relative: string, text: string): Promise<void>;
  /** The names of every entry; [] when the folder does not exist. */
  entries(relative: string): Promise<string[]>;
  absolute(relative?: string): Promise<string>;
}

export type PackageManager = 'pnpm' | 'npm';

export interface AstroProjectInfo {
  version: number;
  onDemand: boolean;
}

export function astroProjectDir(siteFolder: string): string {
  return `${siteFolder}/astro`;
}

/** A project folder with at least one entry; a missing or empty folder is no project. */
export async function hasAstroProject(access: StudioAccess, siteFolder: string): Promise<boolean> {
  return (await access.entries(astroProjectDir(siteFolder))).length > 0;
}

export const ALREADY_CREATED = 'This site already has an Astro project.';

/** Writes the scaffold into the project folder; refuses (writing nothing) when the folder has anything in it. */
export async function createAstroProject(access: StudioAccess, siteFolder: string, options: ScaffoldOptions): Promise<void> {
  if (await hasAstroProject(access, siteFolder)) throw new Error(ALREADY_CREATED);
  const dir = astroProjectDir(siteFolder);
  for (const [path, text] of ProjectScaffold(options)) await access.write(`${dir}/${path}`, text);
}

/** A file's text, or null when it is missing. */
async function readIfThere(access: StudioAccess, relative: string): Promise<string | null> {
  if (!(await access.exists(relative))) return null;
  return access.read(relative);
}

/** The version and mode of an existing project, or null when it has neither config file. */
export async function astroProjectInfo(access: StudioAccess, siteFolder: string): Promise<AstroProjectInfo | null> {
  const dir = astroProjectDir(siteFolder);
  const config = await readIfThere(access, `${dir}/tarnwick.config.mjs`);
  const astro = await readIfThere(access, `${dir}/astro.config.mjs`);
  if (config === null && astro === null) return null;
  return { version: parseScaffoldVersion(config), onDemand: hostingMode(astro) === 'on-demand' };
}

/** "on-demand" when the Astro config sets a cache (`cache: {`), else "static"; null without a text. */
export function hostingMode(text: string | null | undefined): 'on-demand' | 'static' | null {
  if (text === null || text === undefined) return null;
  return /cache\s*:\s*\{/.test(text) ? 'on-demand' : 'static';
}

/** The project's lock file decides (pnpm's first); without one, pnpm when it is installed. */
export async function packageManagerOf(access: StudioAccess, siteFolder: string, hasPnpm: () => Promise<boolean>): Promise<PackageManager> {
  return packageManagerOfEntries(await access.entries(astroProjectDir(siteFolder)), hasPnpm);
}

/** The same rule over the names of the project folder's entries. */
export async function packageManagerOfEntries(names: string[], hasPnpm: () => Promise<boolean>): Promise<PackageManager> {
  if (names.includes('pnpm-lock.yaml')) return 'pnpm';
  if (names.includes('package-lock.json')) return 'npm';
  return (await hasPnpm()) ? 'pnpm' : 'npm';
}
