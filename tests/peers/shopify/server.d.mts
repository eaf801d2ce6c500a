// Loose types for the Storefront test peer, so typed tests can drive it.
export declare class ShopifyPeer {
  host: string;
  catalog: any;
  tokens: Set<string>;
  log: any[];
  faults: any[];
  close(): Promise<void>;
  fault(fault: {
    status?: number;
    body?: any;
    times?: number;
    operation?: string;
    language?: string;
    skip?: number;
    field?: string;
    message?: string;
  }): void;
}
export declare function startShopifyPeer(options?: {
  token?: string;
  catalog?: any;
  port?: number;
  tls?: true | { cert: string | Buffer; key: string | Buffer };
}): Promise<ShopifyPeer>;
