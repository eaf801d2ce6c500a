/**
 * The bar at the bottom of the page: the navigator, Add a note (Cancel while
 * picking, with the hint and Whole page beside it), Send to Claude, the
 * page's notes and Hide, which folds the bar into a tab for the rest of the
 * tab's session. Also the line that says Claude is waiting for the user.
 *
 * Uses: the overlay's entry, which hands it what its buttons do.
 */
import type { Ask } from './binding';
import { h, onMac } from './dom';
import { noteNavigator } from './navigator';
import type { OverlayState } from './types';

const BAR_KEY = 'tarnwick-studio-bar';

export type Bar = ReturnType<typeof noteBar>;

export function noteBar(
  state: OverlayState,
  deps: {
    ask: Ask;
    /** Add a note: picking on or off. */
    add: () => void;
    /** A note about the whole page, while picking. */
    wholePage: () => void;
    /** The list of the page's notes, opened or closed. */
    notes: () => void;
    /** Every note not yet sent goes to Claude. */
    sendAll: () => void;
  }
) {
  const navigator = noteNavigator(state, { ask: deps.ask, drawBar: draw });
  const mark = () => h('span', { class: 'mark' }, [h('span', { class: 'square' }), h('span', { text: 'Tarnwick Studio' })]);
  const barMark = mark();
  const hint = h('span', { class: 'hint', text: "Click what's wrong, or drag over an area" });
  const wholePage = h('button', { class: 'button', text: 'Whole page', type: 'button' });
  const sendAll = h('button', { class: 'button dark', type: 'button' });
  const addLabel = h('span', { text: 'Add a note' });
  const add = h('button', { class: 'button primary', type: 'button' }, [
    addLabel,
    h('span', { class: 'key', text: onMac() ? '⌥⇧F' : 'Alt+Shift+F' })
  ]);
  const countLabel = h('span', { class: 'count' });
  const notesButton = h('button', { class: 'button', title: 'Notes on this page', type: 'button' }, [
    h('span', { class: 'word', text: 'Notes' }),
    countLabel
  ]);
  const hide = h('button', { class: 'button', text: 'Hide', title: 'Hide the bar', type: 'button' });
  const bar = h('div', { class: 'bar' }, [barMark, navigator.element, hint, wholePage, sendAll, add, notesButton, hide]);
  const tabCount = h('span', { class: 'count' });
  const tab = h('button', { class: 'tab', type: 'button' }, [mark(), h('span', { class: 'word', text: 'Notes' }), tabCount]);

  const waitText = h('span');
  const showStudio = h('button', { class: 'link', text: 'Show Studio', type: 'button' });
  const waitLine = h('div', { class: 'waiting' }, [h('span', { class: 'blink' }), waitText, showStudio]);

  function draw(): void {
    const { picking, page, nav, hidden } = state;
    bar.classList.toggle('picking', picking);
    addLabel.textContent = picking ? 'Cancel' : 'Add a note';
    const count = String(page.length);
    countLabel.textContent = count;
    tabCount.textContent = count;
    const unsent = nav.filter((n) => n.unsent).length;
    sendAll.textContent = unsent === 1 ? 'Send 1 to Claude' : `Send ${unsent} to Claude`;
    sendAll.hidden = picking || unsent === 0;
    navigator.draw();
    hint.hidden = !picking;
    wholePage.hidden = !picking;
    barMark.hidden = picking;
    notesButton.hidden = picking;
    hide.hidden = picking;
    bar.hidden = hidden;
    tab.hidden = !hidden;
  }

  function setHidden(on: boolean): void {
    state.hidden = on;
    try {
      sessionStorage.setItem(BAR_KEY, on ? 'hidden' : 'shown');
    } catch {
      // Storage blocked by the site's settings.
    }
    draw();
  }

  /** Hidden or shown as the bar was last in this tab. */
  function restore(): void {
    try {
      state.hidden = sessionStorage.getItem(BAR_KEY) === 'hidden';
    } catch {
      state.hidden = false;
    }
    draw();
  }

  /** Says what Claude is waiting for in Studio, or takes the line away (null). */
  function waiting(question: string | null): void {
    waitText.textContent = question === null ? '' : `Claude is waiting for you in Studio: ${question}`;
    waitLine.classList.toggle('on', question !== null);
  }

  add.addEventListener('click', () => deps.add());
  wholePage.addEventListener('click', () => deps.wholePage());
  hide.addEventListener('click', () => setHidden(true));
  tab.addEventListener('click', () => setHidden(false));
  notesButton.addEventListener('click', () => deps.notes());
  sendAll.addEventListener('click', () => deps.sendAll());
  // A Studio window that does not come up shows the user as much; the page has nothing to add to that.
  showStudio.addEventListener('click', () => void deps.ask('front').catch(() => {}));

  return { bar, tab, waitLine, draw, setHidden, restore, waiting };
}
