import { describe, expect, it } from 'vitest';
import { IDLE, cardActions, iterateMark, iterateNotice, liveBlock, noteFacts, noteThread, sendOffer, stageLine, tabRows } from './iterate';
import { noteStage, type ReviewReach } from './model';
import { parseNoteFile, type NoteFile } from './notes';

let counter = 0;
function file(fields: Record<string, unknown> = {}): NoteFile {
  const id = `n${++counter}`;
  return parseNoteFile(
    `notes/2026-10-08/${id}.json`,
    JSON.stringify({ id, note: 'Wrong colour', url: 'https://shop.test/a', createdAt: '2026-10-08T08:00:00.000Z', ...fields })
  );
}
const answered = (fields: Record<string, unknown> = {}) =>
  file({
    status: 'resolved',
    resolution: { at: '2026-10-08T10:00:00.000Z', by: 'claude', text: 'Fixed the class', cause: 'site' },
    ...fields
  });

describe('the send button', () => {
  it.each<[string, NoteFile[], string, string | null, number]>([
    [
      'three open, one never sent: only that one goes',
      [file({ sentAt: 'x' }), file(), file({ sentAt: 'x' })],
      'ready',
      'Send 1 new note to Claude',
      1
    ],
    ['two never sent', [file(), file(), answered()], 'ready', 'Send 2 new notes to Claude', 2],
    ['all sent: all open ones again', [file({ sentAt: 'x' }), file({ sentAt: 'x' }), answered()], 'ready', 'Send 2 open notes again', 2],
    ['one sent', [file({ sentAt: 'x' })], 'ready', 'Send 1 open note again', 1],
    ['no open notes', [answered()], 'ready', null, 0],
    ['Claude without the skills', [file()], 'skills', null, 0]
  ])('%s', (_, files, claude, label, count) => {
    const offer = sendOffer(files, claude as 'ready');
    expect(offer?.label ?? null).toBe(label);
    expect(offer?.files.length ?? 0).toBe(count);
    for (const f of offer?.files ?? []) expect(f.note?.status).toBe('open');
  });

  it('a note sent and then reopened counts as new again, and marks the section', () => {
    const reopened = file({ sentAt: null, replies: [{ at: '2026-10-08T11:00:00.000Z', by: 'user', text: 'Still wrong', status: 'open' }] });
    expect(sendOffer([reopened, file({ sentAt: 'x' })], 'ready')?.label).toBe('Send 1 new note to Claude');
    expect(iterateMark([reopened])).toBe('sq-setup');
    expect(iterateMark([reopened, answered()])).toBe('sq-on');
    expect(iterateMark([file({ sentAt: 'x' })])).toBe(null);
  });
});

