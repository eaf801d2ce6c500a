/**
 * The review report: a site's review notes as one self-contained HTML file
 * to send or print, grouped by how far each note got, with its words, where
 * it was, the before and after screenshots embedded as data addresses,
 * Claude's answer and the thread.
 *
 * Every text from a note or the site is escaped; images are only `data:`
 * addresses of PNG bytes the app read itself, so nothing named in a note
 * reaches the page.
 *
 * Uses: the review store's "Export a report".
 */
import { encodeBytes } from '../base64';
import { noteStage, noteSubject, urlPath, type NoteStage, type ReviewReach } from './model';
import { noteCauses, noteDevices, noteTypes, type ReviewNote } from './notes';

export interface ReportImages {
  before?: string;
  after?: string;
}

export interface ReportInput {
  siteName: string;
  notes: ReviewNote[];
  /** By note id. */
  images: Record<string, ReportImages>;
  lastPublished: string | null;
  reach: ReviewReach;
  now: Date;
}

interface ReportGroup {
  title: string;
  stages: NoteStage[];
  summary: string;
  /** For a closed note: whether it belongs here. */
  closed?: (note: ReviewNote) => boolean;
}

/** A closed note that the user closed as verified. */
export function verifiedByUser(note: ReviewNote): boolean {
  return note.replies.some((r) => r.status === 'closed' && /verified/i.test(r.text));
}

export const reportGroups: ReportGroup[] = [
  { title: 'Fixed and verified', stages: ['closed'], summary: 'fixed and verified', closed: verifiedByUser },
  { title: 'Fixed, to check', stages: ['published', 'unpublished'], summary: 'fixed, to check' },
  { title: 'Open', stages: ['open'], summary: 'open' },
  { title: 'In the Shopify admin', stages: ['store'], summary: 'in the Shopify admin' },
  { title: 'For Tarnwick', stages: ['tarnwick'], summary: 'for Tarnwick' },
  { title: 'Left as it is', stages: ['declined', 'closed'], summary: 'left as it is', closed: (n) => !verifiedByUser(n) }
];

