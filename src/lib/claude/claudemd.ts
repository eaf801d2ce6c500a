/**
 * The CLAUDE.md files Studio writes for Claude Code: the site file in every
 * site folder (a Webflow or an Astro text) and the file of a custom script's
 * folder, built from the site's facts (`SiteBrief`).
 *
 * Values that come from outside (site, collection and domain names, script
 * titles) are single-line: their line breaks and control characters are
 * collapsed to one blank first, so that no value can add lines of its own
 * to a file Claude reads as standing instructions.
 */
import { settings } from '../settings';
import { slugify } from '../slug';
import { designerUrlFor } from '../webflow/fields';
import { WEBFLOW_STAGING_DOMAIN } from '../webflow/texts';
import { devLoaderKey } from '../build/scripts/origins';

export type BriefKind = 'product' | 'collection' | 'vendor';
export interface BriefCollection {
  name: string;
  slug: string;
}

export interface WebflowBrief {
  platform: 'webflow';
  siteName: string;
  webflowId: string;
  shopifyDomain: string;
  plan: string | null;
  shortName: string | null;
  customDomains: string[];
  languages: string[];
  collections: Partial<Record<BriefKind, BriefCollection>>;
  imageMode: 'url' | 'image' | null;
}

export interface AstroBrief {
  platform: 'astro';
  siteName: string;
  siteId: string;
  shopifyDomain: string;
  plan: string | null;
  siteUrl: string | null;
  /** `<site folder>/astro`, absolute. */
  projectDir: string;
  /** The dev server address seen in the site's dev terminal, or empty. */
  devUrl: string;
}

export type SiteBrief = WebflowBrief | AstroBrief;

export interface ScriptInfo {
  title: string;
  slug: string;
  port: number;
}

/** A value from outside, on one line: every run of line breaks and control characters becomes one blank. */
export function oneLine(value: string): string {
  // eslint-disable-next-line no-control-regex -- control characters are what is removed
  return String(value ?? '').replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]+/g, ' ');
}

const cleanCollection = (c: BriefCollection | undefined) => c && { name: oneLine(c.name), slug: oneLine(c.slug) };

/** The brief with every text on one line. */
export function cleanBrief<B extends SiteBrief>(brief: B): B {
  const b: SiteBrief = brief;
  const base = { siteName: oneLine(b.siteName), shopifyDomain: oneLine(b.shopifyDomain), plan: b.plan === null ? null : oneLine(b.plan) };
  if (b.platform === 'astro') {
    return {
      ...b,
      ...base,
      siteId: oneLine(b.siteId),
      siteUrl: b.siteUrl === null ? null : oneLine(b.siteUrl),
      projectDir: oneLine(b.projectDir),
      devUrl: oneLine(b.devUrl)
    } as B;
  }
  const collections: WebflowBrief['collections'] = {};
  for (const k of KINDS) if (b.collections[k]) collections[k] = cleanCollection(b.collections[k]);
  return {
    ...b,
    ...base,
    webflowId: oneLine(b.webflowId),
    shortName: b.shortName === null ? null : oneLine(b.shortName),
    customDomains: b.customDomains.map(oneLine),
    languages: b.languages.map(oneLine),
    collections
  } as B;
}

/** A store's Shopify host: a bare handle gets Shopify's domain; a host (or nothing) stays. */
export function storeDomain(domain: string): string {
  const d = domain.trim();
  return !d || d.includes('.') ? d : `${d}.${settings.shopifyDomain}`;
}

export function scriptSlug(title: string): string {
  return slugify(title) || 'script';
}

export { devLoaderKey };

export const isServerPlan = (plan: string | null) => plan?.toLowerCase() === 'server';
export const planLabel = (plan: string | null) => (plan ? plan.charAt(0).toUpperCase() + plan.slice(1) : 'not known');
const planLine = (plan: string | null) => `- Tarnwick plan: ${planLabel(plan)}${isServerPlan(plan) ? ', with the server elements' : ''}`;

