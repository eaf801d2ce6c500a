/**
 * The small texts and checks of the Build section and the script page: the
 * Figma design address check, a script's line in the list, the name of the
 * files an update writes, the notice of a script behind the templates, the
 * folder a new script will get, the plan's counts and the running sessions'
 * labels.
 *
 * Uses: src/lib/components/build/ and the /app page's `scripts` actions.
 */
import { formatNumber } from '../../format';
import type { SeedStatus } from '../plan/plan';
import { settings } from '../../settings';
import { STUDIO_FOLDER_NAME } from '../../stores/studio';
import { EMBED_LIMIT, scriptSlug } from './project';
import { SKILL_PATH, TYPES_PATH } from './template';
import type { BehindFiles } from './store.svelte';

/** A Figma design address, normalised, or null: https, Figma's host, a design, file or prototype path with its id. */
export function figmaUrl(text: string, host: string = settings.figmaHost): string | null {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '' || url.port !== '') return null;
  if (url.hostname !== host && url.hostname !== `www.${host}`) return null;
  if (!/^\/(design|file|proto)\/[^/]+/.test(url.pathname)) return null;
  return url.href;
}

/** "Not built", or "12,345 chars · Hosted". */
export function scriptMeta(built: number | null): string {
  if (built === null) return 'Not built';
  return `${formatNumber(built)} chars · ${built <= EMBED_LIMIT ? 'Inline' : 'Hosted'}`;
}

/** "Tarnwick's types", "Tarnwick's skill" or "Tarnwick's types and skill". */
export function templateName(paths: readonly string[]): string {
  const types = paths.includes(TYPES_PATH);
  const skill = paths.includes(SKILL_PATH);
  return types && skill ? "Tarnwick's types and skill" : types ? "Tarnwick's types" : "Tarnwick's skill";
}

/** The success toast's title after an update wrote these files. */
export function updatedTitle(paths: readonly string[]): string {
  return `${templateName(paths)} ${paths.includes(TYPES_PATH) ? 'are' : 'is'} up to date`;
}

/** The script page's notice of files behind the current templates. */
export function behindNotice(behind: BehindFiles): { title: string; text: string; edited: string } {
  const types = behind.files.includes(TYPES_PATH);
  const skill = behind.files.includes(SKILL_PATH);
  const both = types && skill;
  const name = templateName(behind.files);
  const title = `${name} ${types ? 'have' : 'has'} changed`;
  const text = `Update replaces ${types ? TYPES_PATH : ''}${both ? ' and ' : ''}${skill ? "Claude's skill" : ''} with the current ${both ? 'ones.' : 'one.'}`;
  let edited = '';
  if (behind.edited.length > 0) {
    const who =
      behind.files.length === 1
        ? 'It was'
        : behind.edited.length > 1
          ? 'Both were'
          : behind.edited[0] === TYPES_PATH
            ? 'The types were'
            : 'The skill was';
    edited = `${who} changed here too: Update doesn't keep those changes.`;
  }
  return { title, text, edited };
}

/** Where a new script of this name will be: "~/Tarnwick Studio/My shop/checkout-rules/". */
export function newScriptFolder(siteFolder: string, title: string): string {
  return `~/${STUDIO_FOLDER_NAME}/${siteFolder}/${title.trim() === '' ? '…' : scriptSlug(title)}/`;
}

const statusWords: Record<SeedStatus, string> = {
  proposed: 'proposed',
  change: 'to change',
  accepted: 'accepted',
  created: 'created',
  failed: 'failed',
  rejected: 'rejected'
};
const countOrder: SeedStatus[] = ['proposed', 'change', 'accepted', 'created', 'failed', 'rejected'];

/** "3 proposed · 1 to change", or "No products yet". */
export function seedCountsLine(counts: Partial<Record<SeedStatus, number>>): string {
  const parts = countOrder.filter((s) => (counts[s] ?? 0) > 0).map((s) => `${counts[s]} ${statusWords[s]}`);
  return parts.length > 0 ? parts.join(' · ') : 'No products yet';
}

/** The tab labels that name running sessions. */
export const sessionLabels: Record<string, string> = {
  annotate: 'Figma annotations',
  webflow: 'Webflow build',
  astro: 'Astro build',
  build: 'Build',
  dev: 'Dev server',
  claude: 'Claude',
  update: 'Update'
};

export function runningLabels(kinds: readonly string[]): string {
  return kinds
    .map((k) => sessionLabels[k])
    .filter(Boolean)
    .join(' · ');
}
