/**
 * The fields the sync needs in its three Webflow collections, and the checks
 * and set-up built on them.
 *
 * Fields are matched by the kebab-case form of their display name, never by
 * slug. Uses: the mapping form and the creation dialog (`checkCollection`,
 * `collectionPlan`, `createCollectionsFromPlan`), the Shopify source (the
 * extra fields it fills from metafields), the backup comparison
 * (`ownedFieldNames`), the field-settings task (`fieldSettingsOf`,
 * `groupFieldFixes`).
 */
import { kebabCase } from 'change-case';
import { plural, pluralS } from '../format';
import { slugify } from '../slug';
import { WebflowApiError, type WebflowClient } from './client';
import type { CollectionSchema, FieldKind, SchemaField } from './schema';
import { errorMessage } from '../error';

export const WEBFLOW_DESIGNER_DOMAIN = 'design.webflow.com';

export interface RequiredField {
  name: string;
  types: string[];
}
export interface ChoiceSpec {
  anyOf: RequiredField[];
}
export type FieldSpec = RequiredField | ChoiceSpec;

const IMAGE_CHOICE: ChoiceSpec = {
  anyOf: [
    { name: 'Image', types: ['Image'] },
    { name: 'Image URL', types: ['PlainText', 'Link'] }
  ]
};
const IMAGE_ALT: RequiredField = { name: 'Image Alt', types: ['PlainText'] };

export const FIELD_SPECS: Record<'product' | 'collection', FieldSpec[]> = {
  product: [
    IMAGE_CHOICE,
    { name: 'Description', types: ['RichText'] },
    { name: 'Shopify ID', types: ['PlainText'] },
    { name: 'Is Gift Card', types: ['Switch'] },
    { name: 'Vendor', types: ['Reference'] },
    { name: 'Price', types: ['Number'] },
    { name: 'Price Formatted', types: ['PlainText'] },
    { name: 'Compare At Price', types: ['Number'] },
    { name: 'Compare At Price Formatted', types: ['PlainText'] },
    { name: 'Collections', types: ['MultiReference'] }
  ],
  collection: [IMAGE_CHOICE, { name: 'Description', types: ['RichText'] }, { name: 'Shopify ID', types: ['PlainText'] }]
};

const TYPE_LABELS: Record<string, string> = {
  PlainText: 'Plain text',
  RichText: 'Rich text',
  MultiImage: 'Multi image',
  MultiReference: 'Multi reference',
  DateTime: 'Date/time',
  ExtFileRef: 'File'
};

export function typeLabel(type: string): string {
  return TYPE_LABELS[type] ?? type;
}

/** The key a field name is matched by. */
export function fieldKey(name: string): string {
  return kebabCase(String(name ?? '').trim()).toLowerCase();
}

const alternatives = (spec: FieldSpec): RequiredField[] => ('anyOf' in spec ? spec.anyOf : [spec]);

/** The display names the sync owns for a kind (as kebab-case keys). */
export function ownedFieldNames(kind: FieldKind): Set<string> {
  if (kind === 'vendor') return new Set();
  const names = FIELD_SPECS[kind].flatMap(alternatives).map((f) => fieldKey(f.name));
  names.push(fieldKey(IMAGE_ALT.name));
  return new Set(names);
}

function specText(field: RequiredField): string {
  return `"${field.name}" (${field.types.map(typeLabel).join(' or ')})`;
}

function wrongType(field: SchemaField, allowed: string[]): string {
  return `The field "${field.displayName}" must be ${allowed.map(typeLabel).join(' or ')}, but it is ${typeLabel(field.type)}.`;
}

export interface CollectionCheck {
  errors: string[];
  extra: SchemaField[];
}

