// Stand-ins of the bridge's answer worker for tests, each shaped as the page uses a Worker.
import { createAnswerAssembler } from '../bridge/answerParsing.js';
import { threadWorker, workerShape } from './workers.js';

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
