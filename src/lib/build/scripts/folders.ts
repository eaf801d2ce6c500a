/**
 * Script folders inside a site folder of the Studio folder: listing a site's
 * scripts, creating one from the template files, reading its build, the
 * states of its template files and writing the current templates over the
 * ones behind. Every path is Studio-relative and goes through
 * `ScriptsWorkspace`, which refuses one that would leave the Studio folder;
 * the template paths are checked by the template client to stay inside the
 * script folder.
 *
 * Uses: the scripts store (`./store.svelte.ts`).
 */
import { jsonObjectOf } from '../../json';
import type { ScriptsWorkspace } from '../../stores/studio';
import {
  BUILT_FILE,
  fileState,
  FIRST_PORT,
  isBehind,
  nextPort,
  PROJECT_FILE,
  projectFileText,
  readProjectFile,
  scriptSlug,
  sha256Hex,
  type FileState,
  type ScriptProject,
  type ScriptSite
} from './project';
import { isRelativePath, SKILL_PATH } from './template';

export const CLAUDE_FILE = 'CLAUDE.md';

async function readIfThere(workspace: ScriptsWorkspace, relative: string): Promise<string | null> {
  if (!(await workspace.exists(relative))) return null;
  return workspace.read(relative);
}

/** The site's scripts in its folder, by title. */
export async function listScripts(workspace: ScriptsWorkspace, siteFolder: string, siteId: string): Promise<ScriptProject[]> {
  const found: ScriptProject[] = [];
  for (const slug of await workspace.folders(siteFolder)) {
    const path = `${siteFolder}/${slug}`;
    const text = await readIfThere(workspace, `${path}/${PROJECT_FILE}`).catch(() => null);
    const file = text === null ? null : readProjectFile(text, siteId);
    if (!file) continue;
    const built = await readIfThere(workspace, `${path}/${BUILT_FILE}`).catch(() => null);
    found.push({ slug, title: file.title, path, origins: file.site.origins, port: file.port ?? FIRST_PORT, built: built?.length ?? null });
  }
  return found.sort((a, b) => a.title.localeCompare(b.title));
}

/** The first of slug, slug-2, slug-3, … that is free in the site folder (an empty folder is free). */
export async function freeSlug(workspace: ScriptsWorkspace, siteFolder: string, base: string): Promise<string> {
  const entries = new Set(await workspace.entries(siteFolder));
  const folders = new Set(await workspace.folders(siteFolder));
  for (let n = 1; ; n++) {
    const slug = n === 1 ? base : `${base}-${n}`;
    if (!entries.has(slug)) return slug;
    if (folders.has(slug) && (await workspace.entries(`${siteFolder}/${slug}`)).length === 0) return slug;
  }
}

/** The ports of every script in every site folder (one without a port counts as the first port). */
export async function usedPorts(workspace: ScriptsWorkspace): Promise<number[]> {
  const ports: number[] = [];
  for (const site of await workspace.folders('').catch(() => [])) {
    for (const slug of await workspace.folders(site).catch(() => [])) {
      const text = await readIfThere(workspace, `${site}/${slug}/${PROJECT_FILE}`).catch(() => null);
      const file = text === null ? null : readProjectFile(text);
      if (file) ports.push(file.port ?? FIRST_PORT);
    }
  }
  return ports;
}

function namedPackage(text: string, slug: string): string {
  const value = jsonObjectOf(text);
  return value ? JSON.stringify({ ...value, name: slug }, null, 2) + '\n' : text;
}

export interface NewScript {
  site: ScriptSite;
  title: string;
  /** The template files, in the index's order. */
  files: Map<string, string>;
  skill: string;
  /** The script's CLAUDE.md for its title, slug and port. */
  context: (script: { title: string; slug: string; port: number }) => string;
}

/** Writes a new script folder; answers the project (not built). */
export async function createScript(workspace: ScriptsWorkspace, siteFolder: string, script: NewScript): Promise<ScriptProject> {
  const slug = await freeSlug(workspace, siteFolder, scriptSlug(script.title));
  const port = nextPort(await usedPorts(workspace));
  const own = new Set([PROJECT_FILE, CLAUDE_FILE, SKILL_PATH]);
  const writes: Array<[string, string]> = [];
  for (const [path, text] of script.files) {
    if (!isRelativePath(path)) throw new Error(`The template path ${path} would leave the script's folder.`);
    if (own.has(path)) continue;
    writes.push([path, path === 'package.json' ? namedPackage(text, slug) : text]);
  }
  writes.push([PROJECT_FILE, projectFileText(script.title, script.site, port)]);
  writes.push([CLAUDE_FILE, script.context({ title: script.title.trim(), slug, port })]);
  writes.push([SKILL_PATH, script.skill]);
  const path = `${siteFolder}/${slug}`;
  for (const [file, text] of writes) await workspace.write(`${path}/${file}`, text);
  return { slug, title: script.title.trim(), path, origins: [...script.site.origins], port, built: null };
}

/** The built module's text, or null when it is not built. */
export async function readBuilt(workspace: ScriptsWorkspace, project: ScriptProject): Promise<string | null> {
  return readIfThere(workspace, `${project.path}/${BUILT_FILE}`);
}

export interface FileCheck {
  path: string;
  state: FileState;
}

/** The state of each compared file against its current template text and what was last written. */
export async function fileStates(
  workspace: ScriptsWorkspace,
  project: ScriptProject,
  files: Map<string, string>,
  written: Record<string, string>
): Promise<FileCheck[]> {
  const checks: FileCheck[] = [];
  for (const [path, template] of files) {
    const text = await readIfThere(workspace, `${project.path}/${path}`);
    checks.push({ path, state: fileState(text, template, written[path]) });
  }
  return checks;
}

/** Writes the current template over every file behind; answers each written path with its hash. */
export async function updateFiles(
  workspace: ScriptsWorkspace,
  project: ScriptProject,
  states: FileCheck[],
  files: Map<string, string>
): Promise<Array<{ path: string; hash: string }>> {
  const done: Array<{ path: string; hash: string }> = [];
  for (const { path, state } of states) {
    const text = files.get(path);
    if (!isBehind(state) || text === undefined) continue;
    await workspace.write(`${project.path}/${path}`, text);
    done.push({ path, hash: sha256Hex(text) });
  }
  return done;
}
