/**
 * The shapes the review overlay's parts share: the notes the application
 * hands it, a pick and its place on the page, and the overlay's state.
 *
 * Uses: every module of the overlay.
 */

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A note of this page, as the application hands it over. */
export interface PageNote {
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

/** A note of the site, in the navigator's order. */
export interface NavEntry {
  id: string;
  page: string;
  device: string;
  unsent: boolean;
}

/** A place the application asks the overlay to find. */
export interface Target {
  kind?: string;
  selector?: string;
  tag?: string;
  text?: string;
  rect?: Rect;
  scrollY?: number;
}

export interface Pick {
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
export type Spot = { element: Element } | { area: Rect };

/** What the parts of the overlay read and change together. */
export interface OverlayState {
  /** The user is picking what a new note is about. */
  picking: boolean;
  /** What the note being written is about. */
  picked: Pick | null;
  /** The notes of this page. */
  page: PageNote[];
  /** The site's open notes, for the navigator. */
  nav: NavEntry[];
  /** Notes that arrived while an answer was being typed, drawn once it is done. */
  held: { page: PageNote[]; nav: NavEntry[] } | null;
  /** The note the navigator stands on. */
  current: string | null;
  /** The bar is folded into its tab. */
  hidden: boolean;
}
