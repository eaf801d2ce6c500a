/**
 * What the Astro scaffold's versions changed, as data: the current version
 * and its line in `tarnwick.config.mjs`, the Worker entry `src/worker.ts`,
 * and the upgrade steps that bring an older project up to date (Claude
 * follows them through the update prompt; the deploy prompts quote the
 * Worker entry).
 */

export const SCAFFOLD_VERSION = 8;

/** The line of `tarnwick.config.mjs` that records the scaffold version. */
export function scaffoldVersionLine(version = SCAFFOLD_VERSION): string {
  return `export const scaffoldVersion = ${version};`;
}

/** The four lines of the project's Worker entry, `src/worker.ts`. */
export const workerTsLines: readonly string[] = [
  'import { handle } from "@astrojs/cloudflare/handler";',
  'import { withTarnwickWebhook } from "@tarnwick/astro/cloudflare";',
  'export { TarnwickWebhookDebouncer } from "@tarnwick/astro/cloudflare";',
  'export default { fetch: withTarnwickWebhook(handle) };'
];

/** A file's exact form inside a step: its path, a colon, and its text fenced. */
export function quoteFile(path: string, text: string): string {
  return `${path}:\n\`\`\`\n${text.replace(/[ \t]+$/gm, '').trimEnd()}\n\`\`\``;
}

export interface UpgradeStep {
  text: string;
  /** Only for on-demand (ISR) projects. */
  onDemandOnly?: boolean;
}

export interface Upgrade {
  /** The version the entry brings. */
  to: number;
  title: string;
  steps: UpgradeStep[];
}

/** The live detail files of an on-demand project, in their current form (path to text), quoted by the step that asks for them. */
export type LiveFiles = Record<string, string>;

const CHECK_AND_BUILD = "Run astro check and the build with the project's package manager and fix what they report, only in the project.";
const PUBLISHED = `A file: path for @tarnwick/astro in package.json is replaced by the published version "^0.1.0" with the project's package manager, and its local tarball is removed (ask me first when the tarball's folder holds anything else).`;

function upgradeTable(live: LiveFiles): Upgrade[] {
  const liveQuoted = Object.entries(live).map(([path, text]) => quoteFile(path, text));
  return [
    {
      to: 2,
      title: 'Plural page addresses, live data for on-demand sites, and updates that come from Deploy',
      steps: [
        {
          text: 'routes in tarnwick.config.mjs must be the plural names (products, collections, vendors). Values that look chosen by the person: report them and keep them when I say so. Otherwise rename the page folders product, collection and vendor to the plural names (with git mv when the project is in git) and build every internal link to those pages from routes.'
        },
        {
          text: [
            'The project must have src/live.config.ts and the three live detail pages in their current form; keep the markup the person added.',
            ...liveQuoted
          ].join('\n'),
          onDemandOnly: true
        },
        {
          text: 'Remove every trace of the old revalidation option, the TARNWICK_REVALIDATE_SECRET variable and the /_tarnwick/revalidate route outside node_modules and dist. Do not add a webhook or a worker for it: Deploy does that.'
        },
        {
          text: 'Keep exactly one lock file, the one of the package manager in use; when both exist, ask me before deleting the stray one.'
        },
        {
          text: "Put @tarnwick/astro at the package spec given at the end of these instructions and reinstall with the project's package manager."
        }
      ]
    },
    {
      to: 3,
      title: 'SEO and addresses',
      steps: [
        {
          text: 'astro.config.mjs sets trailingSlash: "always": Cloudflare serves the address with the slash and redirects the one without, so the canonical links, the links, the sitemap and hreflang must use the slash.'
        },
        {
          text: 'Every internal link ends with "/"; leave anchors, external links, query-only links and addresses with a file extension alone.'
        },
        {
          text: "One Seo component from @tarnwick/astro per page, in the form of its type (home, product, collection, vendor, other), replaces hand-written titles, descriptions, canonical links, Open Graph tags and JSON-LD; the layout no longer writes a title or a description, and the person's texts are passed to Seo."
        },
        { text: 'No page has two titles or two canonical links, and no page has ProductSeo beside Seo.' },
        { text: "Put @tarnwick/astro at the current package spec and reinstall with the project's package manager." }
      ]
    },
    {
      to: 4,
      title: 'Ready to build on Cloudflare',
      steps: [
        { text: 'wrangler is in the devDependencies.' },
        { text: "If src/worker.ts exists, its default export's fetch is typed from the handler's parameters." },
        { text: PUBLISHED },
        { text: CHECK_AND_BUILD }
      ]
    },
    {
      to: 5,
      title: 'Store updates that always arrive',
      steps: [
        {
          text: [
            'If src/worker.ts exists, it must be exactly this form, keeping anything else the person added; skip this step when there is no src/worker.ts.',
            quoteFile('src/worker.ts', workerTsLines.join('\n'))
          ].join('\n')
        },
        { text: `Update @tarnwick/astro to "^0.1.0" with the project's package manager.` },
        { text: CHECK_AND_BUILD }
      ]
    },
    {
      to: 6,
      title: "Links from the store's redirects",
      steps: [
        {
          text: "The 404 page's html element carries data-tarnwick-404 (through the layout's notFound prop, or the equivalent), and only the 404 page does, so that the runtime resolves the store's URL redirects there."
        },
        { text: CHECK_AND_BUILD }
      ]
    },
    {
      to: 7,
      title: 'The Tarnwick package from npm',
      steps: [{ text: `${PUBLISHED} Skip this step when it already comes from npm.` }, { text: CHECK_AND_BUILD }]
    },
    {
      to: 8,
      title: 'Links and sitemap',
      steps: [
        {
          text: "astro.config.mjs imports routes from tarnwick.config.mjs and gives the tarnwick() integration userOptions with productsBase, collectionsBase and vendorsBase from routes. A public key for new customer accounts set anywhere else moves into the same userOptions; the layout's Options component is then only for page-specific options."
        },
        {
          text: "A public/robots.txt without a Sitemap: line is deleted when it is the scaffold's old default (only User-agent: * and Allow: /); otherwise it gets the line Sitemap: <site address>/sitemap.xml, with the site address from the configured site."
        },
        { text: CHECK_AND_BUILD }
      ]
    }
  ];
}

/** The upgrade entries newer than `version`, in order; on-demand-only steps only for on-demand projects. */
export function upgradeStepsSince(version: number, onDemand: boolean, live: LiveFiles = {}): Upgrade[] {
  return upgradeTable(live)
    .filter((u) => u.to > version)
    .map((u) => ({ ...u, steps: u.steps.filter((s) => onDemand || !s.onDemandOnly) }));
}
