/**
 * The navigator in the bar: the site's open notes, one after the other
 * across its pages. A step asks the application to go to the note (it
 * opens the note's page and calls `focus`); with no note chosen yet it
 * starts at the first note of this page.
 *
 * Uses: the bar (./bar.ts), which holds the navigator and draws it.
 */
import type { Ask } from './binding';
import { h, pagePath } from './dom';
import type { OverlayState } from './types';

export type Navigator = ReturnType<typeof noteNavigator>;

export function noteNavigator(state: OverlayState, deps: { ask: Ask; drawBar: () => void }) {
  const prev = h('button', { class: 'nav-arrow', text: '‹', title: 'The previous note', type: 'button' });
  const position = h('span', { class: 'position' });
  const next = h('button', { class: 'nav-arrow', text: '›', title: 'The next note', type: 'button' });
  const element = h('span', { class: 'navigator' }, [prev, position, next]);

  function step(forward: boolean): void {
    const { nav } = state;
    if (nav.length === 0) return;
    let at = state.current ? nav.findIndex((n) => n.id === state.current) : -1;
    if (at < 0) {
      const here = pagePath(location.href);
      const first = nav.findIndex((n) => n.page === here);
      at = first >= 0 ? first : forward ? 0 : nav.length - 1;
    } else at = (at + (forward ? 1 : -1) + nav.length) % nav.length;
    state.current = nav[at].id;
    deps.drawBar();
    // The application answers at once and then goes to the note itself; a failure here means it is gone, and the bar has nothing to show for it.
    deps.ask('go', { note: state.current }).catch(() => {});
  }

  /** Shown when there are notes and no pick is being made; the position of the current note among them. */
  function draw(): void {
    const { nav, current } = state;
    element.hidden = state.picking || nav.length === 0;
    const at = current ? nav.findIndex((n) => n.id === current) : -1;
    position.textContent = `${at < 0 ? '–' : at + 1} of ${nav.length}`;
  }

  prev.addEventListener('click', () => step(false));
  next.addEventListener('click', () => step(true));

  return { element, draw };
}
