import { describe, expect, it } from 'vitest';
import { behindNotice, figmaUrl, newScriptFolder, scriptMeta, seedCountsLine, updatedTitle } from './texts';
import { SKILL_PATH, TYPES_PATH } from './template';

describe('the Build section texts', () => {
  it.each([
    ['https://www.figma.com/proto/abc', 'https://www.figma.com/proto/abc'],
    ['  https://figma.com/design/Ab12/Shop?node-id=1-2  ', 'https://figma.com/design/Ab12/Shop?node-id=1-2'],
    ['https://figma.com/file/x', 'https://figma.com/file/x'],
    ['http://figma.com/design/abc', null],
    ['https://figma.com.evil.example/design/abc', null],
    ['https://evil.example/design/abc', null],
    ['https://figma.com/board/abc', null],
    ['https://figma.com/design/', null],
    ['https://user@figma.com/design/abc', null],
    ['figma.com/design/abc', null]
  ])('the Figma address %j', (text, expected) => expect(figmaUrl(text, 'figma.com')).toBe(expected));

  it.each([
    [null, 'Not built'],
    [10000, '10,000 chars · Inline'],
    [12345, '12,345 chars · Hosted']
  ])('a script built to %j characters', (built, meta) => expect(scriptMeta(built)).toBe(meta));

  it.each([
    [[TYPES_PATH], "Tarnwick's types are up to date"],
    [[SKILL_PATH], "Tarnwick's skill is up to date"],
    [[TYPES_PATH, SKILL_PATH], "Tarnwick's types and skill are up to date"]
  ])('the update toast for %j', (paths, title) => expect(updatedTitle(paths)).toBe(title));

  it.each([
    [
      { files: [TYPES_PATH], edited: [TYPES_PATH] },
      "Tarnwick's types have changed",
      'Update replaces src/tarnwick.d.ts with the current one.',
      "It was changed here too: Update doesn't keep those changes."
    ],
    [{ files: [SKILL_PATH], edited: [] }, "Tarnwick's skill has changed", "Update replaces Claude's skill with the current one.", ''],
    [
      { files: [TYPES_PATH, SKILL_PATH], edited: [SKILL_PATH] },
      "Tarnwick's types and skill have changed",
      "Update replaces src/tarnwick.d.ts and Claude's skill with the current ones.",
      "The skill was changed here too: Update doesn't keep those changes."
    ],
    [
      { files: [TYPES_PATH, SKILL_PATH], edited: [TYPES_PATH, SKILL_PATH] },
      "Tarnwick's types and skill have changed",
      "Update replaces src/tarnwick.d.ts and Claude's skill with the current ones.",
      "Both were changed here too: Update doesn't keep those changes."
    ]
  ])('the behind notice of %j', (behind, title, text, edited) => expect(behindNotice(behind)).toEqual({ title, text, edited }));

  it('shows the folder a new script gets before it is made', () => {
    expect(newScriptFolder('My shop', 'Checkout rules')).toBe('~/Tarnwick Studio/My shop/checkout-rules/');
    expect(newScriptFolder('My shop', '  ')).toBe('~/Tarnwick Studio/My shop/…/');
  });

  it('counts the plan in its order, or says it is empty', () => {
    expect(seedCountsLine({ rejected: 1, proposed: 3, change: 2, accepted: 0 })).toBe('3 proposed · 2 to change · 1 rejected');
    expect(seedCountsLine({})).toBe('No products yet');
  });
});
