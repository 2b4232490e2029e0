// How the reader has a message body rendered without the page ever waiting on it. marked runs in a
// worker over the whole body, one body at a time, for as long as the body takes: how a body is
// shown never depends on how busy the machine is. A body whose rendering is slow to come is shown
// as its own text meanwhile, and as its Markdown once that is ready; the worker is ended when
// nobody waits for the body any more. Only a body that makes marked throw (or a worker that fails) stays text.
// The HTML that comes back is sanitised on the page (the sanitiser needs a document) a slice at a
// time, as one tree (slicedHtml.js); the result is kept for a while so that reopening a message
// needs neither the worker nor the sanitiser.

import { ABORTED } from './slicedHtml.js';
import { restorePayloads } from './longPayloads.js';

// A few recently read bodies, held by their text; a large one counts by the length of its HTML.
export const CACHED_RENDERINGS = 8;
export const CACHED_HTML_LENGTH = 4 * 1024 * 1024;
// A long article, or a body holding a megabyte-long inline picture, is rendered well within this;
// a body whose rendering is not ready by then is shown as its own text until it is.
export const PROVISIONAL_DELAY_MS = 1000;

const EMPTY = Object.freeze({ html: '', plain: false });
// What prepare() renders once: the usual kinds of block, so that both engines have compiled the
// code that renders and sanitises them. Small: a larger sample saves little more and leaves
// megabytes behind in both heaps.
const WARM_UP_BODY = Array.from(
  { length: 12 },
  (_, k) =>
    `## 标题 ${k}\n\n**要点** 正文 *强调* [链接](https://example.invalid/${k}) \`代码\` ~~删除~~\n` +
    `第二行\n\n> 引用\n\n- 一\n- [x] 二\n\n1. 甲\n2. 乙\n\n| 列 | 值 |\n| --- | ---: |\n| a | 1 |\n\n` +
    `\`\`\`js\nlet a = ${k};\n\`\`\`\n\n![图](https://example.invalid/${k}.png)\n\n---\n\n`,
).join('');

/**
 * @typedef {{html: string, plain: boolean}} Rendering the body's sanitised HTML, or, with `plain`
 *   set, its escaped text as HTML, to be shown with its line breaks kept
 * @typedef {{postMessage(data: any): void, terminate(): void, onmessage: Function | null,
 *   onerror: Function | null, onmessageerror: Function | null}} WorkerLike
 */

/**
 * @param {object} options
 * @param {() => WorkerLike} options.startWorker a new worker that answers `{id, body}` with
 *   `{id, html, lifted}` (marked's HTML, and what was lifted out of it) or `{id, error}`
 * @param {(html: string) => Generator<number, string>} options.sanitizeSteps the steps that
 *   sanitise marked's HTML, answering the sanitised HTML
 * @param {(steps: Generator, signal?: AbortSignal) => Promise<any>} options.runSteps runs steps a
 *   slice at a time, answering their value or ABORTED
 * @param {(body: string) => string} options.plainHtml the body's escaped text as HTML
 * @param {{create: (blob: Blob) => string, revoke: (url: string) => void}} [options.objectUrls]
 * @param {{setTimeout: Function, clearTimeout: Function}} [options.timers]
 * @param {(line: string) => void} [options.warn]
 */
