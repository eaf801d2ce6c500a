// Loads the web UI's TypeScript modules in Node for a benchmark: one Vite
// module graph (server-side module runner, no dev server) for all of them.
//
//   const ui = await uiModules();
//   const { runSync } = await ui.load('ui/lib/sync/engine.ts');
//   ...
//   await ui.close();
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export async function uiModules() {
  const { createServer } = await import('vite');
  const vite = await createServer({
    root,
    configFile: false,
    logLevel: 'error',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false },
    optimizeDeps: { noDiscovery: true, include: [] }
  });
  return { load: (file) => vite.ssrLoadModule(path.join(root, file)), close: () => vite.close() };
}
