/**
 * The account's shared objects of the app: the account service and the
 * sign-in flow on the shell's HTTP facility, the account shop's store file
 * and the secret store; and the callback intake the root layout starts.
 * Tests build their own from the classes instead.
 */
import { goto } from '$app/navigation';
import { resolve } from '$app/paths';
import { httpFetch } from '../http';
import { listen } from '../shell/index';
import { signInWindow } from '../shell/native';
import { deepLink, opener, secret } from '../shell/facilities';
import { FileKVStore } from '../stores/kv';
import type { KeyValue, RequestFn } from '../request';
import { accountConfig, accountStoreName } from '../account/config';
import { startSignInCallbackIntake, type Intake, type IntakeSources } from '../account/intake';
import { LoginFlow } from '../account/login.svelte';
import type { SecretStore } from '../account/secrets';
import { AccountService } from '../account/service';

/** The shell's secret facility, which keeps secrets in the system keyring. */
export class ShellSecretStore implements SecretStore {
  async get(key: string) {
    const value = await secret.get(key);
    return typeof value === 'string' ? value : null;
  }
  async set(key: string, value: string) {
    await secret.set(key, value);
  }
  async delete(key: string) {
    await secret.delete(key);
  }
  async keys(prefix: string) {
    const keys = await secret.list(prefix);
    return Array.isArray(keys) ? keys.filter((k) => typeof k === 'string') : [];
  }
}

const asList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((x): x is string => typeof x === 'string') : typeof value === 'string' ? [value] : [];

/** The shell's deep-link facility and the sign-in window's events. */
export const shellSources: IntakeSources = {
  launchAddresses: async () => asList(await deepLink.getCurrent()),
  onNewAddresses: (handler) => listen<unknown>('deep-link://new-url', (e) => handler(asList(e.payload))),
  onWindowCallback: (handler) => listen<unknown>('auth-window-callback', (e) => handler(asList(e.payload)[0] ?? '')),
  onWindowClosed: (handler) => listen('auth-window-closed', () => handler())
};

export const config = accountConfig();

/** Every request of the account goes through the shell's HTTP facility. */
export const request: RequestFn = (url, options) => httpFetch(url, options);

/** The secret store: the system keyring, through the shell. */
export const secrets: SecretStore = new ShellSecretStore();

const accountFile = new FileKVStore(accountStoreName(config));
/** The account shop's store file (`pendingAuth`, the shop's money format). */
export const accountStore: KeyValue = {
  get: (key) => accountFile.get(key),
  set: async (key, value) => void (await accountFile.set(key, value))
};
export const sitesFile = new FileKVStore('sites');

export const account = new AccountService({
  config,
  request,
  kv: accountStore,
  secrets,
  sitesFile,
  // Back to the start page in place: a document load would close every
  // terminal. The sign-in that ended is over too, or the login page would
  // take its finished state for a new sign-in and go back to "/app".
  restart: () => {
    loginFlow.reset();
    return goto(resolve('/'), { replaceState: true });
  }
});

export const loginFlow = new LoginFlow({
  config,
  kv: accountStore,
  request,
  account,
  openWindow: (url, scheme) => signInWindow.open(url, scheme),
  closeWindow: () => signInWindow.close(),
  openBrowser: (url) => opener.openUrl(url)
});

/** Started by the root layout when the UI loads. */
export function startAccountIntake(): Intake {
  return startSignInCallbackIntake(loginFlow, config, shellSources);
}
