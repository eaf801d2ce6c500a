import { error } from '@sveltejs/kit';

// The kit's gallery is for people working on the UI: development builds only
// (and builds made with `--mode gallery` to look at it in the app).
export const prerender = false;
export function load() {
  if (!(import.meta.env.DEV || import.meta.env.MODE === 'gallery')) error(404, 'Not found');
}
