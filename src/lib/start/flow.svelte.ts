/**
 * What the start page does when it is shown: check for an update and offer
 * it (download with progress, then relaunch), or go on to the sign-in check,
 * which ends in "/app", "/login" or a sign-in problem shown in place.
 *
 * Everything it reaches is handed in, so the page wires the shell and the
 * account service and tests hand in their own.
 */
import { errorMessage } from '../error';
import type { DownloadEvent, Update } from '../shell/facilities';

export type { DownloadEvent, Update };

export interface SignInCheck {
  /** The customer record, or null when no usable session exists. */
  customer(): Promise<unknown>;
  /** The token manager's last failure. */
  lastFailure(): { kind: string; message: string } | null;
  /** Whether a stored session exists. */
  hasSession(): Promise<boolean>;
}

export interface StartDeps {
  checkUpdate(): Promise<Update | null>;
  install(update: Update, onEvent: (event: DownloadEvent) => void): Promise<void>;
  relaunch(): Promise<void>;
  account: SignInCheck;
  goto: (path: '/app' | '/login') => void | Promise<void>;
  log?: (message: string, error: unknown) => void;
}

/** Until the account service exists, nobody is signed in. */
export const signedOut: SignInCheck = {
  customer: async () => null,
  lastFailure: () => null,
  hasSession: async () => false
};

export class StartFlow {
  message = $state('');
  authError = $state('');
  update = $state<Update | null>(null);
  installing = $state(false);
  updateError = $state('');
  downloadedBytes = $state(0);
  totalBytes = $state(0);

  readonly #deps: StartDeps;

  constructor(deps: StartDeps) {
    this.#deps = deps;
  }

  #log(message: string, error: unknown) {
    (this.#deps.log ?? ((m, e) => console.error(m, e)))(message, error);
  }

  /** Runs when the start page is shown. */
  async start(): Promise<void> {
    this.message = 'Checking for updates…';
    try {
      const update = await this.#deps.checkUpdate();
      if (update) {
        this.update = update;
        return;
      }
    } catch (error) {
      this.#log('Update check failed', errorMessage(error));
    }
    await this.signIn();
  }

  async install(): Promise<void> {
    const update = this.update;
    if (!update || this.installing) return;
    this.installing = true;
    this.updateError = '';
    this.message = 'Downloading';
    try {
      await this.#deps.install(update, (event) => {
        if (event.event === 'Started') {
          this.totalBytes = event.data?.contentLength ?? 0;
          this.downloadedBytes = 0;
        } else if (event.event === 'Progress') {
          this.downloadedBytes += event.data?.chunkLength ?? 0;
        } else if (event.event === 'Finished') {
          this.message = 'Installing';
        }
      });
      await this.#deps.relaunch();
    } catch (error) {
      this.#log('Update failed', error);
      this.updateError = errorMessage(error);
      this.installing = false;
    }
  }

  async skip(): Promise<void> {
    this.update = null;
    await this.signIn();
  }

  /** The sign-in step; also "Try again". */
  async signIn(): Promise<void> {
    this.authError = '';
    this.message = 'Signing you in…';
    const { account, goto } = this.#deps;
    try {
      if (await account.customer()) {
        await goto('/app');
        return;
      }
      const failure = account.lastFailure();
      if (failure && failure.kind !== 'session_expired' && (await account.hasSession())) {
        this.authError = failure.message;
        return;
      }
    } catch (error) {
      this.#log('Sign-in check failed', error);
    }
    await goto('/login');
  }
}