describe('one note through its stages', () => {
  const published = '2026-10-08T12:00:00.000Z';
  it.each<[string, Record<string, unknown>, string | null, ReviewReach, string, string[]]>([
    ['new', {}, null, 'webflow', "Claude hasn't seen it yet.", ['Send to Claude', 'Show on the site', 'Edit', 'Close the note']],
    [
      'sent',
      { sentAt: '2026-10-08T09:00:00.000Z' },
      null,
      'webflow',
      'With Claude since',
      ['Send again', 'Show on the site', 'Edit', 'Close the note']
    ],
    [
      'answered, not published since',
      { status: 'resolved', resolution: { at: '2026-10-08T10:00:00.000Z', text: 'Fixed', cause: 'site' } },
      '2026-10-08T09:00:00.000Z',
      'webflow',
      'Fixed in Webflow, not live yet: publish the site, then look at it again.',
      ['Look at it again', 'Verified', 'Reopen']
    ],
    [
      'answered on an Astro site, not online',
      { status: 'resolved', resolution: { at: '2026-10-08T10:00:00.000Z', text: 'Fixed', cause: 'site' } },
      null,
      'astro',
      'Fixed in the code, not online yet: put the site online, or check it in the dev server.',
      ['Put it online', 'See it in the dev server', 'Look at it again', 'Verified', 'Reopen']
    ],
    [
      'published',
      { status: 'resolved', resolution: { at: '2026-10-08T10:00:00.000Z', text: 'Fixed', cause: 'site' } },
      published,
      'webflow',
      'Fixed and published: look at it on the site.',
      ['Look at it again', 'Verified', 'Reopen']
    ],
    [
      'looked at again, not found',
      {
        status: 'resolved',
        resolution: { at: '2026-10-08T10:00:00.000Z', text: 'Fixed', cause: 'site' },
        after: { at: '2026-10-08T12:30:00.000Z', found: false, publishedAt: published }
      },
      published,
      'webflow',
      "Not found on the page any more: look at the window's screenshot, then verify it or reopen it.",
      ['Look at it again', 'Verified', 'Reopen']
    ],
    [
      'the runtime, likely',
      {
        status: 'resolved',
        resolution: { at: '2026-10-08T10:00:00.000Z', text: 'The runtime drops it', cause: 'runtime', confidence: 0.6 }
      },
      published,
      'webflow',
      "but isn't certain: the site's configuration may still be it.",
      ['Send to Tarnwick', 'Reopen', 'Close the note']
    ],
    [
      'a missing feature, unsure',
      { status: 'resolved', resolution: { at: '2026-10-08T10:00:00.000Z', text: 'No option', cause: 'missing-feature', confidence: 0.2 } },
      published,
      'webflow',
      "Claude isn't sure Tarnwick can't do it: the site may just need setting up differently.",
      ['Ask Tarnwick for it', 'Reopen', 'Close the note']
    ],
    [
      'declined',
      { status: 'rejected', resolution: { at: '2026-10-08T10:00:00.000Z', text: 'It is right' } },
      null,
      'webflow',
      'Claude left the site as it is',
      ['Close the note', 'Reopen']
    ],
    ['closed', { status: 'closed' }, null, 'webflow', '', ['Reopen']]
  ])('%s', (_, fields, lastPublished, reach, line, actions) => {
    const note = file(fields).note!;
    const stage = noteStage(note, lastPublished, reach);
    expect(stageLine(note, stage, reach).text).toContain(line);
    const labels = cardActions({ note, stage, reach, claude: 'ready', busy: false }).map((a) => a.label);
    expect(labels).toEqual([...actions, 'Reply', 'Move to Trash']);
  });

  it('busy turns the look-again into "Looking…"; without Claude ready the open note offers the set-up', () => {
    const note = answered().note!;
    expect(cardActions({ note, stage: 'published', reach: 'webflow', claude: 'ready', busy: true })[0].label).toBe('Looking…');
    const open = file().note!;
    expect(cardActions({ note: open, stage: 'open', reach: 'webflow', claude: 'skills', busy: false })[0].label).toBe('Install the skills');
    expect(cardActions({ note: open, stage: 'open', reach: 'webflow', claude: 'setup', busy: false })[0].label).toBe('Set up Claude Code');
  });
});

describe('the live block', () => {
  const base = {
    live: IDLE,
    lastPublished: '2026-10-08T09:00:00.000Z',
    reach: 'webflow' as ReviewReach,
    platform: 'webflow',
    confirming: false
  };
  it.each<[string, Partial<Parameters<typeof liveBlock>[0]>, string | null]>([
    ['nothing to do', { files: [file()] }, null],
    ['one unpublished fix', { files: [answered()], origin: 'https://www.shop.example' }, "1 fix isn't live yet."],
    ['two unpublished fixes', { files: [answered(), answered()], origin: 'https://www.shop.example' }, "2 fixes aren't live yet."],
    [
      'confirming on the live domain',
      { files: [answered()], origin: 'https://www.shop.example', confirming: true },
      "Everything changed in Webflow since the last publish goes live on www.shop.example, the site people visit, not only Claude's fixes."
    ],
    [
      'confirming on the staging domain',
      { files: [answered()], origin: 'https://shop.webflow.io', confirming: true },
      "Everything changed in Webflow since the last publish goes on shop.webflow.io, not only Claude's fixes."
    ],
    [
      'confirming on the staging domain the settings give',
      { files: [answered()], origin: 'https://shop.staging.example', confirming: true, stagingDomain: '.Staging.example' },
      "Everything changed in Webflow since the last publish goes on shop.staging.example, not only Claude's fixes."
    ],
    [
      'confirming on webflow.io when the staging domain is another',
      { files: [answered()], origin: 'https://shop.webflow.io', confirming: true, stagingDomain: '.staging.example' },
      "Everything changed in Webflow since the last publish goes live on shop.webflow.io, the site people visit, not only Claude's fixes."
    ],
    [
      'on an Astro site',
      { files: [answered(), answered()], platform: 'astro', reach: 'astro', lastPublished: null },
      "2 fixes in the code aren't online yet."
    ],
    ['fixes to look at on the dev server', { files: [answered()], reach: 'dev' }, '1 fix is fixed: look at it again.'],
    [
      'fixes to look at on Webflow',
      { files: [answered(), answered()], lastPublished: '2026-10-08T11:00:00.000Z' },
      '2 fixes are live: look at them again.'
    ],
    [
      'publishing',
      { files: [], origin: 'https://www.shop.example', live: { ...IDLE, state: 'publishing' } },
      'Publishing to www.shop.example…'
    ],
    [
      'looking at the second of three',
      { files: [], live: { ...IDLE, state: 'looking', done: 1, total: 3 } },
      'Looking at 2 of 3 fixes again…'
    ],
    ['a publish error', { files: [], live: { ...IDLE, error: "Couldn't publish: no" } }, "Couldn't publish: no"]
  ])('%s', (_, over, text) => {
    expect(liveBlock({ ...base, origin: null, files: [], ...over })?.text ?? null).toBe(text);
  });
});

