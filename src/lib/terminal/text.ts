/**
 * Reading terminal output: `stripAnsi` cleans it of control sequences,
 * `waitingQuestion` and `waitingWatcher` notice when Claude Code waits for
 * the user's answer, `devUrlFromOutput` finds a dev server's local address,
 * and `linksIn` finds the web addresses of one logical line for the
 * terminal's link provider.
 *
 * Used by the terminal widget, the sessions store (the dev server address)
 * and the Claude setup page.
 */

/* eslint-disable no-control-regex -- terminal output is read through its control characters */

const ESC = '\u001b';

/** The text without terminal control sequences, as the reader sees it. */
export function stripAnsi(text: string): string {
  return (
    text
      // Operating-system commands (titles, hyperlinks), ended by BEL or ESC "\".
      .replace(/\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\)/g, '')
      // Cursor forward: that many spaces, at most 200.
      .replace(/\u001b\[(\d*)C/g, (_m, n: string) => ' '.repeat(Math.min(n === '' ? 1 : Number(n), 200)))
      // Cursor position: a new line.
      .replace(/\u001b\[\d*(?:;\d*)?[Hf]/g, '\n')
      // Every other control sequence.
      .replace(/\u001b\[[0-9;?]*[ -/]*[@-~]/g, '')
      // Two-character escapes.
      .replace(/\u001b[@-Z\\\]^_]/g, '')
      // Control characters but tab and line feed.
      .replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, '')
  );
}

/**
 * Where an escape sequence at the end of the text is still unfinished (a
 * read that ended inside it), or -1 when the text ends whole. Such a tail
 * waits for the next chunk, so that its halves are never read as text.
 */
function unfinishedTail(text: string): number {
  const at = text.lastIndexOf(ESC);
  if (at < 0) return -1;
  const rest = text.slice(at + 1);
  if (rest === '') return at;
  if (rest[0] === '[') return /^\[[0-9;?]*[ -/]*[@-~]/.test(rest) ? -1 : at;
  if (rest[0] === ']') return /[\u0007]/.test(rest) ? -1 : at;
  return -1;
}

/** How much raw output the watcher keeps: room for the 4000 characters it reads once the control sequences are gone. */
const RAW_KEPT = 16000;

/** The question Claude Code asks, from the end of its output; null when it asks none. */
export function waitingQuestion(text: string): string | null {
  const tail = text.slice(-900);
  const lower = tail.toLowerCase();
  if (!lower.includes('esc to cancel') && !lower.includes('enter to confirm')) return null;
  if (lower.includes('trust this folder') || lower.includes('trust the files in this folder')) return 'Do you trust this folder?';
  const asked = /do you want to[^?\n]{0,120}\?/i.exec(tail);
  if (asked) return asked[0].replace(/\s+/g, ' ').trim();
  return 'Claude is asking you something';
}

export interface WaitingWatcher {
  /** Bytes of output, as they arrive. */
  push(bytes: Uint8Array): void;
  /** Stops watching; a question still showing is reported over (null). */
  stop(): void;
}

/**
 * Watches a terminal's output and, after `quiet` ms without output, reports
 * the waiting question when it changed (a question, or null when it is
 * over). The output is kept raw and cleaned only when it has gone quiet, as
 * one text: a character or an escape sequence that two reads split stays
 * whole, and a flood costs no more than keeping its end.
 */
export function waitingWatcher(report: (question: string | null) => void, quiet = 900): WaitingWatcher {
  const decoder = new TextDecoder();
  let raw = '';
  let last: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let lastOutput = 0;
  // One timer for a stream of output: when it fires early (output came
  // meanwhile) it waits the rest of the quiet time again, rather than a
  // timer cancelled and set again for every chunk.
  const quietOver = () => {
    const left = lastOutput + quiet - Date.now();
    timer = left > 0 ? setTimeout(quietOver, left) : null;
    if (timer === null) check();
  };
  const check = () => {
    const tail = unfinishedTail(raw);
    const watched = stripAnsi(tail < 0 ? raw : raw.slice(0, tail)).slice(-4000);
    const question = waitingQuestion(watched);
    if (question !== last) {
      last = question;
      report(question);
    }
  };
  return {
    push(bytes) {
      raw += decoder.decode(bytes, { stream: true });
      if (raw.length > 2 * RAW_KEPT) raw = raw.slice(-RAW_KEPT);
      lastOutput = Date.now();
      if (timer === null) timer = setTimeout(quietOver, quiet);
    },
    stop() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      if (last !== null) {
        last = null;
        report(null);
      }
    }
  };
}

