/**
 * Reads a JSON answer as it arrives: the body is decoded part by part, and
 * each element of the object's top-level `items` list is parsed on its own
 * as soon as its text is whole, with the page's thread handed back between
 * elements. A Webflow page of 100 items (megabytes of image placeholders)
 * is then never one string, and never one long parse.
 *
 * The value is what `JSON.parse` of the whole text gives (for an answer
 * with one `items` list); a text that is not JSON reads as `undefined`, as
 * the client takes an unreadable answer.
 *
 * Used by the Webflow client for every successful answer.
 */
import { giveWay } from '../yield';
import { textParts } from '../retry';

/** The characters the scanner stops at outside strings. */
const SPECIAL = /["{}[\],:]/g;

/**
 * Splits a JSON text, given in pieces, into the elements of its top-level
 * `items` list (each whole, as text, as soon as it is) and the rest (the
 * text with that list left empty).
 */
export class ItemsSplitter {
  /** The text from the element being read, or from what is not yet scanned. */
  #buf = '';
  /** Where scanning goes on in `#buf`. */
  #pos = 0;
  /** How much of `#buf` already went to the rest (outside the list). */
  #flushed = 0;
  #depth = 0;
  #lastString: string | null = null;
  /** The key of the top-level object whose value comes next, as its JSON text. */
  #key: string | null = null;
  #inItems = false;
  /** Where the element being read starts in `#buf` (inside the list). */
  #start = 0;
  #listLength = 0;
  #listed = false;
  #rest: string[] = [];
  /** The list's elements whole, in order; the reader empties it as it takes them. */
  readonly elements: string[] = [];
  /** A list element was empty (`[1,,2]`, `[1,]`): not JSON. */
  invalid = false;

  feed(piece: string): void {
    let keep: number;
    if (this.#inItems) keep = this.#start;
    else {
      this.#rest.push(this.#buf.slice(this.#flushed, this.#pos));
      keep = this.#pos;
    }
    this.#buf = this.#buf.slice(keep) + piece;
    this.#pos -= keep;
    this.#start -= keep;
    this.#flushed = 0;
    this.#scan();
  }

  /** The rest, once the text ended. */
  end(): string {
    this.#rest.push(this.#buf.slice(this.#flushed));
    this.#buf = '';
    return this.#rest.join('');
  }

  #scan(): void {
    const buf = this.#buf;
    for (;;) {
      SPECIAL.lastIndex = this.#pos;
      const found = SPECIAL.exec(buf);
      if (!found) {
        this.#pos = buf.length;
        return;
      }
      const at = found.index;
      const c = buf.charCodeAt(at);
      if (c === 0x22) {
        const close = stringEnd(buf, at);
        if (close < 0) {
          // The string ends in a later piece: it is scanned again from its start then.
          this.#pos = at;
          return;
        }
        if (this.#depth === 1) this.#lastString = buf.slice(at, close + 1);
        this.#pos = close + 1;
        continue;
      }
      this.#pos = at + 1;
      if (c === 0x3a) {
        if (this.#depth === 1) this.#key = this.#lastString;
      } else if (c === 0x5b || c === 0x7b) {
        const opensList = this.#depth === 1 && c === 0x5b && this.#key === '"items"' && !this.#listed;
        if (this.#depth === 1) this.#key = null;
        this.#depth++;
        if (opensList) {
          this.#inItems = true;
          this.#listed = true;
          // The rest keeps the list's brackets, with nothing between them.
          this.#rest.push(buf.slice(this.#flushed, at + 1));
          this.#start = at + 1;
        }
      } else if (c === 0x5d || c === 0x7d) {
        this.#depth--;
        if (this.#inItems && this.#depth === 1) {
          this.#element(at, true);
          this.#inItems = false;
          this.#flushed = at;
        }
      } else {
        if (this.#depth === 1) this.#key = null;
        if (this.#inItems && this.#depth === 2) {
          this.#element(at, false);
          this.#start = at + 1;
        }
      }
    }
  }

  #element(end: number, last: boolean): void {
    const text = this.#buf.slice(this.#start, end).trim();
    if (text !== '') {
      this.elements.push(text);
      this.#listLength++;
    } else if (!last || this.#listLength > 0) this.invalid = true;
  }
}

/** Where the string opened at `open` closes (its quote), or -1 when the text ends first. */
function stringEnd(text: string, open: number): number {
  let at = open;
  for (;;) {
    at = text.indexOf('"', at + 1);
    if (at < 0) return -1;
    let slashes = 0;
    for (let i = at - 1; text.charCodeAt(i) === 0x5c; i--) slashes++;
    if (slashes % 2 === 0) return at;
  }
}

/**
 * The JSON value of a response's body, read as it arrives, the elements of
 * a top-level `items` list parsed one by one, each turned by `listed` (when
 * given) as soon as it is; `undefined` when the text is not JSON.
 */
export async function readJsonAsItArrives(response: Response, listed?: (element: unknown) => unknown): Promise<unknown> {
  const splitter = new ItemsSplitter();
  const items: unknown[] = [];
  let failed = false;
  const parseNew = async () => {
    const list = splitter.elements;
    while (list.length > 0) {
      const text = list.shift()!;
      if (failed) continue;
      await giveWay();
      try {
        const element: unknown = JSON.parse(text);
        items.push(listed ? listed(element) : element);
      } catch {
        failed = true;
      }
    }
  };
  for await (const part of textParts(response)) {
    splitter.feed(part);
    await parseNew();
  }
  const rest = splitter.end();
  await parseNew();
  if (failed || splitter.invalid) return undefined;
  try {
    const value = JSON.parse(rest) as { items?: unknown };
    if (items.length > 0 && Array.isArray(value?.items) && value.items.length === 0) value.items = items;
    return value;
  } catch {
    return undefined;
  }
}
