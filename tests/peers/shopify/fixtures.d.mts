// Loose types for the seeded Storefront catalog.
export declare function generateCatalog(options?: {
  products?: number;
  collections?: number;
  vendors?: number;
  languages?: string[];
  seed?: number;
}): any;
