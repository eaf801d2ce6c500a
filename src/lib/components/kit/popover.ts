/**
 * Where an info popover's panel goes: below its button when it fits (or
 * when below has at least as much room as above), above otherwise, always
 * pushed inside the window's edges.
 */

export interface Rect {
  top: number;
  left: number;
  bottom: number;
}

export interface Placement {
  top: number;
  left: number;
  side: 'below' | 'above';
  /** The corner the panel grows from. */
  origin: 'top left' | 'bottom left';
}

const GAP = 8;
const EDGE = 8;

export function placePopover(button: Rect, panel: { width: number; height: number }, view: { width: number; height: number }): Placement {
  const below = view.height - button.bottom - GAP - EDGE;
  const above = button.top - GAP - EDGE;
  const side = panel.height > below && above > below ? 'above' : 'below';
  const rawTop = side === 'below' ? button.bottom + GAP : button.top - GAP - panel.height;
  // When the panel is larger than the window, the top edge wins.
  const top = Math.max(EDGE, Math.min(rawTop, view.height - panel.height - EDGE));
  const left = Math.max(EDGE, Math.min(button.left, view.width - panel.width - EDGE));
  return { top, left, side, origin: side === 'below' ? 'top left' : 'bottom left' };
}
