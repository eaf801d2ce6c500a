/**
 * The Deploy section's members of `SiteActions` in the workbench: the
 * deploy library's `deployActions` over the workbench's selected Astro
 * site, its terminals, its Claude tasks and its toasts; and the members
 * that say "not built" where the app has no deploy store.
 */
import { autoUpdatesPrompt, deployPrompt } from '../claude/prompts';
import type { SiteBrief } from '../claude/claudemd';
import { deployActions, type DeployActions, type DeployHistory, type DeployTaskKinds } from '../deploy/actions';
import type { DeploySite, DeployStore } from '../deploy/store.svelte';
import type { SectionId } from '../sites/sections';
import { notBuilt, notBuiltGroup } from './actions';
import type { SessionKind, SitesStore } from './types';

/** What the Deploy section's members take of the workbench. */
export interface DeployActionsDeps {
  stores: {
    sites: SitesStore;
    history?: DeployHistory | null;
    workspace: { absolute(relative?: string): Promise<string> };
    claude: { open: boolean };
  };
  readonly deploySite: DeploySite | null;
  deployKinds: DeployTaskKinds;
  env: { openUrl(url: string): Promise<void> };
  typedShell(projectFolder: string, line: string): void;
  claudeGate(): boolean;
  siteBrief(): Promise<SiteBrief | null>;
  claudeTask(kind: SessionKind, prompt: string, brief: SiteBrief): Promise<void>;
  failed(title: string, error: unknown): void;
  switchSection(id: SectionId): void;
}

export function deploySiteActions(d: DeployActionsDeps, store: DeployStore | undefined): DeployActions {
  if (!store) return notBuiltGroup<DeployActions>('Deploying', DEPLOY_MEMBERS);
  const { sites, history } = d.stores;
  const actions = deployActions({
    store,
    history: history ?? null,
    kinds: d.deployKinds,
    site: () => {
      const site = d.deploySite;
      return site ? { folder: site.folder, name: site.name } : null;
    },
    absolute: (relative) => d.stores.workspace.absolute(relative),
    typedShell: (folder, line) => d.typedShell(folder, line),
    claudeGate: () => d.claudeGate(),
    claudeSession: async (kind, inputs) => {
      const brief = await d.siteBrief();
      if (!brief || brief.platform !== 'astro') return;
      const given = { ...inputs, manager: inputs.manager === 'pnpm' ? ('pnpm' as const) : ('npm' as const) };
      const prompt = kind === 'deploy' ? deployPrompt(brief, given) : autoUpdatesPrompt(brief, given);
      await d.claudeTask('deploy', prompt, brief);
    },
    failed: (title, error) => d.failed(title, error),
    openUrl: (address) => d.env.openUrl(address),
    toBuild: () => d.switchSection('build'),
    reloadSites: () => sites.load(true),
    claudeSetup: () => (d.stores.claude.open = true)
  });
  if (!history) {
    actions.setMode = notBuilt('The version history');
    actions.putOnlineGitHub = notBuilt('The version history');
  }
  return actions;
}

const DEPLOY_MEMBERS: (keyof DeployActions)[] = [
  'login',
  'recheck',
  'deploy',
  'turnOnUpdates',
  'saveHook',
  'updateNow',
  'registerAt',
  'newToken',
  'retryToken',
  'turnOffUpdates',
  'mark',
  'setMode',
  'putOnlineGitHub',
  'saveAddress',
  'reloadSites',
  'toBuild',
  'open',
  'claudeSetup'
];
