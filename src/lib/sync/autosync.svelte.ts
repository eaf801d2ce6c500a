/**
 * Auto-sync: every 5 minutes an incremental run of every site that takes
 * part, while the main window waits hidden behind a menu-bar (tray) icon
 * whose left click stops it and brings the window back.
 *
 * `AutoSyncController` runs one site on its own timer, with its own Storefront
 * source, and tells about each run by notification as the user chose
 * (`runNotice`). `AutoSync` starts the controllers 30 seconds apart, puts up
 * the tray icon, listens to `app-reopen`, hides the window, and holds the
 * stop routine; it also removes a tray icon left over from an earlier start
 * when the site list loads. The sites store calls `start` and
 * `clearLeftover`.
 *
 * The main window is never left unreachable: it is hidden only when a tray
 * host took the icon (the shell says so); with none, the window stays and
 * the sidebar offers the stop. Everything outside (tray, window, events,
 * notifications, timers) comes in as `AutoSyncHost` and a `Clock`, so this
 * runs under Vitest with fake timers as it runs in the app.
 */
import { errorMessage } from '../error';
import type { TrayEvent } from '../shell/facilities';
import { systemClock, type Clock } from '../clock';
import { runSync, SyncBusyError } from './engine';
import type { SyncReport } from './reports';
import type { ShopifySource } from '../shopify/source';
import { shopHandle } from './views';
import type { WebflowClient } from '../webflow/client';
import type { SiteRecord } from './site';
import { clockOf, pluralS as s } from '../format';

export type NotifyMode = 'off' | 'failures' | 'all';

export const TRAY_ID = 'auto-sync-global';
export const TRAY_TOOLTIP = 'Tarnwick auto-sync is on. Click to stop and open the app.';
export const AUTO_SYNC_MINUTES = 5;
/** Sites start this far apart. */
export const STAGGER_MS = 30_000;

export interface Notice {
  title: string;
  body: string;
}

/** The notification mode of the `studio.json` key `notify`. */
export function notifyModeOf(stored: { on?: unknown; failuresOnly?: unknown } | null | undefined): NotifyMode {
  if (stored?.on === false) return 'off';
  return stored?.failuresOnly === true ? 'failures' : 'all';
}

/** The notification after a run, or null when the mode wants none. */
export function runNotice(mode: NotifyMode, name: string, report: SyncReport, nextCheck: string): Notice | null {
  const ok = report.outcome === 'success';
  if (mode === 'off' || (mode === 'failures' && ok)) return null;
  const t = report.totals;
  const changed = (k: keyof typeof t) => t[k].created + t[k].updated + t[k].deleted;
  const n = report.errors.length + report.errorsTruncated;
  const head = ok
    ? `${changed('product')} products, ${changed('collection')} collections, ${changed('vendor')} vendors updated.`
    : `Finished with ${n} error${s(n)}: ${report.errors[0]?.message ?? 'unknown error'}`;
  return { title: `AutoSync ${name}`, body: `${head}\nNext check at ${nextCheck}` };
}

export interface ControllerOptions {
  token: string;
  /** The shop handle. */
  shop: string;
  client: WebflowClient;
  name: string;
  notify: NotifyMode;
  minutes?: number;
  storefront: (token: string, shop: string) => ShopifySource;
  send: (notice: Notice) => Promise<void>;
  clock?: Clock;
  /** The time of day a notice names. */
  timeOfDay?: (at: Date) => string;
  /** The app's version, for each run's report. */
  appVersion?: () => Promise<string>;
  onReport?: (report: SyncReport) => void;
}

/** Auto-sync of one site: an incremental run every few minutes while switched on. */
export class AutoSyncController {
  readonly name: string;
  readonly source: ShopifySource;
  lastReport: SyncReport | null = null;
  /** The run going on, if any. */
  running: Promise<void> | null = null;
  #on = false;
  #wanted = false;
  #minutes: number;
  #mode: NotifyMode;
  #stopTimer: (() => void) | null = null;
  readonly #o: ControllerOptions;
  readonly #clock: Clock;

  constructor(options: ControllerOptions) {
    this.#o = options;
    this.name = options.name;
    this.#minutes = options.minutes ?? AUTO_SYNC_MINUTES;
    this.#mode = options.notify;
    this.#clock = options.clock ?? systemClock;
    this.source = options.storefront(options.token, options.shop);
  }

