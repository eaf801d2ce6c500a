// The linter's rules for the web UI, the tests, the benchmarks, the tools and
// the configuration files: the recommended sets of ESLint, typescript-eslint
// and the Svelte plugin, with the type-aware rules on the UI's TypeScript and
// Svelte, which the compiler already knows (tsconfig.json). Formatting is
// Prettier's (`npm run format`), so no rule here says anything about layout.
//
//   npx eslint .
import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import svelte from 'eslint-plugin-svelte';
import { defineConfig, globalIgnores } from 'eslint/config';
import globals from 'globals';
import ts from 'typescript-eslint';
import svelteConfig from './svelte.config.js';

export default defineConfig(
  // The stand-in Astro integration is typed against Astro, which only the
  // scaffold's build test installs: that test's `astro check` reads it.
  globalIgnores(['build/', 'build-test/', 'out/', '.svelte-kit/', 'tests/peers/tarnwick-astro/']),
  js.configs.recommended,
  ts.configs.recommended,
  svelte.configs.recommended,
  {
    languageOptions: {
      globals: { ...globals.node }
    }
  },
  // The UI runs in the web view.
  {
    files: ['src/**'],
    languageOptions: {
      globals: { ...globals.browser }
    }
  },
  // Type-aware rules where the compiler has the types at hand: the ones of
  // typescript-eslint's type-checked set that find faults in code as it is
  // typed today (a promise left floating or passed where a function is
  // expected, a non-Error thrown or rejected, a value that prints as
  // "[object Object]" in a template, a method torn from its object, an
  // assertion that asserts nothing). The set's no-unsafe-* rules, no-base-to-string
  // and require-await wait for the test peers and the parsed answers to be
  // typed (tests/peers/*/server.d.mts hand out `any` on purpose today).
  {
    files: ['src/**/*.ts', 'src/**/*.svelte', 'tests/**/*.ts', 'vite.config.ts'],
    languageOptions: {
      parserOptions: {
        projectService: true,
        extraFileExtensions: ['.svelte'],
        tsconfigRootDir: import.meta.dirname
      }
    },
    rules: {
      '@typescript-eslint/await-thenable': 'error',
      '@typescript-eslint/no-array-delete': 'error',
      '@typescript-eslint/no-duplicate-type-constituents': 'error',
      '@typescript-eslint/no-floating-promises': 'error',
      '@typescript-eslint/no-for-in-array': 'error',
      '@typescript-eslint/no-implied-eval': 'error',
      '@typescript-eslint/no-misused-promises': 'error',
      '@typescript-eslint/no-redundant-type-constituents': 'error',
      '@typescript-eslint/no-unnecessary-type-assertion': 'error',
      '@typescript-eslint/only-throw-error': 'error',
      '@typescript-eslint/prefer-promise-reject-errors': 'error',
      '@typescript-eslint/restrict-template-expressions': 'error',
      '@typescript-eslint/unbound-method': 'error'
    }
  },
  {
    files: ['**/*.svelte', '**/*.svelte.ts'],
    languageOptions: {
      parserOptions: {
        parser: ts.parser,
        svelteConfig
      }
    }
  },
  // CommonJS: the import check's configuration, its resolver and the fake
  // Claude Code program.
  {
    files: ['**/*.cjs', 'tests/peers/fake-claude/claude'],
    languageOptions: {
      sourceType: 'commonjs'
    }
  },
  {
    files: ['**/*.cjs', 'tests/peers/fake-claude/claude'],
    rules: {
      // CommonJS modules load with require().
      '@typescript-eslint/no-require-imports': 'off'
    }
  },
  {
    files: ['tests/peers/fake-claude/claude'],
    rules: {
      // The Svelte plugin's form of this rule fails on a strict-mode script
      // (it finds no scope to ask); there is no Svelte in this program.
      'svelte/no-inner-declarations': 'off'
    }
  },
  {
    rules: {
      // A rest sibling is how a key is left out of a copy: `const { a: _a, ...rest } = x`.
      '@typescript-eslint/no-unused-vars': ['error', { ignoreRestSiblings: true }]
    }
  },
  // Only the composition root (src/lib/app) imports the shell client's
  // commands and facilities; a library may import a type from it. The import
  // check (.dependency-cruiser.cjs) says so too, with the same short list of
  // modules that still reach the shell themselves.
  {
    files: ['src/lib/**/*.ts'],
    ignores: [
      '**/*.test.ts',
      '**/testing.ts',
      'src/lib/app/**',
      'src/lib/shell/**',
      'src/lib/stores/appdata.ts',
      'src/lib/stores/studio.ts',
      'src/lib/http.ts',
      'src/lib/review/browser.ts'
    ],
    rules: {
      '@typescript-eslint/no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: [
                '$lib/shell',
                '$lib/shell/*',
                '**/shell/index',
                '**/shell/native',
                '**/shell/facilities',
                '**/shell/commands',
                '**/shell/node'
              ],
              allowTypeImports: true,
              message: 'Only src/lib/app reaches the native side: take what this module needs of it from what src/lib/app hands it.'
            }
          ]
        }
      ]
    }
  },
  // No component or page imports the shell client, not even a type. The
  // import check (.dependency-cruiser.cjs) refuses that too, but it reads a
  // component as Svelte's compiler leaves it, without its type-only imports.
  {
    files: ['src/lib/components/**', 'src/routes/**'],
    ignores: ['**/*.test.ts'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['$lib/shell', '$lib/shell/*', '**/lib/shell', '**/lib/shell/*'],
              message:
                'Components and pages reach the native side through the feature library that owns the concern, never through src/lib/shell.'
            }
          ]
        }
      ]
    }
  },
  // The tests, benchmarks and scripts end processes, remove files and poll
  // servers that may already be gone; an empty catch says "nothing to do".
  {
    files: ['tests/**', 'bench/**', 'scripts/**'],
    rules: {
      'no-empty': ['error', { allowEmptyCatch: true }]
    }
  },
  // The test peers are plain JavaScript, each with a note that says why the
  // compiler leaves it alone; their declarations hand the tests loose types on
  // purpose, so a test can reach into a peer's state as it pleases.
  {
    files: ['tests/peers/**'],
    rules: {
      '@typescript-eslint/ban-ts-comment': ['error', { 'ts-nocheck': 'allow-with-description' }]
    }
  },
  {
    files: ['tests/peers/**/*.d.mts'],
    rules: {
      '@typescript-eslint/no-explicit-any': 'off'
    }
  },
  prettier,
  svelte.configs.prettier
);
