// Lint for every page module, the build script, the page tests and the bridge script
// the native side injects into every page. Run from the repository's root
// (npm run lint does), so that the bridge and the tests lie inside its base path.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['web/node_modules/**', 'dist/**', 'build/**'] },
  js.configs.recommended,
  {
    files: ['web/assets/**/*.js'],
    languageOptions: { sourceType: 'module', globals: globals.browser },
  },
  {
    files: ['web/*.js', 'web/*.mjs'],
    languageOptions: { sourceType: 'module', globals: globals.node },
  },
  {
    // Page tests run in node and hand functions to the pages.
    files: ['tests/web/**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
  {
    // The bridge is a function body: the host wraps it in (function (config) { ... }).
    files: ['src/host/bridge.js'],
    languageOptions: {
      sourceType: 'script',
      parserOptions: { ecmaFeatures: { globalReturn: true } },
      globals: { ...globals.browser, config: 'readonly' },
    },
  },
  {
    rules: {
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', caughtErrors: 'none' }],
      eqeqeq: ['error', 'always'],
      'no-implicit-globals': 'error',
      'prefer-const': 'error',
    },
  },
];