  get on(): boolean {
    return this.#on;
  }

  #later(ms: number, fn: () => void): void {
    this.#stopTimer?.();
    this.#stopTimer = this.#clock.after(ms, () => {
      this.#stopTimer = null;
      fn();
    });
  }

  /** Starts after index x 30 s, then every `minutes`. */
  enableAutoSyncGlobal(index = 0, minutes = AUTO_SYNC_MINUTES, notify: NotifyMode = 'all'): void {
    this.#wanted = true;
    this.#later(index * STAGGER_MS, () => {
      if (!this.#wanted) return;
      this.#on = true;
      this.#minutes = minutes;
      this.#mode = notify;
      void this.autoSync();
    });
  }

  disableAutoSyncGlobal(): void {
    this.#wanted = false;
    this.#on = false;
    this.#stopTimer?.();
    this.#stopTimer = null;
  }

  async #send(notice: Notice): Promise<void> {
    try {
      await this.#o.send(notice);
    } catch (error) {
      console.warn('Could not send the notification', errorMessage(error));
    }
  }

  autoSync(): Promise<void> {
    if (!this.#on) return Promise.resolve();
    this.running = this.#tick().finally(() => (this.running = null));
    return this.running;
  }

  async #tick(): Promise<void> {
    const title = `AutoSync ${this.name}`;
    const mode = this.#mode;
    const interval = this.#minutes * 60_000;
    try {
      if (mode === 'all') await this.#send({ title, body: 'Checking data...' });
      const report = await runSync(this.#o.client, this.source, {
        mode: 'incremental',
        trigger: 'auto',
        siteName: this.name,
        appVersion: this.#o.appVersion
      });
      this.lastReport = report;
      this.#o.onReport?.(report);
      const now = this.#clock.now();
      // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a moment to format, not state
      const notice = runNotice(mode, this.name, report, (this.#o.timeOfDay ?? clockOf)(new Date(now + interval)));
      if (notice) await this.#send(notice);
    } catch (error) {
      if (error instanceof SyncBusyError) {
        console.info('Auto sync waits: a sync of this site is already running', this.name);
      } else {
        console.error('Auto sync threw', error);
        if (mode !== 'off') await this.#send({ title, body: `Auto sync failed: ${errorMessage(error) || 'unknown error'}` });
      }
    } finally {
      if (this.#on) this.#later(interval, () => void this.autoSync());
    }
  }
}

export type { TrayEvent };

/** What auto-sync needs of the shell. */
export interface AutoSyncHost {
  trayExists(id: string): Promise<boolean>;
  trayRemove(id: string): Promise<void>;
  trayCreate(icon: { id: string; image: Uint8Array; tooltip: string; action: (event: TrayEvent) => void }): Promise<void>;
  /** Whether a tray host shows the icon (a menu bar or panel took it). */
  trayHosted(id: string): Promise<boolean>;
  trayImage(): Promise<Uint8Array>;
  setDockVisible(visible: boolean): Promise<void>;
  showWindow(): Promise<void>;
  hideWindow(): Promise<void>;
  focusWindow(): Promise<void>;
  onReopen(handler: () => void): Promise<() => Promise<void>>;
  notificationsAllowed(): Promise<boolean>;
  askNotifications(): Promise<boolean>;
  notify(notice: Notice): Promise<void>;
}

export interface AutoSyncOptions {
  host: AutoSyncHost;
  storefront: (token: string, shop: string) => ShopifySource;
  /** After the stop: read every site's last run again. */
  onStopped?: (sites: SiteRecord[]) => void | Promise<void>;
  /** After each run of a site. */
  onReport?: (site: SiteRecord, report: SyncReport) => void;
  clock?: Clock;
  timeOfDay?: (at: Date) => string;
  appVersion?: () => Promise<string>;
}

export class AutoSync {
  /** Auto-sync is on (from a start until the stop). */
  on = $state(false);
  /** The window was hidden behind the tray icon. */
  hidden = $state(false);
  controllers: AutoSyncController[] = [];
  readonly #o: AutoSyncOptions;
  #stop: (() => Promise<void>) | null = null;

  constructor(options: AutoSyncOptions) {
    this.#o = options;
  }

  async #dock(visible: boolean): Promise<void> {
    try {
      await this.#o.host.setDockVisible(visible);
    } catch (error) {
      console.warn('Could not change the Dock icon', errorMessage(error));
    }
  }

  /** Removes a tray icon left from a start that did not stop cleanly, and shows the window. */
  async clearLeftover(): Promise<void> {
    const { host } = this.#o;
    try {
      if (this.on || !(await host.trayExists(TRAY_ID))) return;
      await host.trayRemove(TRAY_ID);
      await this.#dock(true);
      await host.showWindow();
    } catch (error) {
      console.warn('Could not clear a leftover tray icon', errorMessage(error));
    }
  }

  /** Stops auto-sync (the tray click, `app-reopen`, the sidebar); nothing when it is off. */
  stop(): Promise<void> {
    return this.#stop?.() ?? Promise.resolve();
  }

  /** Starts auto-sync over the sites that take part; nothing without any. A failure is thrown. */
  async start(sites: SiteRecord[], mode: NotifyMode): Promise<void> {
    const { host } = this.#o;
    const taking = sites.flatMap((site) => (site.wfSite ? [{ site, client: site.wfSite }] : []));
    if (taking.length === 0) return;
    await this.stop();
    const controllers = taking.map(
      ({ site, client }) =>
        new AutoSyncController({
          token: site.storefrontToken,
          shop: shopHandle(site.domain),
          client,
          name: site.name,
          notify: mode,
          minutes: AUTO_SYNC_MINUTES,
          storefront: this.#o.storefront,
          send: (notice) => host.notify(notice),
          clock: this.#o.clock,
          timeOfDay: this.#o.timeOfDay,
          appVersion: this.#o.appVersion,
          onReport: (report) => this.#o.onReport?.(site, report)
        })
    );

    let unlisten: (() => Promise<void>) | null = null;
    let stopping: Promise<void> | null = null;
    const stop = () =>
      (stopping ??= (async () => {
        for (const c of controllers) c.disableAutoSyncGlobal();
        this.#stop = null;
        this.on = false;
        this.hidden = false;
        // Stopping goes on: a listener that cannot be removed goes with the page.
        await unlisten?.().catch(() => {});
        // Stopping goes on: an icon that cannot be removed is gone already or goes with the app.
        await host.trayRemove(TRAY_ID).catch(() => {});
        await this.#dock(true);
        await host.showWindow().catch((e) => console.warn('Could not show the window', errorMessage(e)));
        // Focus is a courtesy once the window is shown; showing it reports its own failure.
        await host.focusWindow().catch(() => {});
        await this.#o.onStopped?.(taking.map(({ site }) => site));
      })());
    this.#stop = stop;
    this.controllers = controllers;
    this.on = true;

    try {
      // An icon left from an earlier run, if any; none there is no failure.
      await host.trayRemove(TRAY_ID).catch(() => {});
      await host.trayCreate({
        id: TRAY_ID,
        image: await host.trayImage(),
        tooltip: TRAY_TOOLTIP,
        action: (event) => {
          if (event?.type === 'Click' && event.button === 'Left' && event.buttonState === 'Up') void stop();
        }
      });
      unlisten = await host.onReopen(() => void stop());
    } catch (error) {
      await stop();
      throw error;
    }
    controllers.forEach((c, index) => c.enableAutoSyncGlobal(index, AUTO_SYNC_MINUTES, mode));

    const hosted = await host.trayHosted(TRAY_ID).catch(() => false);
    if (hosted && this.on) {
      await host.hideWindow();
      await this.#dock(false);
      this.hidden = true;
    }

    const allowed = await host.notificationsAllowed().catch(() => false);
    const ok = allowed || (await host.askNotifications().catch(() => false));
    if (ok && this.on) {
      const names = taking.map(({ site }) => site.name).join(', ');
      const tail = this.hidden ? 'Click the tray icon to stop.' : 'Stop it from the sidebar.';
      await host
        .notify({ title: 'Auto-sync is on', body: `Syncing every 5 minutes: ${names}. ${tail}` })
        .catch((e) => console.warn('Could not send the notification', errorMessage(e)));
    }
  }
}
