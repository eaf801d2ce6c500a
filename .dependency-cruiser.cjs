// The web UI's imports run one way: routes and components, then the
// workbench, then sites, account, the terminals and Claude, then sync, then the
// Webflow and Shopify clients, then the shared helpers at the top of src/lib
// and the stores, then the shell, then the error family (src/lib/error.ts)
// that every layer throws.
// A module imports from its own layer or the ones below it, never from above,
// and no modules import each other in a circle. Tests and their helpers may
// reach across (a test of the sync builds site records).
//
//   npx depcruise src --config .dependency-cruiser.cjs
const layers = [
  ['src/lib/error\\.ts$'],
  ['src/lib/shell/'],
  ['src/lib/(?!error\\.ts$)[^/]+\\.ts$', 'src/lib/stores/'],
  ['src/lib/webflow/', 'src/lib/shopify/'],
  ['src/lib/sync/', 'src/lib/scripts/'],
  ['src/lib/astro/', 'src/lib/history/'],
  [
    'src/lib/sites/',
    'src/lib/account/',
    'src/lib/changelog/',
    'src/lib/palette/',
    'src/lib/start/',
    'src/lib/terminal/',
    'src/lib/claude/'
  ],
  ['src/lib/workbench/'],
  ['src/components/', 'src/routes/']
];
const tests = '(\\.test\\.ts|/testing\\.ts)$';
const either = (paths) => `^(${paths.join('|')})`;

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      severity: 'error',
      comment: 'Modules that import each other in a circle cannot be read, tested or loaded one at a time.',
      from: {},
      to: { circular: true }
    },
    ...layers.slice(0, -1).map((paths, i) => ({
      name: `layer-${i}-imports-upward`,
      severity: 'error',
      comment: `${paths.join(', ')} may import only from its own layer or below.`,
      from: { path: either(paths), pathNot: tests },
      to: { path: either(layers.slice(i + 1).flat()) }
    }))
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
