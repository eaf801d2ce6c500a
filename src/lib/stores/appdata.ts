/**
 * Files in the app data folder by a path relative to it: JSON and text
 * reads and writes, appends for logs, listings newest first, removal. The
 * key-value stores (`./kv.ts`), the sync logs, reports and backups use them.
 *
 * Relative paths are written with "/" and normalised first (empty segments
 * dropped, backslashes taken as separators). A "." or ".." segment is
 * refused: a relative path never leaves the folder it names.
 *
 * Whole-file writes go to a temporary file beside the target and are then
 * renamed over it, so an interrupted write never leaves half a file; the
 * temporary files a stopped program left are removed at the next start
 * (`removeWriteLeftovers`). A file that exists but cannot be read as JSON is
 * kept aside under a new name before it is replaced by the default.
 */
import { fs, path, type DirEntry, type FileInfo } from '../shell/facilities';
import { errorMessage } from '../error';

export type { DirEntry, FileInfo };

/** The segments of a relative path, without empty ones. */
function segments(relative: string): string[] {
  return String(relative)
    .split(/[\\/]+/)
    .filter((s) => s !== '');
}

/** A relative path's non-empty segments joined with the platform separator. */
export function normalizePath(relative: string): string {
  return segments(relative).join(path.sep);
}

function checkedSegments(parts: string[]): string[] {
  const all = parts.flatMap(segments);
  const bad = all.find((s) => s === '.' || s === '..');
  if (bad !== undefined) throw new Error(`The path ${parts.join('/')} may not hold "${bad}".`);
  return all;
}

let appDataDir: Promise<string> | null = null;

/** The app data folder, asked of the shell once. */
export function appDataFolder(): Promise<string> {
  appDataDir ??= path.appDataDir().catch((error) => {
    appDataDir = null;
    throw error;
  });
  return appDataDir;
}

/** Forgets the cached app data folder (tests that change the shell). */
export function forgetAppDataFolder(): void {
  appDataDir = null;
}

/** The absolute path of segments relative to the app data folder. */
export async function appDataPath(...parts: string[]): Promise<string> {
  const rel = checkedSegments(parts);
  const root = await appDataFolder();
  return rel.length === 0 ? root : path.join(root, ...rel);
}

function parentOf(relative: string): string {
  const parts = segments(relative);
  return parts.slice(0, -1).join('/');
}

/** Creates the parent folder of a relative file path when missing; failures are logged. */
export async function ensureParentDir(relative: string): Promise<void> {
  try {
    const dir = await appDataPath(parentOf(relative));
    if (!(await fs.exists(dir))) await fs.mkdir(dir, { recursive: true });
  } catch (error) {
    console.error(`Couldn't create the folder of ${relative}:`, errorMessage(error));
  }
}

let tempCounter = 0;

/** A temporary file of `writeFileAtomic`: the target's name, a dot, a stamp in base 36, and ".tmp". */
const TEMPORARY = /\.[0-9a-z]+\.tmp$/;

/** Writes the whole text to an absolute path through a temporary file beside it. */
export async function writeFileAtomic(target: string, data: string): Promise<void> {
  const temporary = `${target}.${Date.now().toString(36)}${(tempCounter++).toString(36)}.tmp`;
  try {
    await fs.writeTextFile(temporary, data);
    await fs.rename(temporary, target);
  } catch (error) {
    // The write's failure is the one to report; a temporary file that was never made needs no removing.
    await fs.remove(temporary).catch(() => {});
    throw error;
  }
}

/** Writes a value as JSON (a text as it is); failures are logged and ignored. */
export async function writeJson(relative: string, value: unknown, pretty = true): Promise<void> {
  try {
    const target = await appDataPath(relative);
    await ensureParentDir(relative);
    const data = typeof value === 'string' ? value : JSON.stringify(value, null, pretty ? 2 : undefined);
    await writeFileAtomic(target, data ?? 'null');
  } catch (error) {
    console.error(`Couldn't write ${relative}:`, errorMessage(error));
  }
}

/** Appends UTF-8 text, creating the file when missing; failures reach the caller. */
export async function appendText(relative: string, text: string): Promise<void> {
  const target = await appDataPath(relative);
  await ensureParentDir(relative);
  await fs.writeTextFile(target, text, { append: true });
}

