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

/** Whether the scanner stops at a unit outside strings: `{}[],:` (a quote is looked for first). */
function isSpecial(c: number): boolean {
  return c === 0x2c || c === 0x3a || c === 0x5b || c === 0x5d || c === 0x7b || c === 0x7d;
}

/**
 * Splits a JSON text, given in pieces, into the elements of its top-level
 * `items` list (each whole, as text, as soon as it is) and the rest (the
 * text with that list left empty). Each piece is scanned where it lies: an
 * element or a string that runs on into the next piece is carried on in
 * parts, never by joining what is held to each new piece.
 */
export class ItemsSplitter {
  #depth = 0;
  #inString = false;
  /** In a string, at the end of the last piece: the next unit is escaped. */
  #escaped = false;
  /** A string of the top-level object being read: its parts so far, and where it goes on in this piece. */
  #top: string[] | null = null;
  #topFrom = 0;
  #lastString: string | null = null;
  /** The key of the top-level object whose value comes next, as its JSON text. */
  #key: string | null = null;
  #inItems = false;
  #listed = false;
  #listLength = 0;
  /** The element being read: its text in the pieces before, and where it starts in this one (-1: in one before). */
  #carry: string[] = [];
  #start = 0;
  /** Where the rest goes on in this piece (outside the list). */
  #restFrom = 0;
  #rest: string[] = [];
  /** The list's elements whole, in order; the reader empties it as it takes them. */
  readonly elements: string[] = [];
  /** A list element was empty (`[1,,2]`, `[1,]`): not JSON. */
  invalid = false;

  feed(piece: string): void {
    const length = piece.length;
    let pos = 0;
    while (pos < length) {
      if (this.#inString) {
        pos = this.#stringOn(piece, pos);
        continue;
      }
      const c = piece.charCodeAt(pos);
      if (c === 0x22) {
        this.#inString = true;
        this.#escaped = false;
        if (this.#depth === 1) {
          this.#top = [];
          this.#topFrom = pos;
        }
        pos++;
        continue;
      }
      const at = pos++;
      if (!isSpecial(c)) continue;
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
          this.#rest.push(piece.slice(this.#restFrom, at + 1));
          this.#start = at + 1;
          this.#carry = [];
        }
      } else if (c === 0x5d || c === 0x7d) {
        this.#depth--;
        if (this.#inItems && this.#depth === 1) {
          this.#element(piece, at, true);
          this.#inItems = false;
          this.#restFrom = at;
        }
      } else {
        if (this.#depth === 1) this.#key = null;
        if (this.#inItems && this.#depth === 2) {
          this.#element(piece, at, false);
          this.#start = at + 1;
        }
      }
    }
    if (this.#top) {
      this.#top.push(piece.slice(this.#topFrom));
      this.#topFrom = 0;
    }
    if (this.#inItems) {
      this.#carry.push(piece.slice(Math.max(0, this.#start)));
      this.#start = -1;
    } else {
      this.#rest.push(piece.slice(this.#restFrom));
      this.#restFrom = 0;
    }
  }

  /** Reads on in a string from `pos`; returns where scanning goes on (the piece's end when the string does not close in it). */
  #stringOn(piece: string, pos: number): number {
    let from = pos;
    for (;;) {
      const quote = piece.indexOf('"', from);
      const stop = quote < 0 ? piece.length : quote;
      let slashes = 0;
      while (stop - slashes > from && piece.charCodeAt(stop - slashes - 1) === 0x5c) slashes++;
      // A run of backslashes back to where this piece's part of the string starts continues the last piece's.
      const escaped = (stop - slashes === from && this.#escaped) !== (slashes % 2 === 1);
      if (quote < 0) {
        this.#escaped = escaped;
        return piece.length;
      }
      this.#escaped = false;
      if (!escaped) {
        this.#inString = false;
        if (this.#top) {
          this.#top.push(piece.slice(this.#topFrom, quote + 1));
          this.#lastString = this.#top.join('');
          this.#top = null;
        }
        return quote + 1;
      }
      from = quote + 1;
    }
  }

  /** The rest, once the text ended. */
  end(): string {
    return this.#rest.join('');
  }

  #element(piece: string, end: number, last: boolean): void {
    const text = (this.#start >= 0 ? piece.slice(this.#start, end) : this.#carry.join('') + piece.slice(0, end)).trim();
    this.#carry = [];
    if (text !== '') {
      this.elements.push(text);
      this.#listLength++;
    } else if (!last || this.#listLength > 0) this.invalid = true;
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
