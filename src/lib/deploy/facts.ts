/**
 * The deploy model of an Astro site, without input or output: the records
 * the deploy store keeps (the per-site state in `deploy.json` and the deploy
 * record inside the project), the facts it gathers, and what they turn into:
 * the stage of automatic updates, the steps the Deploy section shows, the
 * build state of a push, and readings of wrangler's answers. Used by the
 * deploy store, the Deploy section and the review's origins.
 */
import { settings } from '../settings';
import { jsonObjectOf } from '../json';
import { stripAnsi } from '../terminal/text';

/** One site's deploy state in the store file; a missing field reads as null or false. */
export interface SiteDeployState {
  deployedUrl?: string | null;
  deployedAt?: string | null;
  pushedAt?: string | null;
  domainAdded?: boolean;
  registered?: boolean;
  tokenSet?: boolean;
  updatesOn?: boolean;
  hookSet?: boolean;
  emailReady?: boolean;
}

/** The project's record of where it is online, `.tarnwick/deploy.json`. */
export interface DeployRecord {
  url: string;
  pushedAt: string | null;
  deployedAt: string | null;
}

export const deployRecordFile = '.tarnwick/deploy.json';

export interface CloudflareLogin {
  state: 'unknown' | 'out' | 'in';
  who: string | null;
  /** Unknown because Cloudflare did not answer (no network). */
  unreachable?: true;
}

export type HostingMode = 'static' | 'on-demand';

export interface DeployFacts {
  project: boolean;
  login: 'checking' | CloudflareLogin;
  mode: HostingMode | null;
  deployedUrl: string | null;
  domainAdded: boolean;
  updatesOn: boolean;
  hookSet: boolean;
  registered: boolean;
  tokenSet: boolean;
  emailReady: boolean;
  siteUrl: string | null;
  webhook: boolean | null;
  setup: boolean | null;
  email: boolean;
}

export type UpdatesStage = 'needs-site' | 'off' | 'needs-setup' | 'needs-link' | 'needs-registering' | 'on';

export type DeployStepId = 'account' | 'deploy' | 'updates' | 'domain' | 'email';
export type StepStatus = 'done' | 'todo' | 'blocked';

export interface DeployStep {
  id: DeployStepId;
  status: StepStatus;
  ready: boolean;
  note: string;
}

export interface TokenStage {
  stage: 'none' | 'pending' | 'failed';
  text: string;
  button: string | null;
}

export interface AddressOption {
  id: 'domain' | 'workers';
  origin: string;
  label: string;
}

export interface UpdateAddressOptions {
  options: AddressOption[];
  registered: string | null;
  selected: string | null;
  mismatch: boolean;
}

export type BuildState = 'none' | 'building' | 'online' | 'late';

export type DeployMode = 'local' | 'github';

export const deployWatchInterval = 30_000;
export const buildingWindow = 900_000;

export const buildStateTexts: Record<Exclude<BuildState, 'none'>, string> = {
  building: 'Sent to GitHub, Cloudflare is building it…',
  online: 'Online',
  late: "Cloudflare hasn't published it yet: check the build in Cloudflare"
};

export const WEBHOOK_TOKEN_SECRET = 'TARNWICK_WEBHOOK_TOKEN';
export const DEPLOY_HOOK_SECRET = 'TARNWICK_DEPLOY_HOOK';

export const DEFAULT_CONTENT_LINE = 'products and collections';

export const deployLinks = {
  builds: settings.workersBuildsDocsUrl,
  dashboard: `${settings.cloudflareUrl.replace(/\/+$/, '')}/?to=/:account/workers-and-pages`,
  domains: settings.customDomainsDocsUrl,
  email: settings.emailDocsUrl,
  account: settings.dashboardUrl
};

const isoOf = (value: unknown): string | null => {
  if (typeof value !== 'string') return null;
  const t = Date.parse(value);
  return Number.isNaN(t) ? null : new Date(t).toISOString();
};

/** The origin of an address with the https scheme and no user name or password, or null. */
export function httpsOriginOf(address: unknown): string | null {
  if (typeof address !== 'string') return null;
  try {
    const url = new URL(address.trim());
    if (url.protocol !== 'https:' || url.username || url.password) return null;
    return url.origin;
  } catch {
    return null;
  }
}

/** A clock reading as an ISO time. */
export const isoAt = (ms: number): string => new Date(ms).toISOString();

/**
 * The origin of an address the user pasted (https:// put in front when it
 * has no scheme): https only, no user name or password, a host with a dot.
 */