/** The file's text; failures reach the caller. */
export async function readText(relative: string): Promise<string> {
  return fs.readTextFile(await appDataPath(relative));
}

/** The file parsed as JSON; read and parse failures reach the caller. */
export async function readJson<T = unknown>(relative: string): Promise<T> {
  return JSON.parse(await readText(relative)) as T;
}

function stamp(): string {
  return new Date().toISOString().replace(/[:.]/g, '-');
}

/**
 * The file's JSON (or its text, when the default is a text). A missing file
 * is created with the default; a file that cannot be read or parsed is
 * renamed to "<name>.unreadable-<time>" first, so nothing is lost, and then
 * replaced by the default. Fails only when the app data folder itself
 * cannot be resolved.
 */
export async function readJsonOrCreate<T>(relative: string, fallback: T): Promise<T> {
  const target = await appDataPath(relative);
  await ensureParentDir(relative);
  let present = false;
  try {
    present = await fs.exists(target);
    if (present) {
      const text = await fs.readTextFile(target);
      return (typeof fallback === 'string' ? text : JSON.parse(text)) as T;
    }
    console.info(`${relative} does not exist yet; starting it.`);
  } catch (error) {
    console.error(`Couldn't read ${relative}:`, errorMessage(error));
    if (present) {
      const aside = `${target}.unreadable-${stamp()}`;
      try {
        await fs.rename(target, aside);
        console.error(`Kept the unreadable ${relative} as ${aside}.`);
      } catch (renameError) {
        console.error(`Couldn't keep ${relative} aside; leaving it as it is:`, errorMessage(renameError));
        return fallback;
      }
    }
  }
  await writeJson(relative, fallback);
  return fallback;
}

/** Removes the file when it exists; failures are ignored. */
export async function removeIfExists(relative: string): Promise<void> {
  try {
    const target = await appDataPath(relative);
    if (await fs.exists(target)) await fs.remove(target);
  } catch {
    // nothing to do
  }
}

/** The folder's entries as relative paths, newest modification first; [] on any failure. */
export async function listByMtime(relative: string): Promise<string[]> {
  try {
    const dir = await appDataPath(relative);
    const entries = await fs.readDir(dir);
    const timed = await Promise.all(
      entries
        .filter((e) => e.name)
        .map(async (e) => {
          const rel = normalizePath(`${relative}/${e.name}`);
          const info = await fs.stat(await appDataPath(rel));
          return { rel, mtime: info.mtime ?? -Infinity };
        })
    );
    return timed.sort((a, b) => b.mtime - a.mtime).map((t) => t.rel);
  } catch {
    return [];
  }
}

/** When this page life began: a file last written before it belongs to no write of this one. */
const pageStarted = Date.now();

/**
 * Removes the files under a folder of the app data folder (its subfolders
 * too) whose name `isLeftover` accepts and that were last written before
 * this page life began: what a write of a stopped program left. Answers
 * the removed paths; a failure is reported to the console and the rest go
 * on.
 */
export async function removeLeftovers(relative: string, isLeftover: (name: string) => boolean): Promise<string[]> {
  const removed: string[] = [];
  const walk = async (folder: string) => {
    let entries: DirEntry[];
    try {
      entries = await fs.readDir(folder);
    } catch {
      return;
    }
    for (const entry of entries) {
      try {
        const file = await path.join(folder, entry.name);
        if (entry.isDirectory) await walk(file);
        else if (entry.isFile && isLeftover(entry.name)) {
          const info = await fs.stat(file);
          if (info.mtime !== null && info.mtime < pageStarted) {
            await fs.remove(file);
            removed.push(file);
          }
        }
      } catch (error) {
        console.warn(`Couldn't remove a leftover file in ${relative}:`, errorMessage(error));
      }
    }
  };
  await walk(await appDataPath(relative));
  return removed;
}

/** Removes the temporary files that whole-file writes of a stopped program left in the stores, reports and backups. */
export async function removeWriteLeftovers(): Promise<string[]> {
  const isTemporary = (name: string) => TEMPORARY.test(name);
  const all = await Promise.all(['stores', 'reports', 'backups'].map((folder) => removeLeftovers(folder, isTemporary)));
  return all.flat();
}

/** The plain file and path operations, for callers with absolute paths. */
export { fs, path };
