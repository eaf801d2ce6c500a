import { describe, expect, it } from 'vitest';
import {
  answeredNotes,
  causeLine,
  closeNote,
  lookedAgain,
  MakerReport,
  navList,
  noteStage,
  pageNotes,
  publishedToVerify,
  replyToNote,
  reopenNote,
  reviewReach,
  sortNoteFiles,
  stageLabel,
  urlPath,
  withOrigin,
  type ReviewReach
} from './model';
import { parseNoteFile, type ReviewNote } from './notes';

/** A note as the reader gives it, from the fields a case sets. */
function note(fields: Record<string, unknown> = {}): ReviewNote {
  const file = parseNoteFile(
    'notes/2026-10-08/x.json',
    JSON.stringify({ id: 'n1', note: 'Wrong', url: 'https://shop.test/a', createdAt: '2026-10-08T08:00:00.000Z', ...fields })
  );
  return file.note!;
}
const resolved = (cause: string | undefined, at = '2026-10-08T10:00:00.000Z', status = 'resolved') =>
  note({ status, resolution: { at, text: 'Fixed', ...(cause ? { cause } : {}) } });

describe('the stage of a note', () => {
  it.each<[string, ReviewNote, string | null, ReviewReach, string]>([
    ['open', note(), null, 'webflow', 'open'],
    ['closed', note({ status: 'closed' }), null, 'webflow', 'closed'],
    ['published at the answer exactly', resolved('site'), '2026-10-08T10:00:00.000Z', 'webflow', 'published'],
    ['published a minute before the answer', resolved('site'), '2026-10-08T09:59:00.000Z', 'webflow', 'unpublished'],
    ['never published on Webflow', resolved('site'), null, 'webflow', 'published'],
    ['never deployed on Astro', resolved('site'), null, 'astro', 'unpublished'],
    ['on the dev server', resolved('site'), '2026-10-08T09:00:00.000Z', 'dev', 'published'],
    ['resolved without a time', note({ status: 'resolved', resolution: { text: 'ok' } }), '2026-10-08T09:00:00.000Z', 'astro', 'published'],
    ['rejected for the store', resolved('store', undefined, 'rejected'), null, 'webflow', 'store'],
    ['rejected for the runtime', resolved('runtime', undefined, 'rejected'), null, 'webflow', 'tarnwick'],
    ['rejected for the site', resolved('site', undefined, 'rejected'), null, 'webflow', 'declined']
  ])('%s', (_name, n, published, reach, stage) => {
    expect(noteStage(n, published, reach)).toBe(stage);
  });

  it('labels stages by where the fix has to get', () => {
    expect(stageLabel('published', 'dev')).toEqual({ label: 'Fixed · check it', tag: 'tag-green' });
    expect(stageLabel('published', 'astro')).toEqual({ label: 'Online · check it', tag: 'tag-green' });
    expect(stageLabel('unpublished', 'dev').label).toBe('Fixed in the code · put the site online to see it');
    expect(stageLabel('unpublished', 'webflow').label).toBe('Fixed · publish to see it');
    expect(stageLabel('tarnwick', 'dev')).toEqual({ label: "Tarnwick's side", tag: 'tag-red' });
    expect([
      reviewReach('astro', 'http://localhost:4321/', false),
      reviewReach('astro', 'https://x.test/', true),
      reviewReach('astro', null, true),
      reviewReach('webflow', 'http://localhost/', true)
    ]).toEqual(['dev', 'astro', 'dev', 'webflow']);
  });

  it('writes the cause line with the confidence', () => {
    expect(causeLine(resolved('runtime').resolution)).toBe('Tarnwick bug');
    expect(causeLine(note({ resolution: { text: 'x', cause: 'bug', confidence: 0.8 } }).resolution)).toBe('Tarnwick bug · 80% sure');
    expect(causeLine(resolved(undefined).resolution)).toBe('');
  });
});

