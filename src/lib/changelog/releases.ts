/** The releases of Tarnwick Studio, newest first, with what changed in each. */

export type ChangeKind = 'new' | 'better' | 'changed' | 'fixed';

export const CHANGE_KINDS: ReadonlyArray<{ kind: ChangeKind; label: string }> = [
  { kind: 'new', label: 'New' },
  { kind: 'better', label: 'Better' },
  { kind: 'changed', label: 'Changed' },
  { kind: 'fixed', label: 'Fixed' }
];

export interface ChangelogEntry {
  version: string;
  date: string;
  summary: string;
  changes: Array<{ kind: ChangeKind; text: string }>;
}

export const RELEASES: ChangelogEntry[] = [
  {
    version: '2.1.5',
    date: '2026-11-06',
    summary: 'Products left as drafts in Webflow sync again, and more metafields reach Webflow as JSON.',
    changes: [
      { kind: 'fixed', text: 'Products that were never published in Webflow no longer fail on every sync.' },
      { kind: 'new', text: 'Single metaobject and JSON metafields are written as JSON into a Plain Text field.' },
      { kind: 'fixed', text: 'Metaobject lists on collections sync again, and money fits a Plain Text field.' }
    ]
  },
  {
    version: '2.1.4',
    date: '2026-10-27',
    summary: "Studio for Windows is signed by Halvern, and sync errors from Webflow say what's wrong.",
    changes: [
      { kind: 'better', text: 'The Windows installer and the application are signed.' },
      { kind: 'better', text: 'Sync errors name the field Webflow refused and say what to do.' },
      { kind: 'fixed', text: 'Publish to an address publishes there only.' }
    ]
  },
  {
    version: '2.1.3',
    date: '2026-10-22',
    summary: 'Sites published only to their own domain sync again, and the first products say when a sync brought them.',
    changes: [
      { kind: 'fixed', text: 'Sites published only to their own domain sync again.' },
      { kind: 'better', text: 'First products show whether they are active and which sync brought them.' },
      { kind: 'better', text: "Claude's answers read better in Iterate, in the notes list and in the notes bar." },
      { kind: 'better', text: 'Deploy shows your own domain first and adds an email line.' },
      { kind: 'fixed', text: 'Clearer wording in several places.' }
    ]
  },
  {
    version: '2.1.2',
    date: '2026-10-22',
    summary: "Deploy says plainly where each step stands, and Claude reads Tarnwick's docs for Astro.",
    changes: [
      { kind: 'better', text: 'Deploy through GitHub and the deploy hook says where each step stands.' },
      { kind: 'better', text: 'A line for your own domain.' },
      { kind: 'fixed', text: 'Claude reads the Astro docs on Astro sites.' },
      { kind: 'fixed', text: 'Clearer wording in Deploy and History.' }
    ]
  },
  {
    version: '2.1.1',
    date: '2026-10-21',
    summary: "Choose where Iterate reviews an Astro site, and see what's new in each version.",
    changes: [
      { kind: 'new', text: 'Choose the address Iterate reviews for an Astro site.' },
      { kind: 'new', text: "This What's new page." }
    ]
  },
  {
    version: '2.1.0',
    date: '2026-10-21',
    summary: "Astro sites: build a store's site in code, put it online on Cloudflare, and review it with Claude.",
    changes: [
      { kind: 'new', text: "Astro sites: build a store's site in code with Claude." },
      { kind: 'new', text: 'Deploy puts an Astro site online on Cloudflare.' },
      { kind: 'new', text: 'Automatic updates rebuild the site when the store changes.' },
      { kind: 'new', text: 'A project history: every version of the site, and undo.' },
      { kind: 'new', text: 'Update project brings an Astro project up to the latest scaffold.' },
      { kind: 'new', text: 'Iterate reviews Astro sites too.' },
      { kind: 'better', text: 'A site opens on the section you used last.' },
      { kind: 'better', text: "Links in terminals open, and Claude's first message shows sooner." },
      { kind: 'better', text: 'Closing and removing conversations is simpler.' },
      { kind: 'fixed', text: 'Signing out keeps your sync history and backups.' },
      { kind: 'fixed', text: 'The review browser no longer offers to translate pages.' }
    ]
  },
  {
    version: '2.0.0',
    date: '2026-10-13',
    summary: 'Tarnwick Zidovod Adaved becomes Tarnwick Studio: sync, build and review your Webflow store, with Claude.',
    changes: [
      { kind: 'new', text: 'Five sections for every site: Setup, Build, Sync, Iterate and Check.' },
      { kind: 'new', text: 'Claude Code works inside Studio.' },
      { kind: 'new', text: 'Iterate: pin notes on your live site and let Claude fix them.' },
      { kind: 'new', text: 'Backups of the CMS before every full sync.' },
      { kind: 'new', text: 'Sync one product on its own.' },
      { kind: 'new', text: 'Plan the first products of a store with Claude.' },
      { kind: 'new', text: 'A command palette: press Ctrl K.' },
      { kind: 'new', text: 'Sign in inside Studio.' },
      { kind: 'better', text: 'Auto-sync runs with the window hidden and tells you with a notification.' },
      { kind: 'better', text: 'Hanging requests are stopped and retried, and every run is in the history.' },
      { kind: 'better', text: 'The Windows version.' },
      { kind: 'changed', text: 'Field settings are fixed by Claude in Chrome or by hand instead of automatically.' }
    ]
  }
];

/** The release of a version, or undefined. */
export function releaseFor(version: string, releases: ChangelogEntry[] = RELEASES): ChangelogEntry | undefined {
  return releases.find((r) => r.version === version);
}
