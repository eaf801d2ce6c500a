import { describe, expect, it } from 'vitest';
import { errorMessage } from './error';

describe('errorMessage', () => {
  it.each([
    ['a string', 'boom', 'boom'],
    ['an Error', new RangeError('too big'), 'too big'],
    ['an Error without a message', new RangeError(), 'RangeError'],
    ['an object with a message', { message: 'nope' }, 'nope'],
    ['undefined', undefined, 'Unknown error'],
    ['a plain object', { code: 7 }, '{"code":7}'],
    ['a number', 42, '42']
  ])('turns %s into text', (_, value, text) => {
    expect(errorMessage(value)).toBe(text);
  });
});
