/**
 * The overlay's place in the page: a host element with a closed shadow root,
 * and in it the layer that holds everything but the note form (a manual
 * popover, so that it stays above the site's own top layer) and the form's
 * layer. Also the outline with its tip over what is being picked or shown,
 * the toast, and stepping aside for a screenshot.
 *
 * Uses: the overlay's entry, which hands these to the other parts.
 */
import { h } from './dom';
import type { OverlayState, Rect } from './types';

export type Layer = ReturnType<typeof overlayLayer>;

export function overlayLayer(state: OverlayState) {
  const host = document.createElement('studio-notes');
  host.setAttribute('style', 'all:initial;position:fixed;inset:0;z-index:2147483647;pointer-events:none');
  const root = host.attachShadow({ mode: 'closed' });

  const layer = h('div', { class: 'layer' });
  layer.setAttribute('popover', 'manual');
  const formLayer = h('div', { class: 'form-layer' });
  formLayer.setAttribute('popover', 'manual');

  const outline = h('div', { class: 'outline' });
  const tip = h('div', { class: 'tip' });
  const toast = h('div', { class: 'toast' });
  let outlineTimer = 0;
  let toastTimer = 0;

  function showOutline(box: Rect | null, label: string | null): void {
    if (!box) {
      outline.style.display = 'none';
      tip.style.display = 'none';
      return;
    }
    Object.assign(outline.style, {
      display: 'block',
      left: `${box.x - 2}px`,
      top: `${box.y - 2}px`,
      width: `${box.width + 4}px`,
      height: `${box.height + 4}px`
    });
    if (label === null) {
      tip.style.display = 'none';
      return;
    }
    tip.textContent = label;
    tip.style.display = 'block';
    tip.style.left = `${Math.max(4, box.x - 2)}px`;
    tip.style.top = box.y - 2 < 26 ? `${box.y + box.height + 6}px` : `${box.y - 26}px`;
  }

  function hideOutlineAfter(ms: number): void {
    window.clearTimeout(outlineTimer);
    outlineTimer = window.setTimeout(() => {
      if (!state.picking) showOutline(null, null);
    }, ms);
  }

  function say(text: string, bad = false): void {
    toast.textContent = text;
    toast.classList.toggle('bad', bad);
    toast.classList.add('on');
    window.clearTimeout(toastTimer);
    toastTimer = window.setTimeout(() => toast.classList.remove('on'), 2200);
  }

  function stepAside(on: boolean): void {
    layer.classList.toggle('aside', on);
  }

  /** Moves the host into `container` (a site popover or dialog the form belongs to, or the document), the layer shown again. */
  function moveTo(container: Element): void {
    if (host.parentNode === container) return;
    container.append(host);
    layer.showPopover();
  }

  /** Whether an event passed through the overlay. */
  const ours = (e: Event) => e.composedPath().includes(host);

  /** A site popover that opens would cover the overlay: its layers are shown again, above it, and what had the focus keeps it. */
  function listen(): void {
    document.addEventListener(
      'toggle',
      (e) => {
        if (e.newState !== 'open' || ours(e)) return;
        const focused = root.activeElement as HTMLElement | null;
        for (const p of [layer, formLayer]) {
          if (!p.matches(':popover-open')) continue;
          p.hidePopover();
          p.showPopover();
        }
        focused?.focus();
      },
      true
    );
  }

  return { host, root, layer, formLayer, outline, tip, toast, ours, showOutline, hideOutlineAfter, say, stepAside, moveTo, listen };
}
