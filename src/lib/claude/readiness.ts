/**
 * Claude Code's readiness on this computer, from what `claude_status`
 * answers and the newest published version of the skills plug-in: the four
 * steps the Claude Code page lists, the flags the other features gate on,
 * and the one word of the sidebar entry. Pure code.
 */
import { settings } from '../settings';

export interface PluginStatus {
  installed: boolean;
  version?: string | null;
  enabled?: boolean;
}

export interface ExtensionStatus {
  host: boolean;
  extension: boolean | null;
  foundIn: string[];
  browsers: string[];
  unreadable: string[];
}

/** The answer of `claude_status`. */
export interface ClaudeStatus {
  installed: boolean;
  path?: string;
  version?: string | null;
  loggedIn?: boolean;
  authMethod?: string | null;
  apiProvider?: string | null;
  subscriptionType?: string | null;
  chrome?: ExtensionStatus;
  skills?: PluginStatus | null;
  toolkit?: PluginStatus | null;
}

export type StepKey = 'install' | 'signin' | 'chrome' | 'skills';
export type StepState = 'ok' | 'missing' | 'unknown';
export type StepAction = 'install' | 'signin' | 'update' | 'extension' | 'skills-install' | 'skills-update' | 'skills-enable';

export interface ReadinessStep {
  key: StepKey;
  state: StepState;
  detail: string;
  action?: StepAction;
}

export interface ClaudeReadiness {
  steps: ReadinessStep[];
  /** Installed and signed in: Claude sessions can start. */
  canRun: boolean;
  /** Claude can drive the browser through its extension. */
  canUseChrome: boolean;
  /** The skills plug-in is installed and on. */
  hasSkills: boolean;
  /** The skills serve review notes. */
  hasIterate: boolean;
  /** A published skills version other than the installed one, or null. */
  skillsUpdate: string | null;
  toolkit: 'on' | 'off' | 'missing' | null;
}

/** The first version that drives the browser, and the first skills version that handles review notes. */
export const CHROME_VERSION = '2.1.211';
export const ITERATE_SKILLS_VERSION = '2.0.0-beta.16';

export const signInCommand = 'claude auth login';
export const updateCommand = 'claude update';
export const skillsCommands = {
  install: 'claude plugin marketplace add tarnwick/skills; claude plugin install tarnwick@tarnwick',
  update: 'claude plugin marketplace update tarnwick; claude plugin update tarnwick@tarnwick',
  enable: 'claude plugin enable tarnwick@tarnwick'
} as const;
export const toolkitCommands = {
  install: 'claude plugin install shopify-ai-toolkit@claude-plugins-official',
  enable: 'claude plugin enable shopify-ai-toolkit@claude-plugins-official'
} as const;

export const STEP_TITLES: Record<StepKey, string> = {
  install: 'Claude Code',
  signin: 'Sign-in',
  chrome: 'Claude in Chrome',
  skills: 'Tarnwick skills'
};

const PROVIDERS: Record<string, string> = { bedrock: 'Amazon Bedrock', vertex: 'Google Vertex AI', foundry: 'Microsoft Foundry' };
const CHROME_PLANS = ['pro', 'max', 'team', 'enterprise'];
/** How Claude Code reports a sign-in through a long-lived Claude token (`CLAUDE_CODE_OAUTH_TOKEN`): a Claude subscription, not an API key. */
const TOKEN_AUTH_METHOD = 'oauth_token';

/** The first x.y.z in a version text, or null. */
export function versionOf(text: string | null | undefined): string | null {
  return /\d+\.\d+\.\d+/.exec(text ?? '')?.[0] ?? null;
}

function parts(v: string): { core: string[]; pre: string[] | null } {
  let s = v.trim();
  if (s.startsWith('v')) s = s.slice(1);
  const dash = s.indexOf('-');
  const core = dash < 0 ? s : s.slice(0, dash);
  const pre = dash < 0 ? null : s.slice(dash + 1);
  return { core: core.split('.'), pre: pre === null ? null : pre.split('.') };
}

const numeric = (s: string) => /^\d+$/.test(s);

/** Whether version `a` is at least `b` (dotted numbers with an optional pre-release part). */
export function versionAtLeast(a: string | null | undefined, b: string): boolean {
  if (!a) return false;
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.core.length, y.core.length); i++) {
    const p = x.core[i] ?? '0';
    const q = y.core[i] ?? '0';
    if (!numeric(p) || !numeric(q)) return false;
    if (Number(p) !== Number(q)) return Number(p) > Number(q);
  }
  if (!x.pre || !y.pre) return !x.pre;
  for (let i = 0; ; i++) {
    const p = x.pre[i];
    const q = y.pre[i];
    if (p === undefined || q === undefined) return p !== undefined || q === undefined;
    if (p === q) continue;
    const pn = numeric(p);
    const qn = numeric(q);
    if (pn && qn) return Number(p) > Number(q);
    if (pn !== qn) return qn;
    return p > q;
  }
}

/** "a", "a or b", "a, b or c". */
export function orList(items: string[]): string {
  return items.length <= 1 ? (items[0] ?? '') : `${items.slice(0, -1).join(', ')} or ${items.at(-1)}`;
}

const upperFirst = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

function signinLabel(s: ClaudeStatus, accountMethod: string): string {
  if (s.apiProvider && PROVIDERS[s.apiProvider]) return PROVIDERS[s.apiProvider];
  if (s.authMethod === accountMethod) return s.subscriptionType ? `Claude account · ${upperFirst(s.subscriptionType)}` : 'Claude account';
  if (s.authMethod === TOKEN_AUTH_METHOD) return 'Claude token';
  return 'API key';
}

