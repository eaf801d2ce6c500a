/**
 * The loader check: which version of Tarnwick's runtime script a Webflow
 * site's published home page loads, read from the page's script tags.
 */
import { errorMessage } from '../error';

export type LoaderVersion = '1.x' | '2.0';

export interface LoaderCheck {
  state: 'unpublished' | 'checking' | 'done' | 'failed';
  version: LoaderVersion | null;
  /** Up to five script addresses. */
  scripts: string[];
  /** The page read. */
  url?: string;
  error?: string;
}

const SCRIPT_TAG = /<script\b[^>]*>/gi;
const SRC = /\ssrc\s*=\s*(?:"([^"]*)"|'([^']*)')/i;

/** Whether a script address is on a host of Tarnwick's (http, https or scheme-relative). */
function tarnwickScript(address: string): boolean {
  const absolute = address.startsWith('//') ? `https:${address}` : address;
  if (!/^https?:\/\//i.test(absolute)) return false;
  try {
    return new URL(absolute).host.toLowerCase().includes('tarnwick');
  } catch {
    return false;
  }
}

/** The Tarnwick scripts an HTML page loads and the version they make. */
export function loaderOf(html: string): { version: LoaderVersion | null; scripts: string[] } {
  const found: string[] = [];
  for (const tag of html.match(SCRIPT_TAG) ?? []) {
    const m = SRC.exec(tag);
    if (!m) continue;
    const address = (m[1] ?? m[2] ?? '').trim().split(/[?#]/)[0];
    if (address && tarnwickScript(address) && !found.includes(address)) found.push(address);
  }
  const version = found.some((s) => s.includes('/assets/v2/')) ? '2.0' : found.some((s) => s.includes('/assets/')) ? '1.x' : null;
  return { version, scripts: found.slice(0, 5) };
}

/**
 * Checks the home page of the first origin. `getText` fetches a page as text
 * without the cache; `report` gets the checking state, then the result.
 */
export async function checkLoader(
  origins: string[],
  getText: (address: string) => Promise<string>,
  report: (check: LoaderCheck) => void
): Promise<void> {
  if (origins.length === 0) {
    report({ state: 'unpublished', version: null, scripts: [] });
    return;
  }
  const url = `${origins[0]}/`;
  report({ state: 'checking', version: null, scripts: [], url });
  try {
    const { version, scripts } = loaderOf(await getText(url));
    report({ state: 'done', version, scripts, url });
  } catch (error) {
    report({ state: 'failed', version: null, scripts: [], url, error: errorMessage(error) });
  }
}