export function pastedAddressOrigin(text: string): string | null {
  const t = text.trim();
  try {
    const url = new URL(/^[a-z]+:\/\//i.test(t) ? t : `https://${t}`);
    return url.protocol === 'https:' && !url.username && !url.password && url.hostname.includes('.') ? url.origin : null;
  } catch {
    return null;
  }
}

export function parseDeployRecord(text: string): DeployRecord | null {
  const o = jsonObjectOf(text);
  if (!o) return null;
  const url = typeof o.url === 'string' ? httpsOriginOf(o.url) : null;
  if (!url) return null;
  return { url, pushedAt: isoOf(o.pushedAt), deployedAt: isoOf(o.deployedAt) };
}

/** The record as the project keeps it: two-space indent and a final line feed; `pushedAt` only when known. */
export function deployRecordText(url: string, pushedAt: string | null | undefined, deployedAt: string | null | undefined): string {
  const record: Record<string, unknown> = { url };
  if (pushedAt) record.pushedAt = pushedAt;
  record.deployedAt = deployedAt ?? null;
  return JSON.stringify(record, null, 2) + '\n';
}

const online = (f: Pick<DeployFacts, 'deployedUrl' | 'domainAdded' | 'siteUrl'>) => Boolean(f.deployedUrl || (f.domainAdded && f.siteUrl));
const signedIn = (login: DeployFacts['login']) => login !== 'checking' && login.state === 'in';

export function updatesStageOf(facts: DeployFacts): UpdatesStage {
  if (!online(facts)) return 'needs-site';
  if (!facts.updatesOn) return 'off';
  if (facts.webhook !== true || facts.setup !== true) return 'needs-setup';
  if (facts.mode !== 'on-demand' && !facts.hookSet) return 'needs-link';
  if (!facts.registered || !facts.tokenSet) return 'needs-registering';
  return 'on';
}

const updatesNotes: Record<UpdatesStage, string> = {
  'needs-site': 'Put the site online first.',
  off: 'Off · the site only changes when you put it online again.',
  'needs-setup': 'The site needs a small change first. Claude makes it and asks before anything goes online.',
  'needs-link': 'One step for you: create a deploy hook in Cloudflare and paste its link here.',
  'needs-registering': 'Connecting your store…',
  on: ''
};

function accountStep(facts: DeployFacts): DeployStep {
  const step = (status: StepStatus, ready: boolean, note: string): DeployStep => ({ id: 'account', status, ready, note });
  if (facts.login === 'checking') return step('todo', false, 'Checking your Cloudflare account…');
  if (facts.login.state === 'in') {
    return step('done', true, facts.login.who ? `Connected to Cloudflare as ${facts.login.who}.` : 'Connected to Cloudflare.');
  }
  if (facts.login.state === 'out') return step('blocked', true, 'Sign in to Cloudflare to put the site online.');
  if (facts.login.unreachable) return step('blocked', true, CLOUDFLARE_UNREACHABLE);
  return step(
    'blocked',
    facts.project,
    facts.project ? "Studio can't tell yet. Start the site once in Build, then check again." : 'Create the site in Build first.'
  );
}

function deployStep(facts: DeployFacts): DeployStep {
  if (facts.deployedUrl) return { id: 'deploy', status: 'done', ready: true, note: 'The site is online.' };
  const inside = signedIn(facts.login);
  const note = !facts.project ? 'Create the site in Build first.' : inside ? 'Not online yet.' : 'Connect to Cloudflare first.';
  return { id: 'deploy', status: 'todo', ready: facts.project && inside, note };
}

function domainStep(facts: DeployFacts): DeployStep {
  const step = (status: StepStatus, ready: boolean, note: string): DeployStep => ({ id: 'domain', status, ready, note });
  if (facts.domainAdded && facts.siteUrl) return step('done', true, `Your domain is set: ${facts.siteUrl}.`);
  if (!facts.deployedUrl) return step('todo', false, 'Put the site online first.');
  if (facts.domainAdded)
    return step('blocked', true, 'Added in Cloudflare. Now set the same domain for this site in the Tarnwick dashboard.');
  if (facts.siteUrl) return step('blocked', true, `Tarnwick has ${facts.siteUrl} for this site: add it in Cloudflare too.`);
  return step('blocked', true, "Add your domain in Cloudflare, then set it as the site's domain in Tarnwick.");
}

export function deploySteps(facts: DeployFacts, contentLine: string = DEFAULT_CONTENT_LINE): DeployStep[] {
  const stage = updatesStageOf(facts);
  const steps: DeployStep[] = [
    accountStep(facts),
    deployStep(facts),
    {
      id: 'updates',
      status: stage === 'on' ? 'done' : stage === 'needs-link' ? 'blocked' : 'todo',
      ready: stage !== 'needs-site',
      note: stage === 'on' ? `On · ${contentLine} update the site` : updatesNotes[stage]
    },
    domainStep(facts)
  ];
  if (facts.email) {
    steps.push(
      facts.emailReady
        ? { id: 'email', status: 'done', ready: true, note: 'Email for forms is set up.' }
        : { id: 'email', status: 'blocked', ready: true, note: 'Forms send email through Cloudflare, which needs a few settings first.' }
    );
  }
  return steps;
}

export function tokenStageLine(s: { registered: boolean; tokenSet: boolean; tokenPending: boolean; putError: string }): TokenStage {
  if (!s.registered || s.tokenSet) return { stage: 'none', text: '', button: null };
  const e = s.putError.trim().replace(/[.\s]+$/, '');
  if (e !== '') {
    return {
      stage: 'failed',
      text: `Updates are registered, but the site doesn't have the new code yet: ${e}.`,
      button: s.tokenPending ? 'Try again' : 'Get a new code'
    };
  }
  return { stage: 'pending', text: '', button: null };
}

export function updateOrigin(s: { deployedUrl: string | null; siteUrl: string | null; domainAdded: boolean }): string | null {
  for (const candidate of [s.domainAdded ? s.siteUrl : null, s.deployedUrl]) {
    const origin = httpsOriginOf(candidate);
    if (origin) return origin;
  }
  return null;
}

export function plainOrigin(address: string | null | undefined): string | null {
  if (typeof address !== 'string') return null;
  try {
    const url = new URL(address.trim());
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.username || url.password) return null;
    return url.origin;
  } catch {
    return null;
  }
}

