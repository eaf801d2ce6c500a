/**
 * The workbench of the running app: the long-lived stores, created once for
 * the page life and shared by the /app layout and page, and the hub over
 * them with the shell's toasts, opener, chat window, window focus and
 * notifications.
 */
import { invoke } from '../shell/index';
import { notification, opener, window as shellWindow } from '../shell/facilities';
import { ChangelogStore } from '../changelog/store.svelte';
import { ScriptsWorkspace } from '../stores/studio';
import { toast } from '../toast';
import {
  ClaudeStandIn,
  fixtureSites,
  IdleSyncStore,
  LocalSitesStore,
  NoConversationsStore,
  NoFixFieldsStore,
  NoScriptsStore,
  NoSessionsStore
} from './standins.svelte';
import { Workbench, type WorkbenchStores } from './workbench.svelte';

export interface AppWorkbench extends WorkbenchStores {
  changelog: ChangelogStore;
  hub: Workbench;
}

let shared: AppWorkbench | null = null;

/** The app's workbench, created on first use. */
export function appWorkbench(): AppWorkbench {
  if (shared) return shared;
  const sync = new IdleSyncStore();
  const stores = {
    sites: new LocalSitesStore({ list: () => fixtureSites(), syncing: () => sync.syncing }),
    sync,
    sessions: new NoSessionsStore(),
    claude: new ClaudeStandIn(),
    fixFields: new NoFixFieldsStore(),
    scripts: new NoScriptsStore(),
    conversations: new NoConversationsStore(),
    changelog: new ChangelogStore(),
    workspace: new ScriptsWorkspace()
  };
  const hub = new Workbench(stores, {
    toast,
    openUrl: (url) => opener.openUrl(url),
    openPath: (p) => opener.openPath(p),
    openChat: () => invoke('open_chat'),
    isFocused: () => shellWindow.isFocused(),
    notificationsPermitted: () => notification.isPermissionGranted(),
    notify: (message) => notification.notify(message)
  });
  shared = { ...stores, hub };
  return shared;
}
