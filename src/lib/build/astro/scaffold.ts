/**
 * The Astro project scaffold: the files a new site's project starts with,
 * for each hosting mode, and what lets an older project catch up: the
 * scaffold version recorded in its config, the upgrade steps since a
 * version (addressed to Claude Code, which follows them), and the Worker
 * entry those steps and the deploy prompts quote.
 *
 * Every value that comes from the site (its id, its address, the package
 * spec, country and language) is written into generated source as a
 * JavaScript string literal, never pasted in as it stands, and the site
 * address is kept only when it is an http or https address.
 *
 * Uses: the Astro project of a site (`./project.ts`), the history's
 * `.gitignore` merge, the Claude task prompts.
 */
import {
  BASE_LAYOUT,
  COLLECTION_PAGE,
  CONTENT_CONFIG_TS,
  FAVICON_SVG,
  GLOBAL_CSS,
  INDEX_PAGE,
  LIGHTBOX_COMPONENT,
  LIVE_COLLECTION_PAGE,
  LIVE_CONFIG_TS,
  LIVE_PRODUCT_PAGE,
  LIVE_VENDOR_PAGE,
  NOT_FOUND_PAGE,
  OPTIONS_COMPONENT,
  PRODUCT_PAGE,
  SLIDER_COMPONENT,
  TOKENS_CSS,
  TSCONFIG_JSON,
  VENDOR_PAGE
} from './templates';

export type HostingId = 'cloudflare-ssg' | 'cloudflare-isr';

export interface HostingMode {
  id: HostingId;
  label: string;
  hint: string;
  adapter: { package: string; range: string; name: string; call: string };
  /** The cache provider of an on-demand mode, or null. */
  cache: { name: string; from: string; call: string } | null;
}

const CLOUDFLARE_ADAPTER = { package: '@astrojs/cloudflare', range: '^14.4.1', name: 'cloudflare', call: 'cloudflare()' };

/** The hosting modes, in the order they are offered; the first is the default. */
export const HOSTING_MODES: readonly HostingMode[] = [
  {
    id: 'cloudflare-ssg',
    label: 'Static (SSG)',
    hint: 'The fastest and cheapest. Pages are made ahead, at every build; with automatic updates on, a change in the store starts a new build.',
    adapter: CLOUDFLARE_ADAPTER,
    cache: null
  },
  {
    id: 'cloudflare-isr',
    label: 'On demand (ISR)',
    hint: 'For large catalogues, or ones that change often. Product, collection and vendor pages are rendered on request; with automatic updates on, they follow the store without a build.',
    adapter: CLOUDFLARE_ADAPTER,
    cache: { name: 'cacheCloudflare', from: '@astrojs/cloudflare/cache', call: 'cacheCloudflare()' }
  }
];

export const DEFAULT_HOSTING: HostingId = 'cloudflare-ssg';

/** The mode of an id; an unknown id gives the default mode. */
export function hostingOf(id: string | null | undefined): HostingMode {
  return HOSTING_MODES.find((m) => m.id === id) ?? HOSTING_MODES[0];
}

/** A mode is on demand when it has a cache provider. */
export function isOnDemand(id: string | null | undefined): boolean {
  return hostingOf(id).cache !== null;
}

/** The version of `@tarnwick/astro` a new project asks for. */
export const PACKAGE_SPEC = '^0.1.0';

export const CURRENT_SCAFFOLD_VERSION = 8;

/** The address of the dev server of a new project. */
export const DEV_URL = 'http://localhost:4321';

/** What a project keeps out of its history, one entry a line in `.gitignore`. */
export const IGNORE_LIST: readonly string[] = ['node_modules', 'dist', '.astro', '.wrangler', '.dev.vars', '.env*', '.tarnwick/'];

export interface ScaffoldOptions {
  siteId: string;
  siteUrl: string | null;
  hosting: string;
  /** The version spec of `@tarnwick/astro` (a range, or a `file:` path). */
  packageSpec: string;
  country?: string;
  language?: string;
}

/** A JavaScript string literal of the text. */
const literal = (text: string): string => JSON.stringify(text);

export function scaffoldVersionLine(version = CURRENT_SCAFFOLD_VERSION): string {
  return `export const scaffoldVersion = ${version};`;
}

const VERSION_LINE = /^\s*export\s+const\s+scaffoldVersion\s*=\s*(\d+)\s*;?\s*(\/\/.*)?$/;

/** The scaffold version a `tarnwick.config.mjs` text records; 1 without a version line. */
export function parseScaffoldVersion(text?: string | null): number {
  if (!text) return 1;
  for (const line of text.split(/\r?\n/)) {
    const match = VERSION_LINE.exec(line);
    if (!match) continue;
    const version = Number(match[1]);
    return Number.isSafeInteger(version) && version >= 1 ? version : 1;
  }
  return 1;
}

