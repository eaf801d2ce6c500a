import { expect, test } from 'vitest';
import { base64url, decodeBytes, encodeBytes, fromBase64url } from './base64';

test.each([0, 1, 2, 3, 0x6000 - 1, 0x6000, 0x6000 + 1, 0x6000 * 2 + 2])('%i bytes encode as Base64 does and decode back', (n) => {
  const bytes = new Uint8Array(n).map((_, i) => (i * 131 + 7) % 256);
  const text = encodeBytes(bytes);
  expect(text).toBe(Buffer.from(bytes).toString('base64'));
  expect(Buffer.from(decodeBytes(text)).equals(Buffer.from(bytes))).toBe(true);
});

test.each([0, 1, 2, 3, 64])('%i bytes in base64url: no padding, "-" and "_", and back', (n) => {
  const bytes = new Uint8Array(n).map((_, i) => (i * 251 + 62) % 256);
  const text = base64url(bytes);
  expect(text).toBe(Buffer.from(bytes).toString('base64url'));
  expect(Buffer.from(fromBase64url(text)).equals(Buffer.from(bytes))).toBe(true);
});

test('text that is not Base64 is refused', () => {
  expect(() => decodeBytes('abcde')).toThrow();
  expect(() => fromBase64url('ab+/')).toThrow('not base64url');
  expect(() => fromBase64url('abcde')).toThrow();
});
