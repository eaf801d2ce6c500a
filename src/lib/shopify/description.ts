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

/** The cleaning steps on a parsed document: its body's HTML afterwards. */
export function cleanParsed(doc: Document): string {
  for (const img of [...doc.querySelectorAll('img')]) {
    const src = img.getAttribute('src');
    if (!src || src.includes('.gif') || !/^[a-z][a-z0-9+.-]*:\/\//i.test(src)) img.remove();
  }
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

/** Elements that end nothing open when they start, and whose content is plain: the spans of text. */
const PHRASING = new Set('a b strong em i u s small code strike tt big span sub sup mark abbr cite q del ins kbd var samp time'.split(' '));
/** Elements whose start closes an open paragraph. */
const BLOCK = new Set(
  'p div blockquote ul ol li h1 h2 h3 h4 h5 h6 section article aside header footer nav figure figcaption center address main'.split(' ')
);
const HEADING = new Set(['h1', 'h2', 'h3', 'h4', 'h5', 'h6']);
/** Elements without content. `hr` closes an open paragraph too; a `meta` before any content goes to the head. */
const VOID = new Set(['br', 'img', 'wbr', 'hr', 'meta']);

/** The character references read here (with their semicolon); any other goes to the parser. */
const NAMED: Record<string, string> = {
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
};

/**
 * What the parser reads differently from its face value: controls (NUL is
 * dropped, C1 controls are kept), lone surrogates. Carriage returns are
 * line feeds before anything else reads the text.
 */
// eslint-disable-next-line no-control-regex -- control characters are what is looked for
const UNSURE = /[\0-\x08\x0b\x0e-\x1f\x7f-\x9f]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
/** A character reference, or a bare `&` (followed by no letter, digit or `#`: the parser keeps it as it is). */
const REFERENCE = /&(?:([a-zA-Z][a-zA-Z0-9]*);|#([0-9]{1,7});|#[xX]([0-9a-fA-F]{1,6});|(?![a-zA-Z0-9#]))/g;
/** A start tag: name, attributes (each after white space), `/` before `>`. */
const START_TAG =
  /<([a-zA-Z][a-zA-Z0-9]*)((?:[\t\n\f ]+[a-zA-Z_:][-a-zA-Z0-9_:.]*(?:[\t\n\f ]*=[\t\n\f ]*(?:"[^"]*"|'[^']*'|[^\t\n\f "'=<>`]+))?)*)[\t\n\f ]*(\/?)>/y;
const ATTRIBUTE = /[\t\n\f ]+([a-zA-Z_:][-a-zA-Z0-9_:.]*)(?:[\t\n\f ]*=[\t\n\f ]*(?:"([^"]*)"|'([^']*)'|([^\t\n\f "'=<>`]+)))?/g;
const END_TAG = /<\/([a-zA-Z][a-zA-Z0-9]*)>/y;
/** What `<` may be followed by and still be text. */
const TEXT_AFTER_LT = /[^a-zA-Z!/?]/;
const WHITE = /[\t\n\f ]/;
const DEEPEST = 100;

/** Text with its character references read, or null for one the parser may read otherwise. */
function decode(text: string): string | null {
  if (!text.includes('&')) return text;
  let unknown = false;
  const out = text.replace(REFERENCE, (whole, name?: string, dec?: string, hex?: string) => {
    if (name !== undefined) {
      const c = Object.hasOwn(NAMED, name) ? NAMED[name] : undefined;
      if (c === undefined) unknown = true;
      return c ?? whole;
    }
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
  // A stray `&` followed by a letter, digit or `#` that no reference above matched.
  if (unknown || /&[a-zA-Z0-9#]/.test(text.replace(REFERENCE, ''))) return null;
  return out;
}

const TEXT_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '\u00a0': '&nbsp;' };
const escapeText = (text: string) => (/[&<>\u00a0]/.test(text) ? text.replace(/[&<>\u00a0]/g, (c) => TEXT_ESCAPES[c]) : text);
const ATTRIBUTE_ESCAPES: Record<string, string> = { '&': '&amp;', '"': '&quot;', '\u00a0': '&nbsp;' };
const escapeAttribute = (text: string) => (/[&"\u00a0]/.test(text) ? text.replace(/[&"\u00a0]/g, (c) => ATTRIBUTE_ESCAPES[c]) : text);

/** A start tag's attributes as the serialiser writes them, and its `src`; null when the parser may read them otherwise. */
function attributes(raw: string): { text: string; src: string | null } | null {
  if (raw === '') return { text: '', src: null };
  let text = '';
  let src: string | null = null;
  const seen = new Set<string>();
  ATTRIBUTE.lastIndex = 0;
  for (let m = ATTRIBUTE.exec(raw); m; m = ATTRIBUTE.exec(raw)) {
    const name = m[1].toLowerCase();
    // The parser keeps the first of two; `<` and `>` in a value are escaped by some serialisers and not others.
    if (seen.has(name)) return null;
    seen.add(name);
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
  if (UNSURE.test(html)) return null;
  // The parser's input: line breaks as line feeds; white space before the first content goes nowhere.
  const input = (html.includes('\r') ? html.replace(/\r\n?/g, '\n') : html).replace(/^[\t\n\f ]+/, '');
  let out = '';
  const open: string[] = [];
  let paragraphs = 0;
  let headings = 0;
  let links = 0;
  // Inside a list item every element is dropped and its text kept: the text so far.
  let itemDepth = 0;
  let itemText = '';
  let at = 0;
  let started = false;
  while (at < input.length) {
    const lt = input.indexOf('<', at);
    const end = lt < 0 ? input.length : lt;
    if (end > at) {
      const text = decode(input.slice(at, end));
      if (text === null) return null;
      started = true;
      if (itemDepth > 0) itemText += text;
      else out += escapeText(text);
      at = end;
      continue;
    }
    // A `<` that starts no tag is text.
    if (at + 1 >= input.length || TEXT_AFTER_LT.test(input[at + 1])) {
      started = true;
      if (itemDepth > 0) itemText += '<';
      else out += '&lt;';
      at += 1;
      continue;
    }
    if (input[at + 1] === '/') {
      END_TAG.lastIndex = at;
      const m = END_TAG.exec(input);
      if (!m) return null;
      const name = m[1].toLowerCase();
      if (open[open.length - 1] !== name) return null;
      open.pop();
      if (name === 'p') paragraphs--;
      else if (HEADING.has(name)) headings--;
      else if (name === 'a') links--;
      if (name === 'li' && itemDepth === 1) out += `${escapeText(itemText)}</li>`;
      if (itemDepth > 0) {
        if (name === 'li') itemDepth--;
      } else {
        out += `</${name}>`;
        if (name === 'ul' || name === 'ol') out += '</div>';
      }
      at = END_TAG.lastIndex;
      continue;
    }
    START_TAG.lastIndex = at;
    const m = START_TAG.exec(input);
    if (!m) return null;
    const name = m[1].toLowerCase();
    const isVoid = VOID.has(name);
    if (!isVoid && !PHRASING.has(name) && !BLOCK.has(name)) return null;
    // `/>` ends nothing but a void element; a block ends an open paragraph, a heading an open heading; links do not nest.
    if (m[3] && !isVoid) return null;
    if ((BLOCK.has(name) || name === 'hr') && paragraphs > 0) return null;
    if (HEADING.has(name) && headings > 0) return null;
    if (name === 'a' && links > 0) return null;
    // A list item ends an open one unless a list stands between: only in a list, then.
    const parent = open[open.length - 1];
    if (name === 'li' && parent !== 'ul' && parent !== 'ol') return null;
    const attrs = attributes(m[2]);
    if (attrs === null) return null;
    at = START_TAG.lastIndex;
    if (name === 'meta' && !started) {
      // The head takes it and the white space after it.
      while (at < input.length && WHITE.test(input[at])) at++;
      continue;
    }
    started = true;
    if (isVoid) {
      if (itemDepth > 0) continue;
      if (name === 'img') {
        const src = attrs.src;
        if (!src || src.includes('.gif') || !/^[a-z][a-z0-9+.-]*:\/\//i.test(src)) continue;
      }
      out += `<${name}${attrs.text}>`;
      continue;
    }
    if (open.length >= DEEPEST) return null;
    open.push(name);
    if (name === 'p') paragraphs++;
    else if (HEADING.has(name)) headings++;
    else if (name === 'a') links++;
    if (itemDepth > 0) {
      if (name === 'li') itemDepth++;
      continue;
    }
    if (name === 'li') {
      itemDepth = 1;
      itemText = '';
      out += `<li${attrs.text}>`;
      continue;
    }
    if (name === 'ul' || name === 'ol') out += '<div>';
    out += `<${name}${attrs.text}>`;
  }
  // What is open at the end ends there.
  for (let i = open.length - 1; i >= 0; i--) {
    const name = open[i];
    if (name === 'li' && itemDepth === 1) out += `${escapeText(itemText)}</li>`;
    if (itemDepth > 0) {
      if (name === 'li') itemDepth--;
      continue;
    }
    out += `</${name}>`;
    if (name === 'ul' || name === 'ol') out += '</div>';
  }
  return out;
}
