import { describe, expect, it } from 'vitest';
import { cleanDescription, cleanWithoutParser } from './description';
import cases from './description-cases.json';

// The table's texts are the web view's own (tests/e2e/description.test.mjs
// holds them against its parser): what the source makes without a parser
// must be those, byte for byte.
describe('description cleaning without a parser', () => {
  it.each(cases.filter((c) => c.fast))('$name', ({ html, want }) => {
    expect(cleanWithoutParser(html)).toBe(want);
    expect(
      cleanDescription(html, () => {
        throw new Error('parsed');
      })
    ).toBe(want);
  });

  it.each(cases.filter((c) => !c.fast))('leaves to the parser: $name', ({ html }) => {
    expect(cleanWithoutParser(html)).toBeNull();
    const parsed: string[] = [];
    cleanDescription(html, (text) => {
      parsed.push(text);
      throw new Error('parsed');
    });
    expect(parsed).toEqual([html]);
  });
});
