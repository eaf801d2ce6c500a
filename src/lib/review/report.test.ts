import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import nodePath from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import { parseNoteFile, type ReviewNote } from './notes';
import { closeNote } from './model';
import { groupNotes, pngDataUrl, reportDate, ReviewReport } from './report';

const note = (id: string, fields: Record<string, unknown> = {}): ReviewNote =>
  parseNoteFile(
    `notes/d/${id}.json`,
    JSON.stringify({ id, note: `Note ${id}`, url: 'https://shop.test/products/a/', createdAt: '2026-10-08T08:00:00.000Z', ...fields })
  ).note!;
const answered = (id: string, status: string, cause?: string) =>
  note(id, { status, resolution: { at: '2026-10-08T10:00:00.000Z', text: `Answer ${id}`, ...(cause ? { cause } : {}) } });
const at = new Date('2026-10-09T12:00:00.000Z');

// The smallest PNG: one transparent pixel.
const pixel = new Uint8Array(
  Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==', 'base64')
);

describe('the review report', () => {
  it('groups the notes by how far they got', () => {
    const notes = [
      closeNote(note('verified'), at, true),
      closeNote(note('left'), at, false),
      {
        ...note('claude-verified', { status: 'closed' }),
        replies: [{ at: '1', by: 'claude', text: 'Verified it myself', status: 'closed' as const }]
      },
      answered('fixed', 'resolved', 'site'),
      note('open'),
      answered('store', 'rejected', 'store'),
      answered('maker', 'rejected', 'runtime'),
      answered('declined', 'rejected', 'site')
    ];
    const groups = groupNotes(notes, null, 'webflow').map(({ group, notes }) => [group.title, notes.map((n) => n.id)]);
    expect(groups).toEqual([
      ['Fixed and verified', ['verified', 'claude-verified']],
      ['Fixed, to check', ['fixed']],
      ['Open', ['open']],
      ['In the Shopify admin', ['store']],
      ['For Tarnwick', ['maker']],
      ['Left as it is', ['left', 'declined']]
    ]);
    const html = ReviewReport({ siteName: 'Shop', notes, images: {}, lastPublished: null, reach: 'webflow', now: at });
    expect(html).toContain('<li><b>2</b> fixed and verified</li><li><b>1</b> fixed, to check</li>');
    expect(html).toContain('Cause found in Tarnwick&#39;s script.');
    expect(html).not.toContain('Closed without a change.');
  });

  it('says so when there are no notes, and dates in the local day', () => {
    const html = ReviewReport({
      siteName: 'Shop',
      notes: [],
      images: {},
      lastPublished: null,
      reach: 'webflow',
      now: new Date(2026, 9, 8, 9)
    });
    expect(html).toContain('<ul class="summary"><li>No notes yet.</li></ul>');
    expect(html).not.toContain('<h2>');
    expect(html).toContain('<title>Shop · Review · 8 Oct 2026</title>');
    expect(reportDate('not a time')).toBe('');
  });

  it('embeds only PNG data addresses, and a note without images has no shots', () => {
    const good = pngDataUrl(pixel);
    const html = ReviewReport({
      siteName: 'Shop',
      notes: [note('a'), note('b'), note('c')],
      images: { a: { before: good }, b: { before: '../../secret.png', after: 'data:text/html;base64,PHNjcmlwdD4=' } },
      lastPublished: null,
      reach: 'webflow',
      now: at
    });
    expect(html.match(/<img /g)).toHaveLength(1);
    expect(html).toContain(`<img src="${good}" alt="As it was">`);
    expect(html).not.toMatch(/secret|text\/html/);
    expect(html.match(/class="shots"/g)).toHaveLength(1);
    const big = new Uint8Array(100000).fill(7);
    expect(Buffer.from(pngDataUrl(big).split(',')[1], 'base64')).toEqual(Buffer.from(big));
  });

  const chromium = fileURLToPath(new URL('../../../tests/peers/browser-chromium', import.meta.url));
  const withChromium = existsSync('/usr/bin/chromium') ? it : it.skip;

  withChromium(
    'opens in Chromium without running anything a note holds, and prints',
    async () => {
      const folder = await mkdtemp(nodePath.join(tmpdir(), 'tarnwick-report-'));
      try {
        const hostile = note('x', {
          note: '<script>document.body.dataset.ran = "note"</script><img src=x onerror="document.body.dataset.ran = 1">',
          element: { tag: 'button', selector: '"><script>document.body.dataset.ran = "selector"</script>' },
          replies: [{ by: 'claude', text: "It's <b>fixed</b>" }]
        });
        const html = ReviewReport({
          siteName: 'Shop <Test>',
          notes: [hostile, answered('y', 'resolved', 'site')],
          images: { x: { before: pngDataUrl(pixel), after: pngDataUrl(pixel) } },
          lastPublished: null,
          reach: 'webflow',
          now: at
        });
        const file = nodePath.join(folder, 'review.html');
        await writeFile(file, html);
        const run = promisify(execFile);
        const profile = `--user-data-dir=${nodePath.join(folder, 'profile')}`;
        const { stdout } = await run(chromium, [profile, '--dump-dom', `file://${file}`], { timeout: 60000 });
        expect(stdout).not.toContain('data-ran');
        expect(stdout).toContain('&lt;script&gt;document.body.dataset.ran = "note"&lt;/script&gt;');
        expect(stdout).toContain('<h1>Shop &lt;Test&gt;</h1>');
        const pdf = nodePath.join(folder, 'review.pdf');
        await run(chromium, [profile, '--no-pdf-header-footer', `--print-to-pdf=${pdf}`, `file://${file}`], { timeout: 60000 });
        const printed = await readFile(pdf);
        expect(printed.subarray(0, 5).toString()).toBe('%PDF-');
        expect(printed.toString('latin1').match(/\/Type\s*\/Page[^s]/g)?.length).toBeGreaterThanOrEqual(1);
        if (process.env.TARNWICK_KEEP_REPORT) await writeFile(process.env.TARNWICK_KEEP_REPORT, printed);
      } finally {
        await rm(folder, { recursive: true, force: true });
      }
    },
    120000
  );
});
