/**
 * What a pick keeps of the page: the element's selector (one that survives a
 * republish: ids, the site's data attributes and classes that are not
 * state), its attributes, text and box, the custom elements around it, the
 * page and the window; for an area, what lies inside it; for the whole
 * page, the window only.
 *
 * Every function takes the overlay's host element, where it needs one, to
 * leave the overlay out of what it finds.
 *
 * Uses: the picking, the note form and the application's calls.
 */
import { collapse, cut } from './dom';
import type { Pick, Rect } from './types';

const KEYS = [
  'data-id', 'product', 'variant', 'cart', 'cart-item', 'data-is', 'data-name', 'data-option', 'data-option-name', 'name',
  'search', 'filter', 'order', 'customer', 'box-category', 'booking', 'metafield'
]; // prettier-ignore
const STATE_PREFIXES = ['w--', 'is-', 'has-', 'without-', 'w-variant-', 'w-mod-'];
const STATE = new Set([
  'loaded', 'inited', 'w-condition-invisible', 'in-stock', 'out-of-stock', 'last-in-stock', 'low-stock', 'low-not-last-stock',
  'many-in-stock', 'in-backorder', 'not-in-backorder', 'on-sale', 'not-on-sale', 'not-new', 'fixed-price', 'variable-price',
  'disabled', 'subscription', 'no-subscription', 'not-available-as-local-pickup'
]); // prettier-ignore

const isState = (c: string) => STATE.has(c) || STATE_PREFIXES.some((p) => c.startsWith(p));

function attributesOf(el: Element): Record<string, string> {
  const out: Record<string, string> = {};
  for (const a of Array.from(el.attributes)) if (a.name !== 'style' && a.name !== 'class') out[a.name] = cut(a.value, 300);
  return out;
}

const classesOf = (el: Element) => Array.from(el.classList);

function uniqueId(el: Element): boolean {
  if (!el.id) return false;
  try {
    return document.querySelectorAll(`#${CSS.escape(el.id)}`).length === 1;
  } catch {
    return false;
  }
}

function segment(el: Element): string {
  if (uniqueId(el)) return `#${CSS.escape(el.id)}`;
  let step = el.localName;
  const key = KEYS.find((k) => el.hasAttribute(k));
  if (key) step += `[${key}="${(el.getAttribute(key) ?? '').replace(/["\\]/g, (c) => `\\${c}`)}"]`;
  for (const c of classesOf(el)
    .filter((c) => !isState(c))
    .slice(0, 2))
    step += `.${CSS.escape(c)}`;
  const parent = el.parentElement;
  if (parent) {
    let matching = 0;
    for (const child of Array.from(parent.children)) {
      try {
        if (child.matches(step)) matching++;
      } catch {
        break;
      }
    }
    if (matching > 1) {
      const same = Array.from(parent.children).filter((c) => c.localName === el.localName);
      step += `:nth-of-type(${same.indexOf(el) + 1})`;
    }
  }
  return step;
}

export function selectorOf(el: Element): string {
  const steps: string[] = [];
  let at: Element | null = el;
  for (let i = 0; i < 8 && at && at !== document.body && at !== document.documentElement; i++) {
    const step = segment(at);
    steps.unshift(step);
    const joined = steps.join(' > ');
    try {
      if (document.querySelectorAll(joined).length === 1) return joined;
    } catch {
      // An odd id or value: keep climbing.
    }
    if (step.startsWith('#')) break;
    at = at.parentElement;
  }
  return steps.join(' > ');
}

function tarnwickOf(el: Element | null, host: Element): Array<Record<string, unknown>> {
  const out: Array<Record<string, unknown>> = [];
  for (let at = el?.parentElement ?? null; at; at = at.parentElement) {
    if (at.localName.includes('-') && at !== host) out.push({ tag: at.localName, attributes: attributesOf(at), classes: classesOf(at) });
  }
  return out;
}

export function labelOf(el: Element): string {
  let label =
    el.localName +
    classesOf(el)
      .filter((c) => !isState(c))
      .slice(0, 2)
      .map((c) => `.${c}`)
      .join('');
  for (let at = el.parentElement; at; at = at.parentElement) {
    if (at.localName.startsWith('tarnwick-')) {
      label += `  ·  in ${at.localName}`;
      break;
    }
  }
  return label;
}

