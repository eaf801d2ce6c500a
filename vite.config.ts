import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit()],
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
    include: ['ui/**/*.test.ts', 'tests/**/*.test.ts']
  }
});
