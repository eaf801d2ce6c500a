/**
 * The review overlay: the script the review browser runs in every page of
 * the reviewed site, in an isolated world of its own that shares the page's
 * DOM but none of its scripts. It draws a bar at the bottom of the page; the
 * user picks an element, an area or the whole page and writes a note; the
 * page's notes carry pins that open cards with Claude's answer and the
 * thread; a navigator steps through the site's open notes.
 *
 * It talks to the application through the page binding `__tarnwickStudio`
 * (one JSON text per message; questions carry an id and are answered through
 * `__studio.answer`), and the application calls the functions of
 * `window.__studio` by evaluating expressions in this world.
 *
 * Self-contained: no imports, no framework. Its build (./build.js) turns it
 * into one script text that the web UI hands to the review browser. Every
 * text it shows (the site's, the user's, Claude's) goes into text nodes; the
 * style sheet is its only static markup.
 */

export interface OverlayOptions {
  /** How long a question waits for its answer. */
  answerMs: number;
  /** Tests and benchmarks only: `__studio.shadow` (the shadow root), `selectorOf` and `redraw` (one placing of the pins), for a caller in this world. */
  inspect?: boolean;
}

interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

interface PageNote {
  id: string;
  note: string;
  type: string;
  severity: string;
  status: string;
  stage: string;
  label: string;
  selector: string;
  tag: string;
  text: string;
  tarnwick?: string;
  answer: string;
  replies: Array<{ by: string; text: string; status?: string }>;
  device: string;
  kind: string;
  rect: Rect;
  sentAt: string | null;
}

interface NavEntry {
  id: string;
  page: string;
  device: string;
  unsent: boolean;
}

interface Target {
  kind?: string;
  selector?: string;
  tag?: string;
  text?: string;
  rect?: Rect;
  scrollY?: number;
}

interface Pick {
  where: Record<string, unknown>;
  element: Record<string, unknown>;
  tarnwick: unknown[];
  /** The box in viewport coordinates, null for the whole page. */
  box: Rect | null;
  /** The element picked, for the popover it sits in. */
  node: Element | null;
  description: string;
}

/** A place on the page that notes share: an element, or an area of the document. */
type Spot = { element: Element } | { area: Rect };

type Studio = Record<string, (...args: never[]) => unknown>;

