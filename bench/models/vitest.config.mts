// The model-download benchmark runs the built interface in Chromium like the journeys do; this
// config points Vitest (from ui/) at it.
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
    globalSetup: [`${ui}/testing/vitest/global-setup.ts`, `${ui}/journeys/global-setup.ts`],
    testTimeout: 600_000,
    hookTimeout: 300_000,
    pool: 'forks',
  },
};
