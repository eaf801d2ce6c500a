import { afterEach, describe, expect, it, vi } from 'vitest';
import { bufferLinks, devUrlFromOutput, linkCells, linksIn, mayOpenLink, stripAnsi, waitingQuestion, waitingWatcher } from './text';

const E = '\u001b';

describe('stripAnsi', () => {
  it.each([
    ['colours go', `${E}[1;31mred${E}[0m text`, 'red text'],
    ['cursor forward becomes spaces', `a${E}[5Cb`, 'a     b'],
    ['a bare cursor forward is one space', `a${E}[Cb`, 'a b'],
    ['a long cursor forward stops at 200', `${E}[500C`, ' '.repeat(200)],
    ['a cursor position is a line break', `one${E}[12;1Htwo${E}[Hthree`, 'one\ntwo\nthree'],
    ['titles and hyperlinks go', `${E}]0;title${E}\\x ${E}]8;;https://a.b\u0007link${E}]8;;\u0007`, 'x link'],
    ['private modes go', `${E}[?25l${E}[?2004hok`, 'ok'],
    ['two-character escapes go', `${E}Dsaved${E}M${E}_`, 'saved'],
    ['carriage returns and bells go, tabs and line feeds stay', 'a\r\n\tb\u0007\u007f', 'a\n\tb']
  ])('%s', (_name, input, output) => {
    expect(stripAnsi(input)).toBe(output);
  });
});

describe('waitingQuestion', () => {
  it.each([
    [
      'a question with the cancel hint',
      'Edit file\nDo you want to make this  \t edit to app.ts?\n 1. Yes\nEsc to cancel',
      'Do you want to make this edit to app.ts?'
    ],
    ['the confirm hint without a question', 'Pick a theme\nEnter to confirm', 'Claude is asking you something'],
    [
      'the folder trust question wins',
      'Do you trust the files in this folder?\nDo you want to go on?\nEnter to confirm',
      'Do you trust this folder?'
    ],
    ['no key hint, no question', 'Do you want to proceed?', null],
    [
      'a question more than 120 characters long is not taken',
      `Do you want to ${'x'.repeat(130)}?\nesc TO CANCEL`,
      'Claude is asking you something'
    ],
    ['only the last 900 characters count', `Esc to cancel${' '.repeat(900)}done`, null]
  ])('%s', (_name, text, question) => {
    expect(waitingQuestion(text)).toBe(question);
  });
});

describe('waitingWatcher', () => {
  afterEach(() => vi.useRealTimers());
  const bytes = (text: string) => new TextEncoder().encode(text);

  it('reports after a quiet time, again only on a change, and null when the question scrolls away or it stops', () => {
    vi.useFakeTimers();
    const reports: (string | null)[] = [];
    const watcher = waitingWatcher((q) => reports.push(q), 900);
    watcher.push(bytes('Do you want to run it?\nEsc to cancel'));
    vi.advanceTimersByTime(899);
    expect(reports).toEqual([]);
    vi.advanceTimersByTime(1);
    watcher.push(bytes(' '));
    vi.advanceTimersByTime(900);
    expect(reports).toEqual(['Do you want to run it?']);
    watcher.push(bytes('x'.repeat(1000)));
    vi.advanceTimersByTime(900);
    expect(reports).toEqual(['Do you want to run it?', null]);
    watcher.push(bytes('Enter to confirm'));
    vi.advanceTimersByTime(900);
    watcher.stop();
    expect(reports).toEqual(['Do you want to run it?', null, 'Claude is asking you something', null]);
  });

  it('keeps a character and an escape sequence whole when a read splits them', () => {
    vi.useFakeTimers();
    const reports: (string | null)[] = [];
    const watcher = waitingWatcher((q) => reports.push(q), 10);
    const text = bytes(`Do you want to delete caf\u00e9?\n${E}[1mEsc${E}[22m to cancel`);
    // Split inside the two bytes of "é", and after the ESC and after the "[2" of "ESC [22m".
    const esc = text.lastIndexOf(0x1b);
    const splitAt = [text.indexOf(0xc3) + 1, esc + 1, esc + 3];
    let from = 0;
    for (const at of [...splitAt, text.length]) {
      watcher.push(text.subarray(from, at));
      from = at;
    }
    vi.advanceTimersByTime(10);
    expect(reports).toEqual(['Do you want to delete café?']);
  });
});

describe('devUrlFromOutput', () => {
  it.each([
    ['an Astro banner', `  ${E}[32m┃${E}[39m Local    ${E}[1mhttp://localhost:4321/${E}[22m\n`, 'http://localhost:4321'],
    ['the later of two banners', 'Local: x\n  Local   http://127.0.0.1:5173/\n  local\thttps://localhost:4322\n', 'https://localhost:4322'],
    ['no port, no address', 'Local   http://localhost/', null],
    ['another host is not local', 'Local   http://example.com:80/', null],
    ['a line break between the word and the address', 'Local\nhttp://localhost:4321', null]
  ])('%s', (_name, text, url) => {
    expect(devUrlFromOutput(text)).toBe(url);
  });
});

describe('links in a line', () => {
  it.each([
    ['a full stop ends the sentence', 'See https://example.com/docs. Then', ['https://example.com/docs']],
    ['a closing bracket it does not open', '(see https://example.com/a)', ['https://example.com/a']],
    ['balanced brackets stay', 'https://en.example.org/wiki/Thing_(x)', ['https://en.example.org/wiki/Thing_(x)']],
    ['quotes and angle brackets end it', '"http://a.example/x" <https://b.example/y>', ['http://a.example/x', 'https://b.example/y']],
    ['several trailing marks', 'at https://example.com/?q=1!?"].', ['https://example.com/?q=1']],
    ['no host, no link', 'http:/// https://?x https://#y', []],
    ['other schemes are not links', 'ftp://example.com file:///etc', []]
  ])('%s', (_name, line, urls) => {
    expect(linksIn(line).map((l) => l.url)).toEqual(urls);
  });

  it('maps a link wrapped over two rows to the cells of its first and last character', () => {
    const line = 'go https://example.com/abcdef';
    const [link] = linksIn(line);
    expect(linkCells(link, 5, 10)).toEqual({ start: { x: 4, y: 5 }, end: { x: 9, y: 7 } });
  });

  it('finds a link wrapped over rows of the buffer from any of its rows, and none on a row it does not touch', () => {
    // Rows of 10 columns: "see http:/" "/a.example" "/x).      " then an unwrapped row.
    const rows = [
      ['see http:/', false],
      ['/a.example', true],
      ['/x).      ', true],
      ['next      ', false]
    ] as const;
    const buffer = { getLine: (y: number) => (rows[y] ? { isWrapped: rows[y][1], translateToString: () => rows[y][0] } : undefined) };
    const link = { url: 'http://a.example/x', start: { x: 5, y: 1 }, end: { x: 2, y: 3 } };
    expect([1, 2, 3].map((line) => bufferLinks(buffer, 10, line))).toEqual([[link], [link], [link]]);
    expect(bufferLinks(buffer, 10, 4)).toEqual([]);
  });

  it.each([
    ['Control held', { ctrlKey: true }, 'https://example.com', true],
    ['Command held', { metaKey: true }, 'http://example.com', true],
    ['a plain click', {}, 'https://example.com', false],
    ['not a web address', { ctrlKey: true }, 'https://', false]
  ])('opens on %s', (_name, event, url, opens) => {
    expect(mayOpenLink(url, event)).toBe(opens);
  });
});
