/**
 * What a site's Astro project is, read from a few of its files with text
 * scans (never by running it): its wrangler configuration and worker name,
 * whether it sends email, whether the Astro configuration turns the webhook
 * route on and the worker wires the debouncer, and what content from the
 * store it reads. The content is what automatic updates are registered for;
 * the texts here say it to the user. Used by the deploy store and section.
 */
import { settings } from '../settings';
import type { SiteContent } from './webhooks';

export interface ScannedContent extends SiteContent {
  /** Metaobject loader calls whose type could not be read. */
  unresolved: number;
}

export const emptyContent = (): ScannedContent => ({ articles: false, blogs: false, pages: false, metaobjects: [], unresolved: 0 });

const WRANGLER_FILES = ['wrangler.jsonc', 'wrangler.json', 'wrangler.toml'] as const;
export type WranglerFile = (typeof WRANGLER_FILES)[number];

export function wranglerConfigFile(entries: string[]): WranglerFile | null {
  return WRANGLER_FILES.find((f) => entries.includes(f)) ?? null;
}

const NAME_VALUE = /^[A-Za-z0-9][A-Za-z0-9_-]*$/;

export function workerNameOf(text: string | null): string | null {
  if (text === null) return null;
  const json = /^[ \t]*"name"\s*:\s*"([^"]*)"/m.exec(text);
  const toml = json ? null : /^[ \t]*name\s*=\s*(?:"([^"]*)"|'([^']*)')/m.exec(text);
  const value = json?.[1] ?? toml?.[1] ?? toml?.[2];
  return value !== undefined && NAME_VALUE.test(value) ? value : null;
}

export function usesEmail(apiEntries: string[], wrangler: string | null): boolean {
  return apiEntries.some((e) => !e.startsWith('.')) || (wrangler ?? '').includes('send_email');
}

/** Block comments, then lines whose first non-blank characters are "//". */
function configWithoutComments(text: string): string {
  return text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^[ \t]*\/\/.*$/gm, '');
}

