// The web UI's imports run one way, down this list of layers: the routes
// (pages), the components (src/lib/components), the composition root (src/lib/app), the
// workbench, the deploy and review libraries, sites, account and the other
// features, the Astro project (src/lib/build/astro) and its history, sync
// with the scripts and the seed plan (src/lib/build/scripts, …/plan), the Webflow and Shopify clients, the shared helpers at the top of
// src/lib with the stores, the shell client (src/lib/shell, the one typed
// client of the native side), and last the leaves every layer may use: the
// error family (src/lib/error.ts) that every layer throws and Base64
// (src/lib/base64.ts).
// A module imports from its own layer or the ones below it, never from above;
// no modules import each other in a circle; only the composition root
// (src/lib/app) imports the shell client's commands and facilities: it makes
// the stores and hands each what it needs of the native side (a type may be
// imported from the shell by any library). Every module of src/lib is in a
// layer, so a new folder is placed here before anything uses it. Tests and
// their helpers may reach across (a test of the sync builds site records).
// This check reads a component as Svelte's compiler leaves it, without its
// type-only imports: the linter's rule (eslint.config.js) refuses those of
// the shell client in components and pages, and its value imports outside
// src/lib/app.
//
//   npx depcruise src --config .dependency-cruiser.cjs
const layers = [
  ['src/routes/'],
  ['src/lib/components/'],
  ['src/lib/app/'],
  ['src/lib/workbench/'],
  ['src/lib/deploy/', 'src/lib/review/'],
  [
    'src/lib/sites/',
    'src/lib/account/',
    'src/lib/changelog/',
    'src/lib/palette/',
    'src/lib/start/',
    'src/lib/terminal/',
    'src/lib/claude/'
  ],
  ['src/lib/build/astro/', 'src/lib/history/'],
  ['src/lib/sync/', 'src/lib/build/scripts/', 'src/lib/build/plan/'],
  ['src/lib/webflow/', 'src/lib/shopify/'],
  ['src/lib/(?!(error|base64)\\.ts$)[^/]+\\.ts$', 'src/lib/stores/', 'src/lib/wasm/'],
  ['src/lib/shell/'],
  ['src/lib/error\\.ts$', 'src/lib/base64\\.ts$']
];
const tests = '(\\.test\\.ts|/testing\\.ts)$';
// The modules below src/lib/app that still reach the shell themselves: the
// file and HTTP adapters the other layers build on, and the review
// browser's client. Each is to take its environment from src/lib/app in
// turn; nothing is added to this list.
const reachShell = ['src/lib/stores/(appdata|studio)\\.ts$', 'src/lib/http\\.ts$', 'src/lib/review/browser\\.ts$'];
const either = (paths) => `^(${paths.join('|')})`;
const unplaced = { path: '^src/lib/', pathNot: either(layers.flat()) };
const unplacedComment = 'Every module of src/lib belongs to a layer of .dependency-cruiser.cjs: place its folder there.';

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      severity: 'error',
      comment: 'Modules that import each other in a circle cannot be read, tested or loaded one at a time.',
      from: {},
      to: { circular: true }
    },
    ...layers.slice(1).map((paths, i) => ({
      name: `layer-${i + 1}-imports-upward`,
      severity: 'error',
      comment: `${paths.join(', ')} may import only from its own layer or below.`,
      from: { path: either(paths), pathNot: tests },
      to: { path: either(layers.slice(0, i + 1).flat()) }
    })),
    {
      name: 'shell-outside-app',
      severity: 'error',
      comment:
        'Only the composition root (src/lib/app) reaches the native side through src/lib/shell: every other module takes what it needs of it (files, HTTP, the window, the clock, notices) from what src/lib/app hands it.',
      from: { path: '^src/', pathNot: [tests, '^src/lib/(app|shell)/', either(reachShell)] },
      to: { path: '^src/lib/shell/', dependencyTypesNot: ['type-only'] }
    },
    { name: 'unplaced-module-imports', severity: 'error', comment: unplacedComment, from: unplaced, to: {} },
    { name: 'unplaced-module-imported', severity: 'error', comment: unplacedComment, from: {}, to: unplaced },
    { name: 'unplaced-module', severity: 'error', comment: unplacedComment, from: { ...unplaced, orphan: true }, to: {} }
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '^(node_modules|\\.svelte-kit|build)' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    // SvelteKit's $lib, which its generated tsconfig names by a path the
    // resolver does not follow.
    webpackConfig: { fileName: 'tools/ui-resolve.cjs' },
    enhancedResolveOptions: {
      exportsFields: ['exports'],
      conditionNames: ['import', 'require', 'node', 'default', 'types', 'svelte'],
      extensions: ['.ts', '.js', '.mjs', '.svelte', '.svelte.ts', '.json']
    }
  }
};
