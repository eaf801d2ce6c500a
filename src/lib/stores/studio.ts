/**
 * The Studio folder ("Tarnwick Studio" in the user's home folder) and its
 * site folders: where each site's folder is, how it is named, and
 * `ScriptsWorkspace`, the small file-access object through which the stores
 * (scripts, products plan, history, deploy, review) and the application page
 * read and write inside it.
 *
 * Relative paths inside the Studio folder are "/"-separated: a site folder
 * name, then the path inside it. A path that would leave the Studio folder
 * (an absolute path, a "." or ".." segment) is refused, never joined.
 */
import { fs, path } from '../shell/facilities';

export const STUDIO_FOLDER_NAME = 'Tarnwick Studio';

/** A name made safe to be one folder name: forbidden characters to "-", white space tidied. */
export function safeFolderName(name: string): string {
  const cleaned = String(name ?? '')
    .replace(/[\\/:*?"<>|]/g, '-')
    .replace(/\s+/g, ' ')
    .trim();
  return cleaned === '' || cleaned === '.' || cleaned === '..' ? 'Site' : cleaned;
}

/** The folder name of a site inside the Studio folder. */
export function siteFolderName(site: { name: string }): string {
  return safeFolderName(site.name);
}

/** The segments of a relative path inside the Studio folder; refuses paths that would leave it. */
export function studioSegments(relative: string | undefined | null): string[] {
  const text = relative ?? '';
  if (text.startsWith('/') || text.startsWith('\\') || text.startsWith('~')) {
    throw new Error(`The path ${text} is not inside the Studio folder.`);
  }
  const parts = text.split('/').filter((s) => s !== '');
  if (parts.some((s) => s === '.' || s === '..')) throw new Error(`The path ${text} would leave the Studio folder.`);
  return parts;
}

export class ScriptsWorkspace {
  #root: Promise<string> | null = null;

  /** The Studio folder, computed once from the home folder the shell reports. */
  root(): Promise<string> {
    this.#root ??= path.homeDir().then((home) => path.join(home, STUDIO_FOLDER_NAME));
    this.#root.catch(() => (this.#root = null));
    return this.#root;
  }

  /** The absolute path of a relative path; the Studio folder itself for an empty one. */
  async absolute(relative?: string): Promise<string> {
    const parts = studioSegments(relative);
    const root = await this.root();
    return parts.length === 0 ? root : path.join(root, ...parts);
  }

  async exists(relative: string): Promise<boolean> {
    return fs.exists(await this.absolute(relative));
  }

  /** Writes the text as the whole file, creating its parent folders first. */
  async write(relative: string, text: string): Promise<void> {
    const parts = studioSegments(relative);
    if (parts.length === 0) throw new Error('A file path inside the Studio folder is needed.');
    const file = await this.absolute(relative);
    await fs.mkdir(await this.absolute(parts.slice(0, -1).join('/')), { recursive: true });
    await fs.writeTextFile(file, text);
  }

  /** Creates the folder with every missing ancestor. */
  async ensure(relative: string): Promise<void> {
    await fs.mkdir(await this.absolute(relative), { recursive: true });
  }

  async read(relative: string): Promise<string> {
    return fs.readTextFile(await this.absolute(relative));
  }

  /** The names of the sub-folders; [] when the folder does not exist. */
  async folders(relative: string): Promise<string[]> {
    const dir = await this.absolute(relative);
    if (!(await fs.exists(dir))) return [];
    return (await fs.readDir(dir)).filter((e) => e.isDirectory).map((e) => e.name);
  }

  /** The names of every entry; [] when the folder does not exist. */
  async entries(relative: string): Promise<string[]> {
    const dir = await this.absolute(relative);
    if (!(await fs.exists(dir))) return [];
    return (await fs.readDir(dir)).map((e) => e.name);
  }
}
