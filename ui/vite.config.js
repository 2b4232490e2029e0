import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { resolve } from 'node:path';

const page = (name) => resolve(import.meta.dirname, name);

export default defineConfig({
  base: '/',
  plugins: [vue()],
  build: {
    // Qt 6.4's web engine is Chromium 102.
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    // Every picture stays a file of its own, as the page table expects.
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: {
        index: page('index.html'),
        splash: page('splash.html'),
        bubble: page('bubble.html'),
        toast: page('toast.html'),
      },
    },
  },
  test: {
    include: ['src/**/*.test.js'],
    environment: 'node',
  },
});
