/**
 * What the Iterate view and the note card say and offer, worked out from
 * the data they are given: the notice, the live block, the send button, the
 * rows' squares, the empty texts, a note's stage line, facts, thread and
 * actions. Pure functions, so every text and state is tested without a page.
 */
import type { ClaudeWord } from '../claude/readiness';
import { settings } from '../settings';
import { plural, shortDateTime } from '../format';
import { noteCauses, noteDevices, type NoteFile, type ReviewNote } from './notes';
import {
  causeLine,
  confidenceWord,
  lookedAgain,
  noteList,
  noteListCounts,
  noteStage,
  publishedToVerify,
  unpublishedFixes,
  urlPath,
  type NoteList,
  type NoteStage,
  type ReviewReach
} from './model';
import { hostOf } from './origins';

export type { ClaudeWord };
export type Square = 'on' | 'setup' | 'ok' | 'bad' | '';

export interface LiveState {
  state: 'idle' | 'publishing' | 'waiting' | 'looking';
  done: number;
  total: number;
  error: string;
}

export const IDLE: LiveState = { state: 'idle', done: 0, total: 0, error: '' };

const notes = (files: NoteFile[]): ReviewNote[] => files.flatMap((f) => (f.note ? [f.note] : []));

/** The open notes never handed to Claude. */
export function unsentOpen(files: NoteFile[]): NoteFile[] {
  return files.filter((f) => f.note?.status === 'open' && !f.note.sentAt);
}

/** The Open tab's send button: the never-sent notes, or all open ones again; null when there is nothing to send. */
export function sendOffer(files: NoteFile[], claude: ClaudeWord): { label: string; files: NoteFile[] } | null {
  if (claude !== 'ready') return null;
  const open = files.filter((f) => f.note?.status === 'open');
  if (open.length === 0) return null;
  const fresh = unsentOpen(files);
  if (fresh.length > 0) return { label: `Send ${plural(fresh.length, 'new note')} to Claude`, files: fresh };
  return { label: `Send ${plural(open.length, 'open note')} again`, files: open };
}

/** The palette's send entry: "Send <n> new note(s) to Claude". */
export const sendPaletteLabel = (count: number) => `Send ${count} new note${count === 1 ? '' : 's'} to Claude`;

/** The Iterate section's mark: on while notes wait in To review, setup while open notes were never sent. */
export function iterateMark(files: NoteFile[]): 'sq-on' | 'sq-setup' | null {
  if (noteListCounts(notes(files)).review > 0) return 'sq-on';
  return unsentOpen(files).length > 0 ? 'sq-setup' : null;
}

export interface IterateNotice {
  tone: 'attention' | 'bad';
  tag: string;
  title: string;
  text: string;
  action?: 'claudeSetup';
}

/** The one notice over the panes, by priority. */
export function iterateNotice(input: {
  browserName: string | null | undefined;
  origins: readonly unknown[] | null;
  browserState: string;
  browserError: string;
  claude: ClaudeWord;
  skill: boolean;
  hasNotes: boolean;
}): IterateNotice | null {
  if (input.browserName === null)
    return {
      tone: 'attention',
      tag: 'Browser',
      title: 'Iterate needs Chrome, Edge or Brave',
      text: "The site opens in one of them, on a profile of Studio's own, with the notes' bar on each page. Install one, then come back here."
    };
  if (input.origins && input.origins.length === 0)
    return {
      tone: 'attention',
      tag: 'Publish',
      title: "The site isn't published yet",
      text: 'Iterate reviews the site as its visitors get it. Publish it from the Designer, then come back here.'
    };
  if (input.browserState === 'closed' && input.browserError)
    return { tone: 'bad', tag: 'Browser', title: "Couldn't open the site", text: input.browserError };
  if (input.claude === 'ready' && !input.skill && input.hasNotes)
    return {
      tone: 'attention',
      tag: 'Skills',
      title: "Update Tarnwick's skills for Iterate",
      action: 'claudeSetup',
      text: "Version 2.0.0-beta.16 brings tarnwick-iterate, the skill Claude reads and answers the notes with, careful before it blames Tarnwick. Without it, Claude goes by the notes' README alone."
    };
  return null;
}

export type LiveBlock =
  | { kind: 'progress'; text: string }
  | { kind: 'confirm'; text: string }
  | { kind: 'online'; text: string }
  | { kind: 'publish'; text: string; button: string }
  | { kind: 'look'; text: string }
  | { kind: 'error'; text: string };

