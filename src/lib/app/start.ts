/**
 * The start page's reach into the shell: the self-updater's check and
 * install, and the relaunch that puts the installed version in place. The
 * page hands them to its `StartFlow` with the account's sign-in check.
 */
import { processes, updater } from '../shell/facilities';
import type { StartDeps } from '../start/flow.svelte';

export const appUpdates: Pick<StartDeps, 'checkUpdate' | 'install' | 'relaunch'> = {
  checkUpdate: () => updater.check(),
  install: (update, onEvent) => updater.downloadAndInstall(update, onEvent),
  relaunch: () => processes.restart()
};
