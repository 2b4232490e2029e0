// Runs the reader's real Markdown worker in a Node thread: the browser's worker globals it uses,
// over the thread's port.
import { parentPort } from 'node:worker_threads';

globalThis.self = {
  postMessage: (data) => parentPort.postMessage(data),
  set onmessage(handler) {
    parentPort.on('message', (data) => handler({ data }));
  },
};

await import('../main/lib/reader/markdownWorker.js');
