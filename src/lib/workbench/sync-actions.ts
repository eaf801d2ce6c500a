/**
 * The Sync section's members of `SiteActions` and its palette entries: each
 * calls the sync store (or the sites store) and turns a rejection into the
 * error toast its row names. The workbench hands in what it owns: its
 * stores, the section switch, the field-settings task, the toasts.
 */
import { errorMessage } from '../error';
import { parseProductRef } from '../sync/engine';
import { fieldFixCount } from '../webflow/fields';
import type { Command } from '../palette/score';
import type { SectionId } from '../sites/sections';
import type { SiteRecord } from '../sync/site';
import type { ToastOptions } from '../toast';
import { notBuilt, type SiteActions } from './actions';
import type { FixFieldsStore, SitesStore, StandIn, SyncStore } from './types';

type Toast = (title: string, options?: ToastOptions) => unknown;

/** What the Sync section's members take of the workbench. */
export interface SyncActionsDeps {
  stores: {
    sites: SitesStore;
    sync: SyncStore & StandIn;
    fixFields: FixFieldsStore & StandIn;
    claude: { open: boolean };
  };
  toast: Toast;
  switchSection(id: SectionId): void;
  failed(title: string, error: unknown): void;
  /** Starts the field-settings task for the selected site. */
  fixFieldsNow(): Promise<void>;
}

export type SyncActions = Pick<
  SiteActions,
  | 'sync'
  | 'syncOne'
  | 'retryInit'
  | 'saveMapping'
  | 'changeMapping'
  | 'reloadCollections'
  | 'createCollections'
  | 'fixFields'
  | 'checkFields'
  | 'showHow'
  | 'setImageMode'
  | 'autosync'
>;

/** Lists the collections; then the mapping view when asked. */
export async function listCollections(d: SyncActionsDeps, thenMapping: boolean): Promise<void> {
  try {
    await d.stores.sync.loadCollections();
    if (thenMapping) d.stores.sites.view = 'mapping';
  } catch (error) {
    d.failed("Couldn't list the Webflow collections", error);
  }
}

export function syncActions(d: SyncActionsDeps): SyncActions {
  const { sites, sync, fixFields } = d.stores;
  /** Closes the Claude setup page and shows the Sync section's overview. */
  const toSyncOverview = () => {
    d.stores.claude.open = false;
    d.switchSection('sync');
    sites.view = 'overview';
  };
  /** Saves the mapping; answers the problems, or null when saved (then the site's status, the overview, a toast). */
  const saveMapping: SiteActions['saveMapping'] = async (ids) => {
    const problems = await sync.saveMapping(ids);
    if (problems) return problems;
    const site = sites.selected;
    if (site)
      await sites
        .refreshStatus?.(site)
        .catch((error: unknown) => console.warn("Couldn't read the site's status again", errorMessage(error)));
    sites.view = 'overview';
    const fixes = fieldFixCount(sync.fieldSettings);
    d.toast('Collections saved', {
      description:
        fixes > 0
          ? `${fixes} field setting${fixes === 1 ? ' is' : 's are'} still to finish in Webflow: the site page shows how.`
          : 'The next sync writes every item again, to match them.'
    });
    return null;
  };
  return {
    sync: sync.standIn
      ? notBuilt('Syncing')
      : () => {
          toSyncOverview();
          return sync.sync('full');
        },
    syncOne: sync.standIn
      ? notBuilt('A one-product sync')
      : async (reference) => {
          const ref = typeof reference === 'string' ? parseProductRef(reference.trim()) : reference;
          if (!ref) return null;
          toSyncOverview();
          return sync.syncOne(ref);
        },
    retryInit: sync.standIn ? notBuilt('The sync settings') : () => sync.retryInit(),
    saveMapping: sync.standIn ? notBuilt('The collection mapping') : saveMapping,
    changeMapping: sync.standIn ? notBuilt('The collection mapping') : () => void listCollections(d, true),
    reloadCollections: sync.standIn ? notBuilt('The collection mapping') : () => listCollections(d, false),
    createCollections: sync.standIn
      ? notBuilt('Creating collections')
      : (names, mode, onStep) => sync.createCollections(names, mode, onStep),
    fixFields: fixFields.standIn ? notBuilt('The field-settings task') : () => void d.fixFieldsNow(),
    checkFields: sync.standIn ? notBuilt('The field check') : () => sync.checkFieldSettings(),
    showHow: (on) => {
      fixFields.guide = on;
      sync.showDesigner?.(on);
    },
    setImageMode: sync.standIn
      ? notBuilt('The image mode')
      : (mode) => void sync.setImageMode(mode).catch((e) => d.failed("Couldn't save the image mode", e)),
    autosync: !sites.setAutoSync
      ? notBuilt('Auto-sync')
      : (on) => {
          const site = sites.selected;
          if (site) void sites.setAutoSync?.(site, on).catch((e) => d.failed("Couldn't change auto-sync for this site", e));
        }
  };
}

/** The palette's entries of the Sync section for the selected site. */
export function syncCommands(sync: SyncStore & StandIn, act: SiteActions, site: SiteRecord, group: string): Command[] {
  const list: Command[] = [];
  const ready = !sync.standIn && sync.viveza.bound && !sync.syncing;
  if (ready) {
    list.push({ id: 'sync', label: 'Sync now', group, keywords: 'shopify webflow cms import', run: () => void act.sync() });
    if (sync.viveza.complete) {
      list.push({
        id: 'sync-one',
        label: 'Sync one product',
        group,
        keywords: 'single handle item',
        run: () => {
          act.section('sync');
          setTimeout(() => globalThis.document?.getElementById('one-product')?.focus(), 50);
        }
      });
    }
  }
  if (site.platform === 'webflow') {
    list.push({
      id: 'history',
      label: 'Show the sync history',
      group,
      keywords: 'runs log errors',
      run: () => {
        act.section('sync');
        act.view('history');
      }
    });
  }
  return list;
}
