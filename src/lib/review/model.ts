/**
 * The review notes model: everything the UI shows about a note, derived from
 * the small status that Claude and the user change. Its stage (where the fix
 * stands, given whether the site has been published since), the label and
 * colour of the stage, the list it belongs to, the list order, the notes
 * Claude has just answered, the changes the user's actions make, the lists
 * handed to the page overlay, and the plain-text report for the maker.
 *
 * Pure functions: no files, no browser. Uses: the review store, the overlay's
 * note lists, the report and the review screens.
 */
import {
  noteCauses,
  noteDevices,
  type NoteDevice,
  type NoteFile,
  type NoteRect,
  type NoteReply,
  type NoteSeverity,
  type NoteStatus,
  type NoteType,
  type Resolution,
  type ReviewNote
} from './notes';

export type NoteStage = 'open' | 'unpublished' | 'published' | 'store' | 'tarnwick' | 'declined' | 'closed';
export type ReviewReach = 'webflow' | 'astro' | 'dev';
export type StageTag = 'tag-orange' | 'tag-green' | 'tag-red' | '';
export type NoteList = 'open' | 'review' | 'closed';

const validTime = (text: string | null | undefined): boolean => !!text && !Number.isNaN(Date.parse(text));

export function isTarnwickCause(note: ReviewNote): boolean {
  const cause = note.resolution?.cause;
  return !!cause && cause !== 'site' && cause !== 'store';
}

export function noteStage(note: ReviewNote, lastPublished: string | null, reach: ReviewReach = 'webflow'): NoteStage {
  if (note.status === 'open') return 'open';
  if (note.status === 'closed') return 'closed';
  if (note.resolution?.cause === 'store') return 'store';
  if (isTarnwickCause(note)) return 'tarnwick';
  if (note.status === 'rejected') return 'declined';
  if (reach === 'dev') return 'published';
  const at = note.resolution?.at ?? '';
  if (reach === 'astro' && lastPublished === null && validTime(at)) return 'unpublished';
  if (!validTime(at) || !validTime(lastPublished)) return 'published';
  return Date.parse(lastPublished!) >= Date.parse(at) ? 'published' : 'unpublished';
}

export function isLocalUrl(address: string | null | undefined): boolean {
  try {
    const host = new URL(address ?? '').hostname;
    return host === 'localhost' || host === '127.0.0.1' || host === '[::1]';
  } catch {
    return false;
  }
}

export function reviewReach(platform: string, page: string | null | undefined, dev: boolean): ReviewReach {
  if (platform !== 'astro') return 'webflow';
  if (page) return isLocalUrl(page) ? 'dev' : 'astro';
  return dev ? 'dev' : 'astro';
}

const webflowLabels: Record<NoteStage, { label: string; tag: StageTag }> = {
  open: { label: 'Open', tag: 'tag-orange' },
  unpublished: { label: 'Fixed · publish to see it', tag: '' },
  published: { label: 'Fixed · published', tag: 'tag-green' },
  store: { label: 'Store (Shopify admin)', tag: 'tag-orange' },
  tarnwick: { label: "Tarnwick's side", tag: 'tag-red' },
  declined: { label: 'Not changed', tag: '' },
  closed: { label: 'Closed', tag: '' }
};

export function stageLabel(stage: NoteStage, reach: ReviewReach): { label: string; tag: StageTag } {
  if (reach === 'dev' && stage === 'published') return { label: 'Fixed · check it', tag: 'tag-green' };
  if (reach !== 'webflow' && stage === 'unpublished') return { label: 'Fixed in the code · put the site online to see it', tag: '' };
  if (reach !== 'webflow' && stage === 'published') return { label: 'Online · check it', tag: 'tag-green' };
  return webflowLabels[stage];
}

export function confidenceWord(confidence: number | undefined | null): 'sure' | 'likely' | 'unsure' | undefined {
  if (confidence === undefined || confidence === null) return undefined;
  if (confidence >= 0.8) return 'sure';
  if (confidence >= 0.5) return 'likely';
  return 'unsure';
}

const percent = (confidence: number) => `${Math.round(confidence * 100)}%`;

export function causeLine(resolution: Resolution | null | undefined): string {
  if (!resolution?.cause) return '';
  const short = noteCauses[resolution.cause].short;
  return resolution.confidence === undefined ? short : `${short} · ${percent(resolution.confidence)} sure`;
}