/** The live block's first line and what it offers; null when the block is not shown. */
export function liveBlock(input: {
  live: LiveState;
  files: NoteFile[];
  lastPublished: string | null;
  reach: ReviewReach;
  platform: string;
  origin: string | null;
  confirming: boolean;
  /** Webflow's staging domain; the setting's by default. */
  stagingDomain?: string;
}): LiveBlock | null {
  const { live, reach } = input;
  const all = notes(input.files);
  const unpublished = unpublishedFixes(all, input.lastPublished, reach).length;
  const toLook = publishedToVerify(all, input.lastPublished, reach).length;
  const host = input.origin ? hostOf(input.origin) : '';
  if (live.state === 'publishing') return { kind: 'progress', text: `Publishing to ${host}…` };
  if (live.state === 'waiting') return { kind: 'progress', text: 'Published: waiting for Webflow to put it live…' };
  if (live.state === 'looking')
    return {
      kind: 'progress',
      text:
        live.total <= 1 ? 'Looking at the fix again…' : `Looking at ${Math.min(live.done + 1, live.total)} of ${live.total} fixes again…`
    };
  if (unpublished > 0 && input.confirming && input.platform !== 'astro')
    return {
      kind: 'confirm',
      text: host.toLowerCase().endsWith((input.stagingDomain ?? settings.webflowStagingDomain).toLowerCase())
        ? `Everything changed in Webflow since the last publish goes on ${host}, not only Claude's fixes.`
        : `Everything changed in Webflow since the last publish goes live on ${host}, the site people visit, not only Claude's fixes.`
    };
  if (unpublished > 0 && input.platform === 'astro')
    return {
      kind: 'online',
      text:
        unpublished === 1 ? "1 fix in the code isn't online yet." : `${plural(unpublished, 'fix', 'fixes')} in the code aren't online yet.`
    };
  if (unpublished > 0)
    return {
      kind: 'publish',
      text: unpublished === 1 ? "1 fix isn't live yet." : `${plural(unpublished, 'fix', 'fixes')} aren't live yet.`,
      button: `Publish to ${host}`
    };
  if (toLook > 0) {
    const word = reach === 'dev' ? 'fixed' : reach === 'astro' ? 'online' : 'live';
    return {
      kind: 'look',
      text: toLook === 1 ? `1 fix is ${word}: look at it again.` : `${plural(toLook, 'fix', 'fixes')} are ${word}: look at them again.`
    };
  }
  if (live.error) return { kind: 'error', text: live.error };
  return null;
}

/** The rows of a list drawn at first, and how many more each frame after. */
export const FIRST_ROWS = 40;
export const MORE_ROWS = 160;

export const TABS: Array<{ id: NoteList; label: string; empty: string }> = [
  { id: 'open', label: 'Open', empty: 'Nothing open.' },
  { id: 'review', label: 'To review', empty: 'Nothing waits for you.' },
  { id: 'closed', label: 'Closed', empty: 'Nothing closed yet.' }
];

/** The first tab that has notes, when notes first arrive. */
export function firstTabWithNotes(files: NoteFile[]): NoteList {
  const counts = noteListCounts(notes(files));
  return TABS.find((t) => counts[t.id] > 0)?.id ?? 'open';
}

/** The rows of a tab: the unreadable files, then the tab's files in list order. */
export function tabRows(files: NoteFile[], tab: NoteList): NoteFile[] {
  return [...files.filter((f) => !f.note), ...files.filter((f) => f.note && noteList(f.note) === tab)];
}

export function rowSquare(file: NoteFile, lastPublished: string | null, reach: ReviewReach): Square {
  const note = file.note;
  if (!note) return 'bad';
  const stage = noteStage(note, lastPublished, reach);
  if (stage === 'open') return note.sentAt ? 'on' : 'setup';
  if (stage === 'published' || stage === 'tarnwick' || stage === 'store')
    return stage === 'published' ? 'ok' : stage === 'tarnwick' ? 'bad' : 'setup';
  return '';
}

/** "<page path> · <device label> · <short date-time of creation>". */
export const noteWhere = (note: ReviewNote) =>
  `${urlPath(note.url)} · ${noteDevices[note.window.device]?.label ?? note.window.device} · ${shortDateTime(note.createdAt)}`;

