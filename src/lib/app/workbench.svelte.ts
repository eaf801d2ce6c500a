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
import { chatWindow, workspaceCommands } from '../shell/native';
import { app, notification, opener, window as shellWindow } from '../shell/facilities';
import { account, config, request, secrets } from './account';
import { ChangelogStore } from '../changelog/store.svelte';
import { FileKVStore } from '../stores/kv';
import { ScriptsWorkspace } from '../stores/studio';
import { appDeployStore } from './deploy';
import type { DeployStore } from '../deploy/store.svelte';
import { appSync, type SitesForSync } from './sync';
import { lastFullRun } from '../sync/reports';
import { removeBackupLeftovers } from '../sync/backups';
import { removeWriteLeftovers } from '../stores/appdata';
import { errorMessage } from '../error';
import type { KeyValue } from '../request';
import type { SyncStore as AppSyncStore } from '../sync/store.svelte';
import type { AutoSync } from '../sync/autosync.svelte';
import { accountSitesStore, sitesSource, type SitesSource } from './sites';
import { settings } from '../settings';
import { toast } from '../toast';
import { env } from './env';
import { ClaudeStore } from '../claude/store.svelte';
import { appClaudeDeps, startClaudeRun } from './claude';
import { FixFieldsStore } from '../claude/fixfields.svelte';
import { claudeCode } from '../shell/native';
import { fieldSettingsByIds } from '../webflow/fields';
import type { WebflowClient } from '../webflow/client';
import { LocalSitesStore } from './standins.svelte';
import { ScriptsStore } from '../build/scripts/store.svelte';
import { SeedPlanStore } from '../build/plan/store.svelte';
import { ConversationsStore } from '../terminal/conversations.svelte';
import { shellPromptFiles } from './terminal';
import { SessionsStore } from '../terminal/sessions.svelte';
import type { StandIn } from '../workbench/types';
import type { SyncStore } from '../workbench/types';
import { Workbench, type WorkbenchStores } from '../workbench/workbench.svelte';
import { projectDeps } from './project';
import { notBuilt } from '../workbench/actions';
import { AppReview } from './review.svelte';
import { reviewNotesPrompt, type ReviewNotesOptions } from '../claude/prompts';

export interface AppWorkbench extends WorkbenchStores {
  /** The app's sync store itself: the page reads its progress, mapping and field state. */
  sync: AppSyncStore & StandIn;
  /** The terminal sessions: the drawer reads and calls all of it. */
  sessions: SessionsStore & StandIn;
  /** Auto-sync of the account's sites (on from the sidebar's start until its stop). */
  auto: AutoSync;
  /** Claude Code's readiness and its page. */
  claude: ClaudeStore & StandIn;
  /** The field-settings task. */
  fixFields: FixFieldsStore<WebflowClient> & StandIn;
  changelog: ChangelogStore;
  deploy: DeployStore;
  hub: Workbench;
  /** Where the sites come from. */
  source: SitesSource['kind'];
  /** The review: its one store and its wiring. */
  review: AppReview;
}

/** The app's version: the account footer shows it, the changelog and the CMS backups are marked with it. */
export function appVersion(): Promise<string> {
  return app.version();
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

/** The field-settings task over headless Claude runs and the Webflow read-back, its running run noted in `claude.json`. */
function fixFieldsStore(): FixFieldsStore<WebflowClient> {
  const file = new FileKVStore('claude.json');
  return new FixFieldsStore<WebflowClient>({
    startRun: startClaudeRun,
    stopRun: (id) => claudeCode.stop(id),
    readBack: fieldSettingsByIds,
    memory: { get: (key) => file.get(key), set: (key, value) => file.set(key, value), delete: (key) => file.del(key) },
    clock: env.clock
  });
}

function build(source: SitesSource): AppWorkbench {
  // What the writes of a program stopped in the middle left behind: removed once a page life, never read.
  void Promise.all([removeWriteLeftovers(), removeBackupLeftovers()]).catch((error: unknown) =>
    console.warn("Couldn't remove the files a stopped run left", errorMessage(error))
  );
  let sitesRef: SitesForSync | null = null;
  const plan = new SeedPlanStore({ readFile: env.files.readFile });
  const scripts = new ScriptsStore({ migrate: workspaceCommands.migrate, trash: workspaceCommands.trashScript });
  const { sync, auto, autoSync } = appSync(
    () => sitesRef,
    () => plan
  );
  const sites = sitesStore(source, sync, autoSync);
  const conversations = new ConversationsStore();
  const workspace = new ScriptsWorkspace();
  const stores = {
    sites,
    sync,
    sessions: new SessionsStore({
      files: shellPromptFiles,
      conversations,
      refused: (error) => toast.error("Couldn't open the terminal", { description: error.message })
    }),
    claude: new ClaudeStore(appClaudeDeps(toast)),
    fixFields: fixFieldsStore(),
    scripts,
    conversations,
    // The What's new page closes when another site or section is chosen.
    changelog: new ChangelogStore({ place: () => JSON.stringify([sites.selected?.id ?? null, sites.section]) }),
    workspace,
    deploy: appDeployStore(workspace),
    build: { scripts, plan }
  };
  const project = projectDeps(stores.workspace, () => sites.selected?.id ?? null);
  sitesRef = stores.sites;
  const hub = new Workbench(
    // The Deploy section reads the project's history: its view, the deploy mode and the push.
    { ...stores, project, history: project.history },
    {
      toast,
      openUrl: (url) => opener.openUrl(url),
      openPath: (p, openWith) => opener.openPath(p, openWith),
      copy: (text) => navigator.clipboard.writeText(text),
      openChat: () => chatWindow.open(),
      isFocused: () => shellWindow.isFocused(),
      keptConversations: (conversations) => claudeCode.kept(conversations),
      notificationsPermitted: () => notification.isPermissionGranted(),
      notify: (message) => notification.notify(message)
    }
  );
  // A test build hands the hub to the end-to-end tests (the notification rule).
  if (settings.testBuild) (globalThis as { __workbench?: Workbench }).__workbench = hub;
  // ...and the field-settings task, whose time limit the tests end early.
  if (settings.testBuild) (globalThis as { __fixFields?: FixFieldsStore<WebflowClient> }).__fixFields = stores.fixFields;
  const review = new AppReview({ ...stores, hub }, (name, paths, options) => reviewNotesPrompt(name, paths, options as ReviewNotesOptions));
  hub.actions.iterate = review.wiring.actions();
  if (!review.wiring.canSend) hub.actions.iterate.send = notBuilt('Sending notes to Claude');
  hub.actions.work.loader = () => void review.checkLoader();
  hub.actions.work.loaderClaude = () => void review.loaderClaude().catch((e) => hub.failed("Couldn't ask Claude", e));
  hub.siteCommands = () => review.commands(hub.claudeWord);
  return { ...stores, auto, hub, source: source.kind, review };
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
