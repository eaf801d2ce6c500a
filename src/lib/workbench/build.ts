/**
 * The texts the Build section's actions take from the site's facts: a new
 * script's CLAUDE.md and what a Figma session starts with.
 *
 * Uses: the workbench's Build wiring (`./workbench.svelte.ts`).
 */
import { scriptClaudeMd, siteClaudeMd, type SiteBrief, type WebflowBrief } from '../claude/claudemd';
import { figmaAnnotatePrompt, figmaAstroBuildPrompt, figmaWebflowBuildPrompt } from '../claude/prompts';
import type { BuildSite, FigmaTask } from '../build/scripts/actions';
import type { ScriptBrief } from '../build/scripts/store.svelte';
import type { ScriptSite } from '../sync/store.svelte';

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
