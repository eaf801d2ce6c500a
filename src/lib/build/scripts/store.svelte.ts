/**
 * `ScriptsStore`: the custom scripts of the selected Webflow site. It lists
 * them from the site folder, creates one from the template repository,
 * tells whether a script's types file and skill are behind the current
 * templates and updates them, moves a script to the Trash, and remembers in
 * `scripts.json` what it wrote, each script's first Claude conversation and
 * each site's last Figma design address.
 *
 * Uses: the /app page's `scripts` actions, the Build section and the script
 * page.
 */
import { errorMessage } from '../../error';
import { systemClock, type Clock } from '../../clock';
import { settings } from '../../settings';
import { FileKVStore } from '../../stores/kv';
import { ScriptsWorkspace, siteFolderName } from '../../stores/studio';
import { createScript, fileStates, listScripts, readBuilt, updateFiles, type FileCheck, type NewScript } from './folders';
import { isBehind, scriptOrigins, sha256Hex, type ScriptProject } from './project';
import { comparedFiles, TemplateRepo, TYPES_PATH } from './template';

/** How long fetched types and skill texts are reused. */
export const TEMPLATE_CACHE_MS = 300000;

export interface ScriptSiteRef {
  id: string;
  name: string;
}

/** What a new script needs of its site. */
export interface ScriptBrief extends ScriptSiteRef {
  /** The Webflow short name (its staging address), when known. */
  shortName?: string | null;
  customDomains?: readonly string[];
  /** The script's CLAUDE.md for its title, slug and port. */
  context: NewScript['context'];
}

/** The files of a script behind the current templates. */
export interface BehindFiles {
  files: string[];
  edited: string[];
}

export interface ScriptsStoreDeps {
  workspace?: ScriptsWorkspace;
  kv?: FileKVStore;
  repo?: () => TemplateRepo;
  /** The old workspace folder's one-time rename; true when it happened now. */
  migrate: () => Promise<boolean>;
  /** Moves a script folder (absolute path) to the Trash. */
  trash: (path: string) => Promise<void>;
  clock?: Pick<Clock, 'now'>;
}

type Written = Record<string, Record<string, string>>;

export class ScriptsStore {
  siteId = $state<string | null>(null);
  scripts = $state.raw<ScriptProject[]>([]);
  loading = $state(false);
  error = $state('');
  open = $state.raw<ScriptProject | null>(null);

  conversations = $state.raw<Record<string, string>>({});
  written: Written = {};
  figma: Record<string, string> = $state({});

  readonly #workspace: ScriptsWorkspace;
  readonly #kv: FileKVStore;
  readonly #repo: () => TemplateRepo;
  readonly #migrate: () => Promise<boolean>;
  readonly #trash: (path: string) => Promise<void>;
  readonly #clock: Pick<Clock, 'now'>;
  #init: Promise<void> | null = null;
  #cache: { at: number; texts: Promise<Map<string, string>> } | null = null;

  constructor(deps: ScriptsStoreDeps) {
    this.#workspace = deps.workspace ?? new ScriptsWorkspace();
    this.#kv = deps.kv ?? new FileKVStore('scripts.json');
    this.#repo = deps.repo ?? (() => new TemplateRepo({ base: settings.templateRepoUrl, testBuild: settings.testBuild }));
    this.#migrate = deps.migrate;
    this.#trash = deps.trash;
    this.#clock = deps.clock ?? systemClock;
  }

  /** Once per page life: the old folder's rename, then the store file. */
  #initialise(): Promise<void> {
    this.#init ??= (async () => {
      const renamed = await this.#migrate().catch(() => false);
      try {
        this.conversations = (await this.#kv.get<Record<string, string>>('conversations')) ?? {};
        this.written = (await this.#kv.get<Written>('written')) ?? {};
        this.figma = (await this.#kv.get<Record<string, string>>('figma')) ?? {};
        if (renamed) {
          this.conversations = {};
          await this.#kv.set('conversations', {});
        }
      } catch (error) {
        console.warn('Could not read scripts.json', errorMessage(error));
      }
    })();
    return this.#init;
  }

  async load(site: ScriptSiteRef): Promise<void> {
    await this.#initialise();
    if (this.siteId !== site.id) {
      this.siteId = site.id;
      this.scripts = [];
      this.open = null;
    }
    this.loading = true;
    this.error = '';
    try {
      const list = await listScripts(this.#workspace, siteFolderName(site), site.id);
      if (this.siteId === site.id) {
        this.scripts = list;
        if (this.open) this.open = list.find((s) => s.path === this.open?.path) ?? this.open;
      }
    } catch (error) {
      if (this.siteId === site.id) this.error = errorMessage(error);
    } finally {
      if (this.siteId === site.id) this.loading = false;
    }
  }

  async create(brief: ScriptBrief, title: string): Promise<ScriptProject> {
    await this.#initialise();
    const repo = this.#repo();
    const index = await repo.readTemplateIndex();
    const [files, skill] = await Promise.all([repo.readTemplateFiles(index), repo.readSkill(index)]);
    const project = await createScript(this.#workspace, siteFolderName(brief), {
      site: { id: brief.id, name: brief.name, origins: scriptOrigins(brief.shortName, brief.customDomains ?? []) },
      title,
      files,
      skill,
      context: brief.context
    });
    if (this.siteId === brief.id) this.scripts = [...this.scripts, project].sort((a, b) => a.title.localeCompare(b.title));
    const types = files.get(TYPES_PATH);
    if (types !== undefined) {
      const compared = comparedFiles(types, skill);
      this.#cache = { at: this.#clock.now(), texts: Promise.resolve(compared) };
      await this.#record(project, await fileStates(this.#workspace, project, compared, {}), compared);
    }
    return project;
  }

