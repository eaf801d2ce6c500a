/**
 * The first prompts Studio writes for Claude Code, one per task: the custom
 * script, the audit, the Figma passes, the first deploy, automatic updates,
 * the Astro project update, review notes and the loader set-up. They speak in
 * the person's voice and name the skills of Tarnwick's plug-in.
 *
 * Every value from outside goes in on one line (see `oneLine`); the review
 * notes and loader prompts, which may be typed into a running session, are
 * one line as a whole.
 */
import { settings } from '../settings';
import { scriptOrigins } from '../build/scripts/origins';
import { CURRENT_SCAFFOLD_VERSION, scaffoldVersionLine, upgradeStepsSince, workerTsLines } from '../build/astro/scaffold';
import {
  cleanBrief,
  isServerPlan,
  KIND_LABELS,
  oneLine,
  storeDomain,
  type AstroBrief,
  type BriefKind,
  type SiteBrief,
  type WebflowBrief
} from './claudemd';

export type PackageManager = 'pnpm' | 'npm';

export interface DeployInputs {
  manager: PackageManager;
  mode: 'on-demand' | 'static';
  /** The project's wrangler configuration file name, or null. */
  wranglerConfig: string | null;
  /** The deploy record, `.tarnwick/deploy.json`. */
  deployFile: string;
}

export interface UpdateInputs {
  manager: PackageManager;
  onDemand: boolean;
  /** The project's scaffold version. */
  version: number;
  /** The integration package's version range that new projects get. */
  packageSpec: string;
}

const DEFAULT_DEV_URL = 'http://localhost:4321';
const sentences = (parts: Array<string | false | null | undefined>) => parts.filter((p): p is string => !!p).join(' ');
const run = (manager: PackageManager, what: string) => `${manager === 'pnpm' ? 'pnpm exec ' : 'npx '}${what}`;
const served = (onDemand: boolean) => (onDemand ? 'on demand (ISR)' : 'static (SSG)');
const pad = (n: number) => String(n).padStart(2, '0');

/** "<YYYY>-<MM>-<DD>-<HH><mm>" in local time. */
export function timeStamp(at: Date = new Date()): string {
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}-${pad(at.getHours())}${pad(at.getMinutes())}`;
}

export function devUrlOrDefault(address: string): string {
  return address || DEFAULT_DEV_URL;
}

/** "Products at /shop, Collections at /collections" for the mapped kinds. */
export function collectionsText(collections: WebflowBrief['collections']): string {
  return (['product', 'collection', 'vendor'] as BriefKind[])
    .filter((k) => collections[k])
    .map((k) => `${KIND_LABELS[k]} at /${collections[k]?.slug}`)
    .join(', ');
}

export function scriptPrompt(siteName: string, title: string): string {
  return `My Webflow site, ${oneLine(siteName)}, runs Tarnwick, and this folder is one of its custom scripts: ${oneLine(title)}. Read CLAUDE.md and use the tarnwick-custom-script skill, then ask me what the script should do before writing any code.`;
}

export function auditPrompt(brief: SiteBrief, stamp: string): string {
  const b = cleanBrief(brief);
  const save = `Save the report in this folder as audit-${stamp}.md.`;
  if (b.platform === 'astro') {
    return sentences([
      `Audit my Astro site, ${b.siteName}, with the tarnwick-site-audit skill.`,
      b.siteUrl
        ? `It's live at ${b.siteUrl}: check that.`
        : `It runs locally with astro dev at ${devUrlOrDefault(b.devUrl)}: check that, starting it from ${b.projectDir} if it isn't running.`,
      `Tarnwick site id ${b.siteId}, Shopify store ${storeDomain(b.shopifyDomain)}.`,
      `The code is in ${b.projectDir}.`,
      save
    ]);
  }
  const origins = scriptOrigins(b.shortName, b.customDomains);
  const collections = collectionsText(b.collections);
  return sentences([
    `Audit my Webflow site, ${b.siteName}, with the tarnwick-site-audit skill.`,
    origins.length > 0
      ? `Webflow site id ${b.webflowId}, published at ${origins.join(', ')};`
      : `Webflow site id ${b.webflowId}, not published yet;`,
    `Shopify store ${storeDomain(b.shopifyDomain)}.`,
    collections && `CMS collections: ${collections}.`,
    b.languages.length > 1 && `Languages: ${b.languages.join(', ')}.`,
    save
  ]);
}

const planWord = (plan: string | null) => (isServerPlan(plan) ? 'server' : 'standard');