export function reviewOverlay(options: OverlayOptions): void {
  const w = window as unknown as { __studio?: Studio; __tarnwickStudio?: (message: string) => void };
  if (window.top !== window || w.__studio) return;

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
  const NOT_HERE = 'Not on the page as it is now: in a closed popover, or changed since.';
  const BAR_KEY = 'tarnwick-studio-bar';
  const mac = navigator.platform.includes('Mac');
  const pickKey = mac ? '⌥⇧F' : 'Alt+Shift+F';
  const saveKey = mac ? '⌘↵' : 'Ctrl+↵';
  const devices: Record<string, string> = { desktop: 'Desktop', tablet: 'Tablet', mobile: 'Mobile' };

  // -------------------------------------------------------------------------
  // Talking to the application

  let nextQuestion = 0;
  const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void; timer: number }>();

  function send(message: Record<string, unknown>): void {
    try {
      w.__tarnwickStudio?.(JSON.stringify(message));
    } catch {
      // The binding is gone: the page outlived its review.
    }
  }

  function ask(kind: string, fields: Record<string, unknown> = {}): Promise<unknown> {
    const id = ++nextQuestion;
    return new Promise((resolve, reject) => {
      const timer = window.setTimeout(() => {
        waiting.delete(id);
        reject(new Error("Studio didn't answer."));
      }, options.answerMs);
      waiting.set(id, { resolve, reject, timer });
      send({ ...fields, kind, id });
    });
  }

  const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

  // -------------------------------------------------------------------------
  // Small helpers

  const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();
  const cut = (text: string, n: number) => (text.length > n ? text.slice(0, n) : text);
  const isState = (c: string) => STATE.has(c) || STATE_PREFIXES.some((p) => c.startsWith(p));
  const frames = (n: number) => new Promise<void>((resolve) => {
    const step = (left: number) => (left <= 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(n);
  }); // prettier-ignore
  const pagePath = (address: string) => {
    try {
      return new URL(address).pathname.replace(/\/+$/, '') || '/';
    } catch {
      return address;
    }
  };

  function h<K extends keyof HTMLElementTagNameMap>(
    tag: K,
    props: { class?: string; text?: string; title?: string; type?: string } = {},
    children: Array<Node | null | false> = []
  ): HTMLElementTagNameMap[K] {
    const el = document.createElement(tag);
    if (props.class) el.className = props.class;
    if (props.text !== undefined) el.textContent = props.text;
    if (props.title) el.title = props.title;
    if (props.type) el.setAttribute('type', props.type);
    for (const child of children) if (child) el.append(child);
    return el;
  }

  // -------------------------------------------------------------------------
  // What a pick keeps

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

  function selectorOf(el: Element): string {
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

  function tarnwickOf(el: Element | null): Array<Record<string, unknown>> {
    const out: Array<Record<string, unknown>> = [];
    for (let at = el?.parentElement ?? null; at; at = at.parentElement) {
      if (at.localName.includes('-') && at !== host) out.push({ tag: at.localName, attributes: attributesOf(at), classes: classesOf(at) });
    }
    return out;
  }

  function labelOf(el: Element): string {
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

  const scroll = () => ({ x: window.visualViewport?.pageLeft ?? window.scrollX, y: window.visualViewport?.pageTop ?? window.scrollY });
  const viewport = () => ({ width: window.innerWidth, height: window.innerHeight });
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

  function describe(el: Element): Pick {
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
      tarnwick: tarnwickOf(el),
      box: { x: r.left, y: r.top, width: r.width, height: r.height },
      node: el,
      description: selectorOf(el)
    };
  }

  function siteElementAt(x: number, y: number): Element | null {
    const el = document.elementFromPoint(x, y);
    return !el || el === host || el === document.documentElement || el === document.body ? null : el;
  }

  function describeArea(box: Rect): Pick {
    const found: Element[] = [];
    for (const fx of [0.2, 0.5, 0.8])
      for (const fy of [0.2, 0.5, 0.8]) {
        const el = siteElementAt(box.x + box.width * fx, box.y + box.height * fy);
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
      tarnwick: centre && centre !== host ? tarnwickOf(centre) : [],
      box,
      node: null,
      description: `Area · ${rect.width} × ${rect.height}`
    };
  }

  function describePage(): Pick {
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

  // -------------------------------------------------------------------------
  // Finding a note's place again

  function findTarget(note: { selector?: string; tag?: string; text?: string }): Element | null {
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

  const areaSpots = new Map<string, { area: Rect }>();
  function spotOf(note: PageNote): Spot | null {
    if (note.kind === 'page') return null;
    if (note.kind === 'area') {
      const key = `${note.id}:${note.rect.x},${note.rect.y},${note.rect.width},${note.rect.height}`;
      let spot = areaSpots.get(key);
      if (!spot) areaSpots.set(key, (spot = { area: note.rect }));
      return spot;
    }
    const el = findTarget(note);
    return el ? { element: el } : null;
  }

  /** A spot's box in viewport coordinates, or null when it is not on the page. */
  function boxOf(spot: Spot): Rect | null {
    if ('area' in spot)
      return { x: spot.area.x - window.scrollX, y: spot.area.y - window.scrollY, width: spot.area.width, height: spot.area.height };
    if (!spot.element.isConnected) return null;
    const r = spot.element.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  }

  function bringToMiddle(spot: Spot): void {
    if ('area' in spot) {
      window.scrollTo({ left: window.scrollX, top: spot.area.y + spot.area.height / 2 - window.innerHeight / 2, behavior: 'instant' });
    } else spot.element.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
  }

  // -------------------------------------------------------------------------
  // The UI

  const host = document.createElement('studio-notes');
  host.setAttribute('style', 'all:initial;position:fixed;inset:0;z-index:2147483647;pointer-events:none');
  const root = host.attachShadow({ mode: 'closed' });

  const layer = h('div', { class: 'layer' });
  layer.setAttribute('popover', 'manual');
  const formLayer = h('div', { class: 'form-layer' });
  formLayer.setAttribute('popover', 'manual');

  const outline = h('div', { class: 'outline' });
  const tip = h('div', { class: 'tip' });
  const pins = h('div', { class: 'pins' });
  const card = h('div', { class: 'card panel' });
  const listPanel = h('div', { class: 'list panel' });
  const toast = h('div', { class: 'toast' });
  const waitText = h('span');
  const showStudio = h('button', { class: 'link', text: 'Show Studio', type: 'button' });
  const waitLine = h('div', { class: 'waiting' }, [h('span', { class: 'blink' }), waitText, showStudio]);

  const mark = () => h('span', { class: 'mark' }, [h('span', { class: 'square' }), h('span', { text: 'Tarnwick Studio' })]);
  const barMark = mark();
  const prev = h('button', { class: 'nav-arrow', text: '‹', title: 'The previous note', type: 'button' });
  const position = h('span', { class: 'position' });
  const next = h('button', { class: 'nav-arrow', text: '›', title: 'The next note', type: 'button' });
  const navigator_ = h('span', { class: 'navigator' }, [prev, position, next]);
  const hint = h('span', { class: 'hint', text: "Click what's wrong, or drag over an area" });
  const wholePage = h('button', { class: 'button', text: 'Whole page', type: 'button' });
  const sendAll = h('button', { class: 'button dark', type: 'button' });
  const addLabel = h('span', { text: 'Add a note' });
  const add = h('button', { class: 'button primary', type: 'button' }, [addLabel, h('span', { class: 'key', text: pickKey })]);
  const countLabel = h('span', { class: 'count' });
  const notesButton = h('button', { class: 'button', title: 'Notes on this page', type: 'button' }, [
    h('span', { class: 'word', text: 'Notes' }),
    countLabel
  ]);
  const hide = h('button', { class: 'button', text: 'Hide', title: 'Hide the bar', type: 'button' });
  const bar = h('div', { class: 'bar' }, [barMark, navigator_, hint, wholePage, sendAll, add, notesButton, hide]);
  const tabCount = h('span', { class: 'count' });
  const tab = h('button', { class: 'tab', type: 'button' }, [mark(), h('span', { class: 'word', text: 'Notes' }), tabCount]);

  const formText = h('textarea', { class: 'answer-box' });
  formText.placeholder = "What's wrong, and what you expected instead";
  formText.required = true;
  const formWhat = h('div', { class: 'what' });
  const formError = h('div', { class: 'error' });
  const choice = (name: string, options_: Array<[string, string]>, chosen: string) =>
    h('fieldset', {}, [
      h('legend', { text: name === 'type' ? 'Kind' : 'Severity' }),
      ...options_.map(([value, label]) => {
        const input = h('input', { type: 'radio' });
        input.name = name;
        input.value = value;
        input.checked = value === chosen;
        return h('label', {}, [input, h('span', { text: label })]);
      })
    ]);
  const kinds = choice('type', [['design', 'Design'], ['behaviour', 'Behaviour'], ['other', 'Other']], 'design'); // prettier-ignore
  const severities = choice('severity', [['low', 'Low'], ['medium', 'Medium'], ['high', 'High']], 'medium'); // prettier-ignore
  const formCancel = h('button', { class: 'button', text: 'Cancel', type: 'button' });
  const formSave = h('button', { class: 'button primary', type: 'submit' }, [
    h('span', { text: 'Save note' }),
    h('span', { class: 'key', text: saveKey })
  ]);
  const form = h('form', { class: 'form' }, [
    h('div', { class: 'heading', text: 'New note' }),
    formWhat,
    formText,
    kinds,
    severities,
    formError,
    h('div', { class: 'actions' }, [formCancel, formSave])
  ]);
  formLayer.append(form);

  layer.append(outline, tip, pins, card, listPanel, toast, waitLine, bar, tab);

  // -------------------------------------------------------------------------
  // State

  let picking = false;
  let picked: Pick | null = null;
  let drag: { x: number; y: number; moved: boolean } | null = null;
  let swallowClick = false;
  let page: PageNote[] = [];
  let nav: NavEntry[] = [];
  let held: { page: PageNote[]; nav: NavEntry[] } | null = null;
  let current: string | null = null;
  let groups: Array<{ spot: Spot; notes: PageNote[]; pin: HTMLButtonElement }> = [];
  let cardAnchor: (() => Rect | null) | null = null;
  let cardNotes: string[] = [];
  let cardLine = '';
  let outlineTimer = 0;
  let toastTimer = 0;
  let hidden = false;

  // -------------------------------------------------------------------------
  // Drawing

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
      if (!picking) showOutline(null, null);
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

  function drawBar(): void {
    bar.classList.toggle('picking', picking);
    addLabel.textContent = picking ? 'Cancel' : 'Add a note';
    const count = String(page.length);
    countLabel.textContent = count;
    tabCount.textContent = count;
    const unsent = nav.filter((n) => n.unsent).length;
    sendAll.textContent = unsent === 1 ? 'Send 1 to Claude' : `Send ${unsent} to Claude`;
    sendAll.hidden = picking || unsent === 0;
    navigator_.hidden = picking || nav.length === 0;
    const at = current ? nav.findIndex((n) => n.id === current) : -1;
    position.textContent = `${at < 0 ? '–' : at + 1} of ${nav.length}`;
    hint.hidden = !picking;
    wholePage.hidden = !picking;
    barMark.hidden = picking;
    notesButton.hidden = picking;
    hide.hidden = picking;
    bar.hidden = hidden;
    tab.hidden = !hidden;
  }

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
    return note.kind !== 'element' || findTarget(note) !== null;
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
    const notes = cardNotes.map((id) => page.find((n) => n.id === id)).filter((n): n is PageNote => !!n);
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
    if (page.length === 0) body.push(h('div', { class: 'empty', text: "No notes on this page yet. Add a note, then click what's wrong." }));
    page.forEach((n, i) => {
      if (i > 0) body.push(h('hr'));
      body.push(noteView(n, { inList: true }));
    });
    listPanel.replaceChildren(...body);
  }

  function drawGroups(): void {
    const bySpot = new Map<Spot | Element, { spot: Spot; notes: PageNote[] }>();
    for (const note of page) {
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

  function draw(): void {
    drawBar();
    drawGroups();
    if (listPanel.classList.contains('on')) drawList();
    if (card.classList.contains('on')) drawCard();
  }

  function releaseHeld(): void {
    if (!held || typing()) return;
    ({ page, nav } = held);
    held = null;
    draw();
  }

  // -------------------------------------------------------------------------
  // Actions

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

  function step(forward: boolean): void {
    if (nav.length === 0) return;
    let at = current ? nav.findIndex((n) => n.id === current) : -1;
    if (at < 0) {
      const here = pagePath(location.href);
      const first = nav.findIndex((n) => n.page === here);
      at = first >= 0 ? first : forward ? 0 : nav.length - 1;
    } else at = (at + (forward ? 1 : -1) + nav.length) % nav.length;
    current = nav[at].id;
    drawBar();
    ask('go', { note: current }).catch(() => {});
  }

  // -------------------------------------------------------------------------
  // Picking

  function feedback(on?: boolean): void {
    const want = on ?? !picking;
    if (!want && picked) {
      cancelPick();
      return;
    }
    if (want === picking) return;
    picking = want;
    if (picking) {
      setHidden(false);
      closeCard();
      listPanel.classList.remove('on');
      document.documentElement.style.setProperty('cursor', 'crosshair', 'important');
    } else {
      document.documentElement.style.removeProperty('cursor');
      showOutline(null, null);
      drag = null;
    }
    drawBar();
  }

  function cancelPick(): void {
    picked = null;
    closeForm();
    showOutline(null, null);
  }

  function closeForm(): void {
    if (formLayer.matches(':popover-open')) formLayer.hidePopover();
    formText.value = '';
    formError.textContent = '';
    moveTo(document.documentElement);
  }

  function moveTo(container: Element): void {
    if (host.parentNode === container) return;
    container.append(host);
    layer.showPopover();
  }

  async function noteForm(pick: Pick): Promise<void> {
    picked = pick;
    showOutline(pick.box, null);
    stepAside(true);
    await frames(2);
    const capture = await ask('capture', { rect: pick.box, viewport: viewport(), scroll: scroll() }).then(
      (key) => (typeof key === 'string' ? key : null),
      () => null
    );
    stepAside(false);
    if (picked !== pick) return;
    formWhat.textContent = pick.description;
    formError.textContent = '';
    form.dataset.capture = capture ?? '';
    const holder = pick.node?.closest('[popover]:popover-open, dialog[open]') ?? document.documentElement;
    moveTo(holder);
    formLayer.showPopover();
    formText.focus();
  }

  async function save(): Promise<void> {
    const words = formText.value.trim();
    const pick = picked;
    if (!words || !pick) return;
    formSave.disabled = true;
    try {
      const value = (name: string) => root.querySelector<HTMLInputElement>(`input[name="${name}"]:checked`)?.value;
      await ask('save', {
        ...pick.where,
        element: pick.element,
        tarnwick: pick.tarnwick,
        note: words,
        type: value('type') ?? 'design',
        severity: value('severity') ?? 'medium',
        capture: form.dataset.capture || null
      });
      cancelPick();
      feedback(false);
      say('Note saved in Studio');
    } catch (error) {
      formError.textContent = `Couldn't save the note: ${messageOf(error)}`;
    } finally {
      formSave.disabled = false;
    }
  }

  const ours = (e: Event) => e.composedPath().includes(host);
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
        const el = siteElementAt(m.clientX, m.clientY);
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
            void noteForm(describeArea(box));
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
        const el = siteElementAt(m.clientX, m.clientY);
        if (el) void noteForm(describe(el));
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
        if (picked) {
          swallow(e);
          void save();
          return;
        }
        if (field instanceof HTMLTextAreaElement && field.dataset.note) {
          swallow(e);
          const view = field.closest('.note');
          view?.querySelector<HTMLButtonElement>('.actions .primary')?.click();
          return;
        }
      }
      if (e.key === 'Escape' && picking) {
        swallow(e);
        if (picked) cancelPick();
        else feedback(false);
        return;
      }
    }
    // Typing in our fields never reaches the site's key handlers.
    if (field) e.stopImmediatePropagation();
  }

  function setHidden(on: boolean): void {
    hidden = on;
    try {
      sessionStorage.setItem(BAR_KEY, on ? 'hidden' : 'shown');
    } catch {
      // Storage blocked by the site's settings.
    }
    drawBar();
  }

  // Listeners first, before the site's own scripts add theirs.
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
  window.addEventListener('scroll', () => placePins(), { passive: true, capture: true });

  add.addEventListener('click', () => feedback());
  wholePage.addEventListener('click', () => {
    if (!picked) void noteForm(describePage());
  });
  hide.addEventListener('click', () => setHidden(true));
  tab.addEventListener('click', () => setHidden(false));
  notesButton.addEventListener('click', () => {
    closeCard();
    const on = !listPanel.classList.contains('on');
    if (on) drawList();
    listPanel.classList.toggle('on', on);
    if (on) placePanel(listPanel, null);
  });
  sendAll.addEventListener('click', () => void sendToClaude(nav.filter((n) => n.unsent).map((n) => n.id)));
  prev.addEventListener('click', () => step(false));
  next.addEventListener('click', () => step(true));
  showStudio.addEventListener('click', () => void ask('front').catch(() => {}));
  card.addEventListener('click', (e) => {
    if (!e.composedPath().some((n) => n instanceof HTMLTextAreaElement || n instanceof HTMLButtonElement)) closeCard();
  });
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    void save();
  });
  formCancel.addEventListener('click', () => cancelPick());

  // -------------------------------------------------------------------------
  // What the application calls

  w.__studio = {
    answer: (id: number, ok: boolean, value: unknown) => {
      const q = waiting.get(id);
      if (!q) return;
      waiting.delete(id);
      window.clearTimeout(q.timer);
      if (ok) q.resolve(value);
      else q.reject(new Error(typeof value === 'string' ? value : JSON.stringify(value)));
    },
    notes: (data: { page?: PageNote[]; nav?: NavEntry[] } | PageNote[]) => {
      const given = Array.isArray(data) ? { page: data, nav } : { page: data.page ?? [], nav: data.nav ?? [] };
      if (typing()) {
        held = given;
        return;
      }
      held = null;
      ({ page, nav } = given);
      draw();
    },
    focus: async (id: string) => {
      current = id;
      drawBar();
      const note = page.find((n) => n.id === id);
      if (!note) return { found: false };
      if (note.kind === 'page') {
        openCard([id], null);
        return { found: true };
      }
      const spot = spotOf(note);
      if (!spot) {
        openCard([id], null, NOT_HERE);
        return { found: false };
      }
      bringToMiddle(spot);
      await frames(2);
      placePins();
      const group = groups.find((g) => g.notes.some((n) => n.id === id));
      const anchor = group
        ? () => (group.pin.style.visibility !== 'visible' ? boxOf(spot) : group.pin.getBoundingClientRect())
        : () => boxOf(spot);
      openCard(group ? group.notes.map((n) => n.id) : [id], anchor);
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
        const el = findTarget(target);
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
    waiting: (question: string | null) => {
      waitText.textContent = question === null ? '' : `Claude is waiting for you in Studio: ${question}`;
      waitLine.classList.toggle('on', question !== null);
    },
    say: (text: string) => say(String(text)),
    restore: () => {
      stepAside(false);
      hideOutlineAfter(2500);
    }
  };
  if (options.inspect)
    Object.defineProperties(w.__studio, { shadow: { value: root }, selectorOf: { value: selectorOf }, redraw: { value: placePins } });

  // -------------------------------------------------------------------------
  // Start

  function start(): void {
    if (!document.documentElement) return;
    const style = document.createElement('style');
    style.textContent = STYLE;
    root.append(style, layer, formLayer);
    new ResizeObserver(() => host.style.setProperty('--bar', `${bar.offsetHeight || 44}px`)).observe(bar);
    document.documentElement.append(host);
    layer.showPopover();
    try {
      hidden = sessionStorage.getItem(BAR_KEY) === 'hidden';
    } catch {
      hidden = false;
    }
    drawBar();
    window.setInterval(placePins, 400);
    send({ kind: 'ready', url: location.href, title: document.title });
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
  else start();
}

const STYLE = `
:host { --orange: #ff6d2f; --dark: #171717; }
.layer, .form-layer { position: fixed; inset: 0; width: 100vw; height: 100vh; margin: 0; padding: 0; border: 0;
  background: transparent; overflow: visible; pointer-events: none; font: 13px/1.4 system-ui, -apple-system, sans-serif; color: var(--dark); }
.layer > *, .form-layer > * { pointer-events: auto; }
.layer > .outline, .layer > .tip, .layer > .pins { pointer-events: none; }
.pins > * { pointer-events: auto; }
[hidden] { display: none !important; }
button { font: inherit; cursor: pointer; }
.bar { position: fixed; left: 50%; bottom: 16px; transform: translateX(-50%); min-height: 44px; box-sizing: border-box; display: flex;
  align-items: center; gap: 8px; padding: 6px 10px; background: #fff; border-radius: 3px; box-shadow: 0 4px 20px rgba(0,0,0,.18);
  white-space: nowrap; }
.tab { position: fixed; right: 16px; bottom: 16px; display: flex; gap: 6px; align-items: center; padding: 8px 10px; border: 0;
  background: #fff; border-radius: 3px; box-shadow: 0 4px 20px rgba(0,0,0,.18); }
.mark { display: inline-flex; align-items: center; gap: 6px; font-weight: 600; }
.square { width: 10px; height: 10px; background: var(--orange); display: inline-block; }
.button { border: 1px solid #ddd; background: #fff; border-radius: 3px; padding: 5px 9px; display: inline-flex; gap: 6px; align-items: center; }
.button.primary { background: var(--orange); border-color: var(--orange); color: #fff; }
.button.dark { background: var(--dark); border-color: var(--dark); color: #fff; }
.button:disabled { opacity: .5; cursor: default; }
.key, .tip, .position, .tag, .who { font-family: ui-monospace, SFMono-Regular, Menlo, monospace; font-size: 11px; }
.key { opacity: .75; }
.count { font-weight: 600; }
.hint { color: #555; }
.nav-arrow { border: 0; background: transparent; font-size: 16px; padding: 0 4px; }
.bar.picking { outline: 2px solid var(--orange); }
.outline { position: fixed; display: none; box-sizing: border-box; border: 2px solid var(--orange); background: rgba(255,109,47,.1); }
.tip { position: fixed; display: none; background: var(--dark); color: #fff; padding: 3px 6px; border-radius: 3px; white-space: nowrap; }
.pin { position: fixed; left: 0; top: 0; visibility: hidden; width: 22px; height: 22px; border-radius: 11px 11px 11px 0; border: 2px solid #fff; background: var(--dark);
  color: #fff; font-size: 11px; font-weight: 700; padding: 0; box-shadow: 0 2px 6px rgba(0,0,0,.3); }
.pin.open { background: var(--orange); }
.panel { position: fixed; display: none; width: 340px; max-height: 60vh; overflow: auto; box-sizing: border-box; background: #fff;
  border-radius: 3px; box-shadow: 0 8px 30px rgba(0,0,0,.2); padding: 12px; }
.panel.on { display: block; }
.list { width: 380px; }
.close { position: absolute; right: 6px; top: 4px; border: 0; background: transparent; font-size: 16px; }
.heading { font-weight: 600; margin-bottom: 6px; }
.tags { display: flex; gap: 4px; flex-wrap: wrap; margin-bottom: 4px; }
.tag { padding: 1px 5px; border-radius: 2px; background: #f1f1f1; }
.tag.orange { background: #fff0e8; color: #c2410c; }
.tag.green { background: #e8f7ee; color: #15803d; }
.tag.red { background: #fdecec; color: #b91c1c; }
.words { white-space: pre-wrap; margin: 4px 0; }
.reply { margin: 6px 0; padding-left: 8px; border-left: 2px solid #eee; white-space: pre-wrap; }
.who { color: #666; }
.claude-line, .hint-line, .not-here, .empty, .what { color: #666; margin: 4px 0; }
.error { color: #b91c1c; min-height: 1em; }
textarea { box-sizing: border-box; width: 100%; min-height: 56px; font: inherit; border: 1px solid #ddd; border-radius: 3px; padding: 6px; resize: vertical; }
.actions { display: flex; gap: 6px; flex-wrap: wrap; justify-content: flex-end; margin-top: 6px; }
hr { border: 0; border-top: 1px solid #eee; margin: 10px 0; }
.toast { position: fixed; left: 50%; bottom: calc(var(--bar, 44px) + 28px); transform: translateX(-50%); background: var(--dark); color: #fff;
  padding: 6px 10px; border-radius: 3px; display: none; }
.toast.on { display: block; }
.toast.bad { background: #b91c1c; }
.waiting { position: fixed; left: 50%; bottom: calc(var(--bar, 44px) + 24px); transform: translateX(-50%); background: #fff; padding: 6px 10px;
  border-radius: 3px; box-shadow: 0 4px 20px rgba(0,0,0,.18); display: none; gap: 8px; align-items: center; }
.waiting.on { display: flex; }
.blink { width: 8px; height: 8px; background: var(--orange); animation: blink 1s steps(2) infinite; }
@keyframes blink { 50% { opacity: 0; } }
.link { border: 0; background: transparent; color: var(--orange); text-decoration: underline; }
.form { position: fixed; right: 16px; bottom: calc(var(--bar, 44px) + 28px); width: 360px; box-sizing: border-box; background: #fff;
  border-radius: 3px; box-shadow: 0 8px 30px rgba(0,0,0,.2); padding: 12px; display: flex; flex-direction: column; gap: 6px; }
fieldset { border: 0; padding: 0; margin: 0; display: flex; gap: 10px; align-items: center; }
legend { float: left; margin-right: 6px; color: #666; }
.aside .bar, .aside .tab, .aside .pins, .aside .panel, .aside .toast, .aside .tip, .aside .waiting { visibility: hidden; }
.aside .outline { background: transparent; }
@media (max-width: 560px) {
  .bar { flex-wrap: wrap; white-space: normal; width: calc(100vw - 24px); }
  .key, .word { display: none; }
  .panel, .list, .form { width: calc(100vw - 24px); }
  .form { right: 12px; }
}
`;