export function checkCollection(fields: SchemaField[] | undefined | null, kind: FieldKind): CollectionCheck {
  const list = fields ?? [];
  const errors: string[] = [];
  const byKey = (name: string) => list.filter((f) => fieldKey(f.displayName) === fieldKey(name));
  const specs = kind === 'vendor' ? [] : FIELD_SPECS[kind];
  for (const spec of specs) {
    const alts = alternatives(spec);
    const matched = alts.map((alt) => ({ alt, fields: byKey(alt.name) })).filter((m) => m.fields.length > 0);
    if (matched.length === 0) {
      errors.push(
        'anyOf' in spec
          ? `Add at least one of ${alts.map(specText).join(' or ')}. Having both is fine — both get filled.`
          : `Add a field named ${specText(spec)}.`
      );
      continue;
    }
    const ok = matched.some((m) => m.fields.some((f) => m.alt.types.includes(f.type)));
    if (!ok) for (const m of matched) errors.push(wrongType(m.fields[0], m.alt.types));
  }
  if (kind !== 'vendor') {
    const alt = byKey(IMAGE_ALT.name)[0];
    if (alt && !IMAGE_ALT.types.includes(alt.type)) errors.push(wrongType(alt, IMAGE_ALT.types));
  }
  const owned = ownedFieldNames(kind);
  const extra = list.filter((f) => f.slug !== 'name' && f.slug !== 'slug' && !owned.has(fieldKey(f.displayName)));
  return { errors, extra };
}

/** The Image Alt type error of a schema, if any (the engine records it apart). */
export function imageAltError(fields: SchemaField[] | undefined | null): string | null {
  const alt = (fields ?? []).find((f) => fieldKey(f.displayName) === fieldKey(IMAGE_ALT.name));
  return alt && alt.type !== 'PlainText' ? wrongType(alt, IMAGE_ALT.types) : null;
}

// ---------------------------------------------------------------------------
// Field settings the Data API cannot set.

export interface FieldFix {
  field: string;
  slug: string;
  id: string;
  setting: 'format' | 'lines';
  want: string;
  now: string;
}

export interface FieldSettingsCheck {
  product: { name: string; settings: FieldFix[] };
  collection: { name: string; settings: FieldFix[] };
}

export interface FieldFixGroup {
  kind: 'product' | 'collection';
  collection: string;
  want: string;
  fields: string[];
}

const LINE_FIELDS: Record<'product' | 'collection', string[]> = {
  product: [
    'Image URL',
    'Shopify ID',
    'Price Formatted',
    'Compare At Price Formatted',
    'Image Alt',
    'SEO Title',
    'SEO Description',
    'Product Type',
    'Images JSON'
  ],
  collection: ['Image URL', 'Shopify ID', 'Image Alt', 'SEO Title', 'SEO Description']
};

function formatNow(validations: Record<string, unknown> | null | undefined): string {
  const format = validations?.format;
  const precision = validations?.precision;
  if (format === 'integer') return 'Integer';
  if (format === 'decimal') {
    if (typeof precision === 'number' && Number.isFinite(precision)) return `Decimal, ${precision} place${pluralS(precision)}`;
    return 'Decimal';
  }
  return 'Not set';
}

export function fieldFixesFor(fields: SchemaField[] | undefined | null, kind: 'product' | 'collection'): FieldFix[] {
  const list = fields ?? [];
  const fixes: FieldFix[] = [];
  const fix = (f: SchemaField, setting: FieldFix['setting'], want: string, now: string) =>
    fixes.push({ field: f.displayName, slug: f.slug, id: f.id ?? '', setting, want, now });
  if (kind === 'product') {
    for (const name of ['Price', 'Compare At Price']) {
      const f = list.find((x) => fieldKey(x.displayName) === fieldKey(name) && x.type === 'Number');
      if (!f) continue;
      const v = f.validations ?? {};
      if (!(v.format === 'decimal' && v.precision === 2)) fix(f, 'format', 'Decimal, 0.00', formatNow(v));
    }
  }
  const lineKeys = new Set(LINE_FIELDS[kind].map(fieldKey));
  for (const f of list) {
    if (f.type !== 'PlainText' || f.slug === 'name' || f.slug === 'slug') continue;
    const key = fieldKey(f.displayName);
    const thumb = kind === 'product' && (key === 'thumbhash' || key.endsWith('-thumbhash'));
    if (!lineKeys.has(key) && !thumb) continue;
    const want = key === fieldKey('SEO Description') ? 'Multi line' : 'Single line';
    const single = f.validations?.singleLine;
    const now = single === true ? 'Single line' : single === false ? 'Multi line' : 'Not set';
    if (now !== want) fix(f, 'lines', want, now);
  }
  return fixes;
}

