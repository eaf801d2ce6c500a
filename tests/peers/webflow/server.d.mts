// Loose types for the Webflow test peer, so typed tests can drive it.
export declare const SLUG_PATTERN: RegExp;
export interface PeerLogEntry {
  method: string;
  version: string;
  path: string;
  query: Record<string, string>;
  authorization: string | null;
  contentType: string | null;
  body: any;
  status: number;
}
export declare class WebflowPeer {
  url: string;
  options: Record<string, any>;
  sites: Map<string, any>;
  collections: Map<string, any>;
  tokens: Map<string, any>;
  log: PeerLogEntry[];
  faults: any[];
  holds: any[];
  answerErrors: any[];
  bodyErrors: Array<{ where: string; details: Array<{ param: string; description: string }> }>;
  close(): Promise<void>;
  addToken(token: string, options?: { scopes?: string[]; sites?: string[]; rateLimit?: number }): string;
  addSite(site?: Record<string, any>): any;
  addCollection(siteId: string, collection: Record<string, any>): any;
  addItem(
    collectionId: string,
    fieldData: Record<string, unknown> | ((locale: string) => Record<string, unknown>),
    options?: Record<string, any>
  ): string;
  addLocale(siteId: string, locale: { tag: string; cmsLocaleId?: string; enabled?: boolean }): string;
  addLocaleToItems(siteId: string, cmsLocaleId: string, options?: { collectionId?: string }): number;
  fault(fault: Record<string, any>): void;
  hold(matches: (entry: PeerLogEntry) => boolean): { reached: Promise<PeerLogEntry>; release(): void; drop(): void };
  requests(filter?: { method?: string; path?: string | RegExp }): PeerLogEntry[];
  stagedEntries(collectionId: string, locale: string): any[];
  liveEntries(collectionId: string, locale: string): any[];
  localeIds(site: any): string[];
}
export declare function startWebflowPeer(options?: Record<string, any>): Promise<WebflowPeer>;
export declare function testTls(
  tls?: true | { cert: string | Buffer; key: string | Buffer } | null
): { cert: string | Buffer; key: string | Buffer } | null;
