/**
 * The overlay in the review browser: Debian's chromium driven by the
 * program's own review commands (tests/peers/review-host), which run the
 * overlay in its isolated world with the page binding, on a small site
 * served on 127.0.0.1. Mouse and keys go in as DevTools input events, as a
 * person's would.
 */
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { NodeShell } from '../../shell/node';
import { ReviewHost, reviewHostAvailable, waitFor } from '../../../../tests/peers/review-host/host';
import { serveSite, type Site } from '../../../../tests/peers/review-host/site';
import { ReviewOverlay } from './index';

const page = `<!doctype html><html><head><title>Fixture shop</title>
<style>body{margin:0;font:16px sans-serif} button{width:120px;height:40px} .pad{height:1600px}</style></head><body>
<div class="row"><button class="buy is-active">Add</button><button class="buy is-active" onclick="window.siteClicks.button++">Add</button></div>
<a id="away" href="/elsewhere">Away</a>
<div class="card in-stock w--current" data-id="p&quot;1"><span>Shirt</span></div>
<section id="hero"><p class="lead">Hello</p><p class="lead" id="second">There</p></section>
<footer><p class="lead">x</p><p class="lead">y</p></footer>
<p class="delivery" id="moved">Delivery takes three days to most places</p>
<iframe src="/frame" width="200" height="80"></iframe>
<div id="menu" popover>Menu <button class="in-menu">Pick me</button></div>
<div class="pad"></div>
<script>
  window.siteClicks = { any: 0, down: 0, button: 0 };
  document.addEventListener('click', () => window.siteClicks.any++, true);
  window.addEventListener('pointerdown', () => window.siteClicks.down++, true);
</script>
</body></html>`;

interface Binding {
  kind: string;
  id?: number;
  [key: string]: unknown;
}

const run = reviewHostAvailable ? describe : describe.skip;

