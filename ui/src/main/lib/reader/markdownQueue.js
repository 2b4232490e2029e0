// marked runs in a worker over the whole body, one body at a time: how a body is rendered never
// depends on how busy the machine is. Its work on a body lasts as long as somebody waits for it, and
// at most TIME_LIMIT_MS: marked's work on some shapes grows with the square of their length, and a
// few hundred kilobytes of them take it minutes, a megabyte hours. The worker is ended as soon as
// nobody waits for its body any more, or the limit is reached, and a new one is started at once
// for the next body; otherwise it stays for the next body.

// Far beyond what marked takes over any ordinary body, even a megabyte on a slow machine (seconds);
// a body it has not finished by then shows as its text.
export const TIME_LIMIT_MS = 30_000;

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
 * @param {{setTimeout: Function, clearTimeout: Function}} [options.timers] the clock of the time
 *   limit
 * @param {number} [options.timeLimitMs]
 */
export function createMarkdownQueue({ startWorker, warn, timers = globalThis, timeLimitMs = TIME_LIMIT_MS }) {
  const waiting = [];
  let worker = null;
  // The request on the worker: {id, body, signal, answer, timer}.
  let running = null;
  let nextId = 1;

  function stopWorker() {
    worker?.terminate();
    worker = null;
  }

  function finishRunning(answer) {
    const request = running;
    running = null;
    timers.clearTimeout(request.timer);
    request.answer(answer);
    pump();
  }

  /** Ends the worker's work on the running body, and has a new worker ready for the next one. */
  function abandonRunning(why) {
    stopWorker();
    finishRunning({ error: why });
    start();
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

  function onTimeLimit() {
    warn(`[reader] 正文的 Markdown 渲染超过 ${timeLimitMs / 1000} 秒仍未完成，已停止，正文按文本显示`);
    abandonRunning('time limit');
  }

  function pump() {
    if (running) return;
    const request = waiting.shift();
    if (!request) return;
    worker ??= startNewWorker();
    running = request;
    if (!worker) return finishRunning({ error: 'no worker' });
    request.timer = timers.setTimeout(onTimeLimit, timeLimitMs);
    worker.postMessage({ id: request.id, body: request.body });
  }

  /**
   * marked's answer for `body`; null once `signal` has aborted (at once, and marked's work on it
   * ends then).
   * @param {string} body
   * @param {AbortSignal} [signal]
   * @returns {Promise<MarkdownAnswer | null>}
   */
  function render(body, signal) {
    if (signal?.aborted) return Promise.resolve(null);
    return new Promise((resolve) => {
      const dropped = () => {
        resolve(null);
        if (running === request) return abandonRunning('dropped');
        const index = waiting.indexOf(request);
        if (index !== -1) waiting.splice(index, 1);
      };
      const request = {
        id: nextId++,
        body,
        signal,
        timer: null,
        answer: (answer) => {
          signal?.removeEventListener('abort', dropped);
          resolve(signal?.aborted ? null : answer);
        },
      };
      signal?.addEventListener('abort', dropped, { once: true });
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
