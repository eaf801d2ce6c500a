/**
 * The app's Astro project and history stores: the history over the native
 * git and gh commands and the `astro-git.json` settings, the project state
 * over the Studio folder, pnpm found through the tool lookup.
 */
import { gitCommand, tools } from '../shell/native';
import { AstroProjectState } from '../build/astro/state.svelte';
import { editorApp } from '../build/scripts/actions';
import type { StudioAccess } from '../build/astro/project';
import { GitClient } from '../history/client';
import { HistorySettings } from '../history/settings';
import { HistoryStore } from '../history/store.svelte';
import { settings } from '../settings';
import type { ProjectDeps } from '../workbench/project';

export function projectDeps(workspace: StudioAccess, selectedId: () => string | null): ProjectDeps {
  return {
    history: new HistoryStore({
      client: new GitClient(gitCommand),
      settings: new HistorySettings(),
      workspace,
      githubHost: settings.githubHost
    }),
    astro: new AstroProjectState(workspace, selectedId),
    workspace,
    hasPnpm: async () => (await tools.path('pnpm')) !== null,
    editorApp: editorApp()
  };
}
