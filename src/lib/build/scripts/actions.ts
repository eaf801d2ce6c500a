/**
 * The /app page's `scripts` and `seed` groups and its Figma action, over
 * the stores and the page's facilities they are handed (so they run in Node
 * under tests as in the app). Every failure ends in the toast its action
 * names; nothing here throws at the page.
 *
 * Uses: the workbench (`../workbench/workbench.svelte.ts`).
 */
import { errorMessage } from '../../error';
import { siteFolderName } from '../../stores/studio';
import { shopHost, type SeedStatus } from '../plan/plan';
import {
  SEED_SEND_PREFIX,
  SEED_TALK_PROMPT,
  SeedActivatePrompt,
  SeedChangesPrompt,
  SeedCreatePrompt,
  SeedStartPrompt,
  type SeedPlatform
} from '../plan/prompts';
import type { SeedPlanStore } from '../plan/store.svelte';
import type { ScriptProject } from './project';
import type { ScriptBrief, ScriptsStore } from './store.svelte';
import { updatedTitle } from './texts';

type Toast = (title: string, options?: { description?: string }) => unknown;

export interface BuildSite {
  id: string;
  name: string;
  domain: string;
  platform: string;
  plan?: string | null;
}

type FigmaKind = 'annotate' | 'webflow' | 'astro';

/** What a Figma session starts with: its first prompt and the site folder's CLAUDE.md. */
export interface FigmaTask {
  prompt: string;
  claudeMd: string;
}

type Kind = 'claude' | 'dev' | 'build' | 'annotate' | 'webflow' | 'astro' | 'seed';

export interface BuildSessions {
  running(ownerPath: string): string[];
  open(
    owner: { path: string; title: string },
    cwd: string,
    kind: Kind,
    windows: boolean,
    options?: { intro?: string; restart?: boolean; resume?: boolean }
  ): void;
  closeScript?(ownerPath: string): void;
  say?(ownerPath: string, kind: Kind, text: string): boolean;
  focusOn(ownerPath: string): void;
  show(): void;
  /** The open sessions, and making one its folder's current tab. */
  readonly sessions?: readonly { id: string; kind: string; owner: { path: string } }[];
  activate?(sessionId: string): void;
}

export interface BuildDeps {
  selected(): BuildSite | null;
  scripts: ScriptsStore;
  plan: SeedPlanStore;
  sessions: BuildSessions;
  toast: { success: Toast; error: Toast };
  /** The site view's page of the Build section. */
  view(name: 'overview' | 'script' | 'seed'): void;
  openPath(path: string, openWith?: string): Promise<void>;
  openUrl(url: string): Promise<void>;
  copy(text: string): Promise<void>;
  claudeCanRun(): boolean;
  claudeSetup(): void;
  /** The site's Webflow facts for a script, or a failure with its reason. */
  scriptFacts(site: BuildSite): Promise<Omit<ScriptBrief, 'id' | 'name'>>;
  /** The first prompt of a script's Claude conversation. */
  scriptPrompt(siteName: string, title: string): string;
  /** The site's Webflow Designer address, when it can be had. */
  designer(site: BuildSite): Promise<string | null>;
  /** The Figma session's prompt and CLAUDE.md from the site's facts; null (after its own toast) when it can't give them. */
  figmaTask(kind: FigmaKind, site: BuildSite, address: string): Promise<FigmaTask | null>;
  /** The command line that installs or turns on Shopify's AI Toolkit. */
  toolkit?(): void;
}

/** The code editor's application: "Visual Studio Code" on macOS, its command `code` on other systems. */
export function editorApp(userAgent: string = globalThis.navigator?.userAgent ?? ''): string {
  return /Mac/.test(userAgent) ? 'Visual Studio Code' : 'code';
}

