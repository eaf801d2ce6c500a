/**
 * The UI's built-in settings: every outside address the UI opens, fetches or
 * parses, and the account shop number. The defaults below are the released
 * program's; a build may replace any of them through the Vite define
 * `__TARNWICK_SETTINGS__` (an object of the same keys), which the test
 * build uses to point every address at loopback peers. Nothing is read from
 * the environment at run time.
 */

export interface Settings {
  /** A test build: the end-to-end tests may reach into the page (never in a released build). */
  testBuild: boolean;
  /** The account shop's number; the sign-in redirect scheme is `shop.<number>.desktop`. */
  shopNumber: string;
  /** The sign-in client identifier registered with the account shop (a public PKCE client). */
  signInClientId: string;
  /** The client identifier used to refresh a stored token that carries none. */
  defaultClientId: string;
  /** The account shop's handle (the first label of its store domain); names its store file. */
  accountShopHandle: string;
  /** The account shop's Storefront access token (a public, read-only token). */
  accountStorefrontToken: string;
  /** The Storefront API host pattern; `{shop}` stands for a shop handle. */
  storefrontHost: string;
  /**
   * The Storefront API host pattern of the sites' own stores, which the sync
   * reads (`{shop}` stands for a shop handle); apart from `storefrontHost`
   * so that a test build can point the account shop and the sites' shops at
   * different peers. Empty falls back to `storefrontHost`.
   */
  shopStorefrontHost: string;
  /** The account service's base address (its backend and its pages). */
  accountServiceUrl: string;
  /** The support chat page. */
  supportChatUrl: string;
  /** The maker's web site (documentation pages live below it). */
  siteUrl: string;
  /** Documentation pages. */
  docsUrl: string;
  /** The maker's dashboard, where sites are added and their stores and tokens connected. */
  dashboardUrl: string;
  /** The dashboard's page that reconnects a site's Webflow token; every "Reconnect Webflow" opens it. */
  webflowReconnectUrl: string;
  /** The host suffix of a store's Shopify address (`<handle>.<suffix>`). */
  shopifyDomain: string;
  /** Shopify's customer-account host. */
  shopifyAccountsUrl: string;
  /** Webflow's Data API base address. */
  webflowApiUrl: string;
  /** Webflow's staging domain: a site's staging host is its short name followed by it. */
  webflowStagingDomain: string;
  /** The host of the runtime script sites load. */
  runtimeScriptHost: string;
  /** Raw content of the script template repository. */
  templateRepoUrl: string;
  /** The skills plug-in's manifest. */
  skillsManifestUrl: string;
  /** Figma's web host (design addresses are checked against it, with or without "www."). */
  figmaHost: string;
  /** Cloudflare's dashboard. */
  cloudflareUrl: string;
  /** GitHub's web host (its repositories' addresses begin with it). */
  githubHost: string;
  /** Where Git is downloaded ("Get Git"). */
  gitDownloadUrl: string;
  /** The page of GitHub's command-line tool ("Get GitHub's tool"). */
  githubCliUrl: string;
  /** Claude Code's quick-start documentation (the Claude Code page's "Install"). */
  claudeInstallUrl: string;
  /** The Claude browser extension's page in the Chrome Web Store. */
  claudeExtensionUrl: string;
  /** The `authMethod` Claude Code reports for a sign-in with a Claude account. */
  claudeAccountAuthMethod: string;
  /** One feature page that the documentation has in both forms (with and without `/astro`). */
  docsFeaturePage: string;
  /** Cloudflare's free address domain for workers (`<worker>.<account>.<domain>`). */
  workersDomain: string;
  /** Cloudflare's documentation of Workers Builds. */
  workersBuildsDocsUrl: string;
  /** Cloudflare's documentation of custom domains for workers. */
  customDomainsDocsUrl: string;
  /** Cloudflare's documentation of its email service. */
  emailDocsUrl: string;
  /** Shopify's admin (the metaobject definitions of a shop live below it). */
  shopifyAdminUrl: string;
}

export const defaultSettings: Settings = {
  testBuild: false,
  shopNumber: '68412290413',
  signInClientId: '6f1d2c4e-8a3b-4c5d-9e7f-1a2b3c4d5e6f',
  defaultClientId: '6f1d2c4e-8a3b-4c5d-9e7f-1a2b3c4d5e6f',
  accountShopHandle: 'tarnwick-studio',
  accountStorefrontToken: '5c0f7e2a9b8d4c1e3f6a0b9c8d7e6f5a',
  storefrontHost: 'https://{shop}.myshopify.com',
  shopStorefrontHost: 'https://{shop}.myshopify.com',
  accountServiceUrl: 'https://account.tarnwick.studio',
  supportChatUrl: 'https://tarnwick.studio/pages/support?view=studio-chat',
  siteUrl: 'https://tarnwick.studio',
  docsUrl: 'https://tarnwick.studio/docs',
  dashboardUrl: 'https://account.tarnwick.studio/dashboard',
  webflowReconnectUrl: 'https://account.tarnwick.studio/dashboard/reconnect',
  shopifyDomain: 'myshopify.com',
  shopifyAccountsUrl: 'https://shopify.com',
  webflowApiUrl: 'https://api.webflow.com/v2',
  webflowStagingDomain: '.webflow.io',
  runtimeScriptHost: 'https://cdn.tarnwick.studio',
  templateRepoUrl: 'https://raw.githubusercontent.com/tarnwick/studio-scripts/main',
  skillsManifestUrl: 'https://raw.githubusercontent.com/tarnwick/skills/main/.claude-plugin/plugin.json',
  figmaHost: 'figma.com',
  cloudflareUrl: 'https://dash.cloudflare.com',
  claudeInstallUrl: 'https://docs.anthropic.com/en/docs/claude-code/quickstart',
  claudeExtensionUrl: 'https://chromewebstore.google.com/detail/claude/fcoeoabgfenejglbffodgkkbkcdhcgfn',
  claudeAccountAuthMethod: 'claude.ai',
  docsFeaturePage: 'variants',
  workersDomain: 'workers.dev',
  workersBuildsDocsUrl: 'https://developers.cloudflare.com/workers/ci-cd/builds/',
  customDomainsDocsUrl: 'https://developers.cloudflare.com/workers/configuration/routing/custom-domains/',
  emailDocsUrl: 'https://developers.cloudflare.com/email-routing/email-workers/send-email-workers/',
  shopifyAdminUrl: 'https://admin.shopify.com',
  githubHost: 'github.com',
  gitDownloadUrl: 'https://git-scm.com/downloads',
  githubCliUrl: 'https://cli.github.com'
};

declare const __TARNWICK_SETTINGS__: Partial<Settings> | undefined;

function buildOverrides(): Partial<Settings> {
  try {
    return typeof __TARNWICK_SETTINGS__ === 'object' && __TARNWICK_SETTINGS__ !== null ? __TARNWICK_SETTINGS__ : {};
  } catch {
    return {};
  }
}

/** The settings of this build. */
export const settings: Readonly<Settings> = Object.freeze({ ...defaultSettings, ...buildOverrides() });