const KINDS: BriefKind[] = ['product', 'collection', 'vendor'];
export const KIND_LABELS: Record<BriefKind, string> = { product: 'Products', collection: 'Collections', vendor: 'Vendors' };
const DEFAULT_SLUGS: Record<BriefKind, string> = { product: 'products', collection: 'collections', vendor: 'vendors' };
const SLUG_OPTIONS: Record<BriefKind, string> = { product: 'productsBase', collection: 'collectionsBase', vendor: 'vendorsBase' };

/** The lines end with an empty one, so the text ends with one line feed. */
const join = (lines: string[]) => lines.join('\n');

export function siteFactLines(b: WebflowBrief): string[] {
  const images =
    b.imageMode === 'url'
      ? "kept as text on Shopify's CDN: an Image URL and an Image Alt field; components use a custom img element"
      : b.imageMode === 'image'
        ? "an Image field Webflow hosts; components use Webflow's Image element"
        : 'not known yet';
  return [
    b.shortName ? `- Webflow: ${b.shortName}, staging at https://${b.shortName}${WEBFLOW_STAGING_DOMAIN}` : '- Webflow: short name unknown',
    `- Custom domains: ${b.customDomains.length > 0 ? b.customDomains.join(', ') : 'none yet'}`,
    `- Shopify store: ${storeDomain(b.shopifyDomain)}`,
    `- Languages: ${b.languages.length > 0 ? b.languages.join(', ') : 'one'}${b.languages.length > 1 ? ' (the first is the primary)' : ''}`,
    `- Featured image: ${images}`
  ];
}

/** The URL options a site needs for its collection slugs, as `name: "value"`. */
export function slugOptions(collections: WebflowBrief['collections']): string[] {
  return KINDS.filter((k) => collections[k]?.slug && collections[k].slug !== DEFAULT_SLUGS[k]).map(
    (k) => `${SLUG_OPTIONS[k]}: "${collections[k]?.slug}"`
  );
}

export function collectionLines(collections: WebflowBrief['collections']): string[] {
  const options = slugOptions(collections);
  return [
    '## CMS collections',
    '',
    ...KINDS.map((k) => {
      const c = collections[k];
      return c ? `- ${KIND_LABELS[k]}: "${c.name}", pages at /${c.slug}/…` : `- ${KIND_LABELS[k]}: not mapped yet`;
    }),
    '',
    options.length > 0
      ? `Their slugs differ from Tarnwick's defaults, so the site needs ${options.map((o) => `\`${o}\``).join(', ')} in \`TarnwickUserOptions\` if it doesn't set them already.`
      : "Their slugs are Tarnwick's defaults: no URL options to set."
  ];
}

export function reviewNotesSection(): string[] {
  return [
    '## Review notes',
    '',
    "The notes the person leaves on the published site, from Studio's Iterate section, are in `notes/`: its",
    "`README.md` says what's in them and how to answer in them. Handle them with the `tarnwick-iterate` skill when you",
    'have it.'
  ];
}

const INTRO_END = 'writes this file again each time it opens Claude here: what follows is the site as Studio knows it now.';
const AUDIT_SKILL = '- `tarnwick-site-audit`: audits the site. Studio keeps the reports in this folder as `audit-<date>-<time>.md`.';

function webflowClaudeMd(b: WebflowBrief, haveWebflow: boolean): string {
  const designer = designerUrlFor(b.shortName);
  return join([
    `# ${b.siteName}: a Webflow site with Tarnwick`,
    '',
    "Tarnwick connects this Webflow site to its Shopify store. This is the site's folder in Tarnwick Studio, which",
    INTRO_END,
    '',
    '## The site',
    '',
    `- Webflow site id: \`${b.webflowId}\``,
    ...(haveWebflow
      ? [...(designer ? [`- Designer: ${designer}`] : []), ...siteFactLines(b)]
      : [`- Shopify store: ${storeDomain(b.shopifyDomain)}`]),
    planLine(b.plan),
    '',
    ...(haveWebflow
      ? collectionLines(b.collections)
      : [
          "Studio couldn't read the site from Webflow when it wrote this, so its addresses, languages and CMS",
          "collections aren't here: the `webflow` MCP server can read them."
        ]),
    '',
    "## Tarnwick's skills",
    '',
    "Tarnwick's Claude Code plugin, `tarnwick@tarnwick`, brings them, with two MCP servers: `tarnwick`, which knows",
    "Tarnwick's elements, attributes and markup, and `webflow`, which reads and changes the site.",
    '',
    AUDIT_SKILL,
    '- `figma-annotate-tarnwick`, then `figma-to-webflow-tarnwick`: a Figma design, annotated, then built in Webflow.',
    '- `tarnwick-custom-script`: the custom scripts, one folder each in here, each with its own CLAUDE.md.',
    '',
    "What goes through `webflow` reaches the site: say what you're about to change before changing it, and leave",
    'publishing to the person.',
    '',
    ...reviewNotesSection(),
    ''
  ]);
}