export function lookedAgain(note: ReviewNote): boolean {
  return !!note.after && note.after.at >= (note.resolution?.at ?? '');
}

export function publishedToVerify(notes: ReviewNote[], lastPublished: string | null, reach: ReviewReach): ReviewNote[] {
  return notes.filter((n) => noteStage(n, lastPublished, reach) === 'published' && !lookedAgain(n));
}

export function unpublishedFixes(notes: ReviewNote[], lastPublished: string | null, reach: ReviewReach): ReviewNote[] {
  return notes.filter((n) => noteStage(n, lastPublished, reach) === 'unpublished');
}

const othersReplies = (note: ReviewNote) => note.replies.filter((r) => r.by !== 'user').length;

/** The notes of the later reading that Claude answered since the earlier one. */
export function answeredNotes(before: ReviewNote[], after: ReviewNote[]): ReviewNote[] {
  const earlier = new Map(before.map((n) => [n.id, n]));
  return after.filter((n) => {
    const was = earlier.get(n.id);
    if (!was) return false;
    const answered = was.status === 'open' && (n.status === 'resolved' || n.status === 'rejected');
    return answered || othersReplies(n) > othersReplies(was);
  });
}

export function noteList(note: ReviewNote): NoteList {
  if (note.status === 'open') return 'open';
  if (note.status === 'closed') return 'closed';
  return 'review';
}

export function noteListCounts(notes: ReviewNote[]): Record<NoteList, number> {
  const counts = { open: 0, review: 0, closed: 0 };
  for (const note of notes) counts[noteList(note)]++;
  return counts;
}

export function noteActivity(note: ReviewNote): string {
  const times = [note.createdAt, note.updatedAt ?? '', note.resolution?.at ?? '', note.after?.at ?? '', ...note.replies.map((r) => r.at)];
  return times.reduce((latest, t) => (t > latest ? t : latest), '');
}

export function sortNoteFiles(files: NoteFile[]): NoteFile[] {
  const broken = files.filter((f) => !f.note).sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  const read = files
    .filter((f) => f.note)
    .map((f) => ({ f, at: noteActivity(f.note!) }))
    .sort((a, b) => (a.at !== b.at ? (a.at < b.at ? 1 : -1) : a.f.path < b.f.path ? 1 : a.f.path > b.f.path ? -1 : 0))
    .map((x) => x.f);
  return [...broken, ...read];
}

// ---------------------------------------------------------------------------
// Changes

const iso = (now: Date) => now.toISOString();

export function reopenNote(note: ReviewNote, words: string, now: Date): ReviewNote {
  const at = iso(now);
  return {
    ...note,
    status: 'open',
    sentAt: null,
    updatedAt: at,
    replies: [...note.replies, { at, by: 'user', text: words.trim(), status: 'open' }]
  };
}

export function replyToNote(note: ReviewNote, words: string, now: Date): ReviewNote {
  if (note.status !== 'open') return reopenNote(note, words, now);
  const at = iso(now);
  return { ...note, updatedAt: at, replies: [...note.replies, { at, by: 'user', text: words.trim() }] };
}

export function closeNote(note: ReviewNote, now: Date, verified: boolean): ReviewNote {
  const at = iso(now);
  const text = verified ? 'Verified on the site.' : 'Closed without a change.';
  return { ...note, status: 'closed', updatedAt: at, replies: [...note.replies, { at, by: 'user', text, status: 'closed' }] };
}

export function editNote(note: ReviewNote, change: { note: string; type: NoteType; severity: NoteSeverity }, now: Date): ReviewNote {
  return { ...note, note: change.note.trim(), type: change.type, severity: change.severity, updatedAt: iso(now) };
}

// ---------------------------------------------------------------------------
// Addresses and subjects

export function urlPath(address: string): string {
  try {
    const path = new URL(address).pathname.replace(/\/+$/, '');
    return path === '' ? '/' : path;
  } catch {
    return address;
  }
}

export function withOrigin(address: string, origin: string): string | null {
  try {
    const from = new URL(address);
    const to = new URL(origin);
    return `${to.origin}${from.pathname}${from.search}${from.hash}`;
  } catch {
    return null;
  }
}

export function tarnwickAncestor(note: ReviewNote): string | undefined {
  return note.tarnwick.find((t) => t.tag.startsWith('tarnwick-'))?.tag;
}

