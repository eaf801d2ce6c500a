/**
 * The Deploy section's members of `SiteActions`: each calls the deploy
 * store (or the history store, or the workbench) and turns a rejection into
 * the error toast its row names. The workbench hands in what it owns: the
 * selected site, the typed shell, the Claude task and its gate, the toasts.
 */
import { astroProjectDir } from '../build/astro/project';
import type { TaskOptions } from '../history/words';
import { deployRecordFile, wranglerLoginCommand, type DeployMode } from './facts';
import type { DeployStore } from './store.svelte';

type Void = () => void;

/** `SiteActions.deploy`: what the Deploy section's rows call. */
export interface DeployActions {
  login: Void;
  recheck: Void;
  deploy: Void;
  turnOnUpdates: Void;
  /** Answers whether the link was stored. */
  saveHook: (text: string) => Promise<boolean>;
  updateNow: Void;
  registerAt: (origin: string) => void;
  newToken: Void;
  retryToken: Void;
  turnOffUpdates: Void;
  mark: (field: string, value: unknown) => void;
  setMode: (mode: string) => void;
  putOnlineGitHub: Void;
  /** Answers whether the address was taken. */
  saveAddress: (text: string) => Promise<boolean>;
  reloadSites: Void;
  toBuild: Void;
  open: (address: string) => void;
  claudeSetup: Void;
}

/** What the Deploy section asks of the history store. */
export interface DeployHistory {
  setDeployMode(mode: DeployMode): Promise<void>;
  /** Saves a version and pushes the project; answers whether the push went. */
  push(message: string): Promise<boolean>;
}

export interface DeployPromptInputs {
  manager: string;
  mode: 'static' | 'on-demand';
  wranglerConfig: string | null;
  deployFile: string;
}

export type DeployTaskKind = 'deploy' | 'updates';

/**
 * Which deploy Claude session was last started in each site folder, so the
 * version saved when the "deploy" terminal session ends says what it did.
 */
export class DeployTaskKinds {
  readonly #kinds = new Map<string, DeployTaskKind>();

  remember(folder: string, kind: DeployTaskKind): void {
    this.#kinds.set(folder, kind);
  }

  /** The history's options for a session that ended. */
  optionsFor(session: { kind: string; owner: { path: string } }): TaskOptions {
    const deploy = session.kind === 'deploy' ? this.#kinds.get(session.owner.path) : undefined;
    return deploy ? { deploy } : {};
  }
}

export interface DeployActionsEnv {
  store: DeployStore;
  /** Where the kind of each deploy Claude session is kept. */
  kinds: DeployTaskKinds;
  history: DeployHistory | null;
  /** The selected site's folder name and name, or null. */
  site(): { folder: string; name: string } | null;
  /** The absolute path of a folder inside the Studio folder. */
  absolute(relative: string): Promise<string>;
  typedShell(projectFolder: string, line: string): void;
  /** Whether Claude can run (false: the gate has shown its toast and the setup). */
  claudeGate(): boolean;
  /** Opens the deploy Claude session of the kind ("deploy" or "updates") with the prompt for the inputs. */
  claudeSession(kind: DeployTaskKind, inputs: DeployPromptInputs): Promise<void>;
  failed(title: string, error: unknown): void;
  openUrl(address: string): Promise<void>;
  toBuild(): void;
  reloadSites(): Promise<void> | void;
  claudeSetup(): void;
}

export function deployActions(env: DeployActionsEnv): DeployActions {
  const { store } = env;
  const guard =
    <A extends unknown[]>(title: string, run: (...args: A) => Promise<unknown>) =>
    (...args: A) =>
      void run(...args).catch((error: unknown) => env.failed(title, error));

  const session = async (kind: DeployTaskKind) => {
    if (!env.claudeGate()) return;
    const view = store.view;
    const site = env.site();
    if (site) env.kinds.remember(site.folder, kind);
    await env.claudeSession(kind, {
      manager: view.manager,
      mode: view.facts.mode ?? 'static',
      wranglerConfig: view.wranglerConfig,
      deployFile: deployRecordFile
    });
  };

  return {
    login: guard("Couldn't open the terminal", async () => {
      const site = env.site();
      if (!site) return;
      env.typedShell(await env.absolute(astroProjectDir(site.folder)), wranglerLoginCommand(store.view.manager));
    }),
    recheck: guard("Couldn't check the Cloudflare account", () => store.recheckLogin()),
    deploy: guard("Couldn't start Claude", () => session('deploy')),
    turnOnUpdates: guard("Couldn't turn on automatic updates", async () => {
      if ((await store.turnOn()) === 'needs-setup') await session('updates');
    }),
    saveHook: (text) => store.saveHook(text),
    updateNow: guard("Couldn't update", () => store.advance()),
    registerAt: guard("Couldn't update the address", (origin: string) => store.registerAt(origin)),
    newToken: guard("Couldn't renew the code", () => store.rotate()),
    retryToken: guard("Couldn't store the code", () => store.retryToken()),
    turnOffUpdates: guard("Couldn't turn off automatic updates", () => store.remove()),
    mark: guard("Couldn't save that", (field: string, value: unknown) =>
      field === 'domainAdded' || field === 'emailReady' ? store.mark(field, value === true) : Promise.resolve()
    ),
    setMode: guard("Couldn't save that", async (mode: string) => {
      if (env.history && (mode === 'local' || mode === 'github')) await env.history.setDeployMode(mode);
    }),
    putOnlineGitHub: guard("Couldn't put the site online", async () => {
      if (env.history && (await env.history.push('Put the site online'))) await store.pushed();
    }),
    saveAddress: (text) => store.recordAddress(text),
    reloadSites: guard("Couldn't check the domain", async () => env.reloadSites()),
    toBuild: () => env.toBuild(),
    open: (address) => void env.openUrl(address).catch((error: unknown) => env.failed("Couldn't open the browser", error)),
    claudeSetup: () => env.claudeSetup()
  };
}
