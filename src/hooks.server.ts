import type { Handle } from '@sveltejs/kit';

// Runs when the pages are prerendered. Each page's HTML also preloads the
// web fonts, which the root layout waits for before it shows anything: they
// then load with the page's first modules instead of after its code has run.
export const handle: Handle = ({ event, resolve }) =>
  resolve(event, { preload: ({ type }) => type === 'js' || type === 'css' || type === 'font' });
