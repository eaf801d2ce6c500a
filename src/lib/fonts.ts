/**
 * The UI's three web fonts from the `geist` package: Geist and Geist Mono
 * (variable, weights 100 to 900) and Geist Pixel (the square cut). The root
 * layout waits for `loadFonts` before it shows anything, so text never
 * flashes in a fallback font. The start page, the first thing shown, sets
 * its text in Geist and Geist Mono only: those two are what the first paint
 * waits for (and what the pages preload); Geist Pixel loads after that
 * paint (`loadLaterFonts`).
 */
import sans from 'geist/fonts/geist-sans/Geist-Variable.woff2?url';
import mono from 'geist/fonts/geist-mono/GeistMono-Variable.woff2?url';
import pixel from 'geist/fonts/geist-pixel/GeistPixel-Square.woff2?url';

/** The fonts the first paint waits for, by the file names of their assets. */
export const FIRST_PAINT_FONTS = ['Geist-Variable', 'GeistMono-Variable'];

let loading: Promise<void> | null = null;
let later: Promise<void> | null = null;

async function load(faces: FontFace[], limit: number): Promise<void> {
  for (const face of faces) document.fonts.add(face);
  const all = Promise.all(faces.map((f) => f.load())).then(() => {});
  const timeout = new Promise<void>((resolve) => setTimeout(resolve, limit));
  await Promise.race([all.catch((e) => console.error('Fonts failed to load', e)), timeout]);
}

/** Loads and installs the fonts of the first paint once; gives up waiting after `limit` milliseconds. */
export function loadFonts(limit = 3000): Promise<void> {
  loading ??= load(
    [
      new FontFace('Geist', `url(${sans}) format("woff2")`, { weight: '100 900', style: 'normal', display: 'block' }),
      new FontFace('Geist Mono', `url(${mono}) format("woff2")`, { weight: '100 900', style: 'normal', display: 'block' })
    ],
    limit
  );
  return loading;
}

/** Loads and installs the fonts the first paint does not wait for, once. */
export function loadLaterFonts(limit = 3000): Promise<void> {
  later ??= load(
    [new FontFace('Geist Pixel', `url(${pixel}) format("woff2")`, { weight: '400', style: 'normal', display: 'block' })],
    limit
  );
  return later;
}
