// How the web UI's module names resolve, for the import check
// (.dependency-cruiser.cjs): SvelteKit's $lib is src/lib.
const path = require('node:path');

module.exports = {
  resolve: {
    alias: { $lib: path.resolve(__dirname, '../src/lib') }
  }
};