export const scroll = () => ({ x: window.visualViewport?.pageLeft ?? window.scrollX, y: window.visualViewport?.pageTop ?? window.scrollY });
export const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });
const roundRect = (r: Rect): Rect => ({
  x: Math.round(r.x),
  y: Math.round(r.y),
  width: Math.round(r.width),
  height: Math.round(r.height)
});

function runtimeScript(): { version: string | null; scripts: string[] } {
  const found: string[] = [];
  for (const s of Array.from(document.scripts)) {
    const src = s.src.replace(/[?#].*$/, '');
    if (/^https?:\/\/[^/]*tarnwick[^/]*(\/|$)/i.test(src) && !found.includes(src)) found.push(src);
  }
  const version = found.some((s) => s.includes('/assets/v2/')) ? '2.0' : found.some((s) => s.includes('/assets/')) ? '1.x' : null;
  return { version, scripts: found.slice(0, 5) };
}

function where(): Record<string, unknown> {
  return {
    url: location.href,
    title: document.title,
    window: {
      width: window.innerWidth,
      height: window.innerHeight,
      dpr: window.devicePixelRatio,
      scrollX: Math.round(window.scrollX),
      scrollY: Math.round(window.scrollY),
      userAgent: navigator.userAgent
    },
    tarnwickScript: runtimeScript()
  };
}

function elementText(el: Element): string {
  const text = el instanceof HTMLElement ? el.innerText || el.textContent || '' : el.textContent || '';
  return cut(collapse(text), 400);
}

export function describe(el: Element, host: Element): Pick {
  const r = el.getBoundingClientRect();
  const html = el.outerHTML;
  return {
    where: where(),
    element: {
      tag: el.localName,
      selector: selectorOf(el),
      classes: classesOf(el),
      attributes: attributesOf(el),
      text: elementText(el),
      html: html.length > 1200 ? `${html.slice(0, 1200)}…` : html,
      rect: roundRect({ x: r.left + window.scrollX, y: r.top + window.scrollY, width: r.width, height: r.height }),
      inPopover: !!el.closest('[popover], dialog[open]')
    },
    tarnwick: tarnwickOf(el, host),
    box: { x: r.left, y: r.top, width: r.width, height: r.height },
    node: el,
    description: selectorOf(el)
  };
}

export function siteElementAt(x: number, y: number, host: Element): Element | null {
  const el = document.elementFromPoint(x, y);
  return !el || el === host || el === document.documentElement || el === document.body ? null : el;
}

export function describeArea(box: Rect, host: Element): Pick {
  const found: Element[] = [];
  for (const fx of [0.2, 0.5, 0.8])
    for (const fy of [0.2, 0.5, 0.8]) {
      const el = siteElementAt(box.x + box.width * fx, box.y + box.height * fy, host);
      if (el && !found.includes(el)) found.push(el);
    }
  const centre = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
  const rect = roundRect({ x: box.x + window.scrollX, y: box.y + window.scrollY, width: box.width, height: box.height });
  return {
    where: where(),
    element: {
      kind: 'area',
      tag: 'area',
      selector: '',
      classes: [],
      attributes: {},
      html: '',
      text: cut(collapse(found.map(elementText).join(' ')), 400),
      rect,
      inPopover: false,
      inside: found.slice(0, 5).map(selectorOf)
    },
    tarnwick: centre && centre !== host ? tarnwickOf(centre, host) : [],
    box,
    node: null,
    description: `Area · ${rect.width} × ${rect.height}`
  };
}

export function describePage(): Pick {
  return {
    where: where(),
    element: {
      kind: 'page',
      tag: 'page',
      selector: '',
      classes: [],
      attributes: {},
      text: '',
      html: '',
      rect: { x: 0, y: Math.round(window.scrollY), width: window.innerWidth, height: window.innerHeight },
      inPopover: false
    },
    tarnwick: [],
    box: null,
    node: null,
    description: 'The whole page'
  };
}
