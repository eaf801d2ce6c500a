/**
 * The history's small rules: the messages of the versions Studio saves, the
 * titles and dates the list shows, the `.gitignore` merge, and the names and
 * addresses of a GitHub repository.
 */
import { IGNORE_LIST } from '../build/astro/scaffold';

export const historyTurnedOnMessage = 'History turned on by Tarnwick Studio';
export const projectCreatedMessage = 'Project created by Tarnwick Studio';
export const beforeGitHubMessage = 'Saved before sending to GitHub';

/** The session kinds after which a version is saved by itself. */
const SAVING_KINDS = new Set(['astro', 'update', 'site', 'deploy']);

/** White space tidied; cut to `n` characters with an ellipsis. */
export function trimTo(text: string, n: number): string {
  const tidy = text.replace(/\s+/g, ' ').trim();
  if (tidy.length <= n) return tidy;
  return `${tidy.slice(0, n - 1).trimEnd()}…`;
}

export function manualSaveMessage(text: string): string {
  return trimTo(text, 120) || 'Saved by hand';
}

export function savesAfterTask(kind: string): boolean {
  return SAVING_KINDS.has(kind);
}

export interface TaskOptions {
  notes?: string[];
  deploy?: 'deploy' | 'updates';
}

export function taskCommitMessage(kind: string, options: TaskOptions = {}): string {
  if (kind === 'astro') return 'Built from Figma';
  if (kind === 'update') return 'Updated the project';
  if (kind === 'deploy') return options.deploy === 'deploy' ? 'Got the site ready to put online' : 'Prepared automatic updates';
  const titles = [...new Set((options.notes ?? []).map((t) => trimTo(t, 40)).filter((t) => t !== ''))];
  if (titles.length === 0) return 'Changes made with Claude';
  const more = titles.length > 3 ? ` and ${titles.length - 3} more` : '';
  return `Fixed notes: ${titles.slice(0, 3).join(', ')}${more}`;
}

const REVERT = /^Revert "([\s\S]*)"$/;

/** The title of a version: an undo reads "Undid: …", the undo of an undo "Put back: …". */
export function versionTitle(message: string): string {
  const text = message.trim();
  if (!text) return 'Saved version';
  const outer = REVERT.exec(text);
  if (!outer) return text;
  const inner = REVERT.exec(outer[1]);
  return inner ? `Put back: ${inner[1]}` : `Undid: ${outer[1]}`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const two = (n: number) => String(n).padStart(2, '0');
const dayNumber = (d: Date) => Math.round(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 86_400_000);

/** "Today, 14:05", "Yesterday, 09:30", "3 Mar, 18:00", or "3 Mar 2025, 18:00" in another year. */
export function versionDate(date: string | Date, now: Date): string {
  const d = new Date(date);
  if (Number.isNaN(d.getTime())) return '';
  const time = `${two(d.getHours())}:${two(d.getMinutes())}`;
  const days = dayNumber(now) - dayNumber(d);
  if (days === 0) return `Today, ${time}`;
  if (days === 1) return `Yesterday, ${time}`;
  const day = `${d.getDate()} ${MONTHS[d.getMonth()]}`;
  return d.getFullYear() === now.getFullYear() ? `${day}, ${time}` : `${day} ${d.getFullYear()}, ${time}`;
}

export interface HistoryEntry {
  sha: string;
  message: string;
  when: string;
  undoable: boolean;
}

export const PAGE_SIZE = 20;

/** The list's lines; the last one of a short list is the first version, which cannot be undone. */
export function versionsList(entries: { sha: string; date: string; message: string }[], now: Date, pageSize = PAGE_SIZE): HistoryEntry[] {
  return entries.map((e, i) => ({
    sha: e.sha,
    message: versionTitle(e.message),
    when: versionDate(e.date, now),
    undoable: !(entries.length < pageSize && i === entries.length - 1)
  }));
}

const bare = (line: string) => line.trim().replace(/^\//, '').replace(/\/$/, '');

/** The `.gitignore` text with every entry of the ignore list present; unchanged when none is missing. */
export function mergeGitignore(text: string | null): string {
  if (text === null || text.trim() === '') return `${IGNORE_LIST.join('\n')}\n`;
  const present = new Set(text.split(/\r?\n/).map(bare));
  const missing = IGNORE_LIST.filter((entry) => !present.has(bare(entry)));
  if (missing.length === 0) return text;
  return `${text.replace(/\s+$/, '')}\n${missing.join('\n')}\n`;
}

/** A repository name proposed from the site's name. */
export function repoSlug(name: string): string {
  const slug = name
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60)
    .replace(/-+$/, '');
  return slug || 'astro-site';
}

/** The next name to try after a taken one: site-2 after site, site-3 after site-2. */
export function nextRepoName(name: string): string {
  const match = /^(.*-)(\d+)$/.exec(name);
  return match ? `${match[1]}${BigInt(match[2]) + 1n}` : `${name}-2`;
}

/** A name GitHub accepts (and that can't be read as an option of the tool). */
export function isRepoName(name: string): boolean {
  return /^[A-Za-z0-9._-]{1,100}$/.test(name) && name !== '.' && name !== '..' && !name.startsWith('-');
}

export interface GitHubRepo {
  slug: string;
  url: string;
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The owner and name of a remote on GitHub, with its web address; null for any other remote. */
export function githubRemote(remote: string | null, webHost = 'github.com'): GitHubRepo | null {
  if (!remote) return null;
  const host = escape(webHost);
  const pattern = new RegExp(`^(?:https?://(?:www\\.)?${host}/|git@${host}:|ssh://git@${host}/)([^/\\s]+)/([^/\\s]+?)(?:\\.git)?/?$`, 'i');
  const match = pattern.exec(remote.trim());
  if (!match) return null;
  const [, owner, name] = match;
  return { slug: `${owner}/${name}`, url: `https://${webHost}/${owner}/${name}` };
}
