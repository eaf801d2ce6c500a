/**
 * A product's or collection's description as the Webflow rich-text field
 * takes it: images without an absolute, non-GIF address dropped, each list
 * item reduced to its text, each list wrapped in a `div`.
 *
 * `cleanDescription` parses the HTML and serialises the body again
 * (`cleanParsed`), unless `cleanWithoutParser` can make that same text from
 * the HTML alone: it reads the plain, well-nested markup a shop's editor
 * writes and gives null for anything whose tree the parser could build
 * otherwise (misnesting, implied ends, tables, scripts, comments, character
 * references it does not know), which then goes through the parser. A sync
 * cleans every description of every language, and a parse costs far more
 * than the read.
 */

/** Whether an image stays: one with an absolute address that is not a GIF. */
export const keepsImage = (src: string | null): boolean => !!src && !src.includes('.gif') && /^[a-z][a-z0-9+.-]*:\/\//i.test(src);

/** The cleaning steps on a parsed document: its body's HTML afterwards. */
export function cleanParsed(doc: Document): string {
  for (const img of [...doc.querySelectorAll('img')]) if (!keepsImage(img.getAttribute('src'))) img.remove();
  for (const li of [...doc.querySelectorAll('li')]) li.textContent = li.textContent ?? '';
  for (const list of [...doc.querySelectorAll('ul, ol')]) {
    const div = doc.createElement('div');
    list.parentNode?.insertBefore(div, list);
    div.appendChild(list);
  }
  return doc.body?.innerHTML ?? '';
}

export function cleanDescription(html: string, parseHtml?: (html: string) => Document): string {
  try {
    const text = String(html ?? '');
    const fast = cleanWithoutParser(text);
    if (fast !== null) return fast;
    const parse = parseHtml ?? ((t: string) => new DOMParser().parseFromString(t, 'text/html'));
    return cleanParsed(parse(text));
  } catch {
    return '';
  }
}

// ---------------------------------------------------------------------------
// The same text without a parser.

/** What an element is to the cleaning, as flags. */
const PHRASING = 1; // ends nothing open when it starts; plain content
const BLOCK = 2; // ends an open paragraph when it starts
const HEADING = 4;
const VOID = 8; // no content, no end tag
const LIST = 16;
const ITEM = 32;
const LINK = 64;
const PARAGRAPH = 128;
const META = 256; // before any content, the head's
const KINDS = new Map<string, number>([
  ...'b strong em i u s small code strike tt big span sub sup mark abbr cite q del ins kbd var samp time'
    .split(' ')
    .map((n): [string, number] => [n, PHRASING]),
  ...'div blockquote section article aside header footer nav figure figcaption center address main'
    .split(' ')
    .map((n): [string, number] => [n, BLOCK]),
  ...'h1 h2 h3 h4 h5 h6'.split(' ').map((n): [string, number] => [n, BLOCK | HEADING]),
  ['a', PHRASING | LINK],
  ['p', BLOCK | PARAGRAPH],
  ['ul', BLOCK | LIST],
  ['ol', BLOCK | LIST],
  ['li', BLOCK | ITEM],
  ['br', VOID],
  ['img', VOID],
  ['wbr', VOID],
  ['hr', VOID | BLOCK],
  ['meta', VOID | META]
]);

