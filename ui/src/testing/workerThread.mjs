// Runs a page's worker script (its URL in `workerData.script`) in a Node thread: the browser's
// worker globals it uses, over the thread's port.
import { parentPort, workerData } from 'node:worker_threads';

globalThis.self = {
  postMessage: (data) => parentPort.postMessage(data),
  set onmessage(handler) {
    parentPort.on('message', (data) => handler({ data }));
  },
};

await import(workerData.script);