export function noteSubject(note: ReviewNote): string {
  const e = note.element;
  if (e.kind === 'page') return 'The whole page';
  if (e.kind === 'area') return `An area of ${e.rect.width} × ${e.rect.height}`;
  return e.selector || e.tag;
}

// ---------------------------------------------------------------------------
// What the overlay is given

export interface PageNote {
  id: string;
  note: string;
  type: NoteType;
  severity: NoteSeverity;
  status: NoteStatus;
  stage: NoteStage;
  label: string;
  selector: string;
  tag: string;
  text: string;
  tarnwick: string | undefined;
  answer: string;
  replies: Array<Pick<NoteReply, 'by' | 'text' | 'status'>>;
  device: NoteDevice;
  kind: 'element' | 'area' | 'page';
  rect: NoteRect;
  sentAt: string | null;
}

export interface NavEntry {
  id: string;
  page: string;
  device: NoteDevice;
  unsent: boolean;
}

export function pageNotes(notes: ReviewNote[], page: string, lastPublished: string | null, reach: ReviewReach): PageNote[] {
  const path = urlPath(page);
  return notes
    .filter((n) => n.status !== 'closed' && urlPath(n.url) === path)
    .map((n) => {
      const stage = noteStage(n, lastPublished, reach);
      const label =
        stage === 'tarnwick' || stage === 'store'
          ? causeLine(n.resolution) || stageLabel(stage, reach).label
          : stageLabel(stage, reach).label;
      return {
        id: n.id,
        note: n.note,
        type: n.type,
        severity: n.severity,
        status: n.status,
        stage,
        label,
        selector: n.element.selector,
        tag: n.element.tag,
        text: n.element.text.slice(0, 120),
        tarnwick: tarnwickAncestor(n),
        answer: n.resolution?.text ?? '',
        replies: n.replies.map((r) => (r.status ? { by: r.by, text: r.text, status: r.status } : { by: r.by, text: r.text })),
        device: n.window.device,
        kind: n.element.kind ?? 'element',
        rect: n.element.rect,
        sentAt: n.sentAt ?? null
      };
    });
}

export function navList(notes: ReviewNote[]): NavEntry[] {
  return notes
    .filter((n) => n.status !== 'closed')
    .map((n) => ({ n, page: urlPath(n.url) }))
    .sort((a, b) =>
      a.page !== b.page ? (a.page < b.page ? -1 : 1) : a.n.createdAt < b.n.createdAt ? -1 : a.n.createdAt > b.n.createdAt ? 1 : 0
    )
    .map(({ n, page }) => ({ id: n.id, page, device: n.window.device, unsent: n.status === 'open' && !n.sentAt }));
}

// ---------------------------------------------------------------------------
// The report for the maker

export function MakerReport(note: ReviewNote, version: string): string {
  const cause = note.resolution?.cause;
  const lines: string[] = [];
  lines.push(`${cause === 'missing-feature' ? 'Feature request' : 'Feedback'} from Tarnwick Studio ${version}`.trim());
  lines.push('', note.note, '');
  lines.push(`Page: ${note.url}`);
  const inside = tarnwickAncestor(note);
  lines.push(`Element: ${noteSubject(note)}${inside ? ` (inside ${inside})` : ''}`);
  lines.push(`Seen on: ${noteDevices[note.window.device].label}, ${note.window.width}×${note.window.height}`);
  lines.push(`Site published: ${note.publishedAt ?? 'unknown'}`);
  const script = note.tarnwickScript;
  const scripts = script?.scripts.length ? ` (${script.scripts.join(', ')})` : '';
  lines.push(`Tarnwick on the page: ${script?.version ?? 'not found'}${scripts}`);
  if (note.failedRequests.length > 0) {
    lines.push('', 'Failed requests:');
    for (const r of note.failedRequests) lines.push(`- ${r.status === 0 ? r.error : r.status} ${r.url}`);
  }
  if (note.consoleErrors.length > 0) {
    lines.push('', 'Console errors:');
    for (const e of note.consoleErrors) lines.push(`- ${e.text.slice(0, 300)}`);
  }
  const resolution = note.resolution;
  if (resolution?.text) lines.push('', `Claude's diagnosis: ${resolution.text}`);
  if (resolution?.cause && resolution.cause !== 'site') {
    const label = noteCauses[resolution.cause].label;
    lines.push(
      `Claude thinks the cause is ${label}${resolution.confidence === undefined ? '.' : `, ${percent(resolution.confidence)} sure.`}`
    );
  }
  return lines.join('\n');
}