describe('looking again and answers', () => {
  it('counts a look-again only when it is not older than the answer', () => {
    const looked = note({
      status: 'resolved',
      resolution: { at: '2026-10-08T10:00:00.000Z', text: 'x' },
      after: { at: '2026-10-08T11:00:00.000Z' }
    });
    expect(lookedAgain(looked)).toBe(true);
    const answeredAnew = {
      ...reopenNote(looked, 'Still wrong', new Date('2026-10-08T12:00:00Z')),
      status: 'resolved' as const,
      resolution: { at: '2026-10-08T13:00:00.000Z', by: 'claude', text: 'y' }
    };
    expect(lookedAgain(answeredAnew)).toBe(false);
    expect(publishedToVerify([looked, answeredAnew], null, 'webflow').map((n) => n.resolution?.text)).toEqual(['y']);
  });

  it('finds the notes Claude answered between two readings', () => {
    const a = note({ id: 'a' });
    const b = note({ id: 'b' });
    const c = note({ id: 'c', status: 'resolved' });
    const later = [
      { ...a, status: 'rejected' as const },
      { ...b, replies: [{ at: '1', by: 'claude', text: 'Which one?' }] },
      replyToNote(c, 'thanks', new Date()),
      note({ id: 'new', status: 'resolved' })
    ];
    expect(answeredNotes([a, b, c], later).map((n) => n.id)).toEqual(['a', 'b']);
    expect(answeredNotes([a], [replyToNote(a, 'me', new Date())])).toEqual([]);
  });
});

describe('changes of a note', () => {
  const now = new Date('2026-10-09T07:00:00.000Z');
  it('replies on an open note and reopens any other', () => {
    const open = replyToNote(note(), '  more  ', now);
    expect([open.status, open.updatedAt, open.replies]).toEqual([
      'open',
      '2026-10-09T07:00:00.000Z',
      [{ at: '2026-10-09T07:00:00.000Z', by: 'user', text: 'more' }]
    ]);
    const reopened = replyToNote({ ...note({ status: 'resolved' }), sentAt: '2026-10-08T09:00:00.000Z' }, 'No', now);
    expect([reopened.status, reopened.sentAt, reopened.replies.at(-1)?.status]).toEqual(['open', null, 'open']);
  });
  it('closes with the words of how', () => {
    expect(closeNote(note(), now, true).replies.at(-1)).toEqual({
      at: '2026-10-09T07:00:00.000Z',
      by: 'user',
      text: 'Verified on the site.',
      status: 'closed'
    });
    expect(closeNote(note(), now, false).replies.at(-1)?.text).toBe('Closed without a change.');
  });
});

