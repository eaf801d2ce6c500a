/**
 * A kept CMS backup compared with the CMS as it is now (`diffBackup`): the
 * items gone since, and those whose compared fields differ (the fields the
 * user owns on items the sync made; every field but the slug on items made
 * in Webflow), with references read through what each points at now. An
 * item is changed too when a language of it holds the first language's
 * texts where the backup has texts of its own, or when it is no longer on
 * the live site: what a restore stopped between its create and its last
 * write leaves, and what restoring again writes.
 *
 * Uses: the backup view's store (./compare.svelte.ts) and the restore
 * (./backup-restore.ts).
 */
import { kebabCase } from 'change-case';
import { KINDS, type BackupField, type BackupItem, type CmsBackup, type Schemas, type Trees } from './backups';
import type { Kind } from './reports';
import { fieldKey, ownedFieldNames } from '../webflow/fields';
import type { WebflowItem } from '../webflow/client';
import type { CollectionSchema, SchemaField } from '../webflow/schema';

const EXTRA_OWNED = new Set(['seo-title', 'seo-description', 'product-type', 'images-json', 'thumbhash']);

export function managedField(kind: Kind, field: { slug: string; displayName: string }): boolean {
  const name = fieldKey(field.displayName);
  const slug = field.slug;
  if (['name', 'slug'].includes(slug) || ['name', 'slug'].includes(name)) return true;
  if (kind === 'vendor') return false;
  const owned = ownedFieldNames(kind);
  return [name, kebabCase(slug)].some((n) => owned.has(n) || EXTRA_OWNED.has(n) || n.endsWith('-thumbhash'));
}

/** The fields compared for a backup item, with the current schema's definitions. */
export function comparedFields(kind: Kind, item: BackupItem, fields: BackupField[], current: CollectionSchema): SchemaField[] {
  const now = new Map((current.fields ?? []).map((f) => [f.slug, f]));
  const madeBySync = typeof item.fieldData['shopify-id'] === 'string' && item.fieldData['shopify-id'] !== '';
  const out: SchemaField[] = [];
  for (const f of fields) {
    const def = now.get(f.slug);
    if (!def) continue;
    if (kind === 'vendor' || madeBySync) {
      if (!managedField(kind, def)) out.push(def);
    } else if (def.slug !== 'slug') out.push(def);
  }
  return out;
}

export type Resolver = (collectionId: string, id: string, tag: string) => string | null;

export function makeResolver(backup: CmsBackup, trees: Trees, restored: Map<string, string>): Resolver {
  return (collectionId, id, tag) => {
    const kind = KINDS.find((k) => backup.collections[k].id === collectionId);
    if (!kind) return id;
    if (restored.has(id)) return restored.get(id)!;
    if ([...trees[kind].values()].some((item) => item.id === id)) return id;
    const entries = backup.collections[kind].items.filter((i) => i.id === id);
    const entry = entries.find((i) => i.locale === tag) ?? entries[0];
    if (!entry) return null;
    const slug = String(entry.fieldData.slug ?? '');
    return (trees[kind].get(`${tag}/${slug}`) ?? trees[kind].get(`${entry.locale}/${slug}`))?.id ?? null;
  };
}

export function normaliseForCompare(
  value: unknown,
  field: { type: string; validations?: unknown },
  tag: string,
  resolver?: Resolver
): unknown {
  const type = field.type;
  if (type === 'Switch') return Boolean(value);
  if (value === null || value === undefined || value === '') return null;
  const target = String((field.validations as { collectionId?: unknown } | null | undefined)?.collectionId ?? '');
  if (Array.isArray(value)) {
    if (value.length === 0) return null;
    const inner = { ...field, type: type.replace(/^Multi/, '') };
    const list = value.map((v) => normaliseForCompare(v, inner, tag, resolver));
    return type === 'MultiReference' ? JSON.stringify([...list].sort()) : JSON.stringify(list);
  }
  if (type === 'Image' && typeof value === 'object') {
    const v = value as { fileId?: string; url?: string; alt?: string };
    return `${v.fileId || v.url || ''}|${v.alt || ''}`;
  }
  if (type === 'Reference' && typeof value === 'string') return resolver ? resolver(target, value, tag) : value;
  if (typeof value === 'object') return JSON.stringify(value);
  return value;
}

export interface ChangedItem {
  kind: Kind;
  id: string;
  name: string;
  slug: string;
  locales: string[];
  fields: Array<{ slug: string; displayName: string }>;
}
export interface BackupDiff {
  removed: ChangedItem[];
  changed: ChangedItem[];
  unchanged: number;
}

export function groupsOf(backup: CmsBackup, kind: Kind): BackupItem[][] {
  const order = new Map(backup.locales.map((l, i) => [l.tag, i]));
  const groups = new Map<string, BackupItem[]>();
  for (const item of backup.collections[kind].items) {
    if (!groups.has(item.id)) groups.set(item.id, []);
    groups.get(item.id)!.push(item);
  }
  const pos = (tag: string) => order.get(tag) ?? Number.MAX_SAFE_INTEGER;
  return [...groups.values()].map((g) => g.sort((a, b) => pos(a.locale) - pos(b.locale)));
}

/** The current item of a kind with this id, in the language. */
function variantIn(trees: Trees, kind: Kind, id: string, tag: string): WebflowItem | undefined {
  for (const [key, item] of trees[kind]) if (item.id === id && key.startsWith(`${tag}/`)) return item;
  return undefined;
}

