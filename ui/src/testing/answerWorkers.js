// Stand-ins of the bridge's answer worker for tests, each shaped as the page uses a Worker.
import { Worker } from 'node:worker_threads';
import { fileURLToPath } from 'node:url';
import { createAnswerAssembler } from '../bridge/answerParsing.js';

/** An object with the members of a Worker the page sets and calls, plus `methods`. */
export function workerShape(methods) {
  return { onmessage: null, onerror: null, onmessageerror: null, ...methods };
}

/** The worker script at `scriptUrl`, run in a Node thread that `terminate` ends. */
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

/** The real answer worker script in a Node thread. */
export const threadAnswerWorker = () => threadWorker(import.meta.resolve('../bridge/answerWorker.js'));

/**
 * An answer worker the test drives: it records what it is sent and whether it was ended, and does
 * the worker's work only when told: `answer()` hands over everything it would have posted so far,
 * `fail(message)` fails as a crashed worker does.
 */
export function scriptedAnswerWorker() {
  const outbox = [];
  const handle = createAnswerAssembler((message) => outbox.push(message));
  const worker = workerShape({
    requests: [],
    terminated: false,
    postMessage: (data) => {
      worker.requests.push(data);
      handle(structuredClone(data));
    },
    terminate: () => (worker.terminated = true),
    answer: () => {
      for (const message of outbox.splice(0)) worker.onmessage?.({ data: structuredClone(message) });
    },
    fail: (message) => worker.onerror?.({ message, preventDefault() {} }),
  });
  return worker;
}
