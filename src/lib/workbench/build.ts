/**
 * The Build section's members of `SiteActions` in the workbench (custom
 * scripts, the products plan, the Figma flows): the Build library's
 * `buildActions` over the workbench's selected site, terminals, Claude and
 * toasts, or members that say "not built" without the Build stores; and the
 * texts they take from the site's facts: a new script's CLAUDE.md and what
 * a Figma session starts with.
 *
 * Uses: the workbench (`./workbench.svelte.ts`).
 */
import { scriptClaudeMd, siteClaudeMd, type SiteBrief, type WebflowBrief } from '../claude/claudemd';
import { figmaAnnotatePrompt, figmaAstroBuildPrompt, figmaWebflowBuildPrompt, scriptPrompt } from '../claude/prompts';
import { toolkitCommands, type ClaudeWord } from '../claude/readiness';
import { buildActions, type BuildSite, type FigmaTask } from '../build/scripts/actions';
import type { ScriptBrief, ScriptsStore as AppScriptsStore } from '../build/scripts/store.svelte';
import type { SeedPlanStore } from '../build/plan/store.svelte';
import type { ScriptSite } from '../sync/store.svelte';
import type { SiteRecord } from '../sync/site';
import type { ToastOptions } from '../toast';
import { notBuilt, notBuiltGroup, type ScriptActions, type SeedActions, type SiteActions, type WorkActions } from './actions';
import type { ClaudeStore, SessionsStore, SitesStore, SyncStore } from './types';

type Toast = (title: string, options?: ToastOptions) => unknown;

/** What the Build section's members take of the workbench. */
export interface BuildActionsDeps {
  stores: {
    sites: SitesStore;
    sessions: SessionsStore;
    sync: SyncStore;
    claude: ClaudeStore;
    build?: { scripts: AppScriptsStore; plan: SeedPlanStore };
  };
  env: {
    toast: Toast & { error: Toast; success?: Toast };
    openPath(path: string, openWith?: string): Promise<void>;
    openUrl(url: string): Promise<void>;
    copy?(text: string): Promise<void>;
  };
  readonly selected: SiteRecord | null;
  readonly claudeWord: ClaudeWord;
  siteBrief(): Promise<SiteBrief | null>;
}

export type BuildSiteActions = Pick<SiteActions, 'seed' | 'scripts'> & Pick<WorkActions, 'figma'>;

export function buildSiteActions(d: BuildActionsDeps): BuildSiteActions {
  const stores = d.stores.build;
  if (!stores) {
    return {
      seed: notBuiltGroup<SeedActions>('The products plan', ['open', 'start', 'decide', 'acceptAll', 'send', 'claude', 'toolkit']),
      scripts: notBuiltGroup<ScriptActions>('Custom scripts', [
        'create',
        'open',
        'folder',
        'editor',
        'terminal',
        'claude',
        'update',
        'trash',
        'reload',
        'claudeSetup',
        'copy'
      ]),
      figma: notBuilt('The Figma flows')
    };
  }
  const { sites, sessions, sync, claude } = d.stores;
  const build = buildActions({
    selected: () => d.selected,
    scripts: stores.scripts,
    plan: stores.plan,
    sessions,
    toast: { success: (t, o) => (d.env.toast.success ?? d.env.toast)(t, o), error: (t, o) => d.env.toast.error(t, o) },
    view: (name) => (sites.view = name),
    openPath: (p, w) => d.env.openPath(p, w),
    openUrl: (url) => d.env.openUrl(url),
    copy: (text) => (d.env.copy ? d.env.copy(text) : Promise.reject(new Error('No clipboard.'))),
    claudeCanRun: () => d.claudeWord !== 'setup',
    claudeSetup: () => (claude.open = true),
    scriptFacts: async (site) => {
      const ready = site.platform === 'webflow' && sync.viveza.bound && sync.siteId === site.id;
      const facts = ready && sync.scriptSite ? await sync.scriptSite() : null;
      if (!facts) throw new Error("The site's Webflow connection isn't ready: its addresses and collections come from it.");
      return scriptFactsOf(site, facts);
    },
    scriptPrompt,
    designer: async () => (sync as { designerUrl?: () => Promise<string | null> }).designerUrl?.call(sync) ?? null,
    figmaTask: async (kind, _site, address) => {
      const brief = await d.siteBrief();
      return brief ? figmaTaskOf(kind, brief, address) : null;
    },
    toolkit: () => {
      const state = claude.readiness?.toolkit;
      claude.openWith?.(state === 'off' ? toolkitCommands.enable : toolkitCommands.install);
    }
  });
  return {
    seed: build.seed as unknown as SeedActions,
    scripts: build.scripts as unknown as ScriptActions,
    figma: (kind, address) => void build.figma(kind as 'annotate' | 'webflow' | 'astro', address)
  };
}

/** A Webflow site's script facts: its addresses for the origins, and the script CLAUDE.md from everything Webflow tells. */
export function scriptFactsOf(site: BuildSite, facts: ScriptSite): Omit<ScriptBrief, 'id' | 'name'> {
  const brief: WebflowBrief = {
    platform: 'webflow',
    siteName: site.name,
    webflowId: site.id,
    shopifyDomain: site.domain,
    plan: site.plan ?? null,
    ...facts
  };
  return { shortName: facts.shortName, customDomains: facts.customDomains, context: (script) => scriptClaudeMd(brief, script) };
}

/** The first prompt of a Figma session of the kind, and the site folder's CLAUDE.md. */
export function figmaTaskOf(kind: 'annotate' | 'webflow' | 'astro', brief: SiteBrief, address: string): FigmaTask {
  const prompt =
    brief.platform === 'astro'
      ? kind === 'astro'
        ? figmaAstroBuildPrompt(brief, address)
        : figmaAnnotatePrompt(brief, address)
      : kind === 'webflow'
        ? figmaWebflowBuildPrompt(brief, address)
        : figmaAnnotatePrompt(brief, address);
  return { prompt, claudeMd: siteClaudeMd(brief) };
}