/** The character references read here (with their semicolon); any other goes to the parser. */
const NAMED = new Map<string, string>(
  Object.entries({
    amp: '&',
    lt: '<',
    gt: '>',
    quot: '"',
    apos: "'",
    nbsp: '\u00a0',
    ensp: '\u2002',
    emsp: '\u2003',
    thinsp: '\u2009',
    ndash: '\u2013',
    mdash: '\u2014',
    lsquo: '\u2018',
    rsquo: '\u2019',
    sbquo: '\u201a',
    ldquo: '\u201c',
    rdquo: '\u201d',
    bdquo: '\u201e',
    laquo: '\u00ab',
    raquo: '\u00bb',
    hellip: '\u2026',
    bull: '\u2022',
    middot: '\u00b7',
    deg: '\u00b0',
    times: '\u00d7',
    divide: '\u00f7',
    plusmn: '\u00b1',
    frac12: '\u00bd',
    frac14: '\u00bc',
    frac34: '\u00be',
    sup2: '\u00b2',
    sup3: '\u00b3',
    micro: '\u00b5',
    copy: '\u00a9',
    reg: '\u00ae',
    trade: '\u2122',
    euro: '\u20ac',
    pound: '\u00a3',
    yen: '\u00a5',
    cent: '\u00a2',
    sect: '\u00a7',
    para: '\u00b6',
    iexcl: '\u00a1',
    iquest: '\u00bf',
    auml: '\u00e4',
    ouml: '\u00f6',
    uuml: '\u00fc',
    Auml: '\u00c4',
    Ouml: '\u00d6',
    Uuml: '\u00dc',
    szlig: '\u00df',
    eacute: '\u00e9',
    egrave: '\u00e8',
    ecirc: '\u00ea',
    aacute: '\u00e1',
    agrave: '\u00e0',
    acirc: '\u00e2',
    ccedil: '\u00e7',
    iacute: '\u00ed',
    oacute: '\u00f3',
    uacute: '\u00fa',
    ntilde: '\u00f1',
    Eacute: '\u00c9',
    aring: '\u00e5',
    oslash: '\u00f8',
    aelig: '\u00e6'
  })
);

/**
 * What the parser reads differently from its face value: controls (NUL is
 * dropped, C1 controls are kept), lone surrogates (`SURROGATE` finds the
 * texts to look at closer). Carriage returns are line feeds before anything
 * else reads the text.
 */
// eslint-disable-next-line no-control-regex -- control characters are what is looked for
const UNSURE = /[\0-\x08\x0b\x0e-\x1f\x7f-\x9f]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
// eslint-disable-next-line no-control-regex -- control characters are what is looked for
const SURROGATE = /[\0-\x08\x0b\x0e-\x1f\x7f-\x9f\ud800-\udfff]/;
/**
 * A character reference; an `&` followed by a letter, digit or `#` that starts
 * none of those read here (its own group); or a bare `&`, which the parser
 * keeps as it is.
 */