export function figmaAnnotatePrompt(brief: SiteBrief, design: string): string {
  const b = cleanBrief(brief);
  const url = oneLine(design);
  if (b.platform === 'astro') {
    return `Prepare this Figma design for my Astro site, ${b.siteName}, with the figma-annotate-tarnwick skill: ${url}. For your first questions: site=${b.siteId} image=url popover=attributes plan=${planWord(b.plan)}. Ask me only what's left.`;
  }
  const answers = sentences([b.imageMode && `image=${b.imageMode}`, `site=${b.webflowId}`, b.plan && `plan=${planWord(b.plan)}`]);
  return `Prepare this Figma design for my Webflow site, ${b.siteName}, with the figma-annotate-tarnwick skill: ${url}. For your first questions: ${answers}. Ask me only what's left.`;
}

export function figmaWebflowBuildPrompt(brief: WebflowBrief, design: string): string {
  const b = cleanBrief(brief);
  return `Build this annotated Figma design in my Webflow site, ${b.siteName} (site id ${b.webflowId}), with the figma-to-webflow-tarnwick skill: ${oneLine(design)}. I'm opening the site in the Webflow Designer.`;
}

export function figmaAstroBuildPrompt(brief: AstroBrief, design: string): string {
  const b = cleanBrief(brief);
  return `Build this annotated Figma design in my Astro site, ${b.siteName} (Tarnwick site id ${b.siteId}), in the Astro project at ${b.projectDir}, with the figma-to-webflow-tarnwick skill: ${oneLine(design)}.`;
}

function projectSentence(b: AstroBrief, manager: PackageManager, onDemand: boolean): string {
  return `The Astro project is at ${b.projectDir} and uses ${manager}; it is served ${served(onDemand)}. Run its commands from that folder: cd into it first.`;
}

export function deployPrompt(brief: AstroBrief, inputs: DeployInputs): string {
  const b = cleanBrief(brief);
  const { manager } = inputs;
  const workers = settings.workersDomain;
  const config = inputs.wranglerConfig === null ? null : oneLine(inputs.wranglerConfig);
  const folder = inputs.deployFile.split('/')[0];
  return sentences([
    `Deploy my Astro site, ${b.siteName} (Tarnwick site id ${b.siteId}), to Cloudflare Workers for the first time, on its *.${workers} address.`,
    projectSentence(b, manager, inputs.mode === 'on-demand'),
    config
      ? `First read its wrangler config, ${config}, and check the name, the compatibility date and anything the adapter needs; fix what is wrong.`
      : `It has no wrangler config yet: read the installed @astrojs/cloudflare adapter's docs in node_modules, then add the minimal wrangler.jsonc it asks for, with the site's name as the Worker's name and "workers_dev": true (keep it true whenever the config has routes or a custom domain: without it Cloudflare turns the free *.${workers} address off).`,
    `If the project has src/worker.ts, it must be written in exactly this form, which wraps Astro's handler so the webhook answers with and without the trailing slash: ${workerTsLines.join(' ')}`,
    `Then run the build with ${manager} run build and fix what stops it, only in the project.`,
    `Check that I'm signed in to Cloudflare with ${run(manager, 'wrangler whoami')}. If I'm not, stop and tell me to run wrangler login myself in a terminal: you never sign in, and you never run wrangler login or logout.`,
    `Before you deploy, say what will go to which Worker and ask me to confirm; deploy with ${run(manager, 'wrangler deploy')} only after I say yes, and let the permission prompt ask too.`,
    `When it's live, tell me its ${workers} address and write it to ${inputs.deployFile} in the project as {"url": "https://…", "deployedAt": "<the current time, ISO 8601 in UTC>"}, then add ${folder}/ to the project's .gitignore.`,
    'Do not set secrets, domains or deploy hooks: those are separate steps. Keep your answers short and plain.'
  ]);
}

