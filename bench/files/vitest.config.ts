// The file page's benchmark as a journey of its own (run.sh starts it).
import { fileURLToPath, URL } from 'node:url';
import { defineConfig, mergeConfig } from 'vitest/config';
import base from '../../ui/vite.config';

const ui = fileURLToPath(new URL('../../ui/', import.meta.url));

export default mergeConfig(
  { ...base, test: { ...base.test, projects: undefined } },
  defineConfig({
    root: ui,
    test: {
      name: 'bench-files',
      environment: 'node',
      include: [fileURLToPath(new URL('./page.bench-journey.ts', import.meta.url))],
      globalSetup: ['testing/vitest/global-setup.ts', 'journeys/global-setup.ts'],
      testTimeout: 3_600_000,
      hookTimeout: 300_000,
      silent: false,
      pool: 'forks',
    },
  }),
);
