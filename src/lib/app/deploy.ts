/**
 * The app's deploy store: the account service's webhooks over the signed-in
 * account's token, wrangler and the tool lookup through the command bridge,
 * the Studio folder, and `deploy.json`. A bridge error of wrangler counts as
 * no answer, and one of the tool lookup as pnpm not found: the deploy
 * section shows both as such.
 */
import { account, config, request } from './account';
import { invoke } from '../shell/index';
import { FileKVStore } from '../stores/kv';
import { ScriptsWorkspace } from '../stores/studio';
import { DeployStore, type WranglerTool } from '../deploy/store.svelte';
import { WebhookClient } from '../deploy/webhooks';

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

export function appDeployStore(workspace: ScriptsWorkspace): DeployStore {
  return new DeployStore({
    kv: new FileKVStore('deploy.json'),
    files: workspace,
    webhooks: new WebhookClient(() => account.tokens.getAccessToken(), request, config.backendUrl),
    wrangler: bridgeWrangler,
    pnpmFound
  });
}
