/**
 * The root layout's intake of sign-in callbacks: the addresses the program
 * was started with, addresses the system opens while it runs, and the
 * sign-in window's two events, all handed to the sign-in flow. It starts at
 * most once per loaded page.
 */
import type { Unlisten } from '../shell/index';
import type { AccountConfig } from './config';
import { isCallbackAddress } from './oauth';

export interface CallbackSink {
  handleCallback(address: string): Promise<boolean>;
  windowClosed(): Promise<void>;
}

export interface IntakeSources {
  launchAddresses(): Promise<string[] | null>;
  onNewAddresses(handler: (addresses: string[]) => void): Promise<Unlisten>;
  onWindowCallback(handler: (address: string) => void): Promise<Unlisten>;
  onWindowClosed(handler: () => void): Promise<Unlisten>;
}

export interface Intake {
  /** Resolves when the launch addresses were handled and every listener is in place. */
  ready: Promise<void>;
  stop(): Promise<void>;
}

let started: Intake | null = null;

/** Forgets that the intake ran, as a page reload does (tests). */
export function resetIntake(): void {
  started = null;
}

export function startSignInCallbackIntake(
  flow: CallbackSink,
  config: AccountConfig,
  sources: IntakeSources,
  log: (message: string, error?: unknown) => void = console.warn
): Intake {
  if (started) return started;
  const unlisten: Unlisten[] = [];
  // Callbacks are handled one after the other, whatever their source.
  let queue: Promise<unknown> = Promise.resolve();
  const hand = (addresses: string[]) => {
    for (const address of addresses) {
      if (!isCallbackAddress(address, config)) continue;
      queue = queue.then(() => flow.handleCallback(address)).catch((error) => log('Sign-in callback failed', error));
    }
    return queue;
  };
  const ready = (async () => {
    try {
      await hand((await sources.launchAddresses()) ?? []);
    } catch (error) {
      log('Deep link: could not read the launch URL', error);
    }
    try {
      unlisten.push(await sources.onNewAddresses((list) => void hand(list)));
    } catch (error) {
      log('Deep link: could not subscribe to open-url events', error);
    }
    try {
      unlisten.push(await sources.onWindowCallback((address) => void hand([address])));
      // After any callback before it, so a finished sign-in ignores it.
      unlisten.push(
        await sources.onWindowClosed(
          () => void (queue = queue.then(() => flow.windowClosed()).catch((error) => log('Closing the sign-in window failed', error)))
        )
      );
    } catch (error) {
      log('Deep link: could not listen for the sign-in window', error);
    }
  })();
  started = {
    ready,
    stop: async () => {
      await ready;
      // A listener that cannot be removed goes with the page; stopping goes on to the others.
      for (const off of unlisten.splice(0)) await off().catch(() => {});
    }
  };
  return started;
}
