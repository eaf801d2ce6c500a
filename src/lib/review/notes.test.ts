import { describe, expect, it } from 'vitest';
import {
  createdNote,
  isScreenshotName,
  listNoteFiles,
  newNoteJson,
  noteDay,
  noteId,
  noteJson,
  parseNoteFile,
  type NewNote,
  type NotesFolder
} from './notes';
import { ReviewNotesReadme } from './readme';

const base = { note: 'The price is cut off', url: 'https://shop.test/products/a' };
const read = (fields: Record<string, unknown>) =>
  parseNoteFile('notes/2026-10-08/120000-abcd.json', JSON.stringify({ ...base, ...fields }));

describe('reading a note file', () => {
  it.each([
    ['invalid JSON', '{"note": ', null, /^It isn't valid JSON: /],
    ['an array', '[1, 2]', null, /^It has no note or no page address\.$/],
    ['a number', '42', null, /^It has no note or no page address\.$/],
    ['no address', JSON.stringify({ note: 'x' }), null, /^It has no note or no page address\.$/],
    [
      'an unknown status',
      JSON.stringify({ ...base, status: 'Pending' }),
      'open',
      /^Its status, "pending", isn't one Studio knows: read as open\.$/
    ]
  ])('%s', (_name, text, status, problem) => {
    const file = parseNoteFile('notes/2026-10-08/120000-abcd.json', text);
    expect(file.note?.status ?? null).toBe(status);
    expect(file.problem).toMatch(problem);
  });

  it.each([
    ["Won't fix", 'rejected'],
    ['WONTFIX', 'rejected'],
    ['verified', 'closed'],
    ['Fixed', 'resolved'],
    ['reopened', 'open'],
    ['', 'open']
  ])('reads the status %j as %s, with no problem', (status, expected) => {
    const file = read({ status });
    expect(file.note?.status).toBe(expected);
    expect(file.problem).toBeUndefined();
  });

  it.each([
    ['85%', 0.85],
    [85, 0.85],
    ['0.85', 0.85],
    [0.85, 0.85],
    [1.5, 0.015],
    ['150%', 1],
    [-0.2, undefined],
    ['sure', undefined]
  ])('reads the confidence %j as %j', (confidence, expected) => {
    expect(read({ resolution: { text: 'Fixed', confidence } }).note?.resolution?.confidence).toBe(expected);
  });

  it.each([
    [{ cause: 'Store Data' }, 'store'],
    [{ cause: 'store_data' }, 'store'],
    [{ cause: '  feature   request ' }, 'missing-feature'],
    [{ cause: 'nonsense', owner: 'Tarnwick' }, 'runtime'],
    [{ owner: 'Shopify' }, 'store'],
    [{ cause: 'nonsense' }, undefined]
  ])('reads the cause of %j as %s', (fields, expected) => {
    expect(read({ resolution: { text: 'Found it', ...fields } }).note?.resolution?.cause).toBe(expected);
  });

  it('reads a resolution with neither text nor time as none, and fills the defaults of one', () => {
    expect(read({ resolution: { cause: 'site', confidence: 1 } }).note?.resolution).toBeNull();
    expect(read({ resolution: { at: '2026-10-08T11:00:00.000Z', refs: [3, 'doc'] } }).note?.resolution).toEqual({
      at: '2026-10-08T11:00:00.000Z',
      by: 'claude',
      text: '',
      refs: ['doc']
    });
  });

  it('keeps screenshot names only when they are bare .png file names', () => {
    const shots = (screenshots: unknown) => read({ screenshots }).note?.screenshots;
    expect(shots({ window: '120000-abcd-window.png', element: '120000-abcd-element.png', after: '120000-abcd-after.png' })).toEqual({
      window: '120000-abcd-window.png',
      element: '120000-abcd-element.png',
      after: '120000-abcd-after.png'
    });
    expect(shots({ window: '../../../.ssh/id_rsa.png', element: 'sub/a.png', after: 'C:\\a.png' })).toEqual({
      window: null,
      element: null
    });
    expect(shots({ window: '/etc/passwd', element: 'a.jpg', after: '' })).toEqual({ window: null, element: null });
    expect(shots('nope')).toEqual({ window: null, element: null });
    expect(['a.png', '..png', '.png', 'a..b.png', 'a.png\0'].map(isScreenshotName)).toEqual([true, false, false, false, false]);
  });

  it('normalises every field it knows and drops the rest', () => {
    const note = read({
      id: '',
      surprise: true,
      window: { device: 'watch', width: '390', dpr: 0, scrollY: 120 },
      type: 'bug',
      severity: 'HIGH',
      element: {
        kind: 'widget',
        tag: 'button',
        attributes: { 'data-id': 7, flag: true },
        rect: { x: 'a', y: 3 },
        inPopover: 'true',
        inside: [1]
      },
      tarnwick: 'tarnwick-cart',
      consoleErrors: [{ kind: 'exception', text: 'boom' }, { kind: 'warning' }],
      failedRequests: [{ url: 'https://x.test/a', status: '404' }],
      tarnwickScript: {},
      replies: [{ text: '' }, { text: 'Done', status: 'Fixed' }, { text: 'Hm', by: 'user', status: 'maybe' }],
      after: { at: '2026-10-09T10:00:00.000Z', found: 'no' }
    }).note!;
    expect(note.id).toBe('120000-abcd');
    expect(note).not.toHaveProperty('surprise');
    expect(note.window).toEqual({ device: 'desktop', width: 0, height: 0, dpr: 1, scrollX: 0, scrollY: 120, userAgent: '' });
    expect([note.type, note.severity]).toEqual(['other', 'medium']);
    expect(note.element).toEqual({
      tag: 'button',
      selector: '',
      classes: [],
      attributes: { 'data-id': '7', flag: 'true' },
      text: '',
      html: '',
      rect: { x: 0, y: 3, width: 0, height: 0 },
      inPopover: false
    });
    expect(note.tarnwick).toEqual([]);
    expect(note.consoleErrors.map((c) => c.kind)).toEqual(['exception', 'console']);
    expect(note.failedRequests[0].status).toBe(0);
    expect(note.tarnwickScript).toBeNull();
    expect(note.replies).toEqual([
      { at: '', by: 'claude', text: 'Done', status: 'resolved' },
      { at: '', by: 'user', text: 'Hm' }
    ]);
    expect(note.after).toEqual({ at: '2026-10-09T10:00:00.000Z', found: true, publishedAt: null });
    expect(note.sentAt).toBeNull();
  });
});

describe('writing a note file', () => {
  const fresh: NewNote = {
    id: '143005-k2x9',
    createdAt: '2026-10-08T12:30:05.123Z',
    site: { id: 's1', name: 'Shop' },
    url: 'https://shop.test/',
    title: 'Shop',
    publishedAt: null,
    window: { width: 1280, height: 800, dpr: 2, scrollX: 0, scrollY: 40, userAgent: 'UA', device: 'tablet' },
    note: '  The button is blue  ',
    type: 'design',
    severity: 'high',
    element: {
      tag: 'button',
      selector: '#buy',
      classes: [],
      attributes: {},
      text: 'Buy',
      html: '<button id="buy">Buy</button>',
      rect: { x: 1, y: 2, width: 3, height: 4 },
      inPopover: false
    },
    tarnwick: [],
    consoleErrors: [],
    failedRequests: [],
    tarnwickScript: { version: '2.0', scripts: ['https://cdn.tarnwick.test/assets/v2/t.js'] },
    screenshots: { window: '143005-k2x9-window.png', element: null }
  };

  it('writes a new note in creation order and rewrites it in the reader order, losing nothing it knows', () => {
    const created = createdNote(fresh);
    const text = newNoteJson(fresh);
    expect(text.endsWith('}\n')).toBe(true);
    expect(Object.keys(JSON.parse(text) as object)).toEqual([
      'version', 'id', 'createdAt', 'site', 'url', 'title', 'publishedAt', 'window', 'note', 'type', 'severity', 'element',
      'tarnwick', 'consoleErrors', 'failedRequests', 'tarnwickScript', 'screenshots', 'status', 'resolution', 'replies'
    ]); // prettier-ignore
    expect(Object.keys(created.window)[0]).toBe('device');
    expect(created.note).toBe('The button is blue');

    const once = parseNoteFile('notes/2026-10-08/143005-k2x9.json', text);
    expect(once.problem).toBeUndefined();
    const again = noteJson({ ...once.note!, updatedAt: '2026-10-09T08:00:00.000Z' });
    expect(Object.keys(JSON.parse(again) as object)).toEqual([
      'version', 'id', 'createdAt', 'updatedAt', 'site', 'url', 'title', 'publishedAt', 'window', 'note', 'type', 'severity',
      'element', 'tarnwick', 'failedRequests', 'tarnwickScript', 'consoleErrors', 'screenshots', 'status', 'resolution',
      'replies', 'sentAt', 'after'
    ]); // prettier-ignore
    const twice = parseNoteFile('notes/2026-10-08/143005-k2x9.json', again).note!;
    expect(twice).toEqual({ ...once.note, updatedAt: '2026-10-09T08:00:00.000Z' });
    expect(noteJson(parseNoteFile('x.json', noteJson(twice)).note!)).toBe(noteJson(twice));
  });

  it('names a note by its local creation time and four random characters', () => {
    const at = new Date(2026, 0, 5, 9, 7, 3);
    expect(noteDay(at)).toBe('2026-01-05');
    expect(noteId(at, () => 0)).toBe('090703-aaaa');
    expect(noteId(at, () => 0.999999)).toBe('090703-9999');
    const ids = new Set(Array.from({ length: 50 }, () => noteId(at)));
    expect(ids.size).toBeGreaterThan(45);
  });
});

describe('listing the notes of a site', () => {
  it('reads every day folder in order, lists broken files with their problem and skips unreadable ones', async () => {
    const files: Record<string, string> = {
      'Shop/notes/2026-10-09/090000-bbbb.json': JSON.stringify(base),
      'Shop/notes/2026-10-08/120000-aaaa.json': '{broken',
      'Shop/notes/2026-10-08/130000-cccc.json': 'unreadable',
      'Shop/notes/2026-10-08/120000-aaaa-window.png': 'png'
    };
    const folder: NotesFolder = {
      folders: async (rel) => (rel === 'Shop/notes' ? ['2026-10-09', '2026-10-08'] : []),
      entries: async (rel) =>
        Object.keys(files)
          .filter((p) => p.startsWith(`${rel}/`))
          .map((p) => p.slice(rel.length + 1)),
      read: async (rel) => {
        if (files[rel] === 'unreadable') throw new Error('denied');
        return files[rel];
      }
    };
    const listed = await listNoteFiles(folder, 'Shop');
    expect(listed.map((f) => [f.path, f.note?.id ?? null, f.problem?.slice(0, 22) ?? null])).toEqual([
      ['notes/2026-10-08/120000-aaaa.json', null, "It isn't valid JSON: E"],
      ['notes/2026-10-09/090000-bbbb.json', '090000-bbbb', null]
    ]);
  });
});

describe('the README for Claude', () => {
  it('has the Webflow text for any platform but Astro, and the Astro text differs in its four places', () => {
    const webflow = ReviewNotesReadme('webflow');
    expect(ReviewNotesReadme('unsupported')).toBe(webflow);
    expect(webflow.startsWith('# Review notes\n\nTarnwick Studio writes this file')).toBe(true);
    expect(webflow.endsWith("Don't publish: the person publishes, then looks at the fix from Studio.\n")).toBe(true);
    const astro = ReviewNotesReadme('astro');
    const changed = astro.split('\n').filter((line, i) => line !== webflow.split('\n')[i]);
    expect(changed).toHaveLength(5);
    expect(changed[0]).toBe(
      '- `publishedAt`: when the site was last put online (deployed), as the person saw it; empty when it never was.'
    );
    expect(changed[3]).toContain("Tarnwick's documentation for Astro (https://tarnwick.studio/docs/astro/…, never the pages");
    expect(astro.endsWith("say it's fixed in the code.\n")).toBe(true);
  });
});
