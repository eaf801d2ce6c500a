/**
 * The review overlay: the script the review browser runs in every page of
 * the reviewed site, in an isolated world of its own that shares the page's
 * DOM but none of its scripts. It draws a bar at the bottom of the page; the
 * user picks an element, an area or the whole page and writes a note; the
 * page's notes carry pins that open cards with Claude's answer and the
 * thread; a navigator steps through the site's open notes.
 *
 * It talks to the application through the page binding `__tarnwickStudio`
 * (./binding.ts), and the application calls the functions of
 * `window.__studio` (./calls.ts) by evaluating expressions in this world.
 *
 * Here the parts are made and wired together: the layer in the page
 * (./layer.ts), the bar with its navigator (./bar.ts, ./navigator.ts), the
 * pins, cards and list (./cards.ts), the note form (./form.ts) and the
 * picking (./picking.ts).
 *
 * Self-contained: no imports but its own modules, no framework. Its build
 * (./build.js) bundles them into one script text that the web UI hands to
 * the review browser. Every text it shows (the site's, the user's,
 * Claude's) goes into text nodes; the style sheet is its only static markup.
 */
import { noteBar } from './bar';
import { pageBinding } from './binding';
import { studioCalls } from './calls';
import { noteCards } from './cards';
import { noteForm } from './form';
import { overlayLayer } from './layer';
import { describePage, selectorOf } from './pick';
import { picker } from './picking';
import { spotFinder } from './place';
import { STYLE } from './style';
import type { OverlayState } from './types';

export interface OverlayOptions {
  /** How long a question waits for its answer. */
  answerMs: number;
  /** Tests and benchmarks only: `__studio.shadow` (the shadow root), `selectorOf` and `redraw` (one placing of the pins), for a caller in this world. */
  inspect?: boolean;
}

type Studio = Record<string, (...args: never[]) => unknown>;

export function reviewOverlay(options: OverlayOptions): void {
  const w = window as unknown as { __studio?: Studio; __tarnwickStudio?: (message: string) => void };
  if (window.top !== window || w.__studio) return;

  const state: OverlayState = { picking: false, picked: null, page: [], nav: [], held: null, current: null, hidden: false };
  const binding = pageBinding(w, options.answerMs);
  const { ask } = binding;
  const surface = overlayLayer(state);
  const spotOf = spotFinder(surface.host);
  // The bar's buttons reach the parts made after it; they are pressed only once all are made.
  const bar = noteBar(state, {
    ask,
    add: () => pick.feedback(),
    wholePage: () => {
      if (!state.picked) void form.open(describePage());
    },
    notes: () => cards.toggleList(),
    sendAll: () => void cards.sendToClaude(state.nav.filter((n) => n.unsent).map((n) => n.id))
  });
  const cards = noteCards(state, surface, { ask, spotOf, drawBar: bar.draw });
  const form = noteForm(state, surface, { ask, stopPicking: () => pick.feedback(false) });
  const pick = picker(state, surface, { bar, cards, form });
  surface.layer.append(
    surface.outline,
    surface.tip,
    cards.pins,
    cards.card,
    cards.listPanel,
    surface.toast,
    bar.waitLine,
    bar.bar,
    bar.tab
  );

  // Listeners first, before the site's own scripts add theirs.
  pick.listen();
  surface.listen();
  window.addEventListener('scroll', () => cards.placePins(), { passive: true, capture: true });

  w.__studio = studioCalls(state, { binding, layer: surface, bar, cards, spotOf });
  if (options.inspect)
    Object.defineProperties(w.__studio, {
      shadow: { value: surface.root },
      selectorOf: { value: selectorOf },
      redraw: { value: cards.placePins }
    });

  function start(): void {
    if (!document.documentElement) return;
    const style = document.createElement('style');
    style.textContent = STYLE;
    surface.root.append(style, surface.layer, surface.formLayer);
    new ResizeObserver(() => surface.host.style.setProperty('--bar', `${bar.bar.offsetHeight || 44}px`)).observe(bar.bar);
    document.documentElement.append(surface.host);
    surface.layer.showPopover();
    bar.restore();
    window.setInterval(cards.placePins, 400);
    binding.send({ kind: 'ready', url: location.href, title: document.title });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
}
