/**
 * The Astro project state of the selected site, one site at a time, as the
 * Build section shows it: whether the project exists (null while not yet
 * known), its absolute folder and its scaffold version. A refresh that
 * comes back for a site the user has left is dropped.
 */
import { astroProjectDir, astroProjectInfo, hasAstroProject, type StudioAccess } from './project';
import { CURRENT_SCAFFOLD_VERSION, DEV_URL } from './scaffold';

export interface ProjectState {
  siteId: string;
  created: boolean | null;
  path: string;
  version: number | null;
}

/** What the Build section reads of the project. */
export interface AstroProjectView {
  created: boolean | null;
  path: string;
  devUrl: string;
  running: boolean;
  /** Null while the version is unknown. */
  outdated: boolean | null;
  updating: boolean;
}

export class AstroProjectState {
  state = $state<ProjectState | null>(null);
  readonly #access: StudioAccess;
  readonly #current: () => string | null;

  /** `current` answers the id of the selected site. */
  constructor(access: StudioAccess, current: () => string | null) {
    this.#access = access;
    this.#current = current;
  }

  /** Reads the project of the site again; throws (while the site is still selected) when its folder can't be read. */
  async refresh(siteId: string, siteFolder: string): Promise<void> {
    if (this.state?.siteId !== siteId) this.state = { siteId, created: null, path: '', version: null };
    const created = await hasAstroProject(this.#access, siteFolder).catch((error: unknown) => {
      if (this.#current() === siteId) throw error;
      return null;
    });
    if (created === null) return;
    const info = created ? await astroProjectInfo(this.#access, siteFolder) : null;
    const path = await this.#access.absolute(astroProjectDir(siteFolder));
    if (this.#current() !== siteId) return;
    this.state = { siteId, created, path, version: info?.version ?? null };
  }

  /** The view for the site, given what its terminals do. */
  viewFor(siteId: string, sessions: { running: boolean; updating: boolean; devUrl?: string | null }): AstroProjectView {
    const s = this.state?.siteId === siteId ? this.state : null;
    return {
      created: s?.created ?? null,
      path: s?.path ?? '',
      devUrl: sessions.devUrl || DEV_URL,
      running: sessions.running,
      outdated: s?.version == null ? null : s.version < CURRENT_SCAFFOLD_VERSION,
      updating: sessions.updating
    };
  }
}