export function addressOptionsOf(s: {
  siteUrl: string | null;
  deployedUrl: string | null;
  registeredUrl: string | null;
}): UpdateAddressOptions {
  const d = plainOrigin(s.siteUrl);
  const w = plainOrigin(s.deployedUrl);
  const options: AddressOption[] = [];
  if (d) options.push({ id: 'domain', origin: d, label: 'Your domain' });
  if (w && w !== d) options.push({ id: 'workers', origin: w, label: 'The free Cloudflare address' });
  const registered = plainOrigin(s.registeredUrl);
  const matching = options.find((o) => o.origin === registered);
  const selected = matching?.origin ?? options.find((o) => o.id === 'domain')?.origin ?? options[0]?.origin ?? null;
  return { options, registered, selected, mismatch: registered !== null && !matching };
}

export function addressNote(options: UpdateAddressOptions, chosen: string | null): string | null {
  const choice = options.options.find((o) => o.origin === chosen);
  if (choice?.id === 'workers' && options.options.some((o) => o.id === 'domain')) {
    return 'Shopify will call the free address; your domain stays as it is.';
  }
  return null;
}

export function showsUpdates(facts: DeployFacts, s: { deployMode: DeployMode; hasRegistration: boolean }): boolean {
  if (facts.registered || s.hasRegistration) return true;
  if (!online(facts)) return false;
  return facts.mode === 'on-demand' || s.deployMode === 'github';
}

export function buildStateOf(s: { pushedAt: string | null | undefined; deployedAt: string | null | undefined; now: number }): BuildState {
  const pushed = s.pushedAt ? Date.parse(s.pushedAt) : NaN;
  if (Number.isNaN(pushed)) return 'none';
  const deployed = s.deployedAt ? Date.parse(s.deployedAt) : NaN;
  if (!Number.isNaN(deployed) && deployed >= pushed) return 'online';
  return s.now - pushed < buildingWindow ? 'building' : 'late';
}

/**
 * The JSON value that starts at `start` ("[" or "{"), to its matching
 * bracket, skipping brackets inside strings; null when it never closes.
 */
export function balancedJson(text: string, start: number): string | null {
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === '[' || c === '{') depth++;
    else if (c === ']' || c === '}') {
      depth--;
      if (depth === 0) return text.slice(start, i + 1);
    }
  }
  return null;
}