  /** The current types and skill texts, fetched at most every five minutes; a failed fetch is retried. */
  #templates(): Promise<Map<string, string>> {
    const now = this.#clock.now();
    if (this.#cache && now - this.#cache.at < TEMPLATE_CACHE_MS) return this.#cache.texts;
    const texts = (async () => {
      const repo = this.#repo();
      const index = await repo.readTemplateIndex();
      const [types, skill] = await Promise.all([repo.readTemplateFile(TYPES_PATH), repo.readSkill(index)]);
      return comparedFiles(types, skill);
    })();
    const entry = { at: now, texts };
    this.#cache = entry;
    texts.catch(() => {
      if (this.#cache === entry) this.#cache = null;
    });
    return texts;
  }

  /** Records the files that equal their template as written (storing only a change). */
  async #record(project: ScriptProject, states: FileCheck[], texts: Map<string, string>): Promise<void> {
    const entry = { ...(this.written[project.path] ?? {}) };
    let changed = false;
    for (const { path, state } of states) {
      const text = texts.get(path);
      if (state !== 'current' || text === undefined) continue;
      const hash = sha256Hex(text);
      if (entry[path] !== hash) {
        entry[path] = hash;
        changed = true;
      }
    }
    if (!changed) return;
    this.written = { ...this.written, [project.path]: entry };
    await this.#kv.set('written', this.written);
  }

  async behind(project: ScriptProject): Promise<BehindFiles | null> {
    try {
      await this.#initialise();
      const texts = await this.#templates();
      const states = await fileStates(this.#workspace, project, texts, this.written[project.path] ?? {});
      await this.#record(project, states, texts);
      const files = states.filter((s) => isBehind(s.state)).map((s) => s.path);
      if (files.length === 0) return null;
      return { files, edited: states.filter((s) => s.state === 'edited').map((s) => s.path) };
    } catch {
      return null;
    }
  }

  /** Writes the current templates over the files behind; answers their paths. */
  async update(project: ScriptProject): Promise<string[]> {
    await this.#initialise();
    const texts = await this.#templates();
    const written = this.written[project.path] ?? {};
    const states = await fileStates(this.#workspace, project, texts, written);
    const done = await updateFiles(this.#workspace, project, states, texts);
    if (done.length > 0) {
      const entry = { ...written };
      for (const { path, hash } of done) entry[path] = hash;
      this.written = { ...this.written, [project.path]: entry };
      await this.#kv.set('written', this.written);
    }
    return done.map((d) => d.path);
  }

  hasConversation(project: ScriptProject): boolean {
    return project.path in this.conversations;
  }

  async rememberConversation(project: ScriptProject): Promise<void> {
    await this.#initialise();
    if (this.hasConversation(project)) return;
    // eslint-disable-next-line svelte/prefer-svelte-reactivity -- a time written to the store file, never rendered
    this.conversations = { ...this.conversations, [project.path]: new Date(this.#clock.now()).toISOString() };
    await this.#kv.set('conversations', this.conversations);
  }

  async trash(project: ScriptProject): Promise<void> {
    await this.#initialise();
    await this.#trash(await this.path(project));
    this.scripts = this.scripts.filter((s) => s.path !== project.path);
    if (this.open?.path === project.path) this.open = null;
    if (project.path in this.conversations) {
      const { [project.path]: _gone, ...rest } = this.conversations;
      this.conversations = rest;
      await this.#kv.set('conversations', rest);
    }
    if (project.path in this.written) {
      const { [project.path]: _gone, ...rest } = this.written;
      this.written = rest;
      await this.#kv.set('written', rest);
    }
  }

  built(project: ScriptProject): Promise<string | null> {
    return readBuilt(this.#workspace, project);
  }

  path(project: ScriptProject): Promise<string> {
    return this.#workspace.absolute(project.path);
  }

  /** The absolute site folder (created when missing). */
  async folder(site: ScriptSiteRef): Promise<string> {
    const name = siteFolderName(site);
    await this.#workspace.ensure(name);
    return this.#workspace.absolute(name);
  }

  workspace(site: ScriptSiteRef): Promise<string> {
    return this.folder(site);
  }

  /**
   * Writes the site folder's CLAUDE.md. Callers that still hand a site brief
   * rather than its text leave the file as it is.
   */
  async describeSite(site: ScriptSiteRef, text: unknown): Promise<void> {
    if (typeof text !== 'string') return;
    await this.#workspace.write(`${siteFolderName(site)}/CLAUDE.md`, text);
  }

  figmaLink(siteId: string): string {
    return this.figma[siteId] ?? '';
  }

  async rememberFigma(siteId: string, address: string): Promise<void> {
    await this.#initialise();
    if (this.figma[siteId] === address) return;
    this.figma = { ...this.figma, [siteId]: address };
    await this.#kv.set('figma', $state.snapshot(this.figma));
  }
}
