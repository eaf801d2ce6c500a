/**
 * What the application calls, as `window.__studio` in the overlay's world:
 * the answer to a question, the notes of the page and the site, a note to
 * show (`focus`), a place to find and outline, perhaps for a screenshot
 * (`locate`, then `restore`), the line that Claude is waiting, a toast.
 *
 * Uses: the overlay's entry, which sets it on the window.
 */
import type { Bar } from './bar';
import type { Binding } from './binding';
import type { Cards } from './cards';
import { frames } from './dom';
import type { Layer } from './layer';
import { scroll, viewport } from './pick';
import { boxOf, bringToMiddle, findTarget, NOT_HERE } from './place';
import type { NavEntry, OverlayState, PageNote, Spot, Target } from './types';

export function studioCalls(
  state: OverlayState,
  parts: { binding: Binding; layer: Layer; bar: Bar; cards: Cards; spotOf: (note: PageNote) => Spot | null }
) {
  const { binding, layer, bar, cards, spotOf } = parts;
  const { host, showOutline, hideOutlineAfter, stepAside, say } = layer;
  return {
    answer: binding.answer,
    notes: (data: { page?: PageNote[]; nav?: NavEntry[] } | PageNote[]) => {
      const given = Array.isArray(data) ? { page: data, nav: state.nav } : { page: data.page ?? [], nav: data.nav ?? [] };
      if (cards.typing()) {
        state.held = given;
        return;
      }
      state.held = null;
      ({ page: state.page, nav: state.nav } = given);
      cards.draw();
    },
    focus: async (id: string) => {
      state.current = id;
      bar.draw();
      const note = state.page.find((n) => n.id === id);
      if (!note) return { found: false };
      if (note.kind === 'page') {
        cards.openCard([id], null);
        return { found: true };
      }
      const spot = spotOf(note);
      if (!spot) {
        cards.openCard([id], null, NOT_HERE);
        return { found: false };
      }
      bringToMiddle(spot);
      await frames(2);
      cards.placePins();
      const group = cards.groupWith(id);
      const anchor = group
        ? () => (group.pin.style.visibility !== 'visible' ? boxOf(spot) : group.pin.getBoundingClientRect())
        : () => boxOf(spot);
      cards.openCard(group ? group.notes.map((n) => n.id) : [id], anchor);
      return { found: true };
    },
    locate: async (target: Target, capture: boolean) => {
      if (target.kind === 'page') {
        window.scrollTo({ left: 0, top: target.scrollY ?? 0, behavior: 'instant' });
        if (capture) stepAside(true);
        await frames(2);
        return { found: true, rect: null, viewport: viewport(), scroll: scroll() };
      }
      const spot: Spot | null = target.kind === 'area' && target.rect ? { area: target.rect } : (() => {
        const el = findTarget(target, host);
        return el ? { element: el } : null;
      })(); // prettier-ignore
      if (!spot) return { found: false };
      bringToMiddle(spot);
      await frames(2);
      showOutline(boxOf(spot), null);
      if (capture) stepAside(true);
      else hideOutlineAfter(4000);
      await frames(2);
      return { found: true, rect: boxOf(spot), viewport: viewport(), scroll: scroll() };
    },
    waiting: (question: string | null) => bar.waiting(question),
    say: (text: string) => say(String(text)),
    restore: () => {
      stepAside(false);
      hideOutlineAfter(2500);
    }
  };
}