export function autoUpdatesPrompt(brief: AstroBrief, inputs: DeployInputs): string {
  const b = cleanBrief(brief);
  const { manager } = inputs;
  const workers = settings.workersDomain;
  const config = inputs.wranglerConfig === null ? 'wrangler.jsonc, creating it if it is missing' : oneLine(inputs.wranglerConfig);
  return sentences([
    `Turn on automatic updates for my Astro site, ${b.siteName} (Tarnwick site id ${b.siteId}): when something changes in the Shopify store, the site updates itself.`,
    projectSentence(b, manager, inputs.mode === 'on-demand'),
    "First read the Webhooks and Debounce sections of the installed @tarnwick/astro's README in node_modules and use the exact current form from there; check what the project already has and change only what is missing.",
    'In astro.config.mjs, turn on the webhook option of the tarnwick() integration: tarnwick({ webhook: true }). The debounce is always on and defaults to 60 seconds: only its length is configurable, as webhook: { debounce: <seconds> }, and you never write debounce: false.',
    `Add src/worker.ts in exactly this form (Astro's handler wrapped by the package's webhook wrapper, so the webhook answers with and without the trailing slash, whatever trailingSlash is): ${workerTsLines.join(' ')}`,
    `In the wrangler config (${config}) set "main": "./src/worker.ts", add the durable_objects binding named TARNWICK_WEBHOOK_DEBOUNCER with class_name TarnwickWebhookDebouncer, and the migration { "tag": "tarnwick-v1", "new_sqlite_classes": ["TarnwickWebhookDebouncer"] }; keep or add "workers_dev": true (with routes or a custom domain, Cloudflare otherwise turns the *.${workers} address off, and the store's updates may be pointed there).`,
    `Then run the build with ${manager} run build and fix what stops it, only in the project.`,
    `Before you deploy again, say what will go to which Worker and ask me to confirm; deploy with ${run(manager, 'wrangler deploy')} only after I say yes, and let the permission prompt ask too. Never run wrangler login or logout.`,
    `After a deploy, update deployedAt in ${inputs.deployFile} to the current time (keep the url): Studio reads it to tell when a fix is online.`,
    'Do not set secrets or create rebuild links: Studio does that. Keep your answers short and plain, for someone who is not technical.'
  ]);
}

export function astroUpdatePrompt(brief: AstroBrief, inputs: UpdateInputs): string {
  const b = cleanBrief(brief);
  const { manager } = inputs;
  const steps = upgradeStepsSince(inputs.version, inputs.onDemand).flatMap((u) => [
    `Update to version ${u.to}: ${u.title}.`,
    ...u.steps.map((s, i) => `${i + 1}. ${s.text}`)
  ]);
  return [
    `Bring my Astro site, ${b.siteName} (Tarnwick site id ${b.siteId}), up to date. Its project at ${b.projectDir} was made with an older Studio (version ${inputs.version}); the current version is ${CURRENT_SCAFFOLD_VERSION}. It uses ${manager} and is served ${served(inputs.onDemand)}.`,
    'Work only inside that Astro project: cd into it first. Do not touch dist/ or node_modules by hand (a reinstall or a build rewrites them), never deploy, never run wrangler, and never sign in anywhere.',
    'Show me the plan first, in short plain sentences: what you found in the project and what you will change for each step below. Ask me before you change any file, and keep your answers short, for someone who is not technical. Skip a step the project already satisfies and say so.',
    '',
    ...steps,
    '',
    `When the steps are done: make sure package.json asks for @tarnwick/astro at ${inputs.packageSpec} (change it if it differs), reinstall with ${manager} install, and make sure tarnwick.config.mjs has exactly this line: ${scaffoldVersionLine()}`,
    `Then run ${manager} run check (astro check) and ${manager} run build, fix what they report only in the project, and tell me in a few lines what changed and whether both passed.`
  ].join('\n');
}

export interface ReviewNotesOptions {
  platform?: 'webflow' | 'astro';
  projectDir?: string;
}

/** One line: it may be typed into the site's running session. */
export function reviewNotesPrompt(siteName: string, paths: readonly string[], options: ReviewNotesOptions = {}): string {
  const what = paths.length === 1 ? 'this review note' : `these ${paths.length} review notes`;
  const name = oneLine(siteName);
  const list = paths.map(oneLine).join(', ');
  if (options.platform === 'astro') {
    return `Fix ${what} on my Astro site, ${name}: ${list}. Use the tarnwick-iterate skill if you have it, and notes/README.md for the format: read each note and its screenshots, fix the cause in the Astro project's code in ${oneLine(options.projectDir ?? '')}, and answer in the note's own file with the cause and how sure you are of it. Don't deploy.`;
  }
  return `Fix ${what} on my Webflow site, ${name}: ${list}. Use the tarnwick-iterate skill if you have it, and notes/README.md for the format: read each note and its screenshots, fix the site in Webflow, and answer in the note's own file with the cause and how sure you are of it. Don't publish.`;
}

/** One line: it may be typed into the site's running session. `oldScripts` are the Tarnwick 1.x script addresses the home page loads, or null. */
export function loaderPrompt(siteName: string, oldScripts: readonly string[] | null): string {
  const state = oldScripts
    ? `still loads Tarnwick 1.x (${oldScripts.map(oneLine).join(', ')})`
    : 'loads no Tarnwick script on its home page';
  return `My Webflow site, ${oneLine(siteName)}, ${state}, and it's built for Tarnwick 2.0. Set up 2.0's loader in the site's custom code through the webflow MCP, as Tarnwick's skills say, with the options its collections need (CLAUDE.md lists them). Tell me what you'll change before changing it, and don't publish.`;
}
