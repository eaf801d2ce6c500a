import { describe, expect, test } from 'vitest';
import { placePopover } from './popover';
import { countryOf, FLAG_COUNTRIES, localeTitle } from './locale';

describe('placePopover', () => {
  const view = { width: 800, height: 600 };
  const panel = { width: 300, height: 200 };
  test.each([
    ['room below', { top: 100, left: 50, bottom: 120 }, { top: 128, left: 50, side: 'below' }],
    ['next to the bottom edge', { top: 500, left: 50, bottom: 520 }, { top: 292, left: 50, side: 'above' }],
    ['pushed in from the right edge', { top: 100, left: 700, bottom: 120 }, { top: 128, left: 492, side: 'below' }]
  ])('%s', (_, button, expected) => {
    expect(placePopover(button, panel, view)).toMatchObject(expected);
  });

  test('with room on neither side it takes the larger one, inside the edges', () => {
    const tall = { width: 300, height: 500 };
    expect(placePopover({ top: 400, left: 10, bottom: 420 }, tall, view)).toMatchObject({ side: 'above', top: 8, origin: 'bottom left' });
    expect(placePopover({ top: 150, left: 10, bottom: 170 }, tall, view)).toMatchObject({ side: 'below', top: 92, origin: 'top left' });
  });
});

describe('countryOf', () => {
  test.each([
    ['pt', 'BR'],
    ['pt-PT', 'PT'],
    ['en_US', 'US'],
    ['cy', 'GB-WLS'],
    ['zh-Hant-TW', 'TW'],
    ['DE', 'DE'],
    ['xx', null],
    ['', null],
    ['-US', null]
  ])('%j gives %j', (tag, country) => {
    expect(countryOf(tag)).toBe(country);
  });

  test('the tooltip names the country when there is one', () => {
    expect(localeTitle('en_US')).toBe('en_US (US)');
    expect(localeTitle('xx')).toBe('xx');
  });

  test('the kit has 84 flags', () => {
    expect(FLAG_COUNTRIES).toHaveLength(84);
  });
});