export function fieldSettingsOf(
  productSchema: Pick<CollectionSchema, 'displayName' | 'fields'> | null | undefined,
  collectionSchema: Pick<CollectionSchema, 'displayName' | 'fields'> | null | undefined
): FieldSettingsCheck {
  return {
    product: { name: productSchema?.displayName || 'Products', settings: fieldFixesFor(productSchema?.fields, 'product') },
    collection: {
      name: collectionSchema?.displayName || 'Collections',
      settings: fieldFixesFor(collectionSchema?.fields, 'collection')
    }
  };
}

export async function fieldSettingsByIds(client: WebflowClient, productId: string, collectionId: string): Promise<FieldSettingsCheck> {
  const [product, collection] = await Promise.all([client.getCollectionSchema(productId), client.getCollectionSchema(collectionId)]);
  return fieldSettingsOf(product, collection);
}

export function fieldFixCount(check: FieldSettingsCheck | null | undefined): number {
  if (!check) return 0;
  return check.product.settings.length + check.collection.settings.length;
}

export function groupFieldFixes(check: FieldSettingsCheck | null | undefined): FieldFixGroup[] {
  if (!check) return [];
  const groups: FieldFixGroup[] = [];
  for (const kind of ['product', 'collection'] as const) {
    const own: FieldFixGroup[] = [];
    for (const fix of check[kind].settings) {
      let group = own.find((g) => g.want === fix.want);
      if (!group) own.push((group = { kind, collection: check[kind].name, want: fix.want, fields: [] }));
      group.fields.push(fix.field);
    }
    groups.push(...own);
  }
  return groups;
}

// ---------------------------------------------------------------------------
// Image fields.

export function imageFieldsOf(fields: SchemaField[] | undefined | null): { image: boolean; url: boolean } {
  const list = fields ?? [];
  return {
    image: list.some((f) => fieldKey(f.displayName) === 'image' && f.type === 'Image'),
    url: list.some((f) => fieldKey(f.displayName) === 'image-url' && (f.type === 'PlainText' || f.type === 'Link'))
  };
}

export type ImageMode = 'image' | 'url';

export function imageModeOf(fields: SchemaField[] | undefined | null): ImageMode | null {
  const { image, url } = imageFieldsOf(fields);
  if (image && !url) return 'image';
  if (url && !image) return 'url';
  return null;
}

// ---------------------------------------------------------------------------
// Collection plan and creation.

export interface PlannedField {
  displayName: string;
  type: string;
  reference?: FieldKind;
}

export interface PlannedCollection {
  kind: FieldKind;
  displayName: string;
  singularName: string;
  slug: string;
  fields: PlannedField[];
  existingId?: string;
}

export interface CollectionPlan {
  collections: PlannedCollection[];
  issues: Partial<Record<FieldKind, string>>;
}

const PLAN_ORDER: FieldKind[] = ['vendor', 'collection', 'product'];
const KIND_NAMES: Record<FieldKind, string> = { vendor: 'Vendors', collection: 'Collections', product: 'Products' };

export function singularOf(name: string): string {
  const n = String(name ?? '').trim();
  const y = /[A-Z]$/.test(n) ? 'Y' : 'y';
  if (/[b-df-hj-np-tv-z]ies$/i.test(n)) return n.slice(0, -3) + y;
  if (/(ss|sh|ch|x|z)es$/i.test(n)) return n.slice(0, -2);
  if (/[^s]s$/i.test(n)) return n.slice(0, -1);
  return n;
}

