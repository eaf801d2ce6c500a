/**
 * A kept CMS backup compared with the CMS as it is now (`diffBackup`): the
 * items gone since, and those whose compared fields differ (the fields the
 * user owns on items the sync made; every field but the slug on items made
 * in Webflow), with references read through what each points at now.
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

export function counterpart(trees: Trees, kind: Kind, entry: BackupItem): WebflowItem | undefined {
  const tree = trees[kind];
  for (const [key, item] of tree) if (item.id === entry.id && key.startsWith(`${entry.locale}/`)) return item;
  return tree.get(`${entry.locale}/${String(entry.fieldData.slug ?? '')}`);
}

export function differing(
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
      const pairs = group.map((entry) => [entry, counterpart(trees, kind, entry)] as const).filter(([, c]) => c !== undefined);
      if (pairs.length === 0) {
        result.removed.push(describeGroup(kind, group));
        continue;
      }
      const fields = new Map<string, string>();
      for (const [entry, current] of pairs) {
        for (const f of differing(kind, entry, current!, backup, schemas[kind], resolver)) fields.set(f.slug, f.displayName);
      }
      if (fields.size === 0) result.unchanged++;
      else
        result.changed.push({ ...describeGroup(kind, group), fields: [...fields].map(([slug, displayName]) => ({ slug, displayName })) });
    }
  }
  return result;
}
