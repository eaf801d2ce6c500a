/**
 * Finding a note's place on the page again: its element by its selector,
 * else by its tag and the start of its text (the site may have changed
 * since); an area by its place in the document. A spot's box, and scrolling
 * it into the middle of the window.
 *
 * Uses: the cards and pins, and the application's calls.
 */
import { collapse } from './dom';
import type { PageNote, Rect, Spot } from './types';

/** What a note's card says when its place is not on the page. */
export const NOT_HERE = 'Not on the page as it is now: in a closed popover, or changed since.';

/** The element a note (or a target) is about, leaving out the overlay's `host`; null when it is not on the page. */
export function findTarget(note: { selector?: string; tag?: string; text?: string }, host: Element): Element | null {
  if (note.selector) {
    try {
      const el = document.querySelector(note.selector);
      if (el && el.localName === note.tag && el !== host) return el;
    } catch {
      // Not a selector any more.
    }
  }
  if (!note.tag || !note.text) return null;
  const start = collapse(note.text).slice(0, 60);
  for (const el of Array.from(document.getElementsByTagName(note.tag))) {
    if (collapse(el.textContent ?? '').startsWith(start)) return el;
  }
  return null;
}

/**
 * The spot of a note, or null for a page note or one not on the page. An
 * area note's spot is the same object on every call, so that the notes of
 * one area share a pin.
 */
export function spotFinder(host: Element): (note: PageNote) => Spot | null {
  const areaSpots = new Map<string, { area: Rect }>();
  return (note) => {
    if (note.kind === 'page') return null;
    if (note.kind === 'area') {
      const key = `${note.id}:${note.rect.x},${note.rect.y},${note.rect.width},${note.rect.height}`;
      let spot = areaSpots.get(key);
      if (!spot) areaSpots.set(key, (spot = { area: note.rect }));
      return spot;
    }
    const el = findTarget(note, host);
    return el ? { element: el } : null;
  };
}

/** A spot's box in viewport coordinates, or null when it is not on the page. */
export function boxOf(spot: Spot): Rect | null {
  if ('area' in spot)
    return { x: spot.area.x - window.scrollX, y: spot.area.y - window.scrollY, width: spot.area.width, height: spot.area.height };
  if (!spot.element.isConnected) return null;
  const r = spot.element.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

export function bringToMiddle(spot: Spot): void {
  if ('area' in spot) {
    window.scrollTo({ left: window.scrollX, top: spot.area.y + spot.area.height / 2 - window.innerHeight / 2, behavior: 'instant' });
  } else spot.element.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
}