export function collectionFieldPlan(kind: FieldKind, mode: ImageMode): PlannedField[] {
  if (kind === 'vendor') return [];
  const fields: PlannedField[] = [];
  for (const spec of FIELD_SPECS[kind]) {
    if ('anyOf' in spec) {
      if (mode === 'image') fields.push({ displayName: 'Image', type: 'Image' });
      else fields.push({ displayName: 'Image URL', type: 'PlainText' }, { displayName: 'Image Alt', type: 'PlainText' });
      continue;
    }
    const field: PlannedField = { displayName: spec.name, type: spec.types[0] };
    if (spec.name === 'Vendor') field.reference = 'vendor';
    if (spec.name === 'Collections') field.reference = 'collection';
    fields.push(field);
  }
  fields.push({ displayName: 'SEO Title', type: 'PlainText' }, { displayName: 'SEO Description', type: 'PlainText' });
  return fields;
}

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

export function collectionPlan(
  names: Record<FieldKind, string>,
  mode: ImageMode,
  siteCollections: Array<Pick<CollectionSchema, 'id' | 'displayName' | 'slug'>>
): CollectionPlan {
  const collections: PlannedCollection[] = [];
  const issues: CollectionPlan['issues'] = {};
  for (const kind of PLAN_ORDER) {
    const displayName = String(names[kind] ?? '').trim();
    const slug = slugify(displayName);
    const existing = siteCollections.find((c) => same(c.displayName ?? '', displayName));
    const others = PLAN_ORDER.filter((k) => k !== kind).map((k) => String(names[k] ?? '').trim());
    let issue: string | undefined;
    if (displayName === '') issue = 'Give it a name';
    else if (others.some((o) => same(o, displayName))) issue = 'Each type needs its own collection';
    else if (!existing && slug !== '') {
      const holder = siteCollections.find((c) => c.slug === slug);
      if (holder) issue = `"${holder.displayName}" already uses the slug ${slug}. Pick it in the list instead, or choose another name.`;
      else if (others.some((o) => o !== '' && slugify(o) === slug)) issue = `Too close to another name: both make the slug ${slug}`;
    }
    if (issue) issues[kind] = issue;
    const planned: PlannedCollection = {
      kind,
      displayName,
      singularName: singularOf(displayName),
      slug,
      fields: collectionFieldPlan(kind, mode)
    };
    if (existing) planned.existingId = existing.id;
    collections.push(planned);
  }
  return { collections, issues };
}

export interface CreationStep {
  kind: FieldKind;
  state: 'working' | 'done' | 'failed';
  detail: string;
}

export interface CreationResult {
  ids: Partial<Record<FieldKind, string>>;
  problems: Partial<Record<FieldKind, string[]>>;
  settings: Partial<Record<FieldKind, FieldFix[]>>;
  failure?: { kind: FieldKind; message: string };
}

export function collectionSetupErrorText(error: unknown): string {
  if (!(error instanceof WebflowApiError)) return errorMessage(error);
  if (error.status === undefined) return "Couldn't reach Webflow. Check the connection and try again.";
  if (error.status === 401) return "Webflow no longer accepts this site's token. Reconnect it in the Tarnwick dashboard.";
  if (error.status === 403)
    return "This site's token can't change collections. Reconnect it in the Tarnwick dashboard and grant CMS access.";
  if (error.status === 409) return 'A collection with this name or slug is already on the site.';
  const details = (error.body as { details?: unknown } | undefined)?.details;
  const texts = (Array.isArray(details) ? details : [])
    .map((d) => {
      if (typeof d === 'string') return d;
      const { description, message } = (d ?? {}) as { description?: unknown; message?: unknown };
      return typeof description === 'string' ? description : typeof message === 'string' ? message : '';
    })
    .filter((t) => t.trim() !== '');
  return texts.length > 0 ? `${error.message}: ${texts.join(' ')}` : error.message;
}

