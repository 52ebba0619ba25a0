import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { worldMapPlugin } from './footprint/build/worldMapPlugin';

const uiDir = import.meta.dirname;

// The page lives in assets/ (the shell embeds that folder); the application code in ui/.
export default defineConfig({
  root: resolve(uiDir, '../assets'),
  publicDir: false,
  base: './',
  plugins: [react(), worldMapPlugin()],
  resolve: {
    alias: { '@ui': uiDir },
  },
  build: {
    outDir: resolve(uiDir, 'dist'),
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: resolve(uiDir, '../assets/index.html'),
    },
  },
  server: {
    port: 5199,
    strictPort: true,
    fs: { allow: [resolve(uiDir, '..')] },
    proxy: {
      '/api': 'http://localhost:8899',
      '/dav': 'http://localhost:8899',
    },
  },
  test: {
    root: uiDir,
    environment: 'jsdom',
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
    setupFiles: ['./test/setup.ts'],
  },
});
