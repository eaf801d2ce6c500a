import { sveltekit } from '@sveltejs/kit/vite';
import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';
import { reviewOverlayText } from './src/lib/review/overlay/build.js';

/**
 * The build-time settings of a test build: the JSON file named by
 * TARNWICK_UI_SETTINGS (tests/ui-settings.json points every address at the
 * loopback peers) replaces the matching defaults of src/lib/settings.ts. Keys
 * starting with "comment" are notes, not settings.
 */
function buildSettings(): Record<string, unknown> | null {
  const file = process.env.TARNWICK_UI_SETTINGS;
  if (!file) return null;
  const parsed: unknown = JSON.parse(readFileSync(file, 'utf8'));
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) throw new Error(`${file}: not a JSON object`);
  return Object.fromEntries(Object.entries(parsed).filter(([key]) => !key.startsWith('comment')));
}
const overrides = buildSettings();
/** A test build (`testBuild` in its settings file) may read the end-to-end tests' fixtures; a released build leaves them out. */
const testBuild = overrides?.testBuild === true;

export default defineConfig({
  plugins: [sveltekit(), reviewOverlayText()],
  define: {
    __TARNWICK_TEST_BUILD__: JSON.stringify(testBuild),
    ...(overrides ? { __TARNWICK_SETTINGS__: JSON.stringify(overrides) } : {})
  },
  // The address the native side loads while the UI is being developed.
  server: {
    port: 9191,
    strictPort: true
  },
  build: {
    rolldownOptions: {
      // SvelteKit prerenders the pages inside a bundler hook; that is expected
      // to take a few seconds and is not worth a warning on every build.
      checks: { bundlerTimings: false }
    }
  },
  test: {
    environment: 'node',
    // A throwaway certificate authority for the loopback HTTPS peers.
    globalSetup: ['tests/peers/vitest-setup.ts'],
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
    // A bound that only a hang reaches: on a loaded two-core machine a
    // scenario against the peers can take several times its usual time.
    testTimeout: 60_000,
    hookTimeout: 60_000
  }
});
