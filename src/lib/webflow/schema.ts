/**
 * The shapes of a Webflow site's CMS schema that the client, the Shopify
 * source and the sync share: a collection, its fields, and which of the sync's
 * three collections it is.
 */

export type FieldKind = 'product' | 'collection' | 'vendor';

/** A field of a collection, as the Data API describes it. */
export interface SchemaField {
  id?: string;
  slug: string;
  displayName: string;
  type: string;
  isRequired?: boolean;
  validations?: Record<string, unknown> | null;
  [key: string]: unknown;
}

export interface CollectionSchema {
  id: string;
  displayName: string;
  singularName?: string;
  slug: string;
  createdOn?: string;
  fields: SchemaField[];
  [key: string]: unknown;
}
