/**
 * `LoginFlow`: the sign-in state machine. It opens the authorize page in the
 * sign-in window or the default browser, waits up to 5 minutes for the
 * redirect, completes a callback address (from the window's event or a deep
 * link) and hands the token to the account service. The "/login" page drives
 * it; the callback intake of the root layout feeds it.
 */
import { errorMessage } from '../error';
import { systemClock, type Clock } from '../clock';
import type { KeyValue, RequestFn } from '../request';
import { REDIRECT_WAIT_MS, type AccountConfig } from './config';
import { AuthError } from './errors';
import type { RandomBytes } from './jwt';
import { buildAuthorizeUrl, completeSignIn, PENDING_KEY, type AccountToken } from './oauth';

export type LoginStatus = 'idle' | 'awaiting' | 'exchanging' | 'signed-in' | 'error';
export type LoginWay = 'window' | 'browser';

export interface LoginDeps {
  config: AccountConfig;
  /** The account shop's store file. */
  kv: KeyValue;
  request: RequestFn;
  account: { saveToken(token: AccountToken): Promise<void>; hasSession(): Promise<boolean> };
  /** The native commands `sign_in_window` ({url, scheme}) and `sign_in_window_close`. */
  openWindow(url: string, scheme: string): Promise<void>;
  closeWindow(): Promise<void>;
  openBrowser(url: string): Promise<void>;
  /** The time, and the timer of the wait for the callback. */
  clock?: Pick<Clock, 'now' | 'after'>;
  random?: RandomBytes;
  log?: (message: string, ...rest: unknown[]) => void;
}

export class LoginFlow {
  status = $state<LoginStatus>('idle');
  way = $state<LoginWay>('window');
  error = $state<AuthError | null>(null);
  authorizeUrl = $state('');
  readonly #deps: LoginDeps;
  #stopTimer: (() => void) | null = null;

  constructor(deps: LoginDeps) {
    this.#deps = deps;
  }

  get #oauth() {
    const d = this.#deps;
    return { config: d.config, kv: d.kv, request: d.request, clock: d.clock ?? systemClock, random: d.random };
  }

  #clearTimer() {
    this.#stopTimer?.();
    this.#stopTimer = null;
  }

  #fail(error: AuthError) {
    this.#clearTimer();
    this.error = error;
    this.status = 'error';
  }

  async startLogin(way?: LoginWay): Promise<void> {
    this.#clearTimer();
    this.error = null;
    if (way) this.way = way;
    let url: string;
    try {
      url = await buildAuthorizeUrl(this.#oauth);
    } catch (error) {
      this.#fail(error instanceof AuthError ? error : new AuthError('CLIENT_MISCONFIGURED', errorMessage(error)));
      return;
    }
    this.authorizeUrl = url;
    this.status = 'awaiting';
    const d = this.#deps;
    try {
      if (this.way === 'window') {
        await d.openWindow(url, d.config.redirectScheme);
      } else {
        // There may be no sign-in window to close; the browser opens either way.
        await d.closeWindow().catch(() => {});
        await d.openBrowser(url);
      }
    } catch (error) {
      this.#fail(new AuthError('BROWSER_OPEN_FAILED', errorMessage(error)));
      return;
    }
    // A callback may have arrived while the page was opening.
    if (this.status !== 'awaiting') return;
    this.#stopTimer = (d.clock ?? systemClock).after(REDIRECT_WAIT_MS, () => {
      this.#stopTimer = null;
      if (this.status !== 'awaiting') return;
      // There may be no sign-in window left to close; the time-out is what the sign-in reports.
      void d.closeWindow().catch(() => {});
      this.#fail(new AuthError('TIMEOUT', `No callback within ${REDIRECT_WAIT_MS} ms`));
    });
  }

  async handleCallback(address: string): Promise<boolean> {
    this.#clearTimer();
    this.status = 'exchanging';
    const result = await completeSignIn(address, this.#oauth);
    let error: AuthError;
    if (result.ok) {
      try {
        await this.#deps.account.saveToken(result.token);
        this.error = null;
        this.status = 'signed-in';
        return true;
      } catch (failure) {
        error = failure instanceof AuthError ? failure : new AuthError('SHOPIFY_UNAVAILABLE', errorMessage(failure));
      }
    } else {
      error = result.error;
      if (error.code === 'STATE_EXPIRED' && (await this.#deps.account.hasSession().catch(() => false))) {
        this.error = null;
        this.status = 'signed-in';
        return true;
      }
    }
    (this.#deps.log ?? console.warn)('Login failed', error.code, error.detail);
    this.#fail(error);
    return false;
  }

  async cancel(): Promise<void> {
    this.#clearTimer();
    // There may be no sign-in window left to close; cancelling goes on.
    await this.#deps.closeWindow().catch(() => {});
    await this.#deps.kv.set(PENDING_KEY, undefined);
    this.status = 'idle';
    this.error = null;
    this.authorizeUrl = '';
  }

  /** Opens the authorize page of the sign-in under way in the browser again; rejects when the browser could not be opened. */
  reopenInBrowser(): Promise<void> {
    return this.#deps.openBrowser(this.authorizeUrl);
  }

  async windowClosed(): Promise<void> {
    if (this.status === 'awaiting' && this.way === 'window') await this.cancel();
  }

  reset(): void {
    this.#clearTimer();
    this.status = 'idle';
    this.error = null;
    this.authorizeUrl = '';
  }
}
