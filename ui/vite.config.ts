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
    rollupOptions: {
      output: {
        // Shared chunks of single-file components are named after the component ("page-header-<hash>.js").
        chunkFileNames: (chunk) => `assets/${chunk.name.replace(/\.vue_vue_type.*$/, '')}-[hash].js`,
      },
    },
  },
  test: {
    // A passing test's console output is noise; a failing one's is kept.
    silent: 'passed-only',
    // expect.poll's one second is short for a page that renders on a small, busy CI machine.
    expect: { poll: { timeout: 5_000 } },
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'happy-dom',
          include: ['src/**/*.test.ts', 'testing/**/*.test.ts'],
          globalSetup: ['testing/vitest/global-setup.ts'],
          setupFiles: ['testing/vitest/setup.ts'],
          // A file's first test pays for compiling its modules, slow while Chromium journeys run beside it.
          testTimeout: 60_000,
          // The colour themes' style texts are data the tests read, not style sheets to drop.
          css: { include: [/styles\/themes\/[^/?]+\.css\?raw/] },
          // Pre-bundled once instead of transformed module by module in every test file.
          deps: { optimizer: { web: { enabled: true, include: ['reka-ui', 'lucide-vue-next', 'vue-sonner'] } } },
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
      {
        // The real program through WebKit's WebDriver; run by ctest inside ui/e2e/session.sh only.
        extends: true,
        test: {
          name: 'e2e',
          environment: 'node',
          include: ['e2e/**/*.e2e.ts'],
          testTimeout: 120_000,
          hookTimeout: 120_000,
          pool: 'forks',
          poolOptions: { forks: { singleFork: true } },
        },
      },
    ],
  },
});