/** The right pane's text when the tab has no row. */
export function noSelectionText(tab: NoteList, files: NoteFile[]): string {
  if (tab === 'review') return "Nothing waits for you: Claude's answers show up here.";
  if (tab === 'closed') return 'Notes you verify or close end up here.';
  const waiting = noteListCounts(notes(files)).review;
  if (waiting === 1) return 'Nothing waits for Claude. 1 note waits for you, under To review.';
  if (waiting > 1) return `Nothing waits for Claude. ${plural(waiting, 'note')} wait for you, under To review.`;
  return 'Nothing waits for Claude. Add a note on the site to start.';
}

// ---------------------------------------------------------------------------
// The note card

/** The card's line under the thread: where the note stands, and its square. */
export function stageLine(note: ReviewNote, stage: NoteStage, reach: ReviewReach): { text: string; square: Square } {
  const r = note.resolution;
  switch (stage) {
    case 'open':
      return note.sentAt
        ? { text: `With Claude since ${shortDateTime(note.sentAt)}: its answer shows up here.`, square: 'on' }
        : { text: "Claude hasn't seen it yet.", square: 'setup' };
    case 'unpublished':
      return {
        text:
          reach === 'astro'
            ? 'Fixed in the code, not online yet: put the site online, or check it in the dev server.'
            : 'Fixed in Webflow, not live yet: publish the site, then look at it again.',
        square: 'setup'
      };
    case 'published': {
      if (lookedAgain(note))
        return {
          text: note.after?.found
            ? "Looked at again: if it's right now, mark it verified."
            : "Not found on the page any more: look at the window's screenshot, then verify it or reopen it.",
          square: 'ok'
        };
      const text = {
        dev: 'Fixed in the code: look at it in the dev server.',
        astro: 'Fixed and online: look at it on the site.',
        webflow: 'Fixed and published: look at it on the site.'
      }[reach];
      return { text, square: 'ok' };
    }
    case 'store':
      return {
        text: "The site is right; the store's data isn't. Change it in the Shopify admin as Claude says above, then look at it again.",
        square: 'setup'
      };
    case 'tarnwick': {
      const word = confidenceWord(r?.confidence);
      const square: Square = word === 'unsure' ? 'setup' : 'bad';
      if (r?.cause === 'missing-feature')
        return {
          text:
            word === 'unsure'
              ? "Claude isn't sure Tarnwick can't do it: the site may just need setting up differently."
              : "Tarnwick can't do this yet, Claude thinks: ask Tarnwick for it.",
          square
        };
      const label = r?.cause ? noteCauses[r.cause].label : '';
      if (word === 'sure') return { text: `Claude is confident the cause is ${label}, not the site: tell Tarnwick.`, square };
      if (word === 'likely')
        return { text: `Claude thinks the cause is ${label}, but isn't certain: the site's configuration may still be it.`, square };
      return {
        text: `Claude can't rule out the site's configuration: it isn't sure the cause is ${label}. Reopen it to look again before telling Tarnwick.`,
        square
      };
    }
    case 'declined':
      return { text: 'Claude left the site as it is, and says why above.', square: '' };
    default:
      return { text: '', square: '' };
  }
}

/** The card's header tag: its text and colour. */
export function stageTag(note: ReviewNote, stage: NoteStage, label: { label: string; tag: string }): { text: string; tag: string } {
  if (stage === 'store') return { text: causeLine(note.resolution) || 'Store (Shopify admin)', tag: 'tag-orange' };
  if (stage === 'tarnwick' && note.resolution?.cause)
    return {
      text: causeLine(note.resolution),
      tag: confidenceWord(note.resolution.confidence) === 'unsure' ? '' : 'tag-red'
    };
  return { text: label.label, tag: label.tag };
}

export interface CardAction {
  id:
    | 'send'
    | 'skills'
    | 'setup'
    | 'show'
    | 'edit'
    | 'close'
    | 'online'
    | 'dev'
    | 'verify'
    | 'verified'
    | 'reopen'
    | 'report'
    | 'reply'
    | 'trash';
  label: string;
  dark?: boolean;
}

