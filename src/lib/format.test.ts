import { describe, expect, test } from 'vitest';
import { clockTime, plural, pluralS, relativeTime, releaseDate, shortDateTime } from './format';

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

describe('dates with month names read the same in every locale', () => {
  test.each([
    ['the day without a leading zero, two-digit hours', new Date(2026, 0, 5, 9, 7), '5 Jan, 09:07'],
    ['the last minute of the year', new Date(2026, 11, 31, 23, 59), '31 Dec, 23:59'],
    ['midnight on a 24-hour clock', new Date(2026, 5, 1, 0, 0), '1 Jun, 00:00'],
    ['"Sep", as some English locales would write "Sept"', new Date(2026, 8, 12, 12, 30), '12 Sep, 12:30']
  ])('shortDateTime: %s', (_, date, expected) => {
    expect(shortDateTime(date.toISOString())).toBe(expected);
  });

  test.each([
    ['2026-11-06', '6 Nov 2026'],
    ['2026-10-13', '13 Oct 2026'],
    ['2026-09-01', '1 Sep 2026'],
    ['2026-13-01', '2026-13-01'],
    ['2026-00-10', '2026-00-10'],
    ['soon', 'soon']
  ])('releaseDate(%s) is %s', (text, expected) => {
    expect(releaseDate(text)).toBe(expected);
  });
});

test.each([
  ['morning', new Date(2026, 0, 5, 9, 7, 3)],
  ['minutes after midnight', new Date(2026, 0, 5, 0, 7, 3)],
  ['evening', new Date(2026, 0, 5, 21, 7, 3)]
])('clockTime in the %s has two-digit hours on a 24-hour clock', (_, date) => {
  const hh = String(date.getHours()).padStart(2, '0');
  expect(clockTime(date.toISOString())).toMatch(new RegExp(`^${hh}\\D07\\D03$`));
});

test.each([
  [0, 's', ''],
  [1, '', ''],
  [2, 's', 's'],
  [1.5, 's', 's']
])('pluralS(%s) is "%s", and only above one: "%s"', (count, ending, aboveOne) => {
  expect(pluralS(count)).toBe(ending);
  expect(pluralS(count, { aboveOne: true })).toBe(aboveOne);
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
