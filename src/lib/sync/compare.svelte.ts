/**
 * A kept CMS backup compared with the CMS as it is now, and chosen items
 * restored from it: the access to the site's CMS (`cmsAccess`), the texts
 * the backup view shows, and `BackupCompare`, the state of one backup view
 * (its comparison, each row's restore state, the session's restored map).
 *
 * Used by the BackupView component of the sync history.
 */
import { formatNumber, plural } from '../format';
import { diffBackup, type BackupDiff, type ChangedItem } from './backup-compare';
import { restoreRun, type RestoreMark, type RestoreRunResult } from './backup-restore';
import { KINDS, type CmsBackup, type Schemas, type Trees } from './backups';
import type { Kind } from './reports';
import { WebflowApiError, type SiteLocale, type WebflowClient } from '../webflow/client';
import { webflowProblem } from '../webflow/texts';
import { errorMessage } from '../error';

export interface CmsNow {
  trees: Trees;
  schemas: Schemas;
  locales: Array<{ id: string; tag: string }>;
}

export interface RestoreAsk {
  backup: CmsBackup;
  chosen: ChangedItem[];
  removedIds: Set<string>;
  restored: Map<string, string>;
  onMark: (mark: RestoreMark) => void;
}

/** What the backup view needs of the site's CMS. */
export interface CmsAccess {
  now(backup: CmsBackup): Promise<CmsNow>;
  restore(ask: RestoreAsk): Promise<RestoreRunResult>;
}

/** The CMS access over a site's Webflow client; the version goes into the restore's report. */
export function cmsAccess(client: WebflowClient, appVersion: () => Promise<string>): CmsAccess {
  const version = () =>
    appVersion().then(
      (v) => v || 'unknown',
      () => 'unknown'
    );
  return {
    async now(backup) {
      const languages: SiteLocale[] = await client.getLanguages();
      const schemas = {} as Schemas;
      const trees = {} as Trees;
      for (const kind of KINDS) {
        const { id, name } = backup.collections[kind];
        try {
          schemas[kind] = await client.getCollectionSchema(id);
        } catch (error) {
          if (error instanceof WebflowApiError && error.status === 404)
            throw new Error(`The collection "${name}" is no longer on the site.`, { cause: error });
          throw error;
        }
        trees[kind] = await client.getAllCollectionItems(id);
      }
      return { trees, schemas, locales: languages.map((l) => ({ id: l.id, tag: l.tag })) };
    },
    async restore(ask) {
      const collectionIds = Object.fromEntries(KINDS.map((k) => [k, ask.backup.collections[k].id])) as Record<Kind, string>;
      return restoreRun({ client, ...ask, collectionIds, appVersion: await version() });
    }
  };
}

// ---------------------------------------------------------------------------
// Texts

export const GONE_TEXT = 'This backup is no longer kept. Studio keeps the CMS as it was before the last ten full syncs that changed it.';
export const NOTHING_MISSING = "Nothing's missing: every item is still there, with the fields filled in Webflow as they were.";
export const REMOVED_TEXT =
  "Restoring makes it again as it was, with a new id. A full sync removes what Shopify doesn't have: unless it's back in Shopify, the next one takes it off again.";
export const CHANGED_TEXT =
  'Fields filled in Webflow rather than from Shopify, different now. Restoring writes back the values from before this run, on the live site.';

export function backupTitle(own: boolean, beforeRestore: boolean, at: string, shortDateTime: (t: string) => string): string {
  if (own) return beforeRestore ? 'The CMS before this restore' : 'The CMS before this run';
  return `The CMS as it was on ${shortDateTime(at)}`;
}

export function backupLead(own: boolean, beforeRestore: boolean): string[] {
  const lines: string[] = [];
  if (!own) lines.push('Nothing had changed since that backup, so this run kept it.');
  lines.push(
    beforeRestore
      ? 'Studio kept it before writing: restoring from here undoes the restore.'
      : 'Studio takes one before each full sync, from the items it reads, and keeps the last ten.'
  );
  return lines;
}

export function backupCountsText(counts: { product: number; collection: number; vendor: number }): string[] {
  return [plural(counts.product, 'product'), plural(counts.collection, 'collection'), plural(counts.vendor, 'vendor')];
}

