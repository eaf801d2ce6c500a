import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';
import { readFileSync } from 'node:fs';

const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8'));

// The folder the build goes to: build/ for the program, build-test/ for the
// test programs' build (scripts/build.sh makes both).
const out = process.env.TARNWICK_UI_OUT || 'build';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // The same sources give the same build: the version record carries the
    // app's version rather than the time of the build.
    version: {
      name: pkg.version
    },
    // Absolute asset addresses, so that a page shown at a deeper address
    // ("/app/", or the fallback at "/app/x/y") still finds its scripts.
    paths: {
      relative: false
    },
    // Every page is prerendered into build/. Addresses without a page of their
    // own are answered with index.html, whose script starts the router: with
    // server rendering off (src/routes/+layout.ts) the prerendered start page
    // is an empty shell that renders the page of the current address, so it
    // serves as the fallback too. It is not replaced by a fallback page, which
    // would leave out the start page's own module and style links and make
    // the start page fetch its code in a second round. Not strict: the
    // gallery, for development builds only, is not prerendered.
    adapter: adapter({
      pages: out,
      assets: out,
      precompress: false,
      strict: false
    })
  }
};

export default config;
