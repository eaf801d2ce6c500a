/**
 * Picking what a new note is about, with the mouse and the keys: the
 * overlay takes the page's pointer events while picking (the site sees no
 * click), outlines the element under the pointer, and opens the note form
 * on a click (an element) or a drag (an area). Its shortcut turns picking
 * on and off; Escape ends it; Ctrl or Cmd with Enter saves the note or
 * answers in a card. Typing in the overlay's fields never reaches the
 * site's key handlers.
 *
 * Uses: the overlay's entry, which installs its listeners before the site's
 * scripts run, and the bar's Add a note.
 */
import type { Bar } from './bar';
import type { Cards } from './cards';
import type { NoteForm } from './form';
import type { Layer } from './layer';
import { describe, describeArea, labelOf, siteElementAt } from './pick';
import { boxOf } from './place';
import type { OverlayState, Rect } from './types';

export type Picker = ReturnType<typeof picker>;

export function picker(state: OverlayState, layer: Layer, parts: { bar: Bar; cards: Cards; form: NoteForm }) {
  const { host, ours, showOutline } = layer;
  const { bar, cards, form } = parts;
  let drag: { x: number; y: number; moved: boolean } | null = null;
  let swallowClick = false;

  /** Picking on or off (`on`), or the other way round; off while a note is being written only closes its form. */
  function feedback(on?: boolean): void {
    const want = on ?? !state.picking;
    if (!want && state.picked) {
      form.cancel();
      return;
    }
    if (want === state.picking) return;
    state.picking = want;
    if (state.picking) {
      bar.setHidden(false);
      cards.closeCard();
      cards.closeList();
      document.documentElement.style.setProperty('cursor', 'crosshair', 'important');
    } else {
      document.documentElement.style.removeProperty('cursor');
      showOutline(null, null);
      drag = null;
    }
    bar.draw();
  }

  const dragBox = (d: { x: number; y: number }, e: MouseEvent): Rect => ({
    x: Math.min(d.x, e.clientX),
    y: Math.min(d.y, e.clientY),
    width: Math.abs(e.clientX - d.x),
    height: Math.abs(e.clientY - d.y)
  });

  function swallow(e: Event): void {
    e.preventDefault();
    e.stopImmediatePropagation();
  }

  function onPointer(e: Event): void {
    const { picking, picked } = state;
    if (!picking || ours(e) || picked) {
      if (picking && picked && !ours(e) && e.type !== 'pointermove') swallow(e);
      return;
    }
    const m = e as MouseEvent;
    switch (e.type) {
      case 'pointermove': {
        if (drag) {
          if (!drag.moved && Math.hypot(m.clientX - drag.x, m.clientY - drag.y) >= 8) drag.moved = true;
          if (drag.moved) {
            const box = dragBox(drag, m);
            showOutline(box, `area · ${Math.round(box.width)} × ${Math.round(box.height)}`);
            return;
          }
        }
        const el = siteElementAt(m.clientX, m.clientY, host);
        showOutline(el ? boxOf({ element: el }) : null, el ? labelOf(el) : null);
        return;
      }
      case 'pointerdown':
        if (m.button === 0) drag = { x: m.clientX, y: m.clientY, moved: false };
        swallow(e);
        return;
      case 'pointerup': {
        const d = drag;
        drag = null;
        swallow(e);
        if (d?.moved) {
          const box = dragBox(d, m);
          if (box.width > 8 && box.height > 8) {
            swallowClick = true;
            void form.open(describeArea(box, host));
          } else showOutline(null, null);
        }
        return;
      }
      case 'click': {
        swallow(e);
        if (swallowClick) {
          swallowClick = false;
          return;
        }
        const el = siteElementAt(m.clientX, m.clientY, host);
        if (el) void form.open(describe(el, host));
        return;
      }
      default:
        swallow(e);
    }
  }

  const textFieldOf = (e: Event) => {
    const first = e.composedPath()[0];
    return first instanceof HTMLTextAreaElement || first instanceof HTMLInputElement ? first : null;
  };

  function onKey(e: KeyboardEvent): void {
    const field = ours(e) ? textFieldOf(e) : null;
    if (e.type === 'keydown') {
      if (e.altKey && e.shiftKey && e.code === 'KeyF') {
        swallow(e);
        feedback();
        return;
      }
      if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
        if (state.picked) {
          swallow(e);
          void form.save();
          return;
        }
        if (field instanceof HTMLTextAreaElement && field.dataset.note) {
          swallow(e);
          const view = field.closest('.note');
          view?.querySelector<HTMLButtonElement>('.actions .primary')?.click();
          return;
        }
      }
      if (e.key === 'Escape' && state.picking) {
        swallow(e);
        if (state.picked) form.cancel();
        else feedback(false);
        return;
      }
    }
    // Typing in our fields never reaches the site's key handlers.
    if (field) e.stopImmediatePropagation();
  }

  /** Takes the page's pointer and key events (in the capture phase of the window) and the input of the overlay's fields. */
  function listen(): void {
    for (const type of [
      'pointerdown',
      'mousedown',
      'pointerup',
      'mouseup',
      'touchstart',
      'touchend',
      'dblclick',
      'contextmenu',
      'click',
      'pointermove'
    ]) {
      window.addEventListener(type, onPointer, { capture: true, passive: false });
    }
    for (const type of ['keydown', 'keyup', 'keypress']) window.addEventListener(type, (e) => onKey(e as KeyboardEvent), true);
    window.addEventListener('input', (e) => {
      if (ours(e) && textFieldOf(e)) e.stopImmediatePropagation();
    }, true); // prettier-ignore
  }

  return { feedback, listen };
}
