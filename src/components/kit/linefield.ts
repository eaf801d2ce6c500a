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
