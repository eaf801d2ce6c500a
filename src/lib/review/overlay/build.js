/**
 * The build of the review overlay: a Vite plugin that serves the module
 * `virtual:review-overlay`, whose default export is the overlay (./overlay.ts
 * and the modules of this folder it imports) as one self-contained script
 * text, a function of its options. The modules are bundled by Rolldown,
 * stripped of their types; an import of anything outside this folder is
 * refused, so the text runs as it stands in the review browser's isolated
 * world.
 *
 * Plain JavaScript, so that vite.config.ts loads it as it stands.
 *
 * Uses: vite.config.ts (the app's build and the tests), bench/review.bench.mjs.
 */
import { fileURLToPath } from 'node:url';
import { rolldown } from 'rolldown';

const ID = 'virtual:review-overlay';
const RESOLVED = `\0${ID}`;
const entry = fileURLToPath(new URL('./overlay.ts', import.meta.url));

/** @type {import('rolldown').Plugin} */
const ownModulesOnly = {
  name: 'review-overlay-own-modules',
  resolveId(source, importer) {
    if (importer !== undefined && !source.startsWith('./'))
      throw new Error(`The review overlay imports only the modules of its folder, not ${source} (in ${importer}).`);
    return null;
  }
};

/**
 * The overlay's modules as one script, with the files it was made of.
 * @returns {Promise<{ code: string, files: string[] }>}
 */
async function bundleOverlay() {
  const bundle = await rolldown({ input: entry, platform: 'browser', tsconfig: false, plugins: [ownModulesOnly], logLevel: 'warn' });
  try {
    const { output } = await bundle.generate({ format: 'esm' });
    if (output.length !== 1) throw new Error('The review overlay must bundle into one script.');
    return { code: output[0].code, files: output[0].moduleIds };
  } finally {
    await bundle.close();
  }
}

/**
 * The overlay's script text, `(function (options) { … })`, to be called with its options, and the files it was made of.
 * @returns {Promise<{ text: string, files: string[] }>}
 */
async function overlayText() {
  const { code, files } = await bundleOverlay();
  if (/^\s*import[\s{*'"]/m.test(code)) throw new Error('The review overlay must not import anything.');
  const body = code.replace(/^export \{ reviewOverlay \};?$/m, '');
  if (/^export\b/m.test(body)) throw new Error('The review overlay exports only reviewOverlay.');
  return { text: `(function (options) {\n"use strict";\n${body}\nreviewOverlay(options);\n})`, files };
}

/**
 * The overlay's script text: `(function (options) { … })`, to be called with its options.
 * @returns {Promise<string>}
 */
export async function overlayScript() {
  return (await overlayText()).text;
}

/** @returns {import('vite').Plugin} */
export function reviewOverlayText() {
  return {
    name: 'review-overlay',
    resolveId: (id) => (id === ID ? RESOLVED : null),
    async load(id) {
      if (id !== RESOLVED) return null;
      const { text, files } = await overlayText();
      for (const file of files) this.addWatchFile(file);
      return `export default ${JSON.stringify(text)};`;
    }
  };
}
