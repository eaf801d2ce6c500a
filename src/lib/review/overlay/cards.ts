/**
 * The page's notes as the overlay shows them: a pin at each place that has
 * notes (one pin for the notes of one element or area), the card a pin
 * opens with those notes, and the list of every note of the page. Each
 * note shows its tags, words, thread and Claude's state, with a box for an
 * answer and the actions its status allows.
 *
 * New notes that arrive while an answer is being typed are held
 * (`state.held`) and drawn once the box is let go of.
 *
 * Uses: the overlay's entry, the bar's Notes and Send buttons, and the
 * application's calls.
 */
import { messageOf, type Ask } from './binding';
import { frames, h } from './dom';
import type { Layer } from './layer';
import { boxOf, bringToMiddle, findTarget, NOT_HERE } from './place';
import type { OverlayState, PageNote, Rect, Spot } from './types';

const devices: Record<string, string> = { desktop: 'Desktop', tablet: 'Tablet', mobile: 'Mobile' };

export type Cards = ReturnType<typeof noteCards>;

export function noteCards(
  state: OverlayState,
  layer: Layer,
  deps: { ask: Ask; spotOf: (note: PageNote) => Spot | null; drawBar: () => void }
) {
  const { root, showOutline, hideOutlineAfter, say } = layer;
  const { ask, spotOf, drawBar } = deps;
  const pins = h('div', { class: 'pins' });
  const card = h('div', { class: 'card panel' });
  const listPanel = h('div', { class: 'list panel' });

  let groups: Array<{ spot: Spot; notes: PageNote[]; pin: HTMLButtonElement }> = [];
  let cardAnchor: (() => Rect | null) | null = null;
  let cardNotes: string[] = [];
  let cardLine = '';

  const typing = () =>
    Array.from(root.querySelectorAll<HTMLTextAreaElement>('.panel textarea')).some((t) => t.value !== '' || root.activeElement === t);

  function noteView(note: PageNote, opts: { inList: boolean }): HTMLElement {
    const tagClass =
      note.stage === 'open' || note.stage === 'store'
        ? 'orange'
        : note.stage === 'published'
          ? 'green'
          : note.stage === 'tarnwick'
            ? 'red'
            : '';
    const tags = h('div', { class: 'tags' }, [
      h('span', { class: `tag ${tagClass}`, text: note.label }),
      note.severity === 'high' && h('span', { class: 'tag red', text: 'High' }),
      note.device !== 'desktop' && h('span', { class: 'tag', text: devices[note.device] ?? note.device })
    ]);
    const thread = h('div', { class: 'thread' });
    const claudeSaid = note.replies.some((r) => r.by === 'claude' && r.text === note.answer);
    if (note.answer && !claudeSaid)
      thread.append(h('div', { class: 'reply' }, [h('div', { class: 'who', text: 'Claude' }), h('div', { text: note.answer })]));
    for (const r of note.replies) {
      const who = r.by === 'user' ? 'You' : r.by === 'claude' ? 'Claude' : r.by;
      thread.append(h('div', { class: 'reply' }, [h('div', { class: 'who', text: who }), h('div', { text: r.text })]));
    }
    let claudeLine: HTMLElement | null = null;
    if (note.status === 'open') {
      const since = note.sentAt ? new Date(note.sentAt) : null;
      const hhmm =
        since && !Number.isNaN(since.getTime())
          ? `${String(since.getHours()).padStart(2, '0')}:${String(since.getMinutes()).padStart(2, '0')}`
          : '';
      claudeLine = h('div', {
        class: 'claude-line',
        text: note.sentAt ? `With Claude since ${hhmm}: its answer shows up here.` : "Claude hasn't seen it yet."
      });
    }
    const box = h('textarea', { class: 'answer-box' });
    box.placeholder = "Answer, or say what's still wrong";
    const hintLine = h('div', { class: 'hint-line' });
    const buttons: HTMLButtonElement[] = [];
    const button = (text: string, title: string, run: () => void, cls = 'button') => {
      const b = h('button', { class: cls, text, title, type: 'button' });
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        run();
      });
      buttons.push(b);
      return b;
    };
    const run = (act: string) => void doAct(note, act, box, hintLine, buttons);
    const actions = h('div', { class: 'actions' }, [
      button('Reply', '', () => run('reply'), 'button primary'),
      ...(note.status === 'open'
        ? [
            button('Close the note', "The note isn't needed any more: closed, Claude won't work on it", () => run('close')),
            !note.sentAt ? button('Send to Claude', '', () => void sendToClaude([note.id])) : null
          ]
        : [
            button('Reopen', 'Still wrong: open again, with your words as the reason', () => run('reopen')),
            button('Verified', "It's right now: closed", () => run('verify'))
          ])
    ]);
    box.dataset.note = note.id;
    box.addEventListener('focusout', () => window.setTimeout(releaseHeld, 0));
    const view = h('div', { class: 'note' }, [
      opts.inList && !noteFound(note) ? h('div', { class: 'not-here', text: NOT_HERE }) : null,
      tags,
      h('div', { class: 'words', text: note.note }),
      thread,
      claudeLine,
      box,
      hintLine,
      actions
    ]);
    if (opts.inList) {
      view.addEventListener('click', (e) => {
        if (e.composedPath().some((n) => n instanceof HTMLTextAreaElement || n instanceof HTMLButtonElement)) return;
        const spot = spotOf(note);
        if (!spot) return;
        bringToMiddle(spot);
        void frames(2).then(() => {
          showOutline(boxOf(spot), null);
          hideOutlineAfter(4000);
        });
      });
    }
    return view;
  }

  function noteFound(note: PageNote): boolean {
    return note.kind !== 'element' || findTarget(note, layer.host) !== null;
  }

  function placePanel(panel: HTMLElement, anchor: Rect | null): void {
    const width = panel.offsetWidth || 340;
    if (!anchor) {
      panel.style.left = `${Math.max(12, window.innerWidth - width - 12)}px`;
      panel.style.top = '';
      panel.style.bottom = 'calc(var(--bar, 44px) + 28px)';
      return;
    }
    panel.style.bottom = '';
    const left = anchor.x + anchor.width / 2 - width / 2;
    panel.style.left = `${Math.min(Math.max(12, left), Math.max(12, window.innerWidth - width - 12))}px`;
    if (anchor.y + anchor.height + 6 > window.innerHeight / 2) {
      const height = panel.offsetHeight;
      panel.style.top = `${Math.max(16, anchor.y - height - 6)}px`;
    } else panel.style.top = `${anchor.y + anchor.height + 6}px`;
  }

  function openCard(ids: string[], anchor: (() => Rect | null) | null, line = ''): void {
    listPanel.classList.remove('on');
    cardNotes = ids;
    cardAnchor = anchor;
    cardLine = line;
    drawCard();
  }

  function closeCard(): void {
    card.classList.remove('on');
    cardNotes = [];
    cardAnchor = null;
  }

  function drawCard(): void {
    const notes = cardNotes.map((id) => state.page.find((n) => n.id === id)).filter((n): n is PageNote => !!n);
    if (notes.length === 0) {
      closeCard();
      return;
    }
    const close = h('button', { class: 'close', text: '×', title: 'Close the card', type: 'button' });
    close.addEventListener('click', (e) => {
      e.stopPropagation();
      closeCard();
    });
    const body: Node[] = [close];
    if (cardLine) body.push(h('div', { class: 'not-here', text: cardLine }));
    notes.forEach((n, i) => {
      if (i > 0) body.push(h('hr'));
      body.push(noteView(n, { inList: false }));
    });
    card.replaceChildren(...body);
    card.classList.add('on');
    placePanel(card, cardAnchor ? cardAnchor() : null);
  }

  function drawList(): void {
    const body: Node[] = [h('div', { class: 'heading', text: 'Notes on this page' })];
    if (state.page.length === 0)
      body.push(h('div', { class: 'empty', text: "No notes on this page yet. Add a note, then click what's wrong." }));
    state.page.forEach((n, i) => {
      if (i > 0) body.push(h('hr'));
      body.push(noteView(n, { inList: true }));
    });
    listPanel.replaceChildren(...body);
  }

  function drawGroups(): void {
    const bySpot = new Map<Spot | Element, { spot: Spot; notes: PageNote[] }>();
    for (const note of state.page) {
      const spot = spotOf(note);
      if (!spot) continue;
      const key = 'element' in spot ? spot.element : spot;
      const group = bySpot.get(key) ?? { spot, notes: [] };
      group.notes.push(note);
      bySpot.set(key, group);
    }
    groups = [...bySpot.values()].map(({ spot, notes }) => {
      const pin = h('button', {
        class: `pin${notes.some((n) => n.stage === 'open') ? ' open' : ''}`,
        text: String(notes.length),
        title: notes.map((n) => n.note).join('\n'),
        type: 'button'
      });
      pin.addEventListener('click', (e) => {
        e.stopPropagation();
        openCard(
          notes.map((n) => n.id),
          () => pin.getBoundingClientRect()
        );
      });
      return { spot, notes, pin };
    });
    pins.replaceChildren(...groups.map((g) => g.pin));
    placePins();
  }

  /** Places every pin at its spot; gives how many are shown. */
  function placePins(): number {
    if (groups.some((g) => 'element' in g.spot && !g.spot.element.isConnected)) {
      drawGroups();
      return groups.length;
    }
    // Every box first, then every pin: one layout, however many pins.
    const boxes = groups.map((g) => boxOf(g.spot));
    const width = window.innerWidth;
    const height = window.innerHeight;
    let shown = 0;
    groups.forEach((g, i) => {
      const box = boxes[i];
      const visible = !!box && box.width > 0 && box.height > 0 && box.y + box.height > 0 && box.y < height;
      // Moved by a transform and hidden by visibility, and only when it changed: no layout for a redraw.
      const place =
        visible && box ? `translate(${Math.min(Math.max(4, box.x + box.width - 12), width - 30)}px, ${Math.max(4, box.y - 11)}px)` : '';
      if (visible) shown++;
      if (g.pin.dataset.place === place) return;
      g.pin.dataset.place = place;
      g.pin.style.visibility = visible ? 'visible' : 'hidden';
      if (place) g.pin.style.transform = place;
    });
    return shown;
  }

  /** Everything that shows the notes, drawn again: the bar, the pins, and the list or the card when open. */
  function draw(): void {
    drawBar();
    drawGroups();
    if (listPanel.classList.contains('on')) drawList();
    if (card.classList.contains('on')) drawCard();
  }

  function releaseHeld(): void {
    if (!state.held || typing()) return;
    ({ page: state.page, nav: state.nav } = state.held);
    state.held = null;
    draw();
  }

  async function doAct(
    note: PageNote,
    act: string,
    box: HTMLTextAreaElement,
    hintLine: HTMLElement,
    buttons: HTMLButtonElement[]
  ): Promise<void> {
    const text = box.value.trim();
    if ((act === 'reply' || act === 'reopen') && text === '') {
      hintLine.textContent = act === 'reply' ? 'Write an answer first.' : "Say what's still wrong: Claude starts from it.";
      box.focus();
      return;
    }
    for (const b of buttons) b.disabled = true;
    try {
      await ask('act', { note: note.id, act, text });
      box.value = '';
      hintLine.textContent = '';
      say({ reply: 'Answer sent', close: 'Closed', verify: 'Verified', reopen: 'Reopened' }[act] ?? 'Done');
    } catch (error) {
      hintLine.textContent = `Not saved: ${messageOf(error)}`;
    } finally {
      for (const b of buttons) b.disabled = false;
      window.setTimeout(releaseHeld, 0);
    }
  }

  async function sendToClaude(ids: string[]): Promise<void> {
    try {
      await ask('send', { notes: ids });
      say(ids.length === 1 ? 'Sent to Claude: it works in Studio' : `${ids.length} notes sent to Claude: it works in Studio`);
    } catch (error) {
      say(`Not sent: ${messageOf(error)}`, true);
    }
  }

  /** Opens the list of the page's notes, or closes it. */
  function toggleList(): void {
    closeCard();
    const on = !listPanel.classList.contains('on');
    if (on) drawList();
    listPanel.classList.toggle('on', on);
    if (on) placePanel(listPanel, null);
  }

  function closeList(): void {
    listPanel.classList.remove('on');
  }

  /** The pin and notes of the place that holds note `id`, as last drawn. */
  const groupWith = (id: string) => groups.find((g) => g.notes.some((n) => n.id === id));

  card.addEventListener('click', (e) => {
    if (!e.composedPath().some((n) => n instanceof HTMLTextAreaElement || n instanceof HTMLButtonElement)) closeCard();
  });

  return { pins, card, listPanel, typing, draw, placePins, openCard, closeCard, toggleList, closeList, groupWith, sendToClaude };
}