export function scaffoldOutdated(version: number): boolean {
  return version < CURRENT_SCAFFOLD_VERSION;
}

/**
 * The origin of the site's address: "https://" is assumed without a scheme;
 * anything that is not an http or https address gives the local dev address.
 */
export function siteOrigin(siteUrl: string | null | undefined): string {
  const text = (siteUrl ?? '').trim();
  if (!text) return DEV_URL;
  const withScheme = /^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `https://${text}`;
  try {
    const url = new URL(withScheme);
    if ((url.protocol !== 'https:' && url.protocol !== 'http:') || !url.hostname) return DEV_URL;
    return url.origin;
  } catch {
    return DEV_URL;
  }
}

function packageJson(options: ScaffoldOptions, mode: HostingMode): string {
  const pkg = {
    name: 'tarnwick-astro-site',
    private: true,
    type: 'module',
    scripts: { dev: 'astro dev', build: 'astro build', preview: 'astro preview', check: 'astro check' },
    dependencies: {
      [mode.adapter.package]: mode.adapter.range,
      '@tarnwick/astro': options.packageSpec,
      astro: '^7.4.0'
    },
    devDependencies: { '@astrojs/check': '^0.9.4', typescript: '^5.6.0', wrangler: '^4.151.3' }
  };
  return `${JSON.stringify(pkg, null, 2)}\n`;
}

/** Reads an environment variable in Node and inside the Worker alike (where `process` may be missing). */
const envRead = (name: string) => `globalThis.process?.env?.${name}`;

function tarnwickConfig(options: ScaffoldOptions): string {
  const given = (value: string | undefined) => (value ? literal(value) : 'undefined');
  return [
    `export const siteId = ${envRead('TARNWICK_SITE_ID')} ?? ${literal(options.siteId)};`,
    `export const country = ${envRead('TARNWICK_COUNTRY')} || ${given(options.country)};`,
    `export const language = ${envRead('TARNWICK_LANGUAGE')} || ${given(options.language)};`,
    'export const metafields = [];',
    scaffoldVersionLine(),
    'export const routes = { products: "products", collections: "collections", vendors: "vendors" };',
    ''
  ].join('\n');
}

function astroConfig(options: ScaffoldOptions, mode: HostingMode): string {
  const lines = [
    "import { defineConfig } from 'astro/config';",
    "import tarnwick from '@tarnwick/astro';",
    `import ${mode.adapter.name} from ${literal(mode.adapter.package)};`
  ];
  if (mode.cache) lines.push(`import { ${mode.cache.name} } from ${literal(mode.cache.from)};`);
  lines.push(
    "import { routes, siteId } from './tarnwick.config.mjs';",
    '',
    'export default defineConfig({',
    `  site: ${literal(siteOrigin(options.siteUrl))},`,
    "  output: 'static',",
    "  trailingSlash: 'always',",
    `  adapter: ${mode.adapter.call},`
  );
  if (mode.cache) lines.push(`  cache: { provider: ${mode.cache.call} },`);
  lines.push(
    '  integrations: [',
    '    tarnwick({',
    '      siteId,',
    `      runtimeUrl: ${envRead('TARNWICK_RUNTIME_URL')} || undefined,`,
    '      userOptions: {',
    '        productsBase: routes.products,',
    '        collectionsBase: routes.collections,',
    '        vendorsBase: routes.vendors',
    '      }',
    '    })',
    '  ]',
    '});',
    ''
  );
  return lines.join('\n');
}

function readme(mode: HostingMode): string {
  const text = [
    '# Tarnwick Astro site',
    '',
    "Tarnwick Studio made this project from its scaffold. The store's products, collections and vendors come in",
    'through the `@tarnwick/astro` integration, which also brings the components the pages use.',
    '',
    '## Run it',
    '',
    '```sh',
    'pnpm install   # or: npm install',
    'pnpm dev       # or: npm run dev',
    '```',
    '',
    'Studio uses pnpm when it is installed and npm otherwise; once a lock file exists, the lock file decides.',
    `The dev server answers at ${DEV_URL}.`,
    '',
    '- `pnpm build` (`npm run build`) makes the site in `dist/`.',
    '- `pnpm preview` (`npm run preview`) serves the built site.',
    '- `pnpm check` (`npm run check`) checks the types and the Astro files.',
    '',
    '## Site facts',
    '',
    '`tarnwick.config.mjs` is the only place with the site id, country, language, metafields and the page routes.',
    'Change them there; nothing else repeats them.',
    ''
  ];
  if (mode.cache) {
    text.push(
      '## On demand (ISR)',
      '',
      'Product, collection and vendor pages are rendered on request rather than at build time. Each one is cached',
      "through Astro's cache and reads the live collections, so it shows the store as it is. Once automatic updates",
      "are turned on in Studio's Deploy section, the pages follow the store by themselves, without a new build.",
      ''
    );
  }
  return text.join('\n');
}