function chromeStep(s: ClaudeStatus, accountMethod: string): ReadinessStep {
  const key = 'chrome';
  if (!(s.installed && s.loggedIn === true)) return { key, state: 'unknown', detail: 'Needs Claude Code signed in' };
  if (s.authMethod !== accountMethod || !CHROME_PLANS.includes((s.subscriptionType ?? '').toLowerCase())) {
    const what = s.authMethod === TOKEN_AUTH_METHOD ? 'A Claude token' : 'An API key';
    return { key, state: 'missing', detail: `Needs a Claude Pro, Max, Team or Enterprise sign-in. ${what} can't drive the browser.` };
  }
  if (!versionAtLeast(versionOf(s.version), CHROME_VERSION)) {
    return { key, state: 'missing', detail: `Update Claude Code to ${CHROME_VERSION} or later`, action: 'update' };
  }
  const c = s.chrome;
  if (c?.extension === false) {
    const detail =
      c.browsers.length > 0 ? `The extension isn't in ${orList(c.browsers)}` : 'No Chrome or other Chromium browser on this computer';
    return { key, state: 'missing', detail, action: 'extension' };
  }
  if (c?.extension !== true) {
    const unreadable = c?.unreadable ?? [];
    const detail =
      unreadable.length > 0
        ? `Couldn't look inside ${orList(unreadable)}: check in the browser that Claude in Chrome is installed`
        : "Can't check the extension here: check in Chrome that it's installed";
    return { key, state: 'unknown', detail };
  }
  const first = c.foundIn[0];
  return { key, state: 'ok', detail: first ? `Extension installed · ${first.split(' · ')[0]}` : 'Extension installed' };
}

function skillsStep(s: ClaudeStatus, latest: string | null): ReadinessStep {
  const key = 'skills';
  if (!s.installed) return { key, state: 'unknown', detail: 'Install Claude Code first' };
  const p = s.skills;
  if (!p) return { key, state: 'unknown', detail: "Couldn't read Claude Code's plugins" };
  if (!p.installed) {
    return {
      key,
      state: 'missing',
      detail: 'Not installed. They teach Claude Tarnwick: Figma to Webflow, the site audit, custom scripts',
      action: 'skills-install'
    };
  }
  if (p.enabled === false) return { key, state: 'missing', detail: 'Installed, but turned off in Claude Code', action: 'skills-enable' };
  if (latest && p.version && p.version !== latest) {
    return { key, state: 'missing', detail: `Version ${p.version}; ${latest} is out`, action: 'skills-update' };
  }
  return { key, state: 'ok', detail: p.version ? `Version ${p.version}` : 'Installed' };
}

/** The readiness of an answer of `claude_status`, given the newest published skills version when known. */
export function readinessOf(
  status: ClaudeStatus,
  latest: string | null = null,
  accountMethod: string = settings.claudeAccountAuthMethod
): ClaudeReadiness {
  const s = status;
  const version = versionOf(s.version);
  const install: ReadinessStep = s.installed
    ? { key: 'install', state: 'ok', detail: version ? `Version ${version}` : 'Installed' }
    : { key: 'install', state: 'missing', detail: 'Not installed on this computer', action: 'install' };
  const signin: ReadinessStep = !s.installed
    ? { key: 'signin', state: 'unknown', detail: 'Install Claude Code first' }
    : s.loggedIn !== true
      ? {
          key: 'signin',
          state: 'missing',
          detail: "Not signed in. Claude Code opens Anthropic's sign-in in your browser.",
          action: 'signin'
        }
      : { key: 'signin', state: 'ok', detail: signinLabel(s, accountMethod) };
  const chrome = chromeStep(s, accountMethod);
  const skills = skillsStep(s, latest);
  const hasSkills = s.installed && !!s.skills?.installed && s.skills.enabled !== false;
  const skillsVersion = s.skills?.installed ? (s.skills.version ?? null) : null;
  const t = s.toolkit;
  return {
    steps: [install, signin, chrome, skills],
    canRun: s.installed && s.loggedIn === true,
    canUseChrome: chrome.state === 'ok',
    hasSkills,
    hasIterate: hasSkills && versionAtLeast(skillsVersion, ITERATE_SKILLS_VERSION),
    skillsUpdate: latest && s.installed && skillsVersion && skillsVersion !== latest ? latest : null,
    toolkit: !s.installed || !t ? null : !t.installed ? 'missing' : t.enabled === false ? 'off' : 'on'
  };
}

export type WordTone = 'ok' | 'setup' | 'idle';

/** The sidebar entry's one word. */
export function readinessWord(readiness: ClaudeReadiness | null, checking: boolean): { tone: WordTone; text: string } {
  if (!readiness) return { tone: 'idle', text: checking ? 'Checking…' : 'Optional' };
  if (readiness.canRun && readiness.skillsUpdate) return { tone: 'setup', text: 'Update' };
  if (readiness.canRun) return { tone: 'ok', text: 'Ready' };
  if (readiness.steps[0].state !== 'ok') return { tone: 'idle', text: 'Optional' };
  return { tone: 'setup', text: 'Sign in' };
}

/** The word the other features read: ready (can run, skills on), skills (can run) or setup. */
export type ClaudeWord = 'ready' | 'skills' | 'setup';

export function claudeWordOf(readiness: ClaudeReadiness | null): ClaudeWord {
  if (!readiness?.canRun) return 'setup';
  return readiness.hasSkills ? 'ready' : 'skills';
}
