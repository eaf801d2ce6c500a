/**
 * The build of the review overlay: a Vite plugin that serves the module
 * `virtual:review-overlay`, whose default export is the overlay (./overlay.ts)
 * as one self-contained script text, a function of its options. The source
 * is stripped of its types and refused when it imports anything, so the text
 * runs as it stands in the review browser's isolated world.
 *
 * Plain JavaScript, so that vite.config.ts loads it as it stands.
 *
 * Uses: vite.config.ts (the app's build and the tests).
 */
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { transformWithOxc } from 'vite';

const ID = 'virtual:review-overlay';
const RESOLVED = `\0${ID}`;
const source = fileURLToPath(new URL('./overlay.ts', import.meta.url));

/**
 * The overlay's script text: `(function (options) { … })`, to be called with its options.
 * @returns {Promise<string>}
 */
export async function overlayScript() {
  const ts = await readFile(source, 'utf8');
  const { code } = await transformWithOxc(ts, source, { lang: 'ts', sourcemap: false });
  if (/^\s*import[\s{*'"]/m.test(code)) throw new Error('The review overlay must not import anything.');
  const body = code.replace(/^export function reviewOverlay\(/m, 'function reviewOverlay(').replace(/^export \{\s*\};?$/m, '');
  if (/^export\b/m.test(body)) throw new Error('The review overlay exports only reviewOverlay.');
  return `(function (options) {\n"use strict";\n${body}\nreviewOverlay(options);\n})`;
}

/** @returns {import('vite').Plugin} */
export function reviewOverlayText() {
  return {
    name: 'review-overlay',
    resolveId: (id) => (id === ID ? RESOLVED : null),
    async load(id) {
      if (id !== RESOLVED) return null;
      this.addWatchFile(source);
      return `export default ${JSON.stringify(await overlayScript())};`;
    }
  };
}