export function webhookRouteOf(config: string | null): boolean | null {
  if (config === null) return null;
  return /\bwebhook\s*:\s*(?:true\b|\{)/.test(configWithoutComments(config));
}

export function webhookSetupOf(config: string | null, wrangler: string | null, worker: string): boolean | null {
  if (config === null) return null;
  if (/\bdebounce\s*:\s*(?:false|0)\b/.test(configWithoutComments(config))) return false;
  const w = wrangler ?? '';
  return (
    /\bTarnwickWebhookDebouncer\b/.test(worker) &&
    /["']?\bmain["']?\s*[:=]\s*["'][^"'\n]*worker\.(?:js|ts|mjs|mts|cjs|cts)["']/.test(w) &&
    w.includes('TARNWICK_WEBHOOK_DEBOUNCER') &&
    /["']?\bclass_name["']?\s*[:=]\s*["']TarnwickWebhookDebouncer/.test(w) &&
    w.includes('new_sqlite_classes')
  );
}

const QUOTES = new Set(['"', "'", '`']);

/** The end (exclusive) of the string that opens at `i`; an unterminated one runs to the end. */
function stringEnd(text: string, i: number): number {
  const mark = text[i];
  for (let j = i + 1; j < text.length; j++) {
    if (text[j] === '\\') j++;
    else if (text[j] === mark) return j + 1;
  }
  return text.length;
}

export function stripComments(source: string): string {
  let out = '';
  let i = 0;
  while (i < source.length) {
    const c = source[i];
    if (QUOTES.has(c)) {
      const end = stringEnd(source, i);
      out += source.slice(i, end);
      i = end;
    } else if (c === '/' && source[i + 1] === '/') {
      const nl = source.indexOf('\n', i);
      i = nl < 0 ? source.length : nl;
    } else if (c === '/' && source[i + 1] === '*') {
      const close = source.indexOf('*/', i + 2);
      i = close < 0 ? source.length : close + 2;
      out += ' ';
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

export function parenContents(text: string, index: number): string {
  let depth = 0;
  let i = index;
  while (i < text.length) {
    const c = text[i];
    if (QUOTES.has(c)) {
      i = stringEnd(text, i);
      continue;
    }
    if (c === '(') depth++;
    else if (c === ')' && --depth === 0) return text.slice(index + 1, i);
    i++;
  }
  return text.slice(index + 1);
}

/** Calls of a loader in its plain or live form: the name, an optional type argument list, then "(". */
const callOf = (word: string) => new RegExp(`\\btarnwick(?:Live)?${word}\\b\\s*(?:<[^()>]*>)?\\s*\\(`, 'g');
const TYPE_VALUE = /\btype\s*:\s*(["'`])([^"'`$\\]*)\1\s*(?:,|\}|\n|$)/;

export function contentOf(source: string | null): ScannedContent {
  if (!source) return emptyContent();
  const t = stripComments(source);
  const calls = (word: string) => [...t.matchAll(callOf(word))];
  const content = emptyContent();
  content.articles = calls('Articles').length > 0;
  content.blogs = calls('Blogs').length > 0;
  content.pages = calls('Pages').length > 0;
  for (const call of calls('Metaobjects')) {
    const args = parenContents(t, call.index + call[0].length - 1);
    const value = TYPE_VALUE.exec(args)?.[2].trim();
    if (value === undefined || value === '') content.unresolved++;
    else if (!content.metaobjects.includes(value)) content.metaobjects.push(value);
  }
  return content;
}

export function pickContentTopics(content: SiteContent): SiteContent {
  return { articles: content.articles, blogs: content.blogs, pages: content.pages, metaobjects: [...content.metaobjects] };
}

const UPPER_WORDS = new Set(['faq', 'faqs', 'seo', 'usp', 'cta', 'qa', 'ui', 'url', 'id']);

export function topicLabel(type: string): string {
  return type
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .split(/[\s_\-./]+/)
    .filter((w) => w !== '')
    .map((w) => (UPPER_WORDS.has(w.toLowerCase()) ? w.toUpperCase() : w.toLowerCase()))
    .join(' ');
}

export function contentList(content: SiteContent): string[] {
  const list = ['products', 'collections'];
  if (content.articles) list.push('articles');
  if (content.blogs) list.push('blogs');
  if (content.pages) list.push('pages');
  return [...list, ...content.metaobjects.map(topicLabel)];
}

export function joinWithAnd(list: string[]): string {
  if (list.length > 1) return `${list.slice(0, -1).join(', ')} and ${list.at(-1)}`;
  return list[0] ?? '';
}

export const contentPhrase = (content: SiteContent): string => joinWithAnd(contentList(content));

export function contentDiff(before: SiteContent, after: SiteContent): { changed: boolean; added: string[] } {
  const old = contentList(before);
  const now = contentList(after);
  const added = now.filter((item) => !old.includes(item));
  return { changed: added.length > 0 || old.some((item) => !now.includes(item)), added };
}

export function updatedText(added: string[]): string {
  return added.length > 0
    ? `Updated: now also ${joinWithAnd(added)}.`
    : "Updated: the site's content changed, so Studio refreshed the list.";
}

export function metaobjectsAdminUrl(domain: string | null | undefined): string | null {
  if (typeof domain !== 'string') return null;
  const suffix = `.${settings.shopifyDomain}`.toLowerCase();
  let handle = domain.trim();
  if (handle.toLowerCase().endsWith(suffix)) handle = handle.slice(0, -suffix.length);
  if (!/^[a-z0-9][a-z0-9-]*$/i.test(handle)) return null;
  return `${settings.shopifyAdminUrl.replace(/\/+$/, '')}/store/${handle}/settings/custom_data/metaobjects`;
}

export function skippedLine(topic: { type: string; reason: string }, adminUrl: string | null): { text: string; link: string | null } {
  const words = topicLabel(topic.type);
  const label = words.charAt(0).toUpperCase() + words.slice(1);
  switch (topic.reason) {
    case 'NOT_PUBLIC':
      return { text: `${label}: turn on Storefront access for this metaobject in Shopify, then update again.`, link: adminUrl };
    case 'NOT_FOUND':
      return { text: `${label}: Shopify has no metaobject of this kind. Check its name in the site's content setup.`, link: null };
    case 'REFUSED':
      return { text: `${label}: Shopify wouldn't let the site follow it. Try updating again in a minute.`, link: null };
    default:
      return { text: `${label}: left out, so it won't update the site by itself.`, link: null };
  }
}
