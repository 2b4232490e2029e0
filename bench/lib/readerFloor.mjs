// The reader's one-run floor: a body rendered in one task of the program's own page, with the
// page's own marked and sanitiser, built by the pages' bundler from readerFloor.entry.js so that
// nothing of the page's code changes for it.
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ROOT } from '../../e2e/lib/harness.mjs';

const ENTRY = resolve(import.meta.dirname, 'readerFloor.entry.js');

let script = null;

/** The script that defines `window.__readerFloor(body, element)` (readerFloor.entry.js). */
export async function readerFloorScript() {
  if (script !== null) return script;
  const vitePath = createRequire(resolve(ROOT, 'ui/package.json')).resolve('vite');
  const { build } = await import(pathToFileURL(vitePath).href);
  const [output] = await build({
    configFile: false,
    logLevel: 'error',
    root: resolve(ROOT, 'ui'),
    build: {
      write: false,
      target: 'chrome102',
      minify: false,
      lib: { entry: ENTRY, formats: ['iife'], name: 'readerFloor', fileName: 'reader-floor' },
    },
  });
  script = output.output[0].code;
  return script;
}

/**
 * Page script: renders `body` once into the open reader's own body element, which shows an empty
 * body meanwhile and is left empty again. Answers `{ms}`, or `{error}` when marked or the sanitiser
 * threw.
 */
export const RENDER_ONCE = (body) => window.__readerFloor(body, document.querySelector('.reader-panel .markdown-body'));
