import { describe, expect, test } from 'vitest';
import { plural, relativeTime, shortDateTime } from './format';

const now = Date.UTC(2026, 10, 6, 12, 0, 0);
const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();

describe('relativeTime', () => {
  test.each([
    [0, 'just now'],
    [44, 'just now'],
    [45, '1 min ago'],
    [90, '2 min ago'],
    [59 * 60 + 29, '59 min ago'],
    [59 * 60 + 30, '1 h ago'],
    [23 * 3600 + 29 * 60, '23 h ago'],
    [23 * 3600 + 30 * 60, 'yesterday'],
    [35 * 3600, 'yesterday'],
    [36 * 3600, '2 days ago'],
    [10 * 86400, '10 days ago'],
    [-3600, 'just now']
  ])('%i seconds ago gives %s', (seconds, expected) => {
    expect(relativeTime(ago(seconds), now)).toBe(expected);
  });

  test.each(['', 'not a date', null, undefined])('%s gives an empty text', (time) => {
    expect(relativeTime(time, now)).toBe('');
    expect(shortDateTime(time)).toBe('');
  });
});

test('shortDateTime uses local time, the day without a leading zero, two-digit hours', () => {
  expect(shortDateTime(new Date(2026, 0, 5, 9, 7).toISOString())).toBe('5 Jan, 09:07');
  expect(shortDateTime(new Date(2026, 11, 31, 23, 59).toISOString())).toBe('31 Dec, 23:59');
});

test.each([
  [0, 'site', undefined, '0 sites'],
  [1, 'site', undefined, '1 site'],
  [2, 'entry', 'entries', '2 entries'],
  [2, 'entry', undefined, '2 entrys'],
  [1234, 'item', undefined, `${(1234).toLocaleString()} items`]
])('plural(%i, %s, %s) is %s', (count, word, pluralWord, expected) => {
  expect(plural(count, word, pluralWord)).toBe(expected);
});

test('plural groups digits in the locale', () => {
  expect(plural(1234, 'item')).toMatch(/^1\D234 items$/);
});