/** The comparison's failure, as the notice shows it. */
export function compareFailure(error: unknown): string {
  const problem = webflowProblem(error);
  return problem.title === 'Something went wrong' ? problem.message : `${problem.title}: ${problem.message}`;
}

export function confirmText(n: number): string {
  return `Restore ${plural(n, 'item')} on the live site?`;
}

/** The tail after a restore's message when some items were unchanged. */
export function unchangedTail(n: number): string {
  return n === 1 ? '1 other item as it was.' : `${formatNumber(n)} other items as they were.`;
}

export const KIND_NAME: Record<Kind, string> = { product: 'Product', collection: 'Collection', vendor: 'Vendor' };

// ---------------------------------------------------------------------------
// The state of one backup view

export type RowState = { state: RestoreMark['state']; text: string };
export type GroupName = 'removed' | 'changed';

export class BackupCompare {
  diff = $state.raw<BackupDiff | null>(null);
  comparing = $state(false);
  compareError = $state('');
  states = $state.raw<Record<string, RowState>>({});
  restoring = $state(false);
  message = $state('');
  /** The group whose "Restore all" waits for the user's yes. */
  confirming = $state<GroupName | null>(null);

  readonly backup: CmsBackup;
  readonly #cms: CmsAccess | null;
  readonly #onrestored: () => void;
  /** Backup item id to the id made for it, for as long as this view lives. */
  // eslint-disable-next-line svelte/prefer-svelte-reactivity -- handed to the diff, which is recomputed on purpose
  #restored = new Map<string, string>();

  constructor(backup: CmsBackup, cms: CmsAccess | null, onrestored: () => void = () => {}) {
    this.backup = backup;
    this.#cms = cms;
    this.#onrestored = onrestored;
  }

  get canCompare(): boolean {
    return !!this.#cms && !this.comparing && !this.restoring;
  }

  async compare(): Promise<void> {
    if (!this.#cms || this.comparing || this.restoring) return;
    this.comparing = true;
    this.compareError = '';
    try {
      const now = await this.#cms.now(this.backup);
      this.states = {};
      // eslint-disable-next-line svelte/prefer-svelte-reactivity -- handed to the diff, which is recomputed on purpose
      this.#restored = new Map();
      this.message = '';
      this.diff = diffBackup(this.backup, now.trees, now.schemas, this.#restored);
    } catch (error) {
      this.compareError = compareFailure(error);
    } finally {
      this.comparing = false;
    }
  }

  rows(group: GroupName): ChangedItem[] {
    return this.diff?.[group] ?? [];
  }

  /** Rows of a group that a restore may still take: no state, or failed. */
  pending(group: GroupName): ChangedItem[] {
    return this.rows(group).filter((r) => {
      const st = this.states[r.id]?.state;
      return st === undefined || st === 'failed';
    });
  }

  askAll(group: GroupName): void {
    if (this.pending(group).length > 1 && !this.restoring) this.confirming = group;
  }

  async confirmAll(): Promise<void> {
    const group = this.confirming;
    this.confirming = null;
    if (group) await this.restore(this.pending(group));
  }

  async restore(chosen: ChangedItem[]): Promise<void> {
    if (!this.#cms || this.restoring || chosen.length === 0) return;
    this.restoring = true;
    this.message = '';
    // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a local lookup
    const removedIds = new Set(this.rows('removed').map((r) => r.id));
    try {
      const result = await this.#cms.restore({
        backup: this.backup,
        chosen,
        removedIds,
        restored: this.#restored,
        onMark: (mark) => (this.states = { ...this.states, [mark.id]: { state: mark.state, text: mark.text } })
      });
      if (result.report) {
        const unchanged = this.diff?.unchanged ?? 0;
        this.message = unchanged > 0 ? `${result.message} ${unchangedTail(unchanged)}` : result.message;
        this.#onrestored();
      } else {
        this.message = '';
      }
    } catch (error) {
      const text = errorMessage(error);
      this.states = { ...this.states, ...Object.fromEntries(chosen.map((c) => [c.id, { state: 'failed' as const, text }])) };
    } finally {
      this.restoring = false;
    }
  }
}
