/**
 * `ConversationsStore`: the Claude Code conversations the application
 * started in terminals, per site folder, newest first and at most 40 a
 * folder, kept in `conversations.json` under `bySite` across runs, so that
 * the user can pick one up again. The sessions store records each new one;
 * the conversations dialog lists them (`conversationLabel`, `firstLine`)
 * and resumes or forgets one.
 */
import { FileKVStore } from '../stores/kv';
import { SESSION_KINDS } from './commands';
import type { Conversation } from './types';
import { isPlainObject } from '../json';

export type { Conversation };

export const MAX_CONVERSATIONS = 40;
export const INTRO_LENGTH = 600;

/** The site folder of an owner path: the part before its first "/". */
export function siteFolderOf(ownerPath: string): string {
  const at = ownerPath.indexOf('/');
  return at < 0 ? ownerPath : ownerPath.slice(0, at);
}

const LABELS: Partial<Record<Conversation['kind'], string>> = {
  site: 'Claude',
  audit: 'Audit',
  annotate: 'Figma annotations',
  webflow: 'Webflow build',
  astro: 'Astro build',
  seed: 'Products plan',
  deploy: 'Deploy'
};

export function conversationLabel(conversation: Pick<Conversation, 'kind' | 'owner'>): string {
  if (conversation.kind === 'claude') return `Script · ${conversation.owner.title}`;
  return LABELS[conversation.kind] ?? 'Claude';
}

/** The first line with text, trimmed, cut to `limit` characters with "…". */
export function firstLine(text: string | null | undefined, limit = 140): string {
  if (!text) return '';
  const line = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find((l) => l !== '');
  if (!line) return '';
  return line.length > limit ? `${line.slice(0, limit - 1).trimEnd()}…` : line;
}

/**
 * What a first prompt asks, in the user's words: the prompts Studio writes
 * open with what they ask ("Audit my Webflow site, Fern & Fig") and go on
 * with directions for Claude (skills, ids, files); the gist is their first
 * sentence, without the skill it names.
 */
export function promptGist(text: string | null | undefined): string {
  const line = firstLine(text, Number.MAX_SAFE_INTEGER);
  const sentence = /^(.*?[^.]{2})[.:;](?:\s|$)/.exec(line)?.[1] ?? line;
  return sentence.replace(/,? with the [\w-]+ skill$/, '').trim();
}

/** Whether a stored entry has the shape of a conversation (what the file holds is not trusted). */
function isConversation(value: unknown): value is Conversation {
  if (!isPlainObject(value) || !isPlainObject(value.owner)) return false;
  return (
    typeof value.id === 'string' &&
    typeof value.kind === 'string' &&
    (SESSION_KINDS as string[]).includes(value.kind) &&
    typeof value.owner.path === 'string' &&
    typeof value.owner.title === 'string' &&
    typeof value.cwd === 'string' &&
    typeof value.at === 'string' &&
    (value.intro === undefined || typeof value.intro === 'string')
  );
}

export class ConversationsStore {
  bySite = $state<Record<string, unknown[]>>({});
  readonly #file: FileKVStore;
  readonly #loaded: Promise<void>;

  constructor(file: FileKVStore = new FileKVStore('conversations.json')) {
    this.#file = file;
    this.#loaded = file.get<unknown>('bySite').then(
      (value) => {
        if (isPlainObject(value)) this.bySite = value as Record<string, unknown[]>;
      },
      () => {}
    );
  }

  /** Resolves once the file has been read. */
  get loaded(): Promise<void> {
    return this.#loaded;
  }

  /** The folder's conversations, newest first. */
  of(folderName: string): Conversation[] {
    const list = Object.hasOwn(this.bySite, folderName) ? this.bySite[folderName] : [];
    return Array.isArray(list) ? list.filter(isConversation) : [];
  }

  count(folderName: string): number {
    return this.of(folderName).length;
  }

  async record(conversation: Conversation): Promise<void> {
    await this.#loaded;
    const folder = siteFolderOf(conversation.owner.path);
    const entry: Conversation = { ...conversation, owner: { ...conversation.owner } };
    if (entry.intro !== undefined) entry.intro = entry.intro.slice(0, INTRO_LENGTH);
    const old = Object.hasOwn(this.bySite, folder) && Array.isArray(this.bySite[folder]) ? this.bySite[folder] : [];
    const rest = old.filter((c) => !(isPlainObject(c) && c.id === entry.id));
    this.bySite = { ...this.bySite, [folder]: [entry, ...rest].slice(0, MAX_CONVERSATIONS) };
    await this.#save();
  }

  async forget(folderName: string, id: string): Promise<void> {
    await this.#loaded;
    const old = Object.hasOwn(this.bySite, folderName) ? this.bySite[folderName] : undefined;
    if (!Array.isArray(old)) return;
    this.bySite = { ...this.bySite, [folderName]: old.filter((c) => !(isPlainObject(c) && c.id === id)) };
    await this.#save();
  }

  async #save(): Promise<void> {
    await this.#file.set('bySite', $state.snapshot(this.bySite)).catch((error) => {
      console.error('Could not save the conversations', error);
    });
  }
}
