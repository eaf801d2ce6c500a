/**
 * The review store against the program's real review commands
 * (tests/peers/review-host) with Debian's chromium, the real overlay, and
 * real files in a temporary Studio folder.
 */
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import nodePath from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setPageInterface } from '../shell/index';
import { NodeShell } from '../shell/node';
import { reviewEnv } from '../app/env';
import { ScriptsWorkspace } from '../stores/studio';
import { ReviewHost, reviewHostAvailable, waitFor } from '../../../tests/peers/review-host/host';
import { serveSite, type Site } from '../../../tests/peers/review-host/site';
import { clipAround, questionId, reviewBrowser, studioCall, type ReviewBrowser } from './browser';
import { parseNoteFile } from './notes';
import { ReviewOverlay } from './overlay/index';
import { recentEntries, ReviewStore, type ReviewSite } from './store.svelte';

const shop: ReviewSite = { id: 'shop1', name: 'Fixture Shop', platform: 'webflow' };

describe('what the store sends into the page', () => {
  it('encodes every argument as JSON, so no text can change the expression', () => {
    expect(studioCall('focus', '1); alert(1); (')).toBe('__studio.focus("1); alert(1); (")');
    expect(studioCall('answer', 3, false, 'It said "</script>"')).toBe('__studio.answer(3, false, "It said \\"</script>\\"")');
    expect(studioCall('waiting', undefined)).toBe('__studio.waiting(null)');
    expect(() => studioCall('constructor.constructor', 'x')).toThrow('The overlay has no function constructor.constructor.');
    expect([7, '12', '1e3', '1;x', 1.5, null, ''].map(questionId)).toEqual([7, 12, 1000, null, null, null, null]);
  });

  it('clips a picked box with a margin, inside the window, in page coordinates', () => {
    const viewport = { width: 800, height: 600 };
    expect(clipAround({ x: 100, y: 50, width: 120, height: 40 }, viewport, { x: 0, y: 300 })).toEqual({
      x: 76,
      y: 326,
      width: 168,
      height: 88
    });
    expect(clipAround({ x: -10, y: 590, width: 900, height: 100 }, viewport, { x: 0, y: 0 })).toEqual({
      x: 0,
      y: 566,
      width: 800,
      height: 34
    });
    expect(clipAround({ x: 900, y: 10, width: 10, height: 10 }, viewport, { x: 0, y: 0 })).toBeNull();
  });

  it('keeps the entries of the last two minutes, at most ten', () => {
    const now = new Date('2026-10-08T12:00:00.000Z');
    const at = (ms: number) => ({ at: new Date(now.getTime() - ms).toISOString() });
    expect(recentEntries([at(300000)], now)).toEqual([]);
    const fifteen = Array.from({ length: 15 }, (_, i) => at(60000 - i));
    expect(recentEntries(fifteen, now)).toEqual(fifteen.slice(5));
  });
});

describe('reading the notes', () => {
  let shell: NodeShell;
  beforeEach(async () => {
    shell = await NodeShell.create();
    setPageInterface(shell);
  });
  afterEach(async () => {
    setPageInterface(null);
    await shell.dispose();
  });

  it('drops a reading that finishes after the user switched sites', async () => {
    const write = async (site: string, words: string) => {
      const day = nodePath.join(shell.studio, site, 'notes', '2026-10-08');
      await mkdir(day, { recursive: true });
      await writeFile(nodePath.join(day, '120000-aaaa.json'), JSON.stringify({ note: words, url: 'https://a.test/' }));
    };
    await write('Slow', 'from the slow site');
    await write('Quick', 'from the quick site');
    let release = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    class GatedWorkspace extends ScriptsWorkspace {
      override async read(relative: string): Promise<string> {
        if (relative.startsWith('Slow/')) await gate;
        return super.read(relative);
      }
    }
    const store = new ReviewStore({ env: reviewEnv, workspace: new GatedWorkspace(), browser: {} as ReviewBrowser });
    const slow = store.load({ id: 's', name: 'Slow', platform: 'webflow' });
    await store.load({ id: 'q', name: 'Quick', platform: 'webflow' });
    release();
    await slow;
    expect(store.notes.map((n) => n.note)).toEqual(['from the quick site']);
    expect(store.loading).toBe(false);
  });
});