export function buildActions(d: BuildDeps) {
  const failed = (title: string, error: unknown) => d.toast.error(title, { description: errorMessage(error) });
  const owner = (project: ScriptProject) => ({ path: project.path, title: project.title });
  const site = () => d.selected();

  async function claude(project: ScriptProject, fresh: boolean) {
    const s = site();
    if (!s) return;
    if (!d.claudeCanRun()) return needsClaude();
    try {
      const cwd = await d.scripts.path(project);
      // Claude continues the script's last conversation in its folder; a fresh one starts over with the script's prompt.
      const options =
        !fresh && d.scripts.hasConversation(project)
          ? { resume: true }
          : { intro: d.scriptPrompt(s.name, project.title), ...(fresh ? { restart: true } : {}) };
      d.sessions.open(owner(project), cwd, 'claude', false, options);
      await d.scripts.rememberConversation(project);
    } catch (error) {
      failed("Couldn't start Claude", error);
    }
  }

  function needsClaude() {
    d.toast.error('Claude Code needs setting up first', { description: 'Finish the steps here, then come back to this site.' });
    d.claudeSetup();
  }

  const scripts = {
    create: async (title: string): Promise<ScriptProject> => {
      const s = site();
      if (!s) throw new Error('No site is selected.');
      const facts = await d.scriptFacts(s);
      return d.scripts.create({ id: s.id, name: s.name, ...facts }, title);
    },
    open: (project: ScriptProject) => {
      d.scripts.open = project;
      d.view('script');
    },
    folder: async (project?: ScriptProject | null) => {
      const s = site();
      try {
        const path = project ? await d.scripts.path(project) : s ? await d.scripts.folder(s) : null;
        if (path) await d.openPath(path);
      } catch (error) {
        failed("Couldn't open the folder", error);
      }
    },
    editor: async (project: ScriptProject) => {
      const path = await d.scripts.path(project);
      try {
        await d.openPath(path, editorApp());
      } catch {
        d.toast.error("Couldn't open VS Code", { description: 'Is it installed? The folder opens instead.' });
        await d.openPath(path).catch((error: unknown) => failed("Couldn't open the folder", error));
      }
    },
    terminal: async (project: ScriptProject, kind: 'claude' | 'dev' | 'build') => {
      if (kind === 'claude') return claude(project, false);
      try {
        d.sessions.open(owner(project), await d.scripts.path(project), kind, false);
      } catch (error) {
        failed("Couldn't open the terminal", error);
      }
    },
    claude,
    update: async (project: ScriptProject): Promise<boolean> => {
      try {
        const paths = await d.scripts.update(project);
        if (paths.length > 0) d.toast.success(updatedTitle(paths), { description: project.title });
        return true;
      } catch (error) {
        failed("Couldn't update Tarnwick's files", error);
        return false;
      }
    },
    trash: async (project: ScriptProject) => {
      try {
        d.sessions.closeScript?.(project.path);
        await d.scripts.trash(project);
        d.view('overview');
        d.toast.success(`${project.title} is in the Trash`, { description: 'Put it back from there to have it again.' });
      } catch (error) {
        failed("Couldn't move the script to the Trash", error);
      }
    },
    reload: async () => {
      const s = site();
      if (s) await d.scripts.load(s);
    },
    claudeSetup: () => d.claudeSetup(),
    copy: async (text: string, label: string) => {
      try {
        await d.copy(text);
        d.toast.success(`${label} is on the clipboard`);
      } catch {
        d.toast.error("Couldn't copy", { description: 'Select the text and copy it by hand.' });
      }
    }
  };

  // ------------------------------------------------------------------------
  // The products plan

  const store = (s: BuildSite) => shopHost(s.domain);
  const platform = (s: BuildSite): SeedPlatform => (s.platform === 'astro' ? 'astro' : 'webflow');

  async function startSeed(prompt: string) {
    const s = site();
    if (!s) return;
    if (!d.claudeCanRun()) return needsClaude();
    try {
      await d.plan.writeReadme(s, store(s));
      const folder = await d.scripts.folder(s);
      d.sessions.open({ path: siteFolderName(s), title: s.name }, folder, 'seed', false, { intro: prompt, restart: true });
    } catch (error) {
      failed("Couldn't start Claude", error);
    }
  }

  function seedRuns(s: BuildSite): boolean {
    return d.sessions.running(siteFolderName(s)).includes('seed');
  }

  /** Shows the site's Products session: its folder in the drawer, and its tab the current one. */
  function front(s: BuildSite) {
    const folder = siteFolderName(s);
    d.sessions.focusOn(folder);
    const session = d.sessions.sessions?.find((x) => x.owner.path === folder && x.kind === 'seed');
    if (session) d.sessions.activate?.(session.id);
    d.sessions.show();
  }

  const seed = {
    open: () => d.view('seed'),
    start: () => {
      const s = site();
      if (s) void startSeed(SeedStartPrompt(s.name, store(s), platform(s)));
    },
    decide: (key: string, status: SeedStatus, note?: string) =>
      void d.plan.decide(key, status, note).catch((error: unknown) => failed("Couldn't write the plan", error)),
    acceptAll: () => void d.plan.acceptAll().catch((error: unknown) => failed("Couldn't write the plan", error)),
    send: (kind: 'changes' | 'create' | 'activate') => {
      const s = site();
      const plan = d.plan.plan;
      if (!s || !plan) return;
      const prompt =
        kind === 'changes'
          ? SeedChangesPrompt(plan)
          : kind === 'create'
            ? SeedCreatePrompt(plan, store(s))
            : SeedActivatePrompt(plan, store(s));
      if (seedRuns(s) && d.sessions.say?.(siteFolderName(s), 'seed', prompt)) front(s);
      else void startSeed(SEED_SEND_PREFIX + prompt);
    },
    claude: () => {
      const s = site();
      if (!s) return;
      if (seedRuns(s)) front(s);
      else void startSeed(SEED_TALK_PROMPT);
    },
    toolkit: () => d.toolkit?.()
  };

  // ------------------------------------------------------------------------
  // Figma

  async function figma(kind: FigmaKind, address: string) {
    const s = site();
    if (!s) return;
    const astro = s.platform === 'astro';
    if (!astro && kind === 'astro') return;
    if (!d.claudeCanRun()) return needsClaude();
    try {
      const task = await d.figmaTask(kind, s, address);
      if (!task) return;
      await d.scripts.rememberFigma(s.id, address);
      if (!astro && kind === 'webflow') {
        const designer = await d.designer(s).catch(() => null);
        // The Designer is a convenience; the session opens whether it opened or not.
        if (designer) await d.openUrl(designer).catch(() => {});
      }
      const session: Kind = astro ? (kind === 'astro' ? 'astro' : 'annotate') : kind === 'webflow' ? 'webflow' : 'annotate';
      // The session opens either way: the task's brief is also in its prompt.
      await d.scripts.describeSite(s, task.claudeMd).catch(() => {});
      const folder = await d.scripts.folder(s);
      d.sessions.open({ path: siteFolderName(s), title: s.name }, folder, session, false, { intro: task.prompt });
    } catch (error) {
      failed("Couldn't start Claude", error);
    }
  }

  return { scripts, seed, figma };
}
