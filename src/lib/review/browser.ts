/**
 * `ReviewBrowser`, the thin client of the native review page commands, and
 * what the review store needs to speak to the page overlay: `studioCall`,
 * the one way an expression for the overlay is built (every argument
 * JSON-encoded, nothing pasted in raw), and `clipAround`, the screenshot
 * box of a picked element.
 *
 * Uses: the review store.
 */
import { decodeBytes } from '../base64';
import { Channel } from '../shell/index';
import { reviewCommands, type Clip } from '../shell/native';
import { ReviewOverlay } from './overlay/index';

export type { Clip };

/** One DevTools event of the review page, as the native side forwards it. */
export interface BrowserEvent {
  method: string;
  params?: Record<string, unknown>;
  sessionId?: string;
}

export interface ReviewBrowser {
  start(site: string, url: string, onEvent: (event: BrowserEvent) => void): Promise<void>;
  eval(expression: string, context: number | null): Promise<unknown>;
  navigate(url: string): Promise<void>;
  /** PNG bytes of the page, or of the clip (in CSS pixels of the document). */
  screenshot(clip: Clip | null): Promise<Uint8Array>;
  viewport(width: number, mobile: boolean): Promise<void>;
  front(): Promise<void>;
  stop(): Promise<void>;
}

/** The client of the native commands, handing the overlay (`overlay`, by default the real one) to each start. */
export function reviewBrowser(overlay: string = ReviewOverlay()): ReviewBrowser {
  return {
    start: (site, url, onEvent) => reviewCommands.start(site, url, overlay, new Channel<BrowserEvent>(onEvent)),
    eval: (expression, context) => reviewCommands.eval(expression, context),
    navigate: (url) => reviewCommands.navigate(url),
    screenshot: async (clip) => decodeBytes(await reviewCommands.screenshot(clip)),
    viewport: (width, mobile) => reviewCommands.viewport(width, mobile),
    front: () => reviewCommands.front(),
    stop: () => reviewCommands.stop()
  };
}

/** The name of the review browser found on this computer, or null. */
export async function reviewBrowserStatus(): Promise<{ name: string | null }> {
  const { name } = await reviewCommands.status();
  return { name: name ?? null };
}

const OVERLAY_FUNCTIONS = new Set(['answer', 'notes', 'focus', 'locate', 'waiting', 'say', 'restore']);

/**
 * The expression that calls `__studio.<name>` with `args`: each argument is
 * JSON-encoded, so no text from a page, a note or a file can change what
 * the expression does.
 */
export function studioCall(name: string, ...args: unknown[]): string {
  if (!OVERLAY_FUNCTIONS.has(name)) throw new Error(`The overlay has no function ${name}.`);
  return `__studio.${name}(${args.map((a) => JSON.stringify(a === undefined ? null : a)).join(', ')})`;
}

/** A question id from the overlay as a number, or null when it is not a whole number. */
export function questionId(value: unknown): number | null {
  const id = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isSafeInteger(id) ? id : null;
}

/**
 * The clip of a picked box: padded by 24 on each side, cut to the viewport,
 * none when less than 2 pixels remain either way, then moved by the scroll
 * into page coordinates and rounded.
 */
export function clipAround(box: Clip, viewport: { width: number; height: number }, scroll: { x: number; y: number }): Clip | null {
  const left = Math.max(0, box.x - 24);
  const top = Math.max(0, box.y - 24);
  const right = Math.min(viewport.width, box.x + box.width + 24);
  const bottom = Math.min(viewport.height, box.y + box.height + 24);
  if (right - left < 2 || bottom - top < 2) return null;
  return {
    x: Math.round(left + scroll.x),
    y: Math.round(top + scroll.y),
    width: Math.round(right - left),
    height: Math.round(bottom - top)
  };
}