function astroClaudeMd(b: AstroBrief): string {
  const docs = new URL(settings.docsUrl).origin;
  const feature = settings.docsFeaturePage;
  return join([
    `# ${b.siteName}: an Astro site with Tarnwick`,
    '',
    "Tarnwick connects this Astro site to its Shopify store. This is the site's folder in Tarnwick Studio, which",
    INTRO_END,
    '',
    '## The site',
    '',
    `- Tarnwick site id: \`${b.siteId}\``,
    `- Shopify store: ${storeDomain(b.shopifyDomain)}`,
    planLine(b.plan),
    b.siteUrl ? `- Production URL: ${b.siteUrl}` : '- Production URL: none yet; it runs locally with `astro dev` at http://localhost:4321',
    '',
    "The site's code is the Astro project in `./astro`, made from Studio's Build section: it may not exist yet.",
    '',
    "## Tarnwick's documentation",
    '',
    `This site is built with Astro, so Tarnwick's docs for it are under ${docs}/docs/astro/: the guide,`,
    'the features and the reference of elements and attributes. Most pages have a twin at the same path without',
    `\`/astro\`, such as ${docs}/docs/astro/features/${feature} and ${docs}/docs/features/${feature}:`,
    "read the Astro one. Pages under /docs/ without /astro/ are written for another kind of site and don't apply here,",
    'even when a skill or the MCP links to them: open the same path under /docs/astro/ instead.',
    '',
    "## Tarnwick's skills",
    '',
    "Tarnwick's Claude Code plugin, `tarnwick@tarnwick`, brings them, with the `tarnwick` MCP server, which knows",
    "Tarnwick's elements, attributes and markup.",
    '',
    AUDIT_SKILL,
    '',
    ...reviewNotesSection(),
    ''
  ]);
}

/** The site folder's CLAUDE.md; `haveWebflow` false when Studio couldn't read the Webflow site. */
export function siteClaudeMd(brief: SiteBrief, haveWebflow = true): string {
  const b = cleanBrief(brief);
  return b.platform === 'astro' ? astroClaudeMd(b) : webflowClaudeMd(b, haveWebflow);
}

/** A custom script folder's CLAUDE.md. */
export function scriptClaudeMd(brief: WebflowBrief, script: ScriptInfo): string {
  const b = cleanBrief(brief);
  const title = oneLine(script.title);
  return join([
    `# ${title}: a custom script for ${b.siteName}`,
    '',
    'One Tarnwick custom script: TypeScript modules in `src/`, built by Vite into one ES module, `dist/script.js`,',
    'that the site loads with `<script type="module">`. It starts from `window.Tarnwick.push`; the API, the events and',
    'the filters are in `src/tarnwick.d.ts`. Follow the `tarnwick-custom-script` skill in `.claude/skills`, and keep',
    "`README.md` up to date with what the site needs for it. The types and the skill are Tarnwick's, and Tarnwick Studio",
    "replaces them when Tarnwick changes them: edit neither, and give the script's own types a file of their own.",
    '',
    `\`npm run dev\` serves \`src/\` to the site at https://localhost:${script.port} while you work (the port is in`,
    "`tarnwick.json`); `npm run build` type-checks and writes `dist/script.js`. The dev loader's key for this script is",
    `\`${devLoaderKey(oneLine(script.slug))}\`.`,
    '',
    '## The site',
    '',
    ...siteFactLines(b),
    '',
    ...collectionLines(b.collections),
    ''
  ]);
}
