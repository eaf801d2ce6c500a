/**
 * What the Deploy section shows, derived from the deploy store's view, the
 * Claude readiness word, the site's running terminal kinds and the history
 * store's view: which mode the site is built in, whether the automatic
 * updates row shows, the address choice, the skipped topics. Pure, so the
 * section's rules are tested without a page.
 */
import type { ClaudeWord } from '../claude/readiness';
import { settings } from '../settings';
import {
  addressNote,
  addressOptionsOf,
  showsUpdates,
  type DeployMode,
  type DeployStep,
  type DeployStepId,
  type UpdateAddressOptions
} from './facts';
import { skippedLine } from './scan';
import type { DeployView } from './store.svelte';

/** What the section reads of the history store's view. */
export interface DeployGitView {
  loaded: boolean;
  repo: boolean;
  deployMode: DeployMode;
  github: { slug: string; url: string } | null;
  busy: string;
  notice: string;
  error: string;
}

export type { ClaudeWord };

export const deployModes: Array<{ id: DeployMode; label: string; hint: string }> = [
  {
    id: 'local',
    label: 'Build on this computer and upload',
    hint: 'Saves Cloudflare build minutes. Claude builds the site here and uploads it.'
  },
  {
    id: 'github',
    label: 'Cloudflare builds from GitHub',
    hint: 'Putting it online sends the project to GitHub and Cloudflare builds it there. Needs the project saved to GitHub.'
  }
];

export const squareOf = (status: DeployStep['status']): string => (status === 'done' ? 'sq-ok' : status === 'blocked' ? 'sq-setup' : '');

export const workersDomain = (): string => settings.workersDomain;

export interface SectionModel {
  step: (id: DeployStepId) => DeployStep | undefined;
  deploying: boolean;
  shellOpen: boolean;
  rebuilds: boolean;
  deployMode: DeployMode;
  onGitHub: boolean;
  githubMode: boolean;
  showUpdates: boolean;
  domainShown: string | null;
  addresses: UpdateAddressOptions;
  showAddressChoice: boolean;
  skipped: Array<{ text: string; link: string | null }>;
}

export function sectionModel(view: DeployView, running: string[], git: DeployGitView | null): SectionModel {
  const facts = view.facts;
  const step = (id: DeployStepId) => view.steps.find((s) => s.id === id);
  const deployMode = git?.deployMode ?? 'local';
  const onGitHub = !!git?.github;
  const addresses = addressOptionsOf({
    siteUrl: facts.siteUrl,
    deployedUrl: facts.deployedUrl,
    registeredUrl: view.registration?.url ?? null
  });
  return {
    step,
    deploying: running.includes('deploy'),
    shellOpen: running.includes('shell'),
    rebuilds: facts.mode !== 'on-demand',
    deployMode,
    onGitHub,
    githubMode: deployMode === 'github' && onGitHub,
    showUpdates: showsUpdates(facts, { deployMode, hasRegistration: view.registration !== null }),
    domainShown: step('domain')?.status === 'done' ? facts.siteUrl : null,
    addresses,
    showAddressChoice: view.stage === 'on' && addresses.registered !== null && (addresses.options.length > 1 || addresses.mismatch),
    skipped: view.skipped.map((s) => skippedLine(s, view.adminUrl))
  };
}

/** The chosen address when it is one of the options, else the preselected one; and its note. */
export function effectiveChoice(addresses: UpdateAddressOptions, chosen: string | null): { choice: string | null; note: string | null } {
  const choice = addresses.options.some((o) => o.origin === chosen) ? chosen : addresses.selected;
  return { choice, note: addressNote(addresses, choice) };
}

export function unresolvedHint(count: number): string {
  const kinds = count === 1 ? 'One kind of content' : `${count} kinds of content`;
  return `${kinds} in the site's setup can't be followed, so it won't update the site by itself.`;
}