const REFERENCE = /&(?:([a-zA-Z][a-zA-Z0-9]*);|#([0-9]{1,7});|#[xX]([0-9a-fA-F]{1,6});|(?=([a-zA-Z0-9#]))|)/g;
/** A start tag: name, attributes (each after white space), `/` before `>`. */
const START_TAG =
  /<([a-zA-Z][a-zA-Z0-9]*)((?:[\t\n\f ]+[a-zA-Z_:][-a-zA-Z0-9_:.]*(?:[\t\n\f ]*=[\t\n\f ]*(?:"[^"]*"|'[^']*'|[^\t\n\f "'=<>`]+))?)*)[\t\n\f ]*(\/?)>/y;
const ATTRIBUTE = /[\t\n\f ]+([a-zA-Z_:][-a-zA-Z0-9_:.]*)(?:[\t\n\f ]*=[\t\n\f ]*(?:"([^"]*)"|'([^']*)'|([^\t\n\f "'=<>`]+)))?/g;
const WHITE = /[\t\n\f ]/;
const isLetter = (c: number) => (c >= 97 && c <= 122) || (c >= 65 && c <= 90);
const isLetterOrDigit = (c: number) => isLetter(c) || (c >= 48 && c <= 57);
const GT = 62;
const SLASH = 47;
const DEEPEST = 100;

/** Text with its character references read, or null for one the parser may read otherwise. */
function decode(text: string): string | null {
  if (!text.includes('&')) return text;
  let unknown = false;
  const out = text.replace(REFERENCE, (whole, name?: string, dec?: string, hex?: string, other?: string) => {
    if (name !== undefined) {
      const c = NAMED.get(name);
      if (c === undefined) unknown = true;
      return c ?? whole;
    }
    if (other !== undefined) unknown = true;
    if (dec === undefined && hex === undefined) return '&';
    const code = dec !== undefined ? parseInt(dec, 10) : parseInt(hex!, 16);
    // Code points that the parser takes as they are (no replacement, no Windows-1252 remapping, no controls);
    // not white space either, which before the first content goes nowhere.
    const plain =
      (code >= 0x21 && code <= 0x7e) ||
      (code >= 0xa0 && code <= 0xd7ff) ||
      (code >= 0xe000 && code <= 0xfdcf) ||
      (code >= 0xfdf0 && code <= 0xfffd);
    if (!plain) unknown = true;
    return plain ? String.fromCharCode(code) : whole;
  });
  return unknown ? null : out;
}

const TEXT_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '\u00a0': '&nbsp;' };
const escapeText = (text: string) => (/[&<>\u00a0]/.test(text) ? text.replace(/[&<>\u00a0]/g, (c) => TEXT_ESCAPES[c]) : text);
const ATTRIBUTE_ESCAPES: Record<string, string> = { '&': '&amp;', '"': '&quot;', '\u00a0': '&nbsp;' };
const escapeAttribute = (text: string) => (/[&"\u00a0]/.test(text) ? text.replace(/[&"\u00a0]/g, (c) => ATTRIBUTE_ESCAPES[c]) : text);

const NO_ATTRIBUTES = { text: '', src: null };

/** A start tag's attributes as the serialiser writes them, and its `src`; null when the parser may read them otherwise. */
function attributes(raw: string): { text: string; src: string | null } | null {
  if (raw === '') return NO_ATTRIBUTES;
  let text = '';
  let src: string | null = null;
  const seen: string[] = [];
  ATTRIBUTE.lastIndex = 0;
  for (let m = ATTRIBUTE.exec(raw); m; m = ATTRIBUTE.exec(raw)) {
    const name = m[1].toLowerCase();
    // The parser keeps the first of two; `<` and `>` in a value are escaped by some serialisers and not others.
    if (seen.includes(name)) return null;
    seen.push(name);
    const value = decode(m[2] ?? m[3] ?? m[4] ?? '');
    if (value === null || /[<>]/.test(value)) return null;
    if (name === 'src') src = value;
    text += ` ${name}="${escapeAttribute(value)}"`;
  }
  return { text, src };
}

/**
 * The cleaned description, made from the text as the parser and the
 * serialiser would make it; null when the markup is not plain enough to be
 * sure (the parser then decides).
 */
export function cleanWithoutParser(html: string): string | null {
  if (SURROGATE.test(html) && UNSURE.test(html)) return null;
  // The parser's input: line breaks as line feeds; white space before the first content goes nowhere.
  const input = (html.includes('\r') ? html.replace(/\r\n?/g, '\n') : html).replace(/^[\t\n\f ]+/, '');
  const length = input.length;
  let out = '';
  const open: string[] = [];
  const kinds: number[] = [];
  let paragraphs = 0;
  let headings = 0;
  let links = 0;
  // Inside a list item every element is dropped and its text kept: the text so far.
  let itemDepth = 0;
  let itemText = '';
  let at = 0;
  let started = false;
  while (at < length) {
    const lt = input.indexOf('<', at);
    const end = lt < 0 ? length : lt;
    if (end > at) {
      const text = decode(input.slice(at, end));
      if (text === null) return null;
      started = true;
      if (itemDepth > 0) itemText += text;
      else out += escapeText(text);
      at = end;
      continue;
    }
    const next = at + 1 < length ? input.charCodeAt(at + 1) : -1;
    // A `<` that starts no tag (nor a comment, a declaration, a processing instruction) is text.
    if (next !== SLASH && next !== 33 && next !== 63 && !isLetter(next)) {
      started = true;
      if (itemDepth > 0) itemText += '<';
      else out += '&lt;';
      at += 1;
      continue;
    }
    if (next === SLASH) {
      // An end tag, `</name>`: it must end the element open last.
      let j = at + 2;
      if (!isLetter(input.charCodeAt(j))) return null;
      while (j < length && isLetterOrDigit(input.charCodeAt(j))) j++;
      if (input.charCodeAt(j) !== GT) return null;
      const name = input.slice(at + 2, j).toLowerCase();
      if (open[open.length - 1] !== name) return null;
      open.pop();
      const kind = kinds.pop()!;
      if (kind & PARAGRAPH) paragraphs--;
      else if (kind & HEADING) headings--;
      else if (kind & LINK) links--;
      if (kind & ITEM && itemDepth === 1) out += `${escapeText(itemText)}</li>`;
      if (itemDepth > 0) {
        if (kind & ITEM) itemDepth--;
      } else {
        out += `</${name}>`;
        if (kind & LIST) out += '</div>';
      }
      at = j + 1;
      continue;
    }
    if (!isLetter(next)) return null;
    // A start tag: its name, then `>` at once, or attributes and `/` as the full pattern reads them.
    let j = at + 2;
    while (j < length && isLetterOrDigit(input.charCodeAt(j))) j++;
    let name: string;
    let attrs: { text: string; src: string | null } | null;
    let selfClosed = false;
    if (input.charCodeAt(j) === GT) {
      name = input.slice(at + 1, j).toLowerCase();
      attrs = NO_ATTRIBUTES;
      at = j + 1;
    } else {
      START_TAG.lastIndex = at;
      const m = START_TAG.exec(input);
      if (!m) return null;
      name = m[1].toLowerCase();
      selfClosed = m[3] !== '';
      attrs = attributes(m[2]);
      if (attrs === null) return null;
      at = START_TAG.lastIndex;
    }
    const kind = KINDS.get(name);
    if (kind === undefined) return null;
    // `/>` ends nothing but a void element; a block ends an open paragraph, a heading an open heading; links do not nest.
    if (selfClosed && !(kind & VOID)) return null;
    if (kind & BLOCK && paragraphs > 0) return null;
    if (kind & HEADING && headings > 0) return null;
    if (kind & LINK && links > 0) return null;
    // A list item ends an open one unless a list stands between: only in a list, then.
    if (kind & ITEM && !(kinds[kinds.length - 1] & LIST)) return null;
    if (kind & META && !started) {
      // The head takes it and the white space after it.
      while (at < length && WHITE.test(input[at])) at++;
      continue;
    }
    started = true;
    if (kind & VOID) {
      if (itemDepth > 0) continue;
      if (name === 'img' && !keepsImage(attrs.src)) continue;
      out += `<${name}${attrs.text}>`;
      continue;
    }
    if (open.length >= DEEPEST) return null;
    open.push(name);
    kinds.push(kind);
    if (kind & PARAGRAPH) paragraphs++;
    else if (kind & HEADING) headings++;
    else if (kind & LINK) links++;
    if (itemDepth > 0) {
      if (kind & ITEM) itemDepth++;
      continue;
    }
    if (kind & ITEM) {
      itemDepth = 1;
      itemText = '';
      out += `<li${attrs.text}>`;
      continue;
    }
    if (kind & LIST) out += '<div>';
    out += `<${name}${attrs.text}>`;
  }
  // What is open at the end ends there.
  for (let i = open.length - 1; i >= 0; i--) {
    const kind = kinds[i];
    if (kind & ITEM && itemDepth === 1) out += `${escapeText(itemText)}</li>`;
    if (itemDepth > 0) {
      if (kind & ITEM) itemDepth--;
      continue;
    }
    out += `</${open[i]}>`;
    if (kind & LIST) out += '</div>';
  }
  return out;
}
