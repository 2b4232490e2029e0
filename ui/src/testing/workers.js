// Page workers in tests: the members of a Worker the page uses, and a worker script run in a Node
// thread behind them.
import { Worker } from 'node:worker_threads';
import { fileURLToPath } from 'node:url';

/** An object with the members of a Worker the page sets and calls, plus `methods`. */
export function workerShape(methods) {
  return { onmessage: null, onerror: null, onmessageerror: null, ...methods };
}

/**
 * The worker script at `scriptUrl`, run in a Node thread (`workerThread.mjs`) that `terminate`
 * ends; `options` go to the thread (its resource limits).
 */
export function threadWorker(scriptUrl, options = {}) {
  // A path, not a URL: a test document's own URL class is not one Node accepts.
  const thread = new Worker(fileURLToPath(import.meta.resolve('./workerThread.mjs')), {
    ...options,
    workerData: { script: scriptUrl },
  });
  // A thread left running by a test must not hold the test run open.
  thread.unref();
  const worker = workerShape({
    postMessage: (data) => thread.postMessage(data),
    terminate: () => void thread.terminate(),
  });
  thread.on('message', (data) => worker.onmessage?.({ data }));
  thread.on('error', (error) => worker.onerror?.({ message: error.message }));
  return worker;
}