export function counterpart(trees: Trees, kind: Kind, entry: BackupItem): WebflowItem | undefined {
  return variantIn(trees, kind, entry.id, entry.locale) ?? trees[kind].get(`${entry.locale}/${String(entry.fieldData.slug ?? '')}`);
}

/**
 * Each entry of an item's group with its current counterpart: by id or by
 * slug, else the language's variant of the item another entry found (a
 * language whose slug the item does not hold now, as one made again from
 * the first language's fields).
 */
export function pairsOf(trees: Trees, kind: Kind, group: BackupItem[]): Array<readonly [BackupItem, WebflowItem | undefined]> {
  const pairs = group.map((entry) => [entry, counterpart(trees, kind, entry)] as const);
  const found = pairs.find(([, c]) => c !== undefined)?.[1];
  if (!found) return pairs;
  return pairs.map(([entry, c]) => [entry, c ?? variantIn(trees, kind, found.id, entry.locale)] as const);
}

/** The entries of each item in the backup's first language, by item id. */
const firstEntries = new WeakMap<CmsBackup, Map<string, BackupItem>>();

function firstEntryOf(backup: CmsBackup, kind: Kind, id: string): BackupItem | undefined {
  let byId = firstEntries.get(backup);
  if (!byId) {
    byId = new Map();
    for (const k of KINDS) for (const group of groupsOf(backup, k)) byId.set(`${k}/${group[0].id}`, group[0]);
    firstEntries.set(backup, byId);
  }
  return byId.get(`${kind}/${id}`);
}

const TEXT_TYPES = new Set(['PlainText', 'RichText']);

/**
 * The text fields of a language's variant that hold the item's first
 * language's text where the backup has a text of its own for the language:
 * the texts a restore had still to write when it stopped (it makes an item
 * in every language from the first one's fields, then writes the others).
 */
export function languageTexts(
  kind: Kind,
  entry: BackupItem,
  current: WebflowItem,
  backup: CmsBackup,
  schema: CollectionSchema
): SchemaField[] {
  const first = firstEntryOf(backup, kind, entry.id);
  if (!first || first.locale === entry.locale) return [];
  const text = (value: unknown, f: SchemaField) => normaliseForCompare(value, f, entry.locale);
  return (schema.fields ?? []).filter((f) => {
    if (!TEXT_TYPES.has(f.type) || !(f.slug in entry.fieldData)) return false;
    const own = text(entry.fieldData[f.slug], f);
    const firsts = text(first.fieldData[f.slug], f);
    return own !== firsts && text(current.fieldData[f.slug], f) === firsts;
  });
}

/** Whether the item is staged but not on the live site, where the backup had it meant for it. */
export function notLive(entry: BackupItem, current: WebflowItem): boolean {
  return !!current.unpublished && !entry.isDraft && !entry.isArchived && !entry.unpublished;
}

/** The compared fields that differ from the backup's. */
function comparedDiffering(
  kind: Kind,
  entry: BackupItem,
  current: WebflowItem,
  backup: CmsBackup,
  schema: CollectionSchema,
  resolver: Resolver
): SchemaField[] {
  return comparedFields(kind, entry, backup.collections[kind].fields, schema).filter(
    (f) =>
      normaliseForCompare(entry.fieldData[f.slug], f, entry.locale, resolver) !==
      normaliseForCompare(current.fieldData[f.slug], f, entry.locale)
  );
}

/** The fields to write back to a language's variant: the compared ones that differ, and the texts of the language it lacks. */
export function differing(
  kind: Kind,
  entry: BackupItem,
  current: WebflowItem,
  backup: CmsBackup,
  schema: CollectionSchema,
  resolver: Resolver
): SchemaField[] {
  const fields = comparedDiffering(kind, entry, current, backup, schema, resolver);
  const known = new Set(fields.map((f) => f.slug));
  return [...fields, ...languageTexts(kind, entry, current, backup, schema).filter((f) => !known.has(f.slug))];
}

function describeGroup(kind: Kind, group: BackupItem[]): ChangedItem {
  const first = group[0];
  const slug = String(first.fieldData.slug ?? '');
  const name = String(first.fieldData.name ?? '') || slug || first.id;
  return { kind, id: first.id, name, slug, locales: group.map((g) => g.locale), fields: [] };
}

export function diffBackup(backup: CmsBackup, trees: Trees, schemas: Schemas, restored: Map<string, string> = new Map()): BackupDiff {
  const resolver = makeResolver(backup, trees, restored);
  const result: BackupDiff = { removed: [], changed: [], unchanged: 0 };
  for (const kind of KINDS) {
    for (const group of groupsOf(backup, kind)) {
      const pairs = pairsOf(trees, kind, group).filter(([, c]) => c !== undefined);
      if (pairs.length === 0) {
        result.removed.push(describeGroup(kind, group));
        continue;
      }
      const fields = new Map<string, { slug: string; displayName: string }>();
      for (const [entry, current] of pairs) {
        const compared = comparedDiffering(kind, entry, current!, backup, schemas[kind], resolver);
        for (const f of compared) fields.set(f.slug, { slug: f.slug, displayName: f.displayName });
        for (const f of languageTexts(kind, entry, current!, backup, schemas[kind]))
          if (!compared.some((c) => c.slug === f.slug))
            fields.set(`${f.slug}/${entry.locale}`, { slug: f.slug, displayName: `${f.displayName} in ${entry.locale}` });
        if (notLive(entry, current!)) fields.set('', { slug: '', displayName: 'Not on the live site' });
      }
      if (fields.size === 0) result.unchanged++;
      else result.changed.push({ ...describeGroup(kind, group), fields: [...fields.values()] });
    }
  }
  return result;
}
