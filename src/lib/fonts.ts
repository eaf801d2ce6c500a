/**
 * The UI's three web fonts from the `geist` package: Geist and Geist Mono
 * (variable, weights 100 to 900) and Geist Pixel (the square cut). The root
 * layout waits for `loadFonts` before it shows anything, so text never
 * flashes in a fallback font.
 */
import sans from 'geist/fonts/geist-sans/Geist-Variable.woff2?url';
import mono from 'geist/fonts/geist-mono/GeistMono-Variable.woff2?url';
import pixel from 'geist/fonts/geist-pixel/GeistPixel-Square.woff2?url';

let loading: Promise<void> | null = null;

/** Loads and installs the fonts once; gives up waiting after `limit` milliseconds. */
export function loadFonts(limit = 3000): Promise<void> {
  loading ??= (async () => {
    const faces = [
      new FontFace('Geist', `url(${sans}) format("woff2")`, { weight: '100 900', style: 'normal', display: 'block' }),
      new FontFace('Geist Mono', `url(${mono}) format("woff2")`, { weight: '100 900', style: 'normal', display: 'block' }),
      new FontFace('Geist Pixel', `url(${pixel}) format("woff2")`, { weight: '400', style: 'normal', display: 'block' })
    ];
    for (const face of faces) document.fonts.add(face);
    const all = Promise.all(faces.map((f) => f.load())).then(() => {});
    const timeout = new Promise<void>((resolve) => setTimeout(resolve, limit));
    await Promise.race([all.catch((e) => console.error('Fonts failed to load', e)), timeout]);
  })();
  return loading;
}
