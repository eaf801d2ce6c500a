/**
 * The app's deploy store: the account service's webhooks over the signed-in
 * account's token, wrangler and the tool lookup through the command bridge,
 * the Studio folder, and `deploy.json`.
 */
import { account, config, request } from '../account/app';
import { FileKVStore } from '../stores/kv';
import { ScriptsWorkspace } from '../stores/studio';
import { bridgeWrangler, pnpmFound } from './bridge';
import { DeployStore } from './store.svelte';
import { WebhookClient } from './webhooks';

export function appDeployStore(workspace: ScriptsWorkspace): DeployStore {
  return new DeployStore({
    kv: new FileKVStore('deploy.json'),
    files: workspace,
    webhooks: new WebhookClient(() => account.tokens.getAccessToken(), request, config.backendUrl),
    wrangler: bridgeWrangler,
    pnpmFound
  });
}
