/**
 * The deploy store's outside world in the app: the wrangler commands and the
 * tool lookup through the command bridge (a bridge error counts as no
 * answer), the Studio folder for the project's files and `deploy.json`.
 */
import { invoke } from '../shell/index';
import type { WranglerTool } from './store.svelte';

export const bridgeWrangler: WranglerTool = {
  whoami: (args) => invoke('wrangler_whoami', args).catch(() => null),
  deployments: (args) => invoke('wrangler_deployments', args).catch(() => null),
  secretPut: (args) => invoke('wrangler_secret_put', args).catch(() => null)
};

/** Whether the tool lookup finds pnpm. */
export const pnpmFound = (): Promise<boolean> =>
  invoke('tool_path', { name: 'pnpm' }).then(
    (found) => typeof found === 'string' && found !== '',
    () => false
  );
