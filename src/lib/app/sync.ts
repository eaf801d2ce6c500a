/**
 * The sync store and auto-sync of the running app: Storefront sources over
 * the shell's HTTP facility with each shop's own store file, the shell's
 * toasts, tray, window and notifications, and the sites store's last-run
 * reads after each run. Used by the app's workbench; and what the sync
 * history view needs of the page and the file manager.
 */
import { httpFetch } from '../http';
import { listen } from '../shell/index';
import { app, notification, opener, tray, window as shellWindow } from '../shell/facilities';
import { appDataPath } from '../stores/appdata';
import { errorMessage } from '../error';
import { settings } from '../settings';
import { FileKVStore } from '../stores/kv';
import { toast } from '../toast';
import { env } from './env';
import type { SiteRecord } from '../sync/site';
import { AutoSync, type AutoSyncHost, type NotifyMode } from '../sync/autosync.svelte';
import { backupPath } from '../sync/backups';
import type { HistoryEnv } from '../sync/history.svelte';
import { checkedSegment } from '../sync/paths';
import { ShopifySource } from '../shopify/source';
import { SyncStore } from '../sync/store.svelte';

/** The tray image of this platform, read from the UI's own assets. */
async function ownTrayImage(): Promise<Uint8Array> {
  const mac = typeof navigator !== 'undefined' && /Mac/.test(navigator.platform ?? '');
  const response = await fetch(mac ? '/tray/template.png' : '/tray/color.png');
  if (!response.ok) throw new Error(`The tray image could not be read (${response.status}).`);
  return new Uint8Array(await response.arrayBuffer());
}

/** The timer of the page itself (a short wait inside the shell adapter, apart from the controllers' timers). */
const realSetTimeout = globalThis.setTimeout.bind(globalThis);

/** The shell's facilities as `AutoSyncHost`. */
export function shellAutoSyncHost({ hostWaitMs = 200 }: { hostWaitMs?: number } = {}): AutoSyncHost {
  return {
    trayExists: (id) => tray.exists(id),
    trayRemove: (id) => tray.removeById(id),
    trayCreate: ({ id, image, tooltip, action }) =>
      tray
        .create({
          id,
          icon: image,
          iconAsTemplate: typeof navigator !== 'undefined' && /Mac/.test(navigator.platform ?? ''),
          tooltip,
          menuOnLeftClick: false,
          action
        })
        .then(() => {}),
    // The watcher takes the icon's announcement a moment after it is made: ask for up to a second.
    trayHosted: async (id) => {
      for (let i = 0; i < 5; i++) {
        if (await tray.isHosted(id)) return true;
        await new Promise((r) => realSetTimeout(r, hostWaitMs));
      }
      return false;
    },
    trayImage: ownTrayImage,
    setDockVisible: (visible) => app.setDockVisibility(visible),
    showWindow: () => shellWindow.show(),
    hideWindow: () => shellWindow.hide(),
    focusWindow: () => shellWindow.setFocus(),
    onReopen: (handler) => listen('app-reopen', () => handler()),
    notificationsAllowed: () => notification.isPermissionGranted(),
    askNotifications: async () => (await notification.requestPermission()) === 'granted',
    notify: (notice) => notification.notify(notice)
  };
}

/** What the app's sync needs of the sites store. */
export interface SitesForSync {
  readonly sites: SiteRecord[];
  readonly selected: SiteRecord | null;
  refreshLast?(site: SiteRecord): Promise<void>;
}

/**
 * The Storefront host of the stores the sync reads: the setting
 * `shopStorefrontHost` (a test build points it at the Shopify peer, apart
 * from the account shop's own), else `storefrontHost`.
 */
function storeHost(): string {
  return settings.shopStorefrontHost || settings.storefrontHost;
}

/** A Storefront source for a shop, with its store file `<shop>-data.json`. */
export function appStorefront(token: string, shop: string): ShopifySource {
  const file = new FileKVStore(`${checkedSegment(shop, 'shop')}-data.json`);
  return new ShopifySource({
    token,
    store: shop,
    request: httpFetch,
    kv: { get: (key) => file.get(key), set: async (key, value) => void (await file.set(key, value)) },
    host: storeHost()
  });
}

/** What the app's sync tells the products plan after a successful run of a site. */
export interface PlanForSync {
  synced(site: SiteRecord, runStartedAt: string): Promise<void>;
}

export function appSync(sites: () => SitesForSync | null, plan: () => PlanForSync | null = () => null) {
  const refresh = async (site: SiteRecord | undefined) => {
    if (site)
      await sites()
        ?.refreshLast?.(site)
        .catch((error: unknown) => console.warn("Couldn't read the site's last run again", errorMessage(error)));
  };
  const sync = new SyncStore({
    storefront: appStorefront,
    appVersion: env.version,
    toast,
    selected: () => sites()?.selected?.id ?? null,
    selectedLast: () => {
      const site = sites()?.selected;
      return site ? { siteId: site.id, runId: site.last?.runId ?? null } : null;
    },
    onSynced: async (siteId, report) => {
      const site = sites()?.sites.find((s) => s.id === siteId);
      await refresh(site);
      if (site && report.outcome === 'success') {
        await plan()
          ?.synced(site, report.startedAt)
          .catch((error: unknown) => console.warn('Could not mark the synced products in the plan', errorMessage(error)));
      }
    }
  });
  const auto = new AutoSync({
    host: shellAutoSyncHost(),
    storefront: appStorefront,
    clock: env.clock,
    appVersion: env.version,
    onStopped: async (list) => {
      for (const site of list) await refresh(site);
    },
    onReport: (site) => void refresh(site)
  });
  return {
    sync,
    auto,
    /** The sites store's `autoSync` dependency. */
    autoSync: { clearLeftover: () => auto.clearLeftover(), start: (list: SiteRecord[], mode: NotifyMode) => auto.start(list, mode) }
  };
}

/** The sync history view's clipboard, file manager and toasts. */
export const historyEnv: HistoryEnv = {
  copy: (text) => navigator.clipboard.writeText(text),
  reveal: (path) => opener.revealItemInDir([path]),
  filePath: (siteId, kind, value) => (kind === 'backup' ? backupPath(siteId, value) : appDataPath(value)),
  toast
};