describe('addresses, lists and order', () => {
  it('takes a page with or without a trailing slash, query or fragment as the same page', () => {
    expect(['https://a.test/p/', 'https://a.test/p?x=1#y', 'https://a.test', 'not a url'].map(urlPath)).toEqual([
      '/p',
      '/p',
      '/',
      'not a url'
    ]);
    expect(withOrigin('https://live.test/p?q=1#h', 'http://localhost:4321/x')).toBe('http://localhost:4321/p?q=1#h');
    expect(withOrigin('nope', 'http://localhost')).toBeNull();
    const notes = [
      note({ id: 'x', url: 'https://shop.test/a/' }),
      note({ id: 'y', url: 'https://shop.test/a?v=2', status: 'closed' }),
      note({ id: 'z', url: 'https://shop.test/b' })
    ];
    expect(pageNotes(notes, 'https://shop.test/a#top', null, 'webflow').map((n) => n.id)).toEqual(['x']);
  });

  it('gives the overlay what it draws, labels of store and maker notes from their cause', () => {
    const n = note({
      status: 'rejected',
      resolution: { at: '2026-10-08T10:00:00.000Z', text: 'Admin', cause: 'store', confidence: 0.9 },
      element: { tag: 'p', text: 'x'.repeat(200) },
      replies: [{ by: 'user', text: 'hi', status: 'open' }]
    });
    const [page] = pageNotes([n], 'https://shop.test/a', null, 'webflow');
    expect(page).toMatchObject({
      stage: 'store',
      label: 'Store (Shopify admin) · 90% sure',
      kind: 'element',
      answer: 'Admin',
      sentAt: null,
      replies: [{ by: 'user', text: 'hi', status: 'open' }]
    });
    expect(page.text).toHaveLength(120);
  });

  it('orders the navigator by page then creation, and the list by activity with broken files first', () => {
    const nav = navList([
      note({ id: 'b2', url: 'https://s.test/b', createdAt: '2026-10-08T09:00:00.000Z', sentAt: '2026-10-08T09:30:00.000Z' }),
      note({ id: 'b1', url: 'https://s.test/b/', createdAt: '2026-10-08T08:00:00.000Z' }),
      note({ id: 'a1', url: 'https://s.test/a', window: { device: 'mobile' } }),
      note({ id: 'gone', status: 'closed' })
    ]);
    expect(nav).toEqual([
      { id: 'a1', page: '/a', device: 'mobile', unsent: true },
      { id: 'b1', page: '/b', device: 'desktop', unsent: true },
      { id: 'b2', page: '/b', device: 'desktop', unsent: false }
    ]);
    const files = [
      { path: 'notes/d/1.json', note: note({ createdAt: '2026-10-08T08:00:00.000Z' }) },
      { path: 'notes/d/z.json', note: null, problem: 'x' },
      { path: 'notes/d/2.json', note: note({ createdAt: '2026-10-08T08:00:00.000Z' }) },
      {
        path: 'notes/d/3.json',
        note: note({ createdAt: '2026-10-07T08:00:00.000Z', replies: [{ at: '2026-10-09T00:00:00.000Z', by: 'claude', text: 'x' }] })
      },
      { path: 'notes/d/a.json', note: null, problem: 'x' }
    ];
    expect(sortNoteFiles(files).map((f) => f.path)).toEqual([
      'notes/d/a.json',
      'notes/d/z.json',
      'notes/d/3.json',
      'notes/d/2.json',
      'notes/d/1.json'
    ]);
  });
});

describe('the report for the maker', () => {
  it('holds the note, where it was, what failed and what Claude thinks', () => {
    const n = note({
      note: 'Cart is empty',
      window: { device: 'tablet', width: 768, height: 1024 },
      element: { tag: 'button', selector: 'button.add' },
      tarnwick: [{ tag: 'x-wrap' }, { tag: 'tarnwick-cart' }],
      tarnwickScript: { version: '2.0', scripts: ['https://cdn.tarnwick.test/assets/v2/a.js'] },
      failedRequests: [
        { url: 'https://cdn.tarnwick.test/cart', status: 500 },
        { url: 'https://x.myshopify.com/api', status: 0, error: 'net::ERR_FAILED' }
      ],
      consoleErrors: [{ text: 'e'.repeat(400) }],
      resolution: { text: 'It is a bug', cause: 'feature', confidence: 0.6 }
    });
    expect(MakerReport(n, '2.1.5').split('\n')).toEqual([
      'Feature request from Tarnwick Studio 2.1.5',
      '',
      'Cart is empty',
      '',
      'Page: https://shop.test/a',
      'Element: button.add (inside tarnwick-cart)',
      'Seen on: Tablet, 768×1024',
      'Site published: unknown',
      'Tarnwick on the page: 2.0 (https://cdn.tarnwick.test/assets/v2/a.js)',
      '',
      'Failed requests:',
      '- 500 https://cdn.tarnwick.test/cart',
      '- net::ERR_FAILED https://x.myshopify.com/api',
      '',
      'Console errors:',
      `- ${'e'.repeat(300)}`,
      '',
      "Claude's diagnosis: It is a bug",
      "Claude thinks the cause is something Tarnwick can't do yet, 60% sure."
    ]);
    const plain = MakerReport(note({ element: { kind: 'page' } }), '');
    expect(plain.split('\n')[0]).toBe('Feedback from Tarnwick Studio');
    expect(plain).not.toMatch(/Failed requests|Console errors|Claude/);
    expect(plain).toContain('Element: The whole page');
  });
});