export async function createCollectionsFromPlan(
  plan: CollectionPlan,
  client: WebflowClient,
  onStep: (step: CreationStep) => void = () => {}
): Promise<CreationResult> {
  const ids: CreationResult['ids'] = {};

  const fieldBody = (field: PlannedField): Record<string, unknown> => {
    const body: Record<string, unknown> = { type: field.type, displayName: field.displayName, isRequired: false };
    if (field.reference) {
      const target = ids[field.reference];
      if (!target) throw new Error(`"${field.displayName}" needs the ${KIND_NAMES[field.reference]} collection first`);
      body.metadata = { collectionId: target };
    }
    return body;
  };

  const addMissing = async (kind: FieldKind, collectionId: string, fields: PlannedField[]): Promise<string> => {
    const schema = await client.getCollectionSchema(collectionId);
    const have = new Set((schema?.fields ?? []).map((f) => fieldKey(f.displayName)));
    const missing = fields.filter((f) => !have.has(fieldKey(f.displayName)));
    for (const [i, field] of missing.entries()) {
      onStep({ kind, state: 'working', detail: `Adding ${field.displayName} (${i + 1} of ${missing.length})` });
      await client.createCollectionField(collectionId, fieldBody(field));
    }
    return missing.length === 0 ? 'Kept as it is' : `Kept, ${plural(missing.length, 'field')} added`;
  };

  for (const planned of plan.collections) {
    const { kind } = planned;
    try {
      let detail: string;
      let id: string;
      if (planned.existingId) {
        onStep({ kind, state: 'working', detail: 'Checking its fields' });
        id = planned.existingId;
        detail = await addMissing(kind, id, planned.fields);
      } else {
        onStep({ kind, state: 'working', detail: 'Creating' });
        const fields = planned.fields.map(fieldBody);
        const body: Record<string, unknown> = { displayName: planned.displayName, singularName: planned.singularName };
        if (planned.slug) body.slug = planned.slug;
        body.fields = fields;
        try {
          const made = await client.createCollection(body);
          id = made.id;
          detail = fields.length === 0 ? 'Created' : `Created, ${plural(fields.length, 'field')}`;
        } catch (error) {
          // The create may have gone through without an answer: take the
          // collection of that name when the site now has one.
          const list = await client.listCollections().catch(() => []);
          const found = list.find((c) => same(c.displayName ?? '', planned.displayName));
          if (!found) throw error;
          id = found.id;
          await addMissing(kind, id, planned.fields);
          detail = 'Created';
        }
      }
      ids[kind] = id;
      onStep({ kind, state: 'done', detail });
    } catch (error) {
      const message = collectionSetupErrorText(error);
      onStep({ kind, state: 'failed', detail: message });
      return { ids, problems: {}, settings: {}, failure: { kind, message } };
    }
  }

  const problems: CreationResult['problems'] = {};
  const settings: CreationResult['settings'] = {};
  for (const kind of ['product', 'collection'] as const) {
    const id = ids[kind];
    if (!id) continue;
    try {
      const schema = await client.getCollectionSchema(id);
      const { errors } = checkCollection(schema?.fields, kind);
      const fixes = fieldFixesFor(schema?.fields, kind);
      if (errors.length > 0) problems[kind] = errors;
      if (fixes.length > 0) settings[kind] = fixes;
    } catch {
      // A schema that cannot be read is left out of the report.
    }
  }
  return { ids, problems, settings };
}

export function designerUrlFor(shortName: string | null | undefined, designerDomain: string = WEBFLOW_DESIGNER_DOMAIN): string | null {
  if (!shortName || !/^[a-z0-9-]+$/.test(shortName)) return null;
  return `https://${shortName}.${designerDomain}/`;
}
