/**
 * The workbench of the running app: the long-lived stores, created once for
 * the page life and shared by the /app layout and page, and the hub over
 * them with the shell's toasts, opener, chat window, window focus and
 * notifications.
 *
 * The sites store is the signed-in account's (`SitesStore` over the account
 * service, the backend's token hand-over and Webflow), or, when the sites
 * source answers fixture sites (a test build while nobody is signed in),
 * a local store over those records. The /app layout waits for
 * `prepareWorkbench`, which asks the sites source once.
 */
import { chatWindow } from '../shell/native';
import { notification, opener, window as shellWindow } from '../shell/facilities';
import { account, config, request, secrets } from '../account/app';
import { ChangelogStore } from '../changelog/store.svelte';
import { FileKVStore } from '../stores/kv';
import { ScriptsWorkspace } from '../stores/studio';
import { appSync, type SitesForSync } from '../sync/app';
import { lastFullRun } from '../sync/reports';
import type { KeyValue } from '../request';
import type { SyncStore as AppSyncStore } from '../sync/store.svelte';
import type { AutoSync } from '../sync/autosync.svelte';
import { accountSitesStore, sitesSource, type SitesSource } from '../sites/wiring';
import { settings } from '../settings';
import { toast } from '../toast';
import { ClaudeStandIn, LocalSitesStore, NoConversationsStore, NoFixFieldsStore, NoScriptsStore, NoSessionsStore } from './standins.svelte';
import type { StandIn } from './types';
import type { SyncStore } from './types';
import { Workbench, type WorkbenchStores } from './workbench.svelte';
import { projectDeps } from './project-app';

export interface AppWorkbench extends WorkbenchStores {
  /** The app's sync store itself: the page reads its progress, mapping and field state. */
  sync: AppSyncStore & StandIn;
  /** Auto-sync of the account's sites (on from the sidebar's start until its stop). */
  auto: AutoSync;
  changelog: ChangelogStore;
  hub: Workbench;
  /** Where the sites come from. */
  source: SitesSource['kind'];
}

let shared: AppWorkbench | null = null;
let preparing: Promise<AppWorkbench> | null = null;

/** A store file as the sites store reads and writes it. */
function keyValue(name: string): KeyValue {
  const file = new FileKVStore(name);
  return { get: (key) => file.get(key), set: async (key, value) => void (await file.set(key, value)) };
}

function sitesStore(source: SitesSource, sync: SyncStore, autoSync?: ReturnType<typeof appSync>['autoSync']) {
  if (source.kind === 'fixture') {
    const sites = source.sites;
    return new LocalSitesStore({ list: async () => sites, syncing: () => sync.syncing, logout: () => account.logout() });
  }
  return accountSitesStore({
    account,
    request,
    secrets,
    backendUrl: config.backendUrl,
    webflowApiUrl: config.webflowApiUrl,
    siteFile: (siteId) => keyValue(`webflow/${siteId}.json`),
    studio: keyValue('studio.json'),
    // The sync store offers `open` and `retryInit` once it has them.
    sync,
    latestRun: (siteId) => lastFullRun(siteId),
    autoSync
  });
}

function build(source: SitesSource): AppWorkbench {
  let sitesRef: SitesForSync | null = null;
  const { sync, auto, autoSync } = appSync(() => sitesRef);
  const sites = sitesStore(source, sync, autoSync);
  const stores = {
    sites,
    sync,
    sessions: new NoSessionsStore(),
    claude: new ClaudeStandIn(),
    fixFields: new NoFixFieldsStore(),
    scripts: new NoScriptsStore(),
    conversations: new NoConversationsStore(),
    // The What's new page closes when another site or section is chosen.
    changelog: new ChangelogStore({ place: () => JSON.stringify([sites.selected?.id ?? null, sites.section]) }),
    workspace: new ScriptsWorkspace()
  };
  const project = projectDeps(stores.workspace, () => sites.selected?.id ?? null);
  sitesRef = stores.sites;
  const hub = new Workbench(
    { ...stores, project },
    {
      toast,
      openUrl: (url) => opener.openUrl(url),
      openPath: (p, openWith) => opener.openPath(p, openWith),
      openChat: () => chatWindow.open(),
      isFocused: () => shellWindow.isFocused(),
      notificationsPermitted: () => notification.isPermissionGranted(),
      notify: (message) => notification.notify(message)
    }
  );
  // A test build hands the hub to the end-to-end tests (the notification rule).
  if (settings.testBuild) (globalThis as { __workbench?: Workbench }).__workbench = hub;
  return { ...stores, auto, hub, source: source.kind };
}

/** Chooses where the sites come from and creates the workbench, once per page life. */
export function prepareWorkbench(): Promise<AppWorkbench> {
  if (shared) return Promise.resolve(shared);
  preparing ??= sitesSource({ hasSession: () => account.hasSession() }).then((source) => (shared ??= build(source)));
  return preparing;
}

/** The app's workbench (the account's sites when it was not prepared first). */
export function appWorkbench(): AppWorkbench {
  return (shared ??= build({ kind: 'account' }));
}
