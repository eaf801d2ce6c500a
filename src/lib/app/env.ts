/**
 * The environment the app hands its stores, built once over the shell: the
 * files, the HTTP request function, the app's window, the one clock and the
 * notices. The wiring beside this file gives each store what it needs of
 * it; tests give theirs from Node and the peers.
 */
import { fs, app } from '../shell/facilities';
import { reviewCommands } from '../shell/native';
import { systemClock } from '../clock';
import { httpFetch } from '../http';
import { toast } from '../toast';
import type { ReviewEnv } from '../review/store.svelte';
import { appWindow } from './window';

export const env = {
  files: {
    readFile: (path: string) => fs.readFile(path),
    writeFile: (path: string, bytes: Uint8Array) => fs.writeFile(path, bytes),
    remove: (path: string) => fs.remove(path)
  },
  request: httpFetch,
  window: appWindow,
  clock: systemClock,
  notices: toast,
  /** The app's version, as the shell reports it. */
  version: (): Promise<string> => app.version()
};

/** What the review store reaches outside the review. */
export const reviewEnv: ReviewEnv = {
  ...env.files,
  trashNote: (path) => reviewCommands.trashNote(path),
  showWindow: () => env.window.toFront()
};