export function createBodyRenderer({
  startWorker,
  sanitizeSteps,
  runSteps,
  plainHtml,
  objectUrls = { create: (blob) => URL.createObjectURL(blob), revoke: (url) => URL.revokeObjectURL(url) },
  timers = globalThis,
  warn = (line) => console.warn(line),
}) {
  const queue = [];
  // Oldest first: a hit moves to the end, the first entries go when the cache is full.
  const cache = new Map();
  let cachedLength = 0;
  let worker = null;
  let running = null;
  let nextId = 1;
  let prepared = false;

  function forget({ rendering, urls }) {
    cachedLength -= rendering.html.length;
    for (const url of urls) objectUrls.revoke(url);
  }

  function remember(body, rendering, urls) {
    if (cache.has(body)) forget(cache.get(body));
    cache.delete(body);
    cache.set(body, { rendering, urls });
    cachedLength += rendering.html.length;
    // The newest stays whatever its size: it is the one on screen.
    while (cache.size > 1 && (cache.size > CACHED_RENDERINGS || cachedLength > CACHED_HTML_LENGTH)) {
      const [oldBody, old] = cache.entries().next().value;
      cache.delete(oldBody);
      forget(old);
    }
  }

  /** The rendering of a body rendered lately, or null. */
  function cachedRendering(body) {
    if (body === '') return EMPTY;
    const entry = cache.get(body);
    if (!entry) return null;
    cache.delete(body);
    cache.set(body, entry);
    return entry.rendering;
  }

  function showPlain(job) {
    const rendering = { html: plainHtml(job.body), plain: true };
    remember(job.body, rendering, []);
    job.resolve(rendering);
  }

  /** Sanitises marked's HTML a slice at a time; resolves the job with it, or with null once dropped. */
  async function sanitize(job, { html, lifted = null }) {
    let sanitized;
    try {
      sanitized = await runSteps(sanitizeSteps(html), job.signal);
    } catch (error) {
      warn(`[reader] 正文无法按 Markdown 显示：${error?.message ?? error}`);
      showPlain(job);
      return;
    }
    if (sanitized === ABORTED) {
      job.resolve(null);
      return;
    }
    // Object URLs of the pictures put back; they live as long as the rendering is kept.
    const urls = [];
    const rendering = {
      html: restorePayloads(sanitized, lifted, (number) => {
        const url = objectUrls.create(lifted.pictures[number]);
        urls.push(url);
        return url;
      }),
      plain: false,
    };
    remember(job.body, rendering, urls);
    job.resolve(rendering);
  }

  function stopWorker() {
    worker?.terminate();
    worker = null;
  }

  function finishRunning(answer) {
    const { job } = running;
    running = null;
    // Nobody shows a dropped render, so it is not worth sanitising.
    if (job.signal?.aborted) job.resolve(null);
    else if (typeof answer.html === 'string') sanitize(job, answer);
    else showPlain(job);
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
      if (started !== worker || event.data?.id !== running?.job.id) return;
      if (typeof event.data.html !== 'string')
        warn(`[reader] 正文无法按 Markdown 显示：${event.data.error ?? '渲染结果无法识别'}`);
      finishRunning(event.data);
    };
    started.onerror = started.onmessageerror = (event) => {
      event?.preventDefault?.();
      if (started !== worker) return;
      warn(`[reader] 正文渲染出错：${event?.message ?? '未知错误'}`);
      stopWorker();
      if (running) finishRunning({});
    };
    return started;
  }

  function pump() {
    if (running) {
      // A render nobody waits for any more does not hold up the next one: its worker is replaced.
      if (!running.job.signal?.aborted || queue.length === 0) return;
      stopWorker();
      finishRunning({});
      return;
    }
    const job = queue.shift();
    if (!job) return;
    worker ??= startNewWorker();
    running = { job };
    if (!worker) {
      finishRunning({});
      return;
    }
    worker.postMessage({ id: job.id, body: job.body });
  }

  /**
   * Renders a body. Resolves with its Rendering, or with null once `signal` has aborted: a render
   * for a message that is no longer shown is dropped. Never rejects. When the rendering is not
   * ready within PROVISIONAL_DELAY_MS, `onWaiting` receives the body as text to show meanwhile.
   * @param {string} body anything else renders as an empty body
   * @param {{signal?: AbortSignal, onWaiting?: (rendering: Rendering) => void}} [options]
   * @returns {Promise<Rendering | null>}
   */
  function render(body, { signal, onWaiting } = {}) {
    const text = typeof body === 'string' ? body : '';
    return new Promise((resolve) => {
      const known = cachedRendering(text);
      if (known) {
        resolve(known);
        return;
      }
      // Until the rendering is ready, marked's work and the sanitiser's both: a body either is slow
      // on is shown as its text meanwhile.
      const timer = onWaiting
        ? timers.setTimeout(() => {
            if (!signal?.aborted) onWaiting({ html: plainHtml(text), plain: true });
          }, PROVISIONAL_DELAY_MS)
        : null;
      const job = {
        id: nextId++,
        body: text,
        signal,
        resolve: (rendering) => {
          timers.clearTimeout(timer);
          resolve(rendering);
        },
      };
      signal?.addEventListener(
        'abort',
        () => {
          const waiting = queue.indexOf(job);
          if (waiting !== -1) {
            queue.splice(waiting, 1);
            job.resolve(null);
          }
          pump();
        },
        { once: true },
      );
      queue.push(job);
      pump();
    });
  }

  /** Starts the worker, so that the first body does not wait for its script. Once is enough. */
  function start() {
    worker ??= startNewWorker();
  }

  /**
   * Has a sample rendered and sanitised, so that both engines have compiled the code the first
   * body needs. Once; later calls do nothing.
   */
  function prepare() {
    if (prepared) return;
    prepared = true;
    render(WARM_UP_BODY);
  }

  return { render, start, prepare };
}
