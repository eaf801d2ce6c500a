/**
 * The changelog's state: whether the What's new page shows, and the running
 * version. `started` shows the new version's toast once, remembering the
 * version in the store file `changelog.json`. The page closes when the user
 * moves on: `place` names where the workbench is (the selected site and
 * section), and the page shows only while that is where it was opened.
 */
import { FileKVStore } from '../stores/kv';
import { toast as defaultToast, type ToastOptions } from '../toast';
import { releaseFor, RELEASES, type ChangelogEntry } from './releases';

type Notify = (title: string, options: ToastOptions) => unknown;

export class ChangelogStore {
  version = $state('');
  /** Where the page was opened, and whether the workbench has left that place since (not state: reading `open` writes none). */
  #opened = $state.raw<{ at: string; left: boolean } | null>(null);

  readonly #store: FileKVStore;
  readonly #toast: Notify;
  readonly #releases: ChangelogEntry[];
  readonly #place: () => string;

  constructor(options: { store?: FileKVStore; toast?: Notify; releases?: ChangelogEntry[]; place?: () => string } = {}) {
    this.#store = options.store ?? new FileKVStore('changelog.json');
    this.#toast = options.toast ?? defaultToast;
    this.#releases = options.releases ?? RELEASES;
    this.#place = options.place ?? (() => '');
  }

  /** The What's new page shows: opened, and the workbench is still where it was opened. */
  get open(): boolean {
    const opened = this.#opened;
    if (!opened || opened.left) return false;
    if (opened.at !== this.#place()) {
      // Left once is closed, also when the user comes back.
      opened.left = true;
      return false;
    }
    return true;
  }

  set open(value: boolean) {
    this.#opened = value ? { at: this.#place(), left: false } : null;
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
