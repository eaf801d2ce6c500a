/**
 * What a custom script is made of, without touching a folder: its project
 * file (`tarnwick.json`), its slug and dev loader, the state of a template
 * file against the current template, and how its built module goes on the
 * site (embedded or hosted).
 *
 * Uses: the script folders (`./folders.ts`), the scripts store and the
 * script page.
 */
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { slugify } from '../../slug';
import { jsonObjectOf } from '../../json';
import { devLoaderKey } from './origins';

/** Built modules up to this many characters go inline. */
export const EMBED_LIMIT = 10000;
/** The first dev server port. */
export const FIRST_PORT = 5173;
export const PROJECT_FILE = 'tarnwick.json';
export const BUILT_FILE = 'dist/script.js';

export interface ScriptSite {
  id: string;
  name: string;
  /** https origins allowed to load the hosted build. */
  origins: string[];
}

/** A script as the store lists it. */
export interface ScriptProject {
  /** The folder name. */
  slug: string;
  title: string;
  /** Studio-relative: `<site folder>/<slug>`. */
  path: string;
  origins: string[];
  port: number;
  /** Characters in dist/script.js, or null when it is not built. */
  built: number | null;
}

export interface ProjectFile {
  title: string;
  site: { id: string; name: string; origins: string[] };
  /** Absent when the file gives none. */
  port: number | null;
}

/** The project file when it is one of the site's scripts, else null. */
export function readProjectFile(text: string, siteId?: string): ProjectFile | null {
  const file = jsonObjectOf(text);
  if (!file) return null;
  const site = file.site as Record<string, unknown> | null | undefined;
  if (typeof file.title !== 'string' || typeof site !== 'object' || site === null || typeof site.id !== 'string') return null;
  if (siteId !== undefined && site.id !== siteId) return null;
  const origins = Array.isArray(site.origins) ? site.origins.filter((o): o is string => typeof o === 'string') : [];
  const port = typeof file.port === 'number' && Number.isInteger(file.port) && file.port > 0 && file.port < 65536 ? file.port : null;
  return { title: file.title, site: { id: site.id, name: typeof site.name === 'string' ? site.name : '', origins }, port };
}

export function projectFileText(title: string, site: ScriptSite, port: number): string {
  return JSON.stringify({ title: title.trim(), site, port }, null, 2) + '\n';
}

/** The folder name a script title gets (before a number is added for a taken one). */
export function scriptSlug(title: string): string {
  return slugify(title) || 'script';
}

/** The lowest port from the first one that no script uses. */
export function nextPort(used: Iterable<number>): number {
  const taken = new Set(used);
  let port = FIRST_PORT;
  while (taken.has(port)) port++;
  return port;
}

export { scriptOrigins } from './origins';

// ---------------------------------------------------------------------------
// Template file states

export type FileState = 'missing' | 'current' | 'kept' | 'old' | 'edited';

export function sha256Hex(text: string): string {
  return bytesToHex(sha256(new TextEncoder().encode(text)));
}

/**
 * A script's file against the current template and the hash last written
 * there: the user's own change after an update is kept; a file nobody
 * changed since an older template is old; one changed on an older template
 * is edited.
 */
export function fileState(file: string | null, template: string, written: string | undefined): FileState {
  if (file === null) return 'missing';
  const mine = sha256Hex(file);
  const current = sha256Hex(template);
  if (mine === current) return 'current';
  if (written === current) return 'kept';
  if (written === undefined || written === mine) return 'old';
  return 'edited';
}

export function isBehind(state: FileState): boolean {
  return state === 'old' || state === 'edited';
}

// ---------------------------------------------------------------------------
// Delivery

export type Delivery = { kind: 'embed'; size: number; snippet: string } | { kind: 'host'; size: number; origins: string[]; cors: string };

/** The built module inline when short enough, else hosted with the bucket's CORS policy. */
export function delivery(module: string, origins: readonly string[]): Delivery {
  const size = module.length;
  if (size <= EMBED_LIMIT) {
    const body = module.replace(/<\/(script)/gi, '<\\/$1').trimEnd();
    return { kind: 'embed', size, snippet: `<script type="module">\n${body}\n</script>` };
  }
  const rule = { AllowedOrigins: [...origins], AllowedMethods: ['GET', 'HEAD'], AllowedHeaders: ['*'], MaxAgeSeconds: 86400 };
  return { kind: 'host', size, origins: [...origins], cors: JSON.stringify([rule], null, 2) };
}

function attribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** The tag that loads a hosted build, or null when the address is not https. */
export function hostedTag(address: string): string | null {
  let url: URL;
  try {
    url = new URL(address.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.hostname === '') return null;
  return `<script type="module" src="${attribute(url.href)}"></script>`;
}

// ---------------------------------------------------------------------------
// The dev loader

export { devLoaderKey };

export function devAddress(port: number): string {
  return `https://localhost:${port}`;
}

export function devModule(port: number): string {
  return `${devAddress(port)}/src/main.ts`;
}

/**
 * The site's loader: imports the address stored under the script's key, and
 * only a dev server's on this computer (https://localhost:<port>/…), so that
 * nothing else a page stores there can run as the script.
 */
export function devLoader(slug: string): string {
  const key = JSON.stringify(devLoaderKey(slug));
  return [
    '<script type="module">',
    `  const address = localStorage.getItem(${key});`,
    '  if (address && /^https:\\/\\/localhost:\\d+\\//.test(address)) import(address);',
    '</script>'
  ].join('\n');
}

/** The console line that points the loader at the dev server. */
export function devLine(slug: string, port: number): string {
  return `localStorage.setItem(${JSON.stringify(devLoaderKey(slug))}, ${JSON.stringify(devModule(port))})`;
}