const STATIC_FILES: Record<string, string> = {
  'tsconfig.json': TSCONFIG_JSON,
  'public/favicon.svg': FAVICON_SVG,
  'src/content.config.ts': CONTENT_CONFIG_TS,
  'src/layouts/Base.astro': BASE_LAYOUT,
  'src/pages/index.astro': INDEX_PAGE,
  'src/pages/404.astro': NOT_FOUND_PAGE,
  'src/pages/products/[slug].astro': PRODUCT_PAGE,
  'src/pages/collections/[slug].astro': COLLECTION_PAGE,
  'src/pages/vendors/[slug].astro': VENDOR_PAGE,
  'src/components/tarnwick/Options.astro': OPTIONS_COMPONENT,
  'src/components/tarnwick/Lightbox.astro': LIGHTBOX_COMPONENT,
  'src/components/tarnwick/Slider.astro': SLIDER_COMPONENT,
  'src/styles/tokens.css': TOKENS_CSS,
  'src/styles/global.css': GLOBAL_CSS
};

const ON_DEMAND_FILES: Record<string, string> = {
  'src/live.config.ts': LIVE_CONFIG_TS,
  'src/pages/products/[slug].astro': LIVE_PRODUCT_PAGE,
  'src/pages/collections/[slug].astro': LIVE_COLLECTION_PAGE,
  'src/pages/vendors/[slug].astro': LIVE_VENDOR_PAGE
};

/** The files of a new project, by path relative to the project folder, in the order they are written. */
export function ProjectScaffold(options: ScaffoldOptions): Map<string, string> {
  const mode = hostingOf(options.hosting);
  const files = new Map<string, string>();
  for (const [path, text] of Object.entries(STATIC_FILES)) files.set(path, text);
  if (mode.cache) for (const [path, text] of Object.entries(ON_DEMAND_FILES)) files.set(path, text);
  files.set('.gitignore', `${IGNORE_LIST.join('\n')}\n`);
  files.set('README.md', readme(mode));
  files.set('astro.config.mjs', astroConfig(options, mode));
  files.set('tarnwick.config.mjs', tarnwickConfig(options));
  files.set('package.json', packageJson(options, mode));
  for (const keep of ['src/components/.gitkeep', 'src/assets/.gitkeep', 'src/icons/.gitkeep']) files.set(keep, '');
  return files;
}

/** The four lines of the project's Worker entry, `src/worker.ts`. */
export const workerTsLines: readonly string[] = [
  "import { handle } from '@astrojs/cloudflare/handler';",
  "import { withTarnwickWebhook } from '@tarnwick/astro/cloudflare';",
  "export { TarnwickWebhookDebouncer } from '@tarnwick/astro/cloudflare';",
  'export default { fetch: withTarnwickWebhook(handle) };'
];

/** A file quoted in its exact form: its path, a colon, and its text between fences. */
export function quoteFile(path: string, text: string): string {
  return `${path}:\n\`\`\`\n${text.replace(/\s+$/, '')}\n\`\`\``;
}

export interface UpgradeStep {
  text: string;
  /** Only for on-demand projects. */
  onDemandOnly?: boolean;
}

export interface UpgradeEntry {
  to: number;
  title: string;
  steps: UpgradeStep[];
}

const CHECK_AND_BUILD: UpgradeStep = {
  text: "Run the project's check (`astro check`) and its build, and fix whatever stops either of them, changing only files of this project."
};

const REINSTALL: UpgradeStep = {
  text: "Set `@tarnwick/astro` in package.json to the current package spec given at the end of these instructions, and reinstall it with the project's package manager."
};

const FROM_NPM = (why: string): UpgradeStep => ({
  text: `If package.json takes \`@tarnwick/astro\` from a \`file:\` path, replace it with the published version "${PACKAGE_SPEC}" using the project's package manager, and remove the local tarball it pointed to; if that folder holds anything else, ask the person before removing it.${why}`
});

