// Benchmarks that drive the built interface like the journeys (bench/*/run.sh start them).
import base from './vite.config';

export default {
  ...base,
  test: {
    name: 'bench',
    environment: 'node',
    include: ['journeys/*.bench-journey.ts', 'e2e/*.bench-e2e.ts'],
    globalSetup: ['testing/vitest/global-setup.ts', 'journeys/global-setup.ts'],
    testTimeout: 3_600_000,
    hookTimeout: 300_000,
    pool: 'forks',
  },
};
