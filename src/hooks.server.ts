import type { Handle } from '@sveltejs/kit';

import { FIRST_PAINT_FONTS } from '$lib/fonts';

// Runs when the pages are prerendered. Each page's HTML also preloads the
// web fonts that the root layout waits for before it shows anything: they
// then load with the page's first modules instead of after its code has run.
// The others load after the first paint.
export const handle: Handle = ({ event, resolve }) =>
  resolve(event, {
    preload: ({ type, path }) =>
      type === 'js' || type === 'css' || (type === 'font' && FIRST_PAINT_FONTS.some((name) => path.includes(`/${name}.`)))
  });
