/**
 * The one-product field: what the user typed (a Shopify product id, its
 * admin or shop address, or a handle) as a product reference, and the
 * reference's label in texts.
 *
 * Uses: the sync engine, the sync store and views, the workbench.
 */
import { settings as appSettings } from '../settings';
import type { ProductRef } from '../shopify/source';

const HANDLE = /^[a-z0-9][a-z0-9_-]*$/;
const PRODUCT_GID = /^gid:\/\/shopify\/Product\/\d+$/;

function shopifyDomains(): string[] {
  const own = (() => {
    try {
      return new URL(appSettings.shopifyAccountsUrl).hostname.toLowerCase();
    } catch {
      return '';
    }
  })();
  return [appSettings.shopifyDomain, own].filter((d) => typeof d === 'string' && d !== '').map((d) => d.toLowerCase());
}

export function parseProductRef(text: string, domains: string[] = shopifyDomains()): ProductRef | null {
  const t = String(text ?? '').trim();
  if (t === '') return null;
  if (PRODUCT_GID.test(t)) return { id: t };
  if (/^\d+$/.test(t)) return { id: `gid://shopify/Product/${t}` };
  if (/^https?:\/\//i.test(t)) {
    let url: URL;
    try {
      url = new URL(t);
    } catch {
      return null;
    }
    let parts: string[];
    try {
      parts = url.pathname.split('/').filter(Boolean).map(decodeURIComponent);
    } catch {
      return null;
    }
    const host = url.hostname.toLowerCase();
    if (domains.some((d) => host === d || host.endsWith(`.${d}`))) {
      const at = parts.indexOf('products');
      if (at >= 0 && /^\d+$/.test(parts[at + 1] ?? '')) return { id: `gid://shopify/Product/${parts[at + 1]}` };
    }
    const last = (parts[parts.length - 1] ?? '').toLowerCase();
    return HANDLE.test(last) ? { handle: last } : null;
  }
  const lower = t.toLowerCase();
  return HANDLE.test(lower) ? { handle: lower } : null;
}

export function productLabel(ref: ProductRef): string {
  return 'handle' in ref ? ref.handle : `#${ref.id.slice(ref.id.lastIndexOf('/') + 1)}`;
}
