import { describe, expect, it } from 'vitest';
import { cellFills, changedCells, cover, TONES } from './linefield';

describe('the line field squares', () => {
  const tone = TONES.orange;

  it('gives each cell its fills at the alpha the canvas keeps, lit pixels, fading and hovered cells alike', () => {
    const lit = [
      { c: 1, r: 2, born: 0, life: 4000 },
      { c: 3, r: 0, born: 0, life: 4000 }
    ];
    // At 1000 ms the first is at the top of its rise; the hover cell left 350 ms ago is at a quarter.
    const fills = cellFills(lit, new Map([['1,2', 650]]), '5,5', 1000, tone);
    expect([...fills.keys()].sort()).toEqual(['1,2', '3,0', '5,5']);
    expect(fills.get('1,2')).toEqual([Math.round(0.22 * 255) / 255, Math.round(0.08 * 255) / 255]);
    expect(fills.get('5,5')).toEqual([Math.round(0.32 * 255) / 255]);
    // A pixel whose life is over, or not begun, is no fill at all.
    expect(cellFills([{ c: 0, r: 0, born: 2000, life: 100 }], new Map(), null, 1000, tone).size).toBe(0);
  });

  it('covers a cell with fills of one colour as one fill of their joined strength', () => {
    expect(cover([])).toBe(0);
    expect(cover([0.5, 0.5])).toBeCloseTo(0.75);
    expect(cover(undefined)).toBe(0);
  });

  type Case = {
    name: string;
    shown: Record<string, number[]>;
    wanted: Record<string, number[]>;
    most: number;
    least: number;
    changed: string[];
  };
  it.each<Case>([
    {
      name: 'every change when there is no limit',
      shown: { a: [0.1], gone: [0.2] },
      wanted: { a: [0.1], b: [0.3], c: [0.11] },
      most: Infinity,
      least: 0,
      changed: ['b', 'c', 'gone']
    },
    {
      name: 'the squares furthest off first, as many as allowed',
      shown: { a: [0.1], b: [0.1], c: [0.1] },
      wanted: { a: [0.12], b: [0.2], c: [0.15] },
      most: 2,
      least: 0,
      changed: ['b', 'c']
    },
    {
      name: 'small drifts wait, but a square to show or to remove never does',
      shown: { a: [0.1], gone: [0.004] },
      wanted: { a: [0.105], fresh: [0.004] },
      most: 6,
      least: 0.012,
      changed: ['fresh', 'gone']
    }
  ])('changes $name', ({ shown, wanted, most, least, changed }) => {
    const asMap = (o: Record<string, number[]>) => new Map(Object.entries(o));
    expect(changedCells(asMap(shown), asMap(wanted), most, least).sort()).toEqual(changed);
  });
});
