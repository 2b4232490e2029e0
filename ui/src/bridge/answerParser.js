// The page's side of the answer worker (answerWorker.js): each piece of a long answer goes to the
// worker as it arrives, and the parsed answer comes back in batches, each a short task for the page.
// Should the worker fail, the answers it held are parsed here after all: slower for the page, but
// nothing is lost. The pieces are kept for that until their answer is back.
import { parseAnswerText } from './answerParsing.js';

/**
 * @typedef {{postMessage(data: any): void, terminate(): void, onmessage: Function | null,
 *   onerror: Function | null, onmessageerror: Function | null}} WorkerLike
 * @typedef {{value: any} | {error: string}} Parsed the answer, or the parser's message
 * @typedef {{add(piece: string): void, finish(last: string): Promise<Parsed>, text(last: string): string}} AnswerJob
 */

/**
 * @param {() => WorkerLike} startWorker a new answer worker; started at the first answer, and again
 *   after one has failed
 * @param {(line: string) => void} [warn]
 */
export function createAnswerParser(startWorker, warn = (line) => console.warn(line)) {
  const jobs = new Map();
  let worker = null;
  let nextId = 0;

  function failed(reason) {
    warn(`[bridge] 应答解析线程出错，改在页面中解析：${reason}`);
    worker?.terminate();
    worker = null;
    const stranded = [...jobs.values()];
    jobs.clear();
    for (const job of stranded) job.local();
  }

  function receive({ data }) {
    const job = jobs.get(data?.id);
    if (!job) return;
    if (data.items) {
      job.take(data.items);
      return;
    }
    jobs.delete(data.id);
    if (data.unsent) {
      job.local();
      return;
    }
    job.settle('error' in data ? { error: data.error } : { value: 'value' in data ? data.value : job.items });
  }

  function running() {
    if (worker) return worker;
    try {
      worker = startWorker();
    } catch (error) {
      warn(`[bridge] 无法启动应答解析线程：${error?.message ?? error}`);
      return null;
    }
    worker.onmessage = receive;
    worker.onerror = (event) => {
      event?.preventDefault?.();
      failed(event?.message ?? '未知错误');
    };
    worker.onmessageerror = () => failed('应答无法传回页面');
    return worker;
  }

  /** A job for one long answer, or null when no worker can be had (the caller parses it itself). */
  function begin() {
    const target = running();
    if (!target) return null;
    const id = ++nextId;
    const pieces = [];
    let last = null;
    let settle = null;
    let onWorker = true;
    const done = new Promise((resolve) => (settle = resolve));
    const parseHere = () => settle(parseAnswerText(pieces.join('') + last));

    const job = {
      items: [],
      take(items) {
        for (const item of items) job.items.push(item);
      },
      settle(parsed) {
        pieces.length = 0;
        job.items = [];
        settle(parsed);
      },
      // Parsed here after all (the worker is gone, or could not hand the value back): now, or once
      // the last piece is in.
      local() {
        onWorker = false;
        job.items = [];
        if (last !== null) parseHere();
      },
    };
    jobs.set(id, job);

    return {
      add(piece) {
        pieces.push(piece);
        if (onWorker) target.postMessage({ id, part: piece });
      },
      finish(piece) {
        last = piece ?? '';
        if (onWorker) target.postMessage({ id, last });
        else parseHere();
        return done;
      },
      // The whole text, for an answer that is an error text after all; the worker forgets it.
      text(piece) {
        jobs.delete(id);
        if (onWorker) target.postMessage({ id, drop: true });
        return pieces.join('') + (piece ?? '');
      },
    };
  }

  return { begin };
}
