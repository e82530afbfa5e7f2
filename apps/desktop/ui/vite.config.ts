import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';

export default defineConfig({
  // The program serves the build from its own scheme, so every asset path stays relative.
  base: './',
  plugins: [preact()],
  // The program's development build loads the page from this address.
  server: { port: 1430, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: 'dist',
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1200,
  },
  test: {
    environment: 'jsdom',
    // A loaded machine (CI beside native builds) can take seconds to render a whole view.
    testTimeout: 30000,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    setupFiles: ['src/test/setup.ts'],
    // Style sheets stay empty in tests except where a test reads one as text.
    css: { include: [/\.css\?raw$/] },
    benchmark: { include: ['bench/**/*.bench.ts'] },
  },
});
