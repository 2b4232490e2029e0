// Forced garbage collection and heap figures for tests of what the page lets go. Node starts
// without `gc`; the flag takes effect for contexts made after it is set.
import v8 from 'node:v8';
import vm from 'node:vm';

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

/**
 * The bytes of the heap in use once everything unreachable is gone. A weak reference made in the
 * current task stays alive until the task ends, so the collection waits for the next one.
 */
export async function heapAfterCollection() {
  await new Promise((resolve) => setTimeout(resolve, 0));
  gc();
  return process.memoryUsage().heapUsed;
}

/**
 * A text of `length` UTF-16 code units held in one piece, as the page gets a body from the bridge.
 * (`repeat` and `+` give texts that share their parts, which would weigh almost nothing.)
 */
export function flatText(length, seed = 0) {
  return new TextDecoder().decode(new Uint8Array(length).fill(97 + (seed % 26)));
}
