// The model-download benchmark drives the real program like the end-to-end tests do; this config
// points Vitest (from ui/) at it.
import { fileURLToPath } from 'node:url';

const ui = fileURLToPath(new URL('../../ui', import.meta.url));

// A plain object: Vitest is installed under ui/, out of this file's reach.
export default {
  root: ui,
  resolve: { alias: { '@': `${ui}/src` } },
  test: {
    dir: fileURLToPath(new URL('.', import.meta.url)),
    include: ['**/*.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 300_000,
    pool: 'forks',
    // Node loads the WebDriver client itself, from the interface's packages.
    server: { deps: { external: [/selenium-webdriver/] } },
  },
};
