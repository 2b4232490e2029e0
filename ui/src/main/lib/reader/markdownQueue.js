// marked runs in a worker over the whole body, one body at a time, for as long as the body takes:
// how a body is rendered never depends on how busy the machine is. The worker stays for the next
// body; it is ended only when a body nobody waits for any more holds up one that somebody does.

/**
 * @typedef {{postMessage(data: any): void, terminate(): void, onmessage: Function | null,
 *   onerror: Function | null, onmessageerror: Function | null}} WorkerLike
 * @typedef {{html: string, lifted: object | null} | {error: string}} MarkdownAnswer marked's
 *   (unsanitised) HTML of the body and what was lifted out of it, or why there is none
 */

/**
 * @param {object} options
 * @param {() => WorkerLike} options.startWorker a new worker that answers `{id, body}` with
 *   `{id, html, lifted}` or `{id, error}`
 * @param {(line: string) => void} options.warn
 */
export function createMarkdownQueue({ startWorker, warn }) {
  const waiting = [];
  let worker = null;
  // The request on the worker: {id, body, signal, answer}.
  let running = null;
  let nextId = 1;

  function stopWorker() {
    worker?.terminate();
    worker = null;
  }

  function finishRunning(answer) {
    const request = running;
    running = null;
    request.answer(answer);
    pump();
  }

  function startNewWorker() {
    let started;
    try {
      started = startWorker();
    } catch (error) {
      warn(`[reader] 无法启动正文渲染：${error?.message ?? error}`);
      return null;
    }
    // A worker that was ended may still have answers on their way; only the current one counts.
    started.onmessage = (event) => {
      if (started !== worker || event.data?.id !== running?.id) return;
      const { html, lifted = null, error } = event.data;
      if (typeof html === 'string') return finishRunning({ html, lifted });
      const why = typeof error === 'string' ? error : '渲染结果无法识别';
      warn(`[reader] 正文无法按 Markdown 显示：${why}`);
      finishRunning({ error: why });
    };
    started.onerror = started.onmessageerror = (event) => {
      event?.preventDefault?.();
      if (started !== worker) return;
      const why = event?.message ?? '未知错误';
      warn(`[reader] 正文渲染出错：${why}`);
      stopWorker();
      if (running) finishRunning({ error: why });
    };
    return started;
  }

  function pump() {
    if (running) {
      // A render nobody waits for any more does not hold up the next one: its worker is replaced.
      if (!running.signal?.aborted || waiting.length === 0) return;
      stopWorker();
      finishRunning({ error: 'dropped' });
      return;
    }
    const request = waiting.shift();
    if (!request) return;
    worker ??= startNewWorker();
    running = request;
    if (!worker) return finishRunning({ error: 'no worker' });
    worker.postMessage({ id: request.id, body: request.body });
  }

  /**
   * marked's answer for `body`; null once `signal` has aborted (at once: the worker may go on with
   * it until another body needs the worker).
   * @param {string} body
   * @param {AbortSignal} [signal]
   * @returns {Promise<MarkdownAnswer | null>}
   */
  function render(body, signal) {
    if (signal?.aborted) return Promise.resolve(null);
    return new Promise((resolve) => {
      const request = { id: nextId++, body, signal, answer: (answer) => resolve(signal?.aborted ? null : answer) };
      signal?.addEventListener(
        'abort',
        () => {
          resolve(null);
          const index = waiting.indexOf(request);
          if (index !== -1) waiting.splice(index, 1);
          pump();
        },
        { once: true },
      );
      waiting.push(request);
      pump();
    });
  }

  /** Starts the worker, so that the first body does not wait for its script. */
  function start() {
    worker ??= startNewWorker();
  }

  return { render, start };
}