const page = `<!doctype html><html><head><title>Fixture shop</title>
<style>body{margin:0;font:16px sans-serif} button{margin:100px 0 0 100px;width:120px;height:40px;background:#3b82f6;color:#fff;border:0}</style>
</head><body><div class="row"><button class="buy">Add to cart</button></div><p class="lead">Delivery takes three days</p></body></html>`;

const run = reviewHostAvailable ? describe : describe.skip;

run('the review store with the review browser', () => {
  let shell: NodeShell;
  let host: ReviewHost;
  let site: Site;
  let context: number | null = null;
  /** Every answer the store gave the overlay, as the expression it sent. */
  let answers: string[] = [];
  /** How many of the page's console errors reached the store. */
  let pageErrors = 0;
  let clock = new Date('2026-10-08T12:00:00.000Z');

  /** The real client, watching the overlay's context so the test can call into its world too. */
  function watchedBrowser(): ReviewBrowser {
    const real = reviewBrowser(ReviewOverlay({ answerMs: 10000, inspect: true }));
    return {
      ...real,
      eval: (expression, c) => {
        if (expression.startsWith('__studio.answer(')) answers.push(expression);
        return real.eval(expression, c);
      },
      start: (id, url, onEvent) =>
        real.start(id, url, (event) => {
          const c = event.params?.executionContextId;
          if (event.method === 'Runtime.bindingCalled' && typeof c === 'number') context = c;
          onEvent(event);
          if (event.method === 'Runtime.consoleAPICalled') pageErrors++;
        })
    };
  }
  const overlay = (expression: string) => host.call('iterate_eval', { expression, context });
  const inShadow = (expression: string) => overlay(`(() => { const root = __studio.shadow; return ${expression}; })()`);
  const key = async (code: string, name: string, modifiers: number) => {
    for (const type of ['rawKeyDown', 'keyUp']) await host.devtools('Input.dispatchKeyEvent', { type, code, key: name, modifiers });
  };
  const mouse = (type: string, x: number, y: number) =>
    host.devtools('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount: 1 });
  const dayFolder = () => nodePath.join(shell.studio, 'Fixture Shop', 'notes', '2026-10-08');

  async function openReview(store: ReviewStore): Promise<void> {
    await store.load(shop);
    await store.openSite(shop, site.url('/'));
    await waitFor('the overlay', () => store.page === site.url('/') && context !== null);
  }

  beforeEach(async () => {
    shell = await NodeShell.create();
    shell.handle('window.show', () => null).handle('window.set_focus', () => null);
    setPageInterface(shell);
    site = await serveSite({
      '/': page,
      '/second': '<!doctype html><title>Second</title><p class="other" style="margin-top:400px">Returns are free</p>'
    });
    host = await ReviewHost.start(shell);
    context = null;
    answers = [];
    pageErrors = 0;
    clock = new Date(2026, 9, 8, 12, 0, 0);
  });

  afterEach(async () => {
    await host.stop();
    await site.close();
    setPageInterface(null);
    await shell.dispose();
  }, 30000);

  it('saves a note through the overlay, looks at it again and keeps the after-shot', { timeout: 90000 }, async () => {
    const store = new ReviewStore({ env: reviewEnv, browser: watchedBrowser(), clock: { now: () => clock.getTime() } });
    await openReview(store);
    expect(store.browser).toBe('open');

    await key('KeyF', 'F', 1 | 8);
    await waitFor('picking', () => inShadow(`root.querySelector('.bar').classList.contains('picking')`));
    await mouse('mouseMoved', 160, 120);
    await mouse('mousePressed', 160, 120);
    await mouse('mouseReleased', 160, 120);
    await waitFor('the form', () => inShadow(`root.querySelector('.form-layer').matches(':popover-open')`));
    await host.devtools('Input.insertText', { text: 'The button should be orange' });
    await key('Enter', 'Enter', 2);
    await waitFor('the saved note', () => store.files.length === 1);
    await waitFor('the pin', () => inShadow(`root.querySelector('.pin')?.style.visibility === 'visible'`));

    const file = store.files[0];
    const note = file.note!;
    expect(note).toMatchObject({
      note: 'The button should be orange',
      url: site.url('/'),
      title: 'Fixture shop',
      site: { id: 'shop1', name: 'Fixture Shop' },
      status: 'open',
      element: { tag: 'button', selector: 'button.buy', rect: { x: 100, y: 100, width: 120, height: 40 } },
      window: { device: 'desktop' }
    });
    expect(note.screenshots).toEqual({ window: `${note.id}-window.png`, element: `${note.id}-element.png` });
    const names = await readdir(dayFolder());
    expect(names.sort()).toEqual([`${note.id}-element.png`, `${note.id}-window.png`, `${note.id}.json`]);
    const element = await readFile(nodePath.join(dayFolder(), `${note.id}-element.png`));
    expect([element.readUInt32BE(16), element.readUInt32BE(20)]).toEqual([168, 88]);
    expect(await readFile(nodePath.join(shell.studio, 'Fixture Shop', 'notes', 'README.md'), 'utf8')).toMatch(/^# Review notes\n/);

    // Claude answers in the file; the site moves the button; the store looks again.
    clock = new Date(2026, 9, 8, 12, 30, 0);
    const path = nodePath.join(shell.studio, 'Fixture Shop', file.path);
    const answered = {
      ...JSON.parse(await readFile(path, 'utf8')),
      status: 'resolved',
      resolution: { at: '2026-10-08T10:00:00.000Z', text: 'Made it orange' }
    };
    await writeFile(path, JSON.stringify(answered));
    await store.load(shop);
    expect(store.notes[0].status).toBe('resolved');
    await host.call('iterate_eval', {
      expression: `document.querySelector('button').style.cssText = 'margin: 300px 0 0 200px; background: #ff6d2f'`
    });

    expect(await store.verify(store.files[0])).toBe(true);
    const after = parseNoteFile(file.path, await readFile(path, 'utf8')).note!;
    expect(after.screenshots.after).toBe(`${note.id}-after.png`);
    expect(after.after).toEqual({ at: clock.toISOString(), found: true, publishedAt: null });
    const shot = await readFile(nodePath.join(dayFolder(), `${note.id}-after.png`));
    expect([shot.readUInt32BE(16), shot.readUInt32BE(20)]).toEqual([168, 88]);
    if (process.env.TARNWICK_KEEP_SHOT) await writeFile(process.env.TARNWICK_KEEP_SHOT, shot);
    // The outline stays on the shot; the overlay comes back after it.
    expect(await inShadow(`root.querySelector('.layer').classList.contains('aside')`)).toBe(false);

    const report = await store.exportReport(shop);
    expect(report).toMatch(/\/Fixture Shop\/reports\/review-2026-10-08-1230\.html$/);
    const html = await readFile(report, 'utf8');
    expect(html.match(/<img src="data:image\/png;base64,/g)).toHaveLength(2);

    await store.trash(store.files[0]);
    expect(store.files).toEqual([]);
    expect(await readdir(dayFolder())).toEqual([]);
    expect((await readdir(nodePath.join(shell.home, '.local', 'share', 'Trash', 'files'))).length).toBe(4);

    await store.close();
    expect([store.browser, store.reviewing, store.page]).toEqual(['closed', null, null]);
  });

  it("steps through the site's notes page by page, and hands notes to Claude at the overlay's request", { timeout: 90000 }, async () => {
    const day = dayFolder();
    await mkdir(day, { recursive: true });
    const write = (id: string, url: string, selector: string, text: string) =>
      writeFile(
        nodePath.join(day, `${id}.json`),
        JSON.stringify({
          id,
          note: `Note ${id}`,
          url,
          createdAt: `2026-10-08T0${id.slice(0, 1)}:00:00.000Z`,
          element: { tag: 'p', selector, text }
        })
      );
    await write('100000-aaaa', site.url('/'), 'p.lead', 'Delivery takes three days');
    await write('200000-bbbb', site.url('/second'), 'p.other', 'Returns are free');
    const store = new ReviewStore({ env: reviewEnv, browser: watchedBrowser(), clock: { now: () => clock.getTime() } });
    const sent: string[][] = [];
    store.onSend((_site, files) => void sent.push(files.map((f) => f.path)));
    await openReview(store);
    await waitFor('the navigator', () => inShadow(`root.querySelector('.position')?.textContent === '– of 2'`));
    expect(await inShadow(`root.querySelector('.bar .dark').textContent`)).toBe('Send 2 to Claude');

    const next = () => inShadow(`root.querySelector('.nav-arrow[title="The next note"]').click()`);
    await next();
    await waitFor('the first note', () => inShadow(`root.querySelector('.position').textContent === '1 of 2'`));
    const first = context;
    await next();
    await waitFor('the second page', () => store.page === site.url('/second') && context !== first);
    await waitFor('the card of the second note', () =>
      inShadow(`root.querySelector('.card.on .words')?.textContent === 'Note 200000-bbbb'`)
    );
    expect(await inShadow(`root.querySelector('.position').textContent`)).toBe('2 of 2');

    await inShadow(`root.querySelector('.bar .dark').click()`);
    await waitFor('the toast', () => inShadow(`root.querySelector('.toast').textContent === '2 notes sent to Claude: it works in Studio'`));
    expect(sent).toEqual([['notes/2026-10-08/100000-aaaa.json', 'notes/2026-10-08/200000-bbbb.json']]);
  });

  it(
    'keeps the page errors of the two minutes before a note, leaves no screenshots of a failed note write, and ends when the window closes',
    { timeout: 90000 },
    async () => {
      const store = new ReviewStore({ env: reviewEnv, browser: watchedBrowser(), clock: { now: () => clock.getTime() }, random: () => 0 });
      await openReview(store);
      const ask = async (message: Record<string, unknown>) => {
        await overlay(`__tarnwickStudio(${JSON.stringify(JSON.stringify(message))})`);
      };
      const saveMessage = (id: number, capture: string | null) => ({
      kind: 'save', id, url: site.url('/'), title: 'Fixture shop', window: { width: 800, height: 600 }, tarnwickScript: null,
      element: { kind: 'page', tag: 'page' }, tarnwick: [], note: `Note ${id}`, type: 'other', severity: 'low', capture
    }); // prettier-ignore

      const errors = async (n: number, at: Date) => {
        clock = at;
        const seen = pageErrors + n;
        await host.call('iterate_eval', { expression: `for (let i = 0; i < ${n}; i++) console.error('broken ' + i)` });
        await waitFor('the errors', () => pageErrors === seen);
      };
      await errors(3, new Date(2026, 9, 8, 12, 0, 0));
      clock = new Date(2026, 9, 8, 12, 5, 0);
      await ask(saveMessage(101, null));
      await waitFor('the first note', () => store.files.length === 1);
      expect(store.notes[0].consoleErrors).toEqual([]);

      await errors(15, new Date(2026, 9, 8, 12, 6, 0));
      clock = new Date(2026, 9, 8, 12, 7, 0);
      await ask(saveMessage(102, null));
      await waitFor('the second note', () => store.files.length === 2);
      const kept = store.notes.find((n) => n.note === 'Note 102')!.consoleErrors;
      expect(kept.map((e) => e.text)).toEqual(Array.from({ length: 10 }, (_, i) => `broken ${i + 5}`));

      // A capture, then a save whose note file cannot be written.
      await ask({
        kind: 'capture',
        id: 103,
        rect: { x: 100, y: 100, width: 120, height: 40 },
        viewport: { width: 800, height: 600 },
        scroll: { x: 0, y: 0 }
      });
      await waitFor('the capture', () => answers.includes('__studio.answer(103, true, "capture-1")'));
      clock = new Date(2026, 9, 8, 12, 8, 0);
      await mkdir(nodePath.join(dayFolder(), '120800-aaaa.json'));
      await ask(saveMessage(104, 'capture-1'));
      const failed = await waitFor('the failed save', () => answers.find((a) => a.startsWith('__studio.answer(104, false, ')));
      expect(failed).toMatch(/EISDIR|directory/i);
      expect((await readdir(dayFolder())).filter((n) => n.startsWith('120800-aaaa-'))).toEqual([]);
      expect(store.files.filter((f) => f.note).length).toBe(2);

      // Closing the review window by hand ends the review.
      await host.devtools('Page.close');
      await waitFor('the review to end', () => store.browser === 'closed');
      expect([store.reviewing, store.page]).toEqual([null, null]);
    }
  );
});
