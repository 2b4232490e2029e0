// The reader's rendering as the page would get it in one go: marked over the whole body, then one
// run of the sanitiser over all of marked's HTML, from the page's own modules and settings. Built
// with the pages' bundler into a script that a test evaluates in the program's page, so that the
// reference and the reader run in the same engine.
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ROOT } from './harness.mjs';

const ENTRY = resolve(import.meta.dirname, 'oneShotEntry.js');

let script = null;

/** The script that defines `window.__oneShotRender(body)`, answering the sanitised HTML. */
export async function oneShotRenderScript() {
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
      lib: { entry: ENTRY, formats: ['iife'], name: 'oneShotRender', fileName: 'one-shot' },
    },
  });
  script = output.output[0].code;
  return script;
}