function jsonDeployments(text: string): unknown[] {
  const start = text.search(/[[{]/);
  if (start < 0) return [];
  const json = balancedJson(text, start);
  if (json === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(json);
  } catch {
    return [];
  }
  if (Array.isArray(value)) return value;
  if (typeof value === 'object' && value !== null) {
    const list = (value as Record<string, unknown>).deployments;
    if (Array.isArray(list)) return list;
  }
  return [];
}

const CREATED_LINE = /^\s*Created:\s*(\S+)/gim;

export function deploymentTimes(output: string): string[] {
  const text = stripAnsi(output);
  const kept: string[] = [];
  for (const entry of jsonDeployments(text)) {
    if (typeof entry !== 'object' || entry === null) continue;
    const e = entry as Record<string, unknown>;
    const iso = isoOf(e.created_on ?? e.createdOn ?? e.created);
    if (iso) kept.push(iso);
  }
  if (kept.length === 0) {
    for (const match of text.matchAll(CREATED_LINE)) {
      const iso = isoOf(match[1]);
      if (iso) kept.push(iso);
    }
  }
  return kept.sort().reverse();
}

export function firstDeploymentAfter(pushedAt: string, times: string[]): string | null {
  const pushed = Date.parse(pushedAt);
  const later = times.filter((t) => Date.parse(t) > pushed).sort();
  return later[0] ?? null;
}

export function workerBuildsUrl(name: string | null): string {
  if (!name) return deployLinks.builds;
  const host = settings.cloudflareUrl.replace(/\/+$/, '');
  return `${host}/?to=/:account/workers/services/view/${encodeURIComponent(name)}/production/builds`;
}

/** What a wrangler command answers through the bridge. */
export interface WranglerAnswer {
  ran: boolean;
  ok?: boolean;
  code?: number | null;
  output?: string;
}

const EMAIL_WORD = /\bemail\s+(\S+)/gi;
const EMAIL_FORM = /^[^\s@!,;]+@[^\s@!,;]+$/;

// What wrangler says when a login can't be used without signing in again:
// none saved, or a lapsed one it could not renew (non-interactive, it asks
// for an API token instead of opening a browser).
const SIGNED_OUT_WORDS = [
  'not authenticated',
  'not logged in',
  'wrangler login',
  'failed to fetch auth token',
  'necessary to set a cloudflare_api_token'
];
// What it says when Cloudflare did not answer at all.
const UNREACHABLE_WORDS = ['connectivity issue', 'fetch failed', 'eai_again', 'enotfound', 'econnrefused'];

export function loginStateOf(answer: WranglerAnswer | null): CloudflareLogin {
  if (!answer || !answer.ran) return { state: 'unknown', who: null };
  const text = stripAnsi(answer.output ?? '');
  const lower = text.toLowerCase();
  const loggedIn = lower.includes('you are logged in');
  if (!loggedIn && SIGNED_OUT_WORDS.some((w) => lower.includes(w))) {
    return { state: 'out', who: null };
  }
  if (answer.code === 0 && (loggedIn || ['associated with the email', 'api token', 'account name'].some((w) => lower.includes(w)))) {
    let who: string | null = null;
    for (const match of text.matchAll(EMAIL_WORD)) {
      const word = match[1].replace(/[.!,;]+$/, '');
      if (EMAIL_FORM.test(word)) {
        who = word;
        break;
      }
    }
    return { state: 'in', who };
  }
  if (UNREACHABLE_WORDS.some((w) => lower.includes(w))) return { state: 'unknown', who: null, unreachable: true };
  return { state: 'unknown', who: null };
}

export function wranglerLoginCommand(manager: string): string {
  return manager === 'pnpm' ? 'pnpm exec wrangler login' : 'npx wrangler login';
}

export interface SecretOutcome {
  state: 'ok' | 'not-deployed' | 'signed-out' | 'failed';
  note?: string;
}

export const CLOUDFLARE_UNREACHABLE = "Studio couldn't reach Cloudflare. Check the internet connection, then try again.";
export const TOOL_UNREACHABLE = "Studio couldn't reach Cloudflare's tool. Check that the project's packages are installed.";

export function secretOutcome(answer: WranglerAnswer | null): SecretOutcome {
  if (answer?.ran && answer.ok) return { state: 'ok' };
  const lower = stripAnsi(answer?.output ?? '').toLowerCase();
  if (["doesn't seem to be a worker", 'does not exist', '10007', 'create a new worker', 'no worker'].some((w) => lower.includes(w))) {
    return { state: 'not-deployed', note: 'Put the site online first.' };
  }
  if ([...SIGNED_OUT_WORDS, 'authentication error', '10000'].some((w) => lower.includes(w))) {
    return { state: 'signed-out', note: 'Sign in to Cloudflare first.' };
  }
  if (UNREACHABLE_WORDS.some((w) => lower.includes(w))) return { state: 'failed', note: CLOUDFLARE_UNREACHABLE };
  return { state: 'failed', note: answer?.ran ? "Cloudflare didn't take it. Try again." : TOOL_UNREACHABLE };
}

export function deployHookLink(text: string): string | null {
  const t = text.trim();
  if (t === '' || /\s/.test(t)) return null;
  try {
    const url = new URL(t);
    if (url.protocol !== 'https:' || url.username || url.password || !url.hostname.includes('.')) return null;
    return url.href;
  } catch {
    return null;
  }
}
