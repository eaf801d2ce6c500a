/**
 * The Storefront API queries the Shopify source sends, and the collection
 * settings (custom fields, metafields) they are built from.
 */
import { snakeCase } from 'change-case';

export interface CustomField {
  key: string;
  namespace: string;
  webflow: string;
  type: string;
  isMetafield: boolean;
}

export interface KindSettings {
  id: string;
  customFields?: Record<string, CustomField>;
}
export interface CollectionSettings {
  product: KindSettings;
  collection: KindSettings;
  vendor: KindSettings;
}

const REFERENCE_FRAGMENT = `fragment Reference on MetafieldReference {
  __typename
  ... on GenericFile { url alt }
  ... on Video { previewImage { url } sources { url format height mimeType width } }
  ... on Collection { id handle }
  ... on Product { id handle }
  ... on MediaImage { alt image { url thumbhash } }
  ... on Metaobject {
    fields {
      key value
      reference { __typename ... on Product { id handle } ... on MediaImage { alt image { url } } }
      references(first: 50) { nodes { __typename ... on Product { id handle } ... on MediaImage { alt image { url } } } }
    }
  }
}`;

export function parseMetafields(custom: Record<string, CustomField> | undefined): string {
  const list = Object.values(custom ?? {}).filter((f) => f.isMetafield);
  if (list.length === 0) return '';
  const ids = list
    .map((f) => `{key: ${JSON.stringify(snakeCase(f.key))}, namespace: ${JSON.stringify(snakeCase(f.namespace))}}`)
    .join(', ');
  return `metafields(identifiers: [${ids}]) { type value key namespace references(first: 15) { nodes { ...Reference } } reference { ...Reference } }`;
}

function collectionSelection(settings: CollectionSettings): string {
  return `id description(truncateAt: 120) seo { title description } updatedAt handle
    isHidden: metafield(namespace: "seo", key: "hidden") { value }
    importHidden: metafield(namespace: "sync", key: "hidden") { value }
    ${parseMetafields(settings.collection?.customFields)}
    descriptionHtml title image { url altText }`;
}

function productFragments(settings: CollectionSettings): string {
  return `fragment Product on Product {
  id title vendor handle isGiftCard descriptionHtml description(truncateAt: 120) updatedAt
  ${parseMetafields(settings.product?.customFields)}
  seo { title description }
  isHidden: metafield(namespace: "seo", key: "hidden") { value }
  importHidden: metafield(namespace: "sync", key: "hidden") { value }
  productType
  collections(first: 100) { nodes { ${collectionSelection(settings)} } }
  featuredImage { url thumbhash altText }
  images(first: 5) { nodes { id thumbhash altText url } }
  variants(first: 1) { nodes { ...ProductVariant } }
}
fragment ProductVariant on ProductVariant {
  compareAtPrice { amount currencyCode }
  id
  price { amount currencyCode }
}`;
}

const usesReference = (settings: CollectionSettings, kinds: Array<'product' | 'collection'>) =>
  kinds.some((k) => parseMetafields(settings[k]?.customFields) !== '');

// The language and country travel as variables, so no tag text ever
// becomes part of the query.
const CONTEXT_VARS = '$language: LanguageCode, $country: CountryCode';
const CONTEXT = '@inContext(language: $language, country: $country)';

export function productsQuery(settings: CollectionSettings, one?: 'handle' | 'id'): string {
  const refs = usesReference(settings, ['product', 'collection']) ? `\n${REFERENCE_FRAGMENT}` : '';
  const head = one
    ? `query One(${one === 'handle' ? '$handle: String!' : '$id: ID!'}, ${CONTEXT_VARS}) ${CONTEXT} {
  product(${one}: $${one}) { ...Product }
}`
    : `query Products($first: Int = 100, $after: String, $query: String, $sortKey: ProductSortKeys, ${CONTEXT_VARS}) ${CONTEXT} {
  products(first: $first, after: $after, query: $query, sortKey: $sortKey) {
    nodes { ...Product }
    pageInfo { hasNextPage endCursor }
  }
}`;
  return `${head}\n${productFragments(settings)}${refs}`;
}

export function collectionsQuery(settings: CollectionSettings): string {
  const refs = usesReference(settings, ['collection']) ? `\n${REFERENCE_FRAGMENT}` : '';
  return `query Collections($first: Int = 100, $after: String, $query: String, $sortKey: CollectionSortKeys, ${CONTEXT_VARS}) ${CONTEXT} {
  collections(first: $first, after: $after, query: $query, sortKey: $sortKey) {
    nodes { ${collectionSelection(settings)} }
    pageInfo { hasNextPage endCursor }
  }
}${refs}`;
}
