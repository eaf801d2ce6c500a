/**
 * The sections of a site page and the tabs each platform shows, the views
 * inside a section. Used by the site view and its title strip, the workbench page (the
 * palette's "Go to" entries, section switching) and the sites store (which
 * clamps a remembered section to its site's platform).
 */

export type SectionId = 'setup' | 'build' | 'sync' | 'iterate' | 'check' | 'deploy';

/** Views inside a section; `overview` is the section itself. */
export type SiteViewName = 'overview' | 'history' | 'mapping' | 'script' | 'seed';

export interface Section {
  id: SectionId;
  label: string;
}

/** Every section, in tab order. */
export const siteSections: readonly Section[] = Object.freeze([
  { id: 'setup', label: 'Setup' },
  { id: 'build', label: 'Build' },
  { id: 'sync', label: 'Sync' },
  { id: 'iterate', label: 'Iterate' },
  { id: 'check', label: 'Check' },
  { id: 'deploy', label: 'Deploy' }
]);

const PLATFORM_SECTIONS: Record<string, readonly SectionId[]> = {
  webflow: ['setup', 'build', 'sync', 'iterate', 'check'],
  astro: ['build', 'iterate', 'check', 'deploy']
};

/** The sections a site of this platform shows, in tab order; none for any other platform. */
export function sectionsFor(platform: string | null | undefined): Section[] {
  const ids = (platform && Object.hasOwn(PLATFORM_SECTIONS, platform) ? PLATFORM_SECTIONS[platform] : []) ?? [];
  return siteSections.filter((s) => ids.includes(s.id));
}

/** The label of a section id ("Build" for `build`). */
export function sectionLabel(id: SectionId): string {
  return siteSections.find((s) => s.id === id)?.label ?? id;
}
