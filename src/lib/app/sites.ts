/**
 * How the workbench gets its sites store: `accountSitesStore` builds the
 * `SitesStore` of the signed-in account from the account service, the
 * backend's token hand-over and a Webflow client per site; `sitesSource`
 * decides, once per page life, whether the workbench shows the account's
 * sites or the fixture sites of `./fixture.ts`, which count only while
 * nobody is signed in and only in a test build: a released build holds no
 * fixture reader at all. Used by the app's workbench; tests build both
 * against peers.
 */
import type { KeyValue, RequestFn } from '../request';
import { checkedSegment } from '../sync/paths';
import { WebflowClient } from '../webflow/client';
import type { SecretStore } from '../account/secrets';
import type { SiteRecord } from '../sync/site';
import { SitesStore, type SitesStoreDeps } from '../sites/store.svelte';
import { SiteTokenClient } from '../sites/tokens';

/** What the sync store offers the sites store, once it offers it. */
export interface SitesSync {
  readonly syncing: boolean;
  open?: NonNullable<SitesStoreDeps['sync']>['open'];
  retryInit?: NonNullable<SitesStoreDeps['sync']>['retryInit'];
}

export interface AccountSitesOptions {
  account: SitesStoreDeps['account'] & { tokens: { getAccessToken(): Promise<string | null> } };
  request: RequestFn;
  secrets: SecretStore;
  /** The account backend's base address. */
  backendUrl: string;
  /** Webflow's Data API base address. */
  webflowApiUrl: string;
  /** A site's own store file (`webflow/<siteId>.json`); the id is checked first. */
  siteFile: (siteId: string) => KeyValue;
  /** `studio.json`. */
  studio: KeyValue;
  sync?: SitesSync;
  latestRun?: SitesStoreDeps['latestRun'];
  autoSync?: SitesStoreDeps['autoSync'];
  log?: SitesStoreDeps['log'];
}

/** The sites store of the signed-in account. */
export function accountSitesStore(o: AccountSitesOptions): SitesStore {
  const tokens = new SiteTokenClient({
    backendUrl: o.backendUrl,
    request: o.request,
    account: o.account,
    secrets: o.secrets,
    webflow: (token, siteId) =>
      new WebflowClient({
        token,
        siteId,
        fileKVStore: o.siteFile(checkedSegment(siteId, 'site id')),
        request: o.request,
        apiBase: o.webflowApiUrl
      })
  });
  const sync = o.sync;
  return new SitesStore({
    account: o.account,
    tokens,
    studio: o.studio,
    sync: sync && {
      get syncing() {
        return sync.syncing;
      },
      open: (site, client) => sync.open?.(site, client),
      retryInit: () => sync.retryInit?.()
    },
    latestRun: o.latestRun,
    autoSync: o.autoSync,
    log: o.log
  });
}

export type SitesSource = { kind: 'account' } | { kind: 'fixture'; sites: SiteRecord[] };

/** Set by the build: true only in the test build (`testBuild` of its settings file). */
declare const __TARNWICK_TEST_BUILD__: boolean;

/**
 * The fixture sites of this build: the test build reads the fixture file;
 * in a released build the condition is false when it is built, so the
 * fixture module and its file name are left out of the bundle.
 */
function buildFixture(): Promise<SiteRecord[]> {
  if (__TARNWICK_TEST_BUILD__) return import('../sites/fixture').then((m) => m.fixtureSites());
  return Promise.resolve([]);
}

/**
 * The account's sites whenever someone is signed in (or the session cannot
 * be read: the account store then tells what went wrong); the fixture
 * records only while nobody is signed in and the fixture lists some.
 * `fixture` stands in for the build's fixture reader in tests.
 */
export async function sitesSource(deps: { hasSession(): Promise<boolean>; fixture?: () => Promise<SiteRecord[]> }): Promise<SitesSource> {
  const signedIn = await deps.hasSession().catch(() => true);
  if (signedIn) return { kind: 'account' };
  const sites = await (deps.fixture ?? buildFixture)().catch(() => [] as SiteRecord[]);
  return sites.length > 0 ? { kind: 'fixture', sites } : { kind: 'account' };
}
