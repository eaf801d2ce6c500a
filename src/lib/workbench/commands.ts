/**
 * The command palette's entries of the workbench: the selected site's
 * sections, sync, Claude, audit and folder, the review's entries, the other
 * sites, and Studio's own pages. Built from the workbench's state each time
 * the palette opens.
 */
import { isBuilt, type SiteActions } from './actions';
import { sectionsFor } from '../sites/sections';
import type { ClaudeWord } from '../claude/readiness';
import type { Command } from '../palette/score';
import { syncCommands } from './sync-actions';
import type { ClaudeStore, SessionsStore, SitesStore, StandIn, SyncStore } from './types';

/** What the palette's entries take of the workbench. */
export interface CommandsDeps {
  stores: {
    sites: SitesStore;
    sync: SyncStore & StandIn;
    claude: ClaudeStore & StandIn;
    changelog: { open: boolean };
    sessions: SessionsStore & StandIn;
  };
  actions: SiteActions;
  readonly work: { conversations: number };
  readonly claudeWord: ClaudeWord;
  /** More entries of the selected site's group (the review's). */
  siteCommands: (() => Command[]) | null;
  openSiteFolder(): Promise<void>;
  openChat(): void;
}

export function workbenchCommands(d: CommandsDeps): Command[] {
  const { sites, sync, claude, changelog, sessions } = d.stores;
  const act = d.actions;
  const list: Command[] = [];
  const site = sites.selected;
  if (site) {
    const group = site.name;
    for (const s of sectionsFor(site.platform)) {
      list.push({ id: `section-${s.id}`, label: `Go to ${s.label}`, group, keywords: 'section tab', run: () => act.section(s.id) });
    }
    list.push(...syncCommands(sync, act, site, group));
    if (isBuilt(act.work.site)) {
      list.push({ id: 'claude', label: "Open the site's Claude", group, keywords: 'terminal chat ask', run: () => act.work.site() });
    }
    if (d.work.conversations > 0) {
      list.push({
        id: 'conversations',
        label: "Claude's conversations",
        group,
        keywords: 'history continue resume earlier',
        run: () => act.work.conversations()
      });
    }
    if (d.claudeWord === 'ready' && isBuilt(act.work.audit)) {
      list.push({ id: 'audit', label: 'Audit with Claude', group, keywords: 'check report review', run: () => act.work.audit() });
    }
    list.push({ id: 'folder', label: "Open the site's folder", group, keywords: 'finder files', run: () => void d.openSiteFolder() });
    if (d.siteCommands) list.push(...d.siteCommands());
  }
  if (!sync.syncing) {
    for (const other of sites.sites) {
      if (other.id === site?.id) continue;
      list.push({
        id: `site-${other.id}`,
        label: `Go to ${other.name}`,
        group: 'Sites',
        keywords: other.domain,
        run: () => {
          claude.open = false;
          void sites.select(other.id);
        }
      });
    }
  }
  if (!claude.standIn) {
    list.push({
      id: 'claude-code',
      label: 'Claude Code',
      group: 'Studio',
      keywords: 'setup skills sign in',
      run: () => (claude.open = true)
    });
  }
  list.push({
    id: 'changelog',
    label: "What's new in Studio",
    group: 'Studio',
    keywords: 'changelog version release notes update',
    run: () => {
      claude.open = false;
      changelog.open = true;
    }
  });
  if (!sessions.standIn) {
    list.push({ id: 'terminals', label: 'Show or hide the terminals', group: 'Studio', keywords: 'drawer', run: () => act.terminals() });
  }
  list.push({ id: 'chat', label: 'Chat with Tarnwick', group: 'Studio', keywords: 'support help inbox', run: () => d.openChat() });
  return list;
}
