// Loose types for the account test peer, so typed tests can drive it.
export interface AccountLogEntry {
  route: 'authorize' | 'token' | 'customer' | 'storefront' | 'backend' | 'webhooks' | 'unknown';
  method: string;
  path: string;
  query: Record<string, string>;
  authorization: string | null;
  contentType: string | null;
  body: string;
  status: number;
}
export declare class AccountPeer {
  url: string;
  shopNumber: string;
  clients: Set<string>;
  storefrontTokens: Set<string>;
  customers: Map<string, any>;
  metaobjects: Map<string, any>;
  webflowTokens: Map<string, string>;
  webhooks: Map<string, { url: string; content: any; topics: string[]; token: string }>;
  skipMetaobjects: Map<string, string>;
  signedIn: string | null;
  deny: boolean;
  omit: Set<string>;
  nonceOverride: string | null;
  accessTokenLifetimeS: number;
  faults: any[];
  log: AccountLogEntry[];
  close(): Promise<void>;
  addCustomer(customer: {
    email: string;
    firstName?: string;
    lastName?: string;
    displayName?: string;
    sites?: string[] | null;
    record?: boolean;
  }): any;
  addSite(fields: Record<string, unknown>): string;
  fault(fault: { route: string; status?: number; body?: any; text?: string; drop?: boolean; times?: number }): void;
  requests(route: string): AccountLogEntry[];
  issueAccessToken(email: string): string;
  expireAccessTokens(): void;
}
export declare function startAccountPeer(options?: {
  tls?: any;
  shopNumber?: string;
  clientId?: string;
  storefrontToken?: string;
  accessTokenLifetimeS?: number;
  now?: () => number;
  /** A fixed port (0, the default: any free one). */
  port?: number;
}): Promise<AccountPeer>;
