/**
 * The changelog's state: whether the What's new page shows, and the running
 * version. `started` shows the new version's toast once, remembering the
 * version in the store file `changelog.json`.
 */
import { FileKVStore } from '../stores/kv';
import { toast as defaultToast, type ToastOptions } from '../toast';
import { releaseFor, RELEASES, type ChangelogEntry } from './releases';

type Notify = (title: string, options: ToastOptions) => unknown;

export class ChangelogStore {
  open = $state(false);
  version = $state('');

  readonly #store: FileKVStore;
  readonly #toast: Notify;
  readonly #releases: ChangelogEntry[];

  constructor(options: { store?: FileKVStore; toast?: Notify; releases?: ChangelogEntry[] } = {}) {
    this.#store = options.store ?? new FileKVStore('changelog.json');
    this.#toast = options.toast ?? defaultToast;
    this.#releases = options.releases ?? RELEASES;
  }

  async started(version: string): Promise<void> {
    this.version = version;
    const entry = releaseFor(version, this.#releases);
    let seen: unknown;
    try {
      seen = await this.#store.get('changelogSeen');
    } catch {
      seen = undefined;
    }
    if (!entry || seen === entry.version) return;
    try {
      await this.#store.set('changelogSeen', version);
    } catch {
      // a failed write only means the toast may show again
    }
    this.#toast(`Tarnwick Studio ${version}`, {
      description: entry.summary,
      duration: 12000,
      action: { label: "What's new", onClick: () => (this.open = true) }
    });
  }
}
