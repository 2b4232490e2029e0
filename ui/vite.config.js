import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { resolve } from 'node:path';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const page = (name) => resolve(import.meta.dirname, name);

// The body sanitiser as a classic script of its own, which the main page loads before its modules
// (markdown.js takes it from there): in this engine, the same code runs about twice as fast in a
// classic script as it does inside a module. The package's readable build, not its minified one:
// side by side in the program's page, the minified build took twice as long or more over the
// same HTML (a 60 KB article: 158 against 74 ms; a 32 KB list of items: 165 against 76 ms).
const SANITIZER_SCRIPT = 'vendor/purify.js';
function sanitizerScript() {
  const source = () => readFileSync(createRequire(import.meta.url).resolve('dompurify/dist/purify.js'));
  return {
    name: 'sanitizer-script',
    configureServer(server) {
      server.middlewares.use(`/${SANITIZER_SCRIPT}`, (_request, response) => {
        response.setHeader('content-type', 'text/javascript');
        response.end(source());
      });
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: SANITIZER_SCRIPT, source: source() });
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [vue(), sanitizerScript()],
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
