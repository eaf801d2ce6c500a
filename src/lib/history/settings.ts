/**
 * The two settings of each project's history, kept per site folder in the
 * store file `astro-git.json` under `sites`: whether a version is saved
 * after each Claude task (on unless turned off), and how the site goes
 * online ("local" unless "github" was chosen; the Deploy section reads it).
 */
import { FileKVStore } from '../stores/kv';
import { isPlainObject } from '../json';

export type DeployMode = 'local' | 'github';

export interface ProjectSettings {
  saveAfterTask: boolean;
  deployMode: DeployMode;
}

type Stored = Record<string, Partial<Record<keyof ProjectSettings, unknown>>>;

export class HistorySettings {
  readonly #file: FileKVStore;

  constructor(file: FileKVStore = new FileKVStore('astro-git.json')) {
    this.#file = file;
  }

  async #sites(): Promise<Stored> {
    const sites = await this.#file.get<unknown>('sites');
    return isPlainObject(sites) ? (sites as Stored) : {};
  }

  async read(folder: string): Promise<ProjectSettings> {
    const entry = (await this.#sites())[folder] ?? {};
    return {
      saveAfterTask: typeof entry.saveAfterTask === 'boolean' ? entry.saveAfterTask : true,
      deployMode: entry.deployMode === 'github' ? 'github' : 'local'
    };
  }

  async write(folder: string, change: Partial<ProjectSettings>): Promise<void> {
    const sites = await this.#sites();
    const entry = sites[folder] && typeof sites[folder] === 'object' ? sites[folder] : {};
    await this.#file.set('sites', { ...sites, [folder]: { ...entry, ...change } });
  }
}
