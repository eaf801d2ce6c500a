/**
 * Slug helpers shared by the Webflow client, the Shopify source and the
 * collection set-up.
 *
 * - `cleanSlug`: what Webflow keeps of a Shopify handle (letters, digits and
 *   "-", one trailing "-" dropped); used for item slugs and slug lookups.
 * - `slugify`: a stable lower-case slug from a display name (accents folded,
 *   punctuation dropped); used for collection slugs and vendor slugs, so the
 *   slug we send is the one Webflow keeps.
 */
import { kebabCase } from 'change-case';

export function cleanSlug(text: string): string {
  return String(text ?? '')
    .replace(/[^A-Za-z0-9-]/g, '')
    .replace(/-$/, '');
}

export function slugify(name: string): string {
  const folded = String(name ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '');
  return kebabCase(folded)
    .toLowerCase()
    .replace(/[^a-z0-9-]/g, '')
    .replace(/-+/g, '-')
    .replace(/^-+|-+$/g, '');
}