/** The notes of each group, in the given order; groups without notes left out. */
export function groupNotes(
  notes: ReviewNote[],
  lastPublished: string | null,
  reach: ReviewReach
): Array<{ group: ReportGroup; notes: ReviewNote[] }> {
  const taken = new Set<ReviewNote>();
  const out: Array<{ group: ReportGroup; notes: ReviewNote[] }> = [];
  for (const group of reportGroups) {
    const mine = notes.filter((n) => {
      if (taken.has(n)) return false;
      const stage = noteStage(n, lastPublished, reach);
      if (!group.stages.includes(stage)) return false;
      return stage !== 'closed' || !group.closed || group.closed(n);
    });
    for (const n of mine) taken.add(n);
    if (mine.length > 0) out.push({ group, notes: mine });
  }
  return out;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "8 Oct 2026" in local time; empty for a time that is not valid. */
export function reportDate(time: Date | string | null | undefined): string {
  const at = time instanceof Date ? time : new Date(time ?? '');
  if (Number.isNaN(at.getTime())) return '';
  return `${at.getDate()} ${MONTHS[at.getMonth()]} ${at.getFullYear()}`;
}

export function escapeHtml(text: string): string {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

/** Only a PNG data address of plain Base64 is taken into the page. */
const PNG_DATA = /^data:image\/png;base64,[A-Za-z0-9+/]*={0,2}$/;
const image = (src: string | undefined) => (src && PNG_DATA.test(src) ? src : undefined);

function article(note: ReviewNote, images: ReportImages, stage: NoteStage): string {
  const e = escapeHtml;
  const parts: string[] = [];
  const meta = `${urlPath(note.url)} · ${noteDevices[note.window.device].label} · ${reportDate(note.createdAt)}`;
  parts.push(`<header><span class="tag ${stage}">${e(noteTypes[note.type])}</span><span class="meta">${e(meta)}</span></header>`);
  parts.push(`<p class="words">${e(note.note)}</p>`);
  parts.push(`<p class="subject">${e(noteSubject(note))}</p>`);
  const before = image(images.before);
  const after = image(images.after);
  if (before || after) {
    const figure = (src: string, caption: string) =>
      `<figure><img src="${src}" alt="${caption}"><figcaption>${caption}</figcaption></figure>`;
    parts.push(`<div class="shots">${before ? figure(before, 'As it was') : ''}${after ? figure(after, 'After the fix') : ''}</div>`);
  }
  const resolution = note.resolution;
  if (resolution?.text && !note.replies.some((r) => r.text === resolution.text)) {
    parts.push(`<div class="answer"><div class="who">Claude</div><p>${e(resolution.text)}</p></div>`);
  }
  if (resolution?.cause && resolution.cause !== 'site' && resolution.cause !== 'store') {
    const sure = resolution.confidence === undefined ? '' : `, ${Math.round(resolution.confidence * 100)}% sure`;
    parts.push(`<div class="cause">Cause found in ${e(noteCauses[resolution.cause].label)}${sure}.</div>`);
  }
  const closing = (r: ReviewNote['replies'][number]) => r.by === 'user' && r.status === 'closed';
  const thread = note.replies.filter((r) => r.text && !closing(r));
  if (thread.length > 0) {
    const items = thread.map((r) => `<li><div class="who">${r.by === 'user' ? 'Note' : 'Claude'}</div><p>${e(r.text)}</p></li>`);
    parts.push(`<ol class="thread">${items.join('')}</ol>`);
  }
  return `<article>${parts.join('\n')}</article>`;
}

const STYLE = `
body { margin: 0 auto; max-width: 880px; padding: 40px 24px; background: #fff; color: #171717; font: 15px/1.5 system-ui, -apple-system, sans-serif; }
.label { font: 12px ui-monospace, Menlo, monospace; color: #555; display: flex; align-items: center; gap: 8px; }
.label::before { content: ""; width: 10px; height: 10px; background: #ff6d2f; display: inline-block; }
h1 { margin: 6px 0 12px; }
h2 { margin-top: 36px; break-after: avoid; page-break-after: avoid; }
article { border-top: 1px solid #e5e5e5; padding: 16px 0; break-inside: avoid; page-break-inside: avoid; }
header { display: flex; gap: 10px; align-items: center; }
.meta { color: #666; font-size: 13px; }
.tag { font: 12px ui-monospace, Menlo, monospace; padding: 1px 6px; border-radius: 2px; background: #f1f1f1; }
.tag.closed, .tag.published { background: #e8f7ee; color: #15803d; }
.tag.open, .tag.store { background: #fff0e8; color: #c2410c; }
.tag.tarnwick { background: #fdecec; color: #b91c1c; }
.words { white-space: pre-wrap; font-size: 16px; }
.subject { color: #666; font: 13px ui-monospace, Menlo, monospace; }
.shots { display: flex; gap: 12px; flex-wrap: wrap; }
figure { margin: 0; }
img { max-width: 400px; max-height: 240px; border: 1px solid #e5e5e5; display: block; }
figcaption { font-size: 12px; color: #666; }
.answer, .cause { margin: 10px 0; padding-left: 12px; border-left: 3px solid #171717; }
.cause { border-left-color: #b91c1c; color: #b91c1c; }
.who { font: 12px ui-monospace, Menlo, monospace; color: #666; }
.thread p, .answer p { margin: 2px 0 8px; white-space: pre-wrap; }
footer { margin-top: 40px; color: #666; font-size: 13px; }
@media print { body { padding: 0; } }
`;

export function ReviewReport(input: ReportInput): string {
  const e = escapeHtml;
  const date = reportDate(input.now);
  const groups = groupNotes(input.notes, input.lastPublished, input.reach);
  const summary =
    groups.length === 0
      ? '<li>No notes yet.</li>'
      : groups.map(({ group, notes }) => `<li><b>${notes.length}</b> ${group.summary}</li>`).join('');
  const body = groups
    .map(({ group, notes }) => {
      const articles = notes.map((n) => article(n, input.images[n.id] ?? {}, noteStage(n, input.lastPublished, input.reach)));
      return `<h2>${group.title}</h2>\n${articles.join('\n')}`;
    })
    .join('\n');
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${e(`${input.siteName} · Review · ${date}`)}</title>
<style>${STYLE}</style>
</head>
<body>
<div class="label">${e(`Review · ${date}`)}</div>
<h1>${e(input.siteName)}</h1>
<ul class="summary">${summary}</ul>
${body}
<footer>Made with Tarnwick Studio.</footer>
</body>
</html>
`;
}

/** The data address of a PNG's bytes. */
export function pngDataUrl(bytes: Uint8Array): string {
  return `data:image/png;base64,${encodeBytes(bytes)}`;
}