/** The upgrades of older projects, oldest first. */
export const UPGRADES: readonly UpgradeEntry[] = [
  {
    to: 2,
    title: 'Plural page addresses, live data for on-demand sites, and updates that come from Deploy',
    steps: [
      {
        text: '`routes` in `tarnwick.config.mjs` must use the plural names: products "products", collections "collections", vendors "vendors". If the values there look chosen by the person, say so and keep them when the person wants to. Otherwise rename the page folders `src/pages/product`, `src/pages/collection` and `src/pages/vendor` to the plural names (with `git mv` when the project is kept in git) and build every internal link to those pages from `routes`, never from a written-out folder name.'
      },
      {
        onDemandOnly: true,
        text: [
          'The project renders its detail pages on request, so it must read the live collections. Make `src/live.config.ts` and the three detail pages exactly as quoted here, keeping the markup the person added to the pages.',
          quoteFile('src/live.config.ts', LIVE_CONFIG_TS),
          quoteFile('src/pages/products/[slug].astro', LIVE_PRODUCT_PAGE),
          quoteFile('src/pages/collections/[slug].astro', LIVE_COLLECTION_PAGE),
          quoteFile('src/pages/vendors/[slug].astro', LIVE_VENDOR_PAGE)
        ].join('\n\n')
      },
      {
        text: 'Remove every trace of the old revalidation option, of the `TARNWICK_REVALIDATE_SECRET` variable and of the `/_tarnwick/revalidate` route, everywhere outside `node_modules` and `dist`. Do not add a webhook or a Worker in their place: the Deploy section of Studio does that.'
      },
      {
        text: 'Keep exactly one lock file, the one of the package manager the project uses. If both `pnpm-lock.yaml` and `package-lock.json` exist, ask the person before deleting the one that does not belong.'
      },
      REINSTALL
    ]
  },
  {
    to: 3,
    title: 'SEO and addresses',
    steps: [
      {
        text: 'Set `trailingSlash: "always"` in `astro.config.mjs`. Cloudflare serves each page at its address with the slash and redirects the one without, so canonical links, internal links, the sitemap and hreflang links must all use the slash.'
      },
      {
        text: 'Make every internal link end with "/". Leave anchors, external links, links that are only a query, and addresses with a file extension as they are.'
      },
      {
        text: "Give every page one `Seo` component from the integration, in the form of the page's type (home, product, collection, vendor or other), in place of hand-written titles, descriptions, canonical links, Open Graph tags and JSON-LD. The layout no longer writes a title or a description; pass the person's own texts to `Seo` instead."
      },
      { text: 'Make sure no page ends up with two titles or two canonical links, and that no page has a `ProductSeo` beside its `Seo`.' },
      REINSTALL
    ]
  },
  {
    to: 4,
    title: 'Ready to build on Cloudflare',
    steps: [
      { text: '`wrangler` must be in the dev dependencies of package.json.' },
      {
        text: "If `src/worker.ts` exists, type its default export's `fetch` from the parameters of the adapter's handler, so that the request, the environment and the context are typed the way the handler expects."
      },
      FROM_NPM(''),
      CHECK_AND_BUILD
    ]
  },
  {
    to: 5,
    title: 'Store updates that always arrive',
    steps: [
      {
        text: `If \`src/worker.ts\` exists, it must be exactly the Worker entry quoted here, keeping anything else the person added to it. If there is no \`src/worker.ts\`, skip this step.\n\n${quoteFile('src/worker.ts', workerTsLines.join('\n'))}`
      },
      { text: `Update \`@tarnwick/astro\` to "${PACKAGE_SPEC}" with the project's package manager.` },
      CHECK_AND_BUILD
    ]
  },
  {
    to: 6,
    title: "Links from the store's redirects",
    steps: [
      {
        text: "The `html` element of the 404 page must carry `data-tarnwick-404` (through the layout's `notFound` prop, or the same thing done another way), and no other page may carry it: the runtime resolves the store's URL redirects on that page."
      },
      CHECK_AND_BUILD
    ]
  },
  {
    to: 7,
    title: 'The Tarnwick package from npm',
    steps: [FROM_NPM(' Skip this step when the package already comes from npm.'), CHECK_AND_BUILD]
  },
  {
    to: 8,
    title: 'Links and sitemap',
    steps: [
      {
        text: "`astro.config.mjs` must import `routes` from `tarnwick.config.mjs` and give the integration `userOptions` with `productsBase`, `collectionsBase` and `vendorsBase` taken from it. If a public key for new customer accounts is set anywhere else, move it into the same `userOptions`. The layout's Options component is then only for options of one page."
      },
      {
        text: 'If `public/robots.txt` has no `Sitemap:` line: delete it when it is the old default of the scaffold (only `User-agent: *` and `Allow: /`); otherwise add the line `Sitemap: <site address>/sitemap.xml`, with the address taken from `site` in `astro.config.mjs`.'
      },
      CHECK_AND_BUILD
    ]
  }
];

/** The upgrades newer than `version`, without the on-demand steps unless `onDemand`. */
export function upgradeStepsSince(version: number, onDemand: boolean): UpgradeEntry[] {
  return UPGRADES.filter((entry) => entry.to > version).map((entry) => ({
    ...entry,
    steps: entry.steps.filter((step) => onDemand || !step.onDemandOnly)
  }));
}
