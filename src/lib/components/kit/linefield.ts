/**
 * The arithmetic of the line-grid background: where its lines and crosses
 * fall, and how strongly a lit or fading cell shows.
 */

export interface Tone {
  line: string;
  cross: string;
  circle: string;
  pixel: [number, number, number];
  pixelMax: number;
  hover: number;
}

export const TONES: Record<'light' | 'orange', Tone> = {
  light: {
    line: 'rgba(0,0,0,0.06)',
    cross: 'rgba(0,0,0,0.35)',
    circle: 'rgba(0,0,0,0.25)',
    pixel: [255, 109, 47],
    pixelMax: 0.14,
    hover: 0.16
  },
  orange: {
    line: 'rgba(255,255,255,0.16)',
    cross: 'rgba(255,255,255,0.75)',
    circle: 'rgba(255,255,255,0.55)',
    pixel: [255, 255, 255],
    pixelMax: 0.22,
    hover: 0.32
  }
};

/** The x of the first vertical line (at or left of 0). */
export function firstColumn(offsetX: number, cell: number): number {
  return (((offsetX % cell) + cell) % cell) - cell;
}

/** A lit pixel's strength at `age` ms of a `life` ms life: fades in over the first quarter, out over the rest. */
export function pixelStrength(age: number, life: number, max: number): number {
  if (age < 0 || age >= life) return 0;
  const rise = life / 4;
  return age < rise ? (age / rise) * max : ((life - age) / (life - rise)) * max;
}

/** A cell the pointer left `since` ms ago: strength falls with the square of the remaining time. */
export function hoverFade(since: number, hover: number, duration = 700): number {
  if (since >= duration) return 0;
  const left = 1 - since / duration;
  return hover * left * left;
}

/** How many pixels may be lit at once. */
export function pixelLimit(columns: number, rows: number): number {
  return Math.max(6, (columns * rows) / 14);
}

/** A lit pixel: its cell, when it was lit and how long it shows. */
export interface LitPixel {
  c: number;
  r: number;
  born: number;
  life: number;
}

/** The strength of a fill as the canvas draws it: 8 bits of alpha. */
function drawn(strength: number): number {
  return Math.round(Math.min(1, strength) * 255) / 255;
}

/**
 * What each cell shows at `now`: by its key ("c,r"), the strengths of the
 * fills drawn over it (lit pixels, then fading hover cells, then the hovered
 * cell), each at the 8 bits of alpha the canvas keeps; cells with none are
 * left out.
 */
export function cellFills(
  lit: readonly LitPixel[],
  fading: ReadonlyMap<string, number>,
  hoverCell: string | null,
  now: number,
  tone: Tone
): Map<string, number[]> {
  const fills = new Map<string, number[]>();
  const add = (key: string, strength: number) => {
    const a = drawn(strength);
    if (a <= 0) return;
    const list = fills.get(key);
    if (list) list.push(a);
    else fills.set(key, [a]);
  };
  for (const p of lit) add(`${p.c},${p.r}`, pixelStrength(now - p.born, p.life, tone.pixelMax));
  for (const [key, since] of fading) add(key, hoverFade(now - since, tone.hover));
  if (hoverCell) add(hoverCell, tone.hover);
  return fills;
}

/** How strongly a cell's fills cover it together (fills of one colour over each other). */
export function cover(strengths: readonly number[] | undefined): number {
  let left = 1;
  for (const a of strengths ?? []) left *= 1 - a;
  return 1 - left;
}

/**
 * The cells whose fills differ between what the canvas shows and the frame's
 * `cellFills`, those that differ most first, at most `most` of them. The
 * engine repaints the bounding box of everything that changed in a frame
 * once it is cut into more than a few rectangles, so a frame redraws only a
 * few cells, and the others catch up in the next frames.
 */
export function changedCells(
  shown: ReadonlyMap<string, number[]>,
  wanted: ReadonlyMap<string, number[]>,
  most = Infinity,
  least = 0
): string[] {
  const changed: Array<[string, number]> = [];
  const same = (a: number[] | undefined, b: number[] | undefined) => !!a && !!b && a.length === b.length && a.every((x, i) => x === b[i]);
  for (const [key, list] of wanted) {
    const before = shown.get(key);
    if (same(list, before)) continue;
    const off = Math.abs(cover(list) - cover(before));
    // A square shown or gone is always a change; a strength only once it is `least` off.
    if (!before || off >= least) changed.push([key, off]);
  }
  for (const [key, list] of shown) if (!wanted.has(key)) changed.push([key, Math.max(least, cover(list))]);
  if (changed.length > most) changed.sort((a, b) => b[1] - a[1]);
  return changed.slice(0, most).map(([key]) => key);
}