describe('the notice', () => {
  const base = {
    browserName: 'Chromium',
    origins: ['https://a'],
    browserState: 'closed',
    browserError: '',
    claude: 'ready' as const,
    skill: true,
    hasNotes: true
  };
  it.each<[string, Partial<Parameters<typeof iterateNotice>[0]>, string | null]>([
    ['none', {}, null],
    ['no browser comes before everything', { browserName: null, origins: [], browserError: 'x' }, 'Iterate needs Chrome, Edge or Brave'],
    ['origins known and empty', { origins: [], browserError: 'x' }, "The site isn't published yet"],
    ['origins still unknown', { origins: null }, null],
    ['closed with an error', { browserError: 'It would not start.', skill: false }, "Couldn't open the site"],
    ['skills that do not serve notes', { skill: false }, "Update Tarnwick's skills for Iterate"],
    ['old skills, no notes', { skill: false, hasNotes: false }, null]
  ])('%s', (_, over, title) => {
    expect(iterateNotice({ ...base, ...over })?.title ?? null).toBe(title);
  });
});

describe('the card', () => {
  it('lists an unreadable file in every tab and warns of an unknown status in the Open tab', () => {
    const broken = parseNoteFile('notes/2026-10-08/bad.json', '{');
    const odd = file({ status: 'pending' });
    expect(tabRows([odd, broken], 'open')).toEqual([broken, odd]);
    expect(tabRows([odd, broken], 'closed')).toEqual([broken]);
    expect(odd.problem).toBe('Its status, "pending", isn\'t one Studio knows: read as open.');
  });

  it('shows the facts and the thread', () => {
    const note = file({
      element: { kind: 'area', tag: 'div', selector: '', rect: { x: 0, y: 0, width: 300, height: 120 }, inside: ['.a', '.b'] },
      tarnwickScript: { version: '2.0', scripts: ['https://cdn.tarnwick.com/assets/v2/loader.js'] },
      failedRequests: [1, 2, 3].map((n) => ({
        at: 'x',
        url: `https://api.tarnwick.com/${n}`,
        status: n === 1 ? 0 : 502,
        error: 'net::ERR_FAILED'
      })),
      status: 'resolved',
      resolution: { at: '2026-10-08T10:00:00.000Z', by: 'claude', text: 'Fixed it', cause: 'site', confidence: 0.9 },
      replies: [{ at: '2026-10-08T11:00:00.000Z', by: 'user', text: 'Thanks' }]
    }).note!;
    expect(noteFacts(note)).toEqual([
      { label: 'Area', text: '300 × 120 · covers .a, .b' },
      { label: 'Tarnwick', text: '2.0 · cdn.tarnwick.com/assets/v2/loader.js' },
      { label: 'Requests', text: '3 to Tarnwick or Shopify failed: net::ERR_FAILED api.tarnwick.com/1, 502 api.tarnwick.com/2…' }
    ]);
    expect(noteFacts(file({ tarnwickScript: { version: null, scripts: [] } }).note!)).toContainEqual({
      label: 'Tarnwick',
      text: 'not on the page'
    });
    expect(noteFacts(file().note!)).toContainEqual({ label: 'Tarnwick', text: 'not recorded' });
    expect(noteThread(note).map((t) => `${t.author}: ${t.text}`)).toEqual(['Claude: Fixed it', 'You: Thanks']);
  });
});