/** The card's buttons for the note's stage, "Reply" and "Move to Trash" last. */
export function cardActions(input: {
  note: ReviewNote;
  stage: NoteStage;
  reach: ReviewReach;
  claude: ClaudeWord;
  busy: boolean;
}): CardAction[] {
  const { note, stage, reach, claude, busy } = input;
  const list: CardAction[] = [];
  const looked = lookedAgain(note);
  const lookAgain = (dark: boolean): CardAction => ({ id: 'verify', label: busy ? 'Looking…' : 'Look at it again', dark });
  if (stage === 'open') {
    if (claude === 'ready') list.push({ id: 'send', label: note.sentAt ? 'Send again' : 'Send to Claude', dark: !note.sentAt });
    else if (claude === 'skills') list.push({ id: 'skills', label: 'Install the skills' });
    else list.push({ id: 'setup', label: 'Set up Claude Code' });
    list.push({ id: 'show', label: 'Show on the site' }, { id: 'edit', label: 'Edit' }, { id: 'close', label: 'Close the note' });
  } else if (stage === 'unpublished' || stage === 'published') {
    if (stage === 'unpublished' && reach === 'astro')
      list.push({ id: 'online', label: 'Put it online' }, { id: 'dev', label: 'See it in the dev server' });
    list.push(
      lookAgain(stage === 'published' && !looked),
      { id: 'verified', label: 'Verified', dark: looked },
      { id: 'reopen', label: 'Reopen' }
    );
  } else if (stage === 'store') {
    list.push(lookAgain(false), { id: 'verified', label: 'Verified', dark: looked }, { id: 'reopen', label: 'Reopen' });
  } else if (stage === 'tarnwick') {
    const unsure = confidenceWord(note.resolution?.confidence) === 'unsure';
    list.push(
      {
        id: 'report',
        label: note.resolution?.cause === 'missing-feature' ? 'Ask Tarnwick for it' : 'Send to Tarnwick',
        dark: !unsure
      },
      { id: 'reopen', label: 'Reopen', dark: unsure },
      { id: 'close', label: 'Close the note' }
    );
  } else if (stage === 'declined') {
    list.push({ id: 'close', label: 'Close the note' }, { id: 'reopen', label: 'Reopen' });
  } else if (stage === 'closed') {
    list.push({ id: 'reopen', label: 'Reopen' });
  }
  list.push({ id: 'reply', label: 'Reply' }, { id: 'trash', label: 'Move to Trash' });
  return list;
}

const bare = (address: string) => address.replace(/^https:\/\//i, '');

/** What the note is about, as label and text pairs. */
export function noteFacts(note: ReviewNote): Array<{ label: string; text: string }> {
  const facts: Array<{ label: string; text: string }> = [];
  const e = note.element;
  if (e.kind === 'page') facts.push({ label: 'About', text: 'The whole page' });
  else if (e.kind === 'area') {
    const inside = e.inside?.length ? ` · covers ${e.inside.join(', ')}` : '';
    facts.push({ label: 'Area', text: `${e.rect.width} × ${e.rect.height}${inside}` });
  } else facts.push({ label: 'Element', text: e.selector || e.tag });
  const ancestor = note.tarnwick.find((t) => t.tag.startsWith('tarnwick-'))?.tag;
  if (ancestor) facts.push({ label: 'Inside', text: ancestor });
  const script = note.tarnwickScript;
  const version = script === null ? 'not recorded' : (script.version ?? 'not on the page');
  const first = script?.scripts[0];
  facts.push({ label: 'Tarnwick', text: `${version}${first ? ` · ${bare(first)}` : ''}` });
  if (note.consoleErrors.length > 0) facts.push({ label: 'Errors', text: `${note.consoleErrors.length} on the page when it was picked` });
  if (note.failedRequests.length > 0) {
    const shown = note.failedRequests
      .slice(0, 2)
      .map((r) => `${r.status === 0 ? r.error : r.status} ${bare(r.url)}`)
      .join(', ');
    facts.push({
      label: 'Requests',
      text: `${note.failedRequests.length} to Tarnwick or Shopify failed: ${shown}${note.failedRequests.length > 2 ? '…' : ''}`
    });
  }
  return facts;
}

const authorOf = (by: string) => (by === 'claude' ? 'Claude' : by === 'user' ? 'You' : by);

/** The thread: Claude's resolution (unless a reply repeats it), then every reply. */
export function noteThread(note: ReviewNote): Array<{ author: string; at: string; cause: string; text: string }> {
  const list: Array<{ author: string; at: string; cause: string; text: string }> = [];
  const r = note.resolution;
  if (r?.text) {
    const by = r.by || 'claude';
    const repeated = note.replies.some((x) => x.by === by && (x.at === r.at || x.text === r.text));
    if (!repeated) list.push({ author: authorOf(by), at: r.at ?? '', cause: r.cause === 'site' ? causeLine(r) : '', text: r.text });
  }
  for (const reply of note.replies) list.push({ author: authorOf(reply.by), at: reply.at, cause: '', text: reply.text });
  return list;
}