/** The dev server's local address the output announced last ("Local   http://localhost:4321"), or null. */
export function devUrlFromOutput(text: string): string | null {
  const found = [...stripAnsi(text).matchAll(/local[ \t]+(https?:\/\/(?:localhost|127\.0\.0\.1):\d+)\/?/gi)];
  return found.length > 0 ? found[found.length - 1][1] : null;
}

/** A web address in a logical line: its text and the index of its first character. */
export interface FoundLink {
  url: string;
  index: number;
}

const TRAILING = new Set(['.', ',', ';', ':', '!', '?', "'", '"', ']', '}', '>']);

function count(text: string, ch: string): number {
  let n = 0;
  for (const c of text) if (c === ch) n++;
  return n;
}

/**
 * The web addresses of a logical line (the joined text of its wrapped rows):
 * http and https addresses with a host, without the punctuation that ends a
 * sentence and without a closing bracket they do not open.
 */
export function linksIn(line: string): FoundLink[] {
  const links: FoundLink[] = [];
  for (const m of line.matchAll(/https?:\/\/[^\s<>"'`\u0000-\u001f]+/g)) {
    let url = m[0];
    for (;;) {
      const end = url[url.length - 1];
      if (TRAILING.has(end)) url = url.slice(0, -1);
      else if (end === ')' && count(url, ')') > count(url, '(')) url = url.slice(0, -1);
      else break;
    }
    if (/^https?:\/\/[^/?#\s]/.test(url)) links.push({ url, index: m.index });
  }
  return links;
}

/** The cell range of a link in a logical line that starts at row `firstRow` (rows and columns from 1). */
export function linkCells(link: FoundLink, firstRow: number, columns: number) {
  const cell = (i: number) => ({ x: (i % columns) + 1, y: firstRow + Math.floor(i / columns) });
  return { start: cell(link.index), end: cell(link.index + link.url.length - 1) };
}

/** Whether a link may open: a Command or Control key is held and it is an http or https address. */
export function mayOpenLink(url: string, event: { ctrlKey?: boolean; metaKey?: boolean }): boolean {
  if (!event.ctrlKey && !event.metaKey) return false;
  try {
    const parsed = new URL(url);
    return parsed.protocol === 'http:' || parsed.protocol === 'https:';
  } catch {
    return false;
  }
}

/** What the link provider reads of the terminal's buffer. */
export interface BufferLike {
  getLine(y: number): { readonly isWrapped: boolean; translateToString(trimRight?: boolean): string } | undefined;
}

/** A link of the buffer: its address and its first and last cells (rows and columns from 1). */
export interface BufferLink {
  url: string;
  start: { x: number; y: number };
  end: { x: number; y: number };
}

/**
 * The links that touch buffer line `line` (from 1): those of its logical
 * line, the row with the rows it wraps over, whose cells are counted in
 * `columns` per row.
 */
export function bufferLinks(buffer: BufferLike, columns: number, line: number): BufferLink[] {
  let first = line - 1;
  while (first > 0 && buffer.getLine(first)?.isWrapped) first--;
  let text = '';
  for (let y = first; ; y++) {
    const row = buffer.getLine(y);
    if (!row || (y > first && !row.isWrapped)) break;
    text += row.translateToString(false);
  }
  return linksIn(text.trimEnd())
    .map((link) => ({ url: link.url, ...linkCells(link, first + 1, columns) }))
    .filter((link) => link.start.y <= line && link.end.y >= line);
}
