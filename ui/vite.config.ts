import { fileURLToPath, URL } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';

// The maker's website (links, model downloads); a build setting.
const website = process.env.DK_WEBSITE || 'https://updates.dorrinkale.invalid';

export default defineConfig({
  plugins: [vue(), tailwindcss()],
  define: {
    __DK_WEBSITE__: JSON.stringify(website),
  },
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    // WebKitGTK 2.4x and Chromium both run this.
    target: ['es2022', 'safari16'],
    chunkSizeWarningLimit: 1200,
    reportCompressedSize: false,
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'happy-dom',
          include: ['src/**/*.test.ts', 'testing/**/*.test.ts'],
          globalSetup: ['testing/vitest/global-setup.ts'],
          setupFiles: ['testing/vitest/setup.ts'],
        },
      },
      {
        extends: true,
        test: {
          name: 'journeys',
          environment: 'node',
          include: ['journeys/**/*.journey.ts'],
          globalSetup: ['testing/vitest/global-setup.ts', 'journeys/global-setup.ts'],
          testTimeout: 60_000,
          hookTimeout: 120_000,
          pool: 'forks',
          poolOptions: { forks: { singleFork: true } },
        },
      },
    ],
  },
});