run('the overlay in the review browser', { timeout: 30000 }, () => {
  let shell: NodeShell;
  let host: ReviewHost;
  let site: Site;
  let context = 0;
  let messages: Binding[] = [];
  /** How the test answers the overlay's questions; a kind not here is left unanswered. */
  let answers: Record<string, (m: Binding) => unknown> = {};

  const overlay = (expression: string) => host.call('iterate_eval', { expression, context });
  const main = (expression: string) => host.call('iterate_eval', { expression });
  const inShadow = (expression: string) => overlay(`(() => { const root = __studio.shadow; return ${expression}; })()`);
  const received = (kind: string) => waitFor(`a ${kind} message`, () => messages.find((m) => m.kind === kind));

  async function mouse(type: string, x: number, y: number, buttons = 0): Promise<void> {
    const button = type === 'mouseMoved' ? (buttons ? 'left' : 'none') : 'left';
    await host.devtools('Input.dispatchMouseEvent', { type, x, y, button, buttons, clickCount: type === 'mouseMoved' ? 0 : 1 });
  }
  async function key(code: string, keyName: string, modifiers = 0): Promise<void> {
    for (const type of ['rawKeyDown', 'keyUp']) {
      await host.devtools('Input.dispatchKeyEvent', {
        type,
        code,
        key: keyName,
        modifiers,
        windowsVirtualKeyCode: keyName.toUpperCase().charCodeAt(0)
      });
    }
  }
  const togglePicking = () => key('KeyF', 'F', 1 | 8);
  async function centre(selector: string): Promise<{ x: number; y: number }> {
    return (await main(
      `(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`
    )) as { x: number; y: number };
  }
  const formOpen = () => inShadow(`root.querySelector('.form-layer').matches(':popover-open')`);

  async function open(url: string): Promise<void> {
    messages = [];
    await host.call('iterate_navigate', { url });
    await received('ready');
  }

  beforeAll(async () => {
    shell = await NodeShell.create();
    site = await serveSite({ '/': page, '/frame': '<!doctype html><p>frame</p>', '/elsewhere': '<!doctype html><p>elsewhere</p>' });
    host = await ReviewHost.start(shell);
    const events = new shell.Channel((event) => {
      const e = event as { method?: string; params?: { payload?: string; executionContextId?: number } };
      if (e.method !== 'Runtime.bindingCalled' || !e.params?.payload) return;
      const message = JSON.parse(e.params.payload) as Binding;
      context = e.params.executionContextId ?? context;
      messages.push(message);
      const answer = answers[message.kind];
      if (answer && typeof message.id === 'number') {
        void overlay(`__studio.answer(${message.id}, true, ${JSON.stringify(answer(message) ?? null)})`);
      }
    });
    await host.call('iterate_start', {
      site: 'fixture',
      url: site.url('/'),
      overlay: ReviewOverlay({ answerMs: 1500, inspect: true }),
      events: events.toJSON()
    });
    await received('ready');
  }, 60000);

  afterAll(async () => {
    await host?.stop();
    await site?.close();
    await shell?.dispose();
  }, 30000);

  beforeEach(async () => {
    answers = { capture: () => 'capture-1', save: () => ({ id: '120000-abcd' }), act: () => true };
    await open(site.url('/'));
  });

  it('picks a button without the site seeing the click, and saves it with its selector', async () => {
    await togglePicking();
    await waitFor('picking', () => inShadow(`root.querySelector('.bar').classList.contains('picking')`));
    const at = await centre('.row button:nth-child(2)');
    await mouse('mouseMoved', at.x, at.y);
    await waitFor('the tip', () => inShadow(`root.querySelector('.tip').textContent === 'button.buy'`));
    await mouse('mousePressed', at.x, at.y, 1);
    await mouse('mouseReleased', at.x, at.y);
    const capture = await received('capture');
    expect(capture.rect).toMatchObject({ width: 120, height: 40 });
    await waitFor('the form', formOpen);
    await host.devtools('Input.insertText', { text: 'The button says Add twice' });
    await key('Enter', 'Enter', 2);
    const save = await received('save');
    expect(save).toMatchObject({
      note: 'The button says Add twice',
      type: 'design',
      severity: 'medium',
      capture: 'capture-1',
      url: site.url('/'),
      title: 'Fixture shop'
    });
    expect(save.element).toMatchObject({
      tag: 'button',
      selector: 'button.buy:nth-of-type(2)',
      classes: ['buy', 'is-active'],
      text: 'Add'
    });
    await waitFor('the toast', () => inShadow(`root.querySelector('.toast').textContent === 'Note saved in Studio'`));
    expect(await formOpen()).toBe(false);
    expect(await main('window.siteClicks')).toEqual({ any: 0, down: 0, button: 0 });
  });

  it('builds selectors that survive a republish', async () => {
    const selector = (css: string) => overlay(`__studio.selectorOf(document.querySelector(${JSON.stringify(css)}))`);
    expect(await selector('.card')).toBe('div[data-id="p\\"1"].card');
    expect(await selector('#second')).toBe('#second');
    expect(await selector('section p.lead:not(#second)')).toBe('#hero > p.lead:nth-of-type(1)');
  });

  it('never lets a click through while picking, not even a link', async () => {
    await togglePicking();
    await waitFor('picking', () => inShadow(`root.querySelector('.bar').classList.contains('picking')`));
    await key('Escape', 'Escape');
    await waitFor('picking ended', async () => !(await inShadow(`root.querySelector('.bar').classList.contains('picking')`)));
    await togglePicking();
    const at = await centre('#away');
    await mouse('mousePressed', at.x, at.y, 1);
    await mouse('mouseReleased', at.x, at.y);
    await received('capture');
    expect(await main('location.pathname')).toBe('/');
    expect(await main('window.siteClicks.any')).toBe(0);
    await key('Escape', 'Escape');
    await waitFor('the form closed', async () => !(await formOpen()));
  });

  it('ends picking on Escape inside a site popover and leaves the popover open', async () => {
    await main(`document.querySelector('#menu').showPopover()`);
    await togglePicking();
    await waitFor('picking', () => inShadow(`root.querySelector('.bar').classList.contains('picking')`));
    const at = await centre('.in-menu');
    await mouse('mouseMoved', at.x, at.y);
    await waitFor('the tip', () => inShadow(`root.querySelector('.tip').textContent === 'button.in-menu'`));
    await key('Escape', 'Escape');
    await waitFor('picking ended', async () => !(await inShadow(`root.querySelector('.bar').classList.contains('picking')`)));
    expect(await main(`document.querySelector('#menu').matches(':popover-open')`)).toBe(true);
  });

  it('picks an area by dragging', async () => {
    await togglePicking();
    await mouse('mousePressed', 300, 300, 1);
    await mouse('mouseMoved', 350, 340, 1);
    await mouse('mouseMoved', 490, 400, 1);
    await waitFor('the area tip', () => inShadow(`root.querySelector('.tip').textContent === 'area · 190 × 100'`));
    await mouse('mouseReleased', 490, 400);
    const capture = await received('capture');
    expect(capture.rect).toEqual({ x: 300, y: 300, width: 190, height: 100 });
    await waitFor('the form', formOpen);
    expect(await inShadow(`root.querySelector('.what').textContent`)).toBe('Area · 190 × 100');
    expect(await main('window.siteClicks.any')).toBe(0);
  });

  it('fails a question that gets no answer with its text', async () => {
    delete answers.save;
    await togglePicking();
    await waitFor('the whole-page button', () => inShadow(`!root.querySelector('.bar button.button:not(.primary):not(.dark)').hidden`));
    await inShadow(`[...root.querySelectorAll('button')].find((b) => b.textContent === 'Whole page').click()`);
    await waitFor('the form', formOpen);
    expect(await inShadow(`root.querySelector('.what').textContent`)).toBe('The whole page');
    await host.devtools('Input.insertText', { text: 'Slow' });
    await key('Enter', 'Enter', 2);
    const save = await received('save');
    expect(save.element).toMatchObject({ kind: 'page', tag: 'page' });
    await waitFor(
      'the error line',
      () => inShadow(`root.querySelector('.error').textContent === "Couldn't save the note: Studio didn't answer."`),
      10000
    );
    expect(await formOpen()).toBe(true);
  });

  it('finds a note whose selector no longer matches by its tag and text, and shows every text as text', async () => {
    const hostile = '<img src=x onerror="window.pwned = 1">';
    const note = {
      id: 'n1', note: hostile, type: 'design', severity: 'high', status: 'resolved', stage: 'published', label: 'Fixed · published',
      selector: 'p.delivery-old', tag: 'p', text: 'Delivery takes three days to most places', tarnwick: null,
      answer: '<b onclick="x()">Bold</b>', replies: [{ by: 'user', text: '<script>window.pwned = 2</script>' }], device: 'mobile',
      kind: 'element', rect: { x: 0, y: 0, width: 10, height: 10 }, sentAt: null
    }; // prettier-ignore
    await overlay(`__studio.notes(${JSON.stringify({ page: [note], nav: [{ id: 'n1', page: '/', device: 'mobile', unsent: false }] })})`);
    await waitFor('a pin', () => inShadow(`root.querySelector('.pin')?.style.visibility === 'visible'`));
    const box = (await main(
      `(() => { const r = document.querySelector('#moved').getBoundingClientRect(); return { right: r.right, top: r.top, width: innerWidth }; })()`
    )) as { right: number; top: number; width: number };
    const pin = (await inShadow(
      `(() => { const p = root.querySelector('.pin'); const r = p.getBoundingClientRect(); return { left: r.left, top: r.top, text: p.textContent, title: p.title }; })()`
    )) as Record<string, unknown>;
    expect(pin).toEqual({
      left: Math.min(Math.max(4, box.right - 12), box.width - 30),
      top: Math.max(4, box.top - 11),
      text: '1',
      title: hostile
    });
    await inShadow(`root.querySelector('.pin').click()`);
    await waitFor('the card', () => inShadow(`root.querySelector('.card').classList.contains('on')`));
    const shown = (await inShadow(
      `[...root.querySelectorAll('.card .words, .card .reply div:last-child')].map((e) => e.textContent)`
    )) as string[];
    expect(shown).toEqual([hostile, '<b onclick="x()">Bold</b>', '<script>window.pwned = 2</script>']);
    expect(await inShadow(`root.querySelectorAll('img, b, script').length`)).toBe(0);
    expect(await inShadow(`[...root.querySelectorAll('.card .tag')].map((t) => t.textContent)`)).toEqual([
      'Fixed · published',
      'High',
      'Mobile'
    ]);
    expect(await main('window.pwned ?? null')).toBeNull();
    expect(await overlay('window.pwned ?? null')).toBeNull();
  });

  it('holds new notes while an answer is being typed', async () => {
    const note = (id: string, words: string) => ({
      id, note: words, type: 'design', severity: 'low', status: 'open', stage: 'open', label: 'Open', selector: '#second', tag: 'p',
      text: 'There', answer: '', replies: [], device: 'desktop', kind: 'element', rect: { x: 0, y: 0, width: 0, height: 0 }, sentAt: null
    }); // prettier-ignore
    await overlay(`__studio.notes(${JSON.stringify({ page: [note('a', 'First')], nav: [] })})`);
    await waitFor('a pin', () => inShadow(`root.querySelector('.pin')?.textContent === '1'`));
    await inShadow(`root.querySelector('.pin').click()`);
    await inShadow(`root.querySelector('.card textarea').focus()`);
    await host.devtools('Input.insertText', { text: 'Half an answer' });
    await overlay(`__studio.notes(${JSON.stringify({ page: [note('a', 'First'), note('b', 'Second')], nav: [] })})`);
    expect(await inShadow(`root.querySelector('.pin').textContent`)).toBe('1');
    expect(await inShadow(`root.querySelector('.card textarea').value`)).toBe('Half an answer');
    await inShadow(`(() => { const t = root.querySelector('.card textarea'); t.value = ''; t.blur(); })()`);
    await waitFor('the held notes', () => inShadow(`root.querySelector('.pin').textContent === '2'`));
  });

  it('asks for a reply through the binding and reads the answer', async () => {
    const note = {
      id: 'r1', note: 'Wrong colour', type: 'design', severity: 'low', status: 'open', stage: 'open', label: 'Open', selector: '#second',
      tag: 'p', text: 'There', answer: '', replies: [], device: 'desktop', kind: 'element', rect: { x: 0, y: 0, width: 0, height: 0 }, sentAt: null
    }; // prettier-ignore
    await overlay(`__studio.notes(${JSON.stringify({ page: [note], nav: [] })})`);
    await waitFor('a pin', () => inShadow(`root.querySelector('.pin')?.style.visibility === 'visible'`));
    await inShadow(`root.querySelector('.pin').click()`);
    await inShadow(`[...root.querySelectorAll('.card button')].find((b) => b.textContent === 'Reply').click()`);
    expect(await inShadow(`root.querySelector('.card .hint-line').textContent`)).toBe('Write an answer first.');
    await inShadow(`root.querySelector('.card textarea').value = 'Still orange'`);
    await inShadow(`[...root.querySelectorAll('.card button')].find((b) => b.textContent === 'Reply').click()`);
    expect(await received('act')).toMatchObject({ note: 'r1', act: 'reply', text: 'Still orange' });
    await waitFor('the toast', () => inShadow(`root.querySelector('.toast').textContent === 'Answer sent'`));
  });

  it('never shows the bar in a frame, and keeps the bar hidden across a reload', async () => {
    expect(await main(`document.querySelector('iframe').contentDocument.querySelector('studio-notes')`)).toBeNull();
    expect(await main(`document.querySelectorAll('studio-notes').length`)).toBe(1);
    expect(messages.filter((m) => m.kind === 'ready')).toHaveLength(1);
    await inShadow(`[...root.querySelectorAll('button')].find((b) => b.textContent === 'Hide').click()`);
    expect(await inShadow(`root.querySelector('.bar').hidden`)).toBe(true);
    await open(site.url('/'));
    expect(await inShadow(`[root.querySelector('.bar').hidden, root.querySelector('.tab').hidden]`)).toEqual([true, false]);
    await inShadow(`root.querySelector('.tab').click()`);
  });
});
