// How the reader has a message body rendered without the page ever waiting on it. marked runs in a
// worker, one body at a time; a body it has not rendered within the budget, or that makes it throw,
// is shown as its own text, and the worker is ended and replaced so that the next body starts on a
// fresh one. What comes back is sanitised on the page (the sanitiser needs a document) and put on
// screen a few chunks per frame, so that neither holds the page for long; the result is kept for a
// while so that reopening a message needs no worker.

import { restorePayloads } from './longPayloads.js';

// marked renders a 200 KB article or a body holding a megabyte-long inline picture in a few hundred
// milliseconds on a slow machine; the shapes that hold it for minutes run far past this.
export const RENDER_BUDGET_MS = 2000;
// Per frame: sanitising stops for the frame after this long, and no more HTML than this goes on
// screen, so that the frame's layout of it stays short too.
export const SANITIZE_SLICE_MS = 12;
export const FRAME_HTML_LENGTH = 8 * 1024;
// A few recently read bodies, held by their text; a large one counts by the length of its HTML.
export const CACHED_RENDERINGS = 8;
export const CACHED_HTML_LENGTH = 4 * 1024 * 1024;

const EMPTY = Object.freeze({ blocks: Object.freeze([]), plain: false });
// What prepare() renders once: the usual kinds of block, so that both engines have compiled the
// code that renders and sanitises them before the first real body. Small: a larger sample saves
// the first body little more and leaves megabytes behind in both heaps.
const WARM_UP_BODY = Array.from(
  { length: 12 },
  (_, k) =>
    `## 标题 ${k}\n\n**要点** 正文 *强调* [链接](https://example.invalid/${k}) \`代码\` ~~删除~~\n` +
    `第二行\n\n> 引用\n\n- 一\n- [x] 二\n\n1. 甲\n2. 乙\n\n| 列 | 值 |\n| --- | ---: |\n| a | 1 |\n\n` +
    `\`\`\`js\nlet a = ${k};\n\`\`\`\n\n![图](https://example.invalid/${k}.png)\n\n---\n\n`,
).join('');

/**
 * @typedef {{html: string, join: string}} Block HTML to be inserted into an element of its own, and
 *   the classes that join that element to its neighbours when a long list, table or paragraph was
 *   cut into parts ('' for none)
 * @typedef {{blocks: Block[], plain: boolean}} Rendering the body as blocks: sanitised Markdown, or,
 *   with `plain` set, the body's escaped text, to be shown with its line breaks kept
 * @typedef {{postMessage(data: any): void, terminate(): void, onmessage: Function | null,
 *   onerror: Function | null, onmessageerror: Function | null}} WorkerLike
 */

/**
 * @param {object} options
 * @param {() => WorkerLike} options.startWorker a new worker that answers `{id, body}` with
 *   `{id, chunks, lifted}` (blocks of marked's HTML, and what was lifted out of it) or `{id, error}`
 * @param {(html: string) => string} options.sanitize
 * @param {(body: string) => string[]} options.plainBlocks the body's escaped text as HTML blocks
 * @param {() => Promise<void>} [options.nextFrame] resolves once the page has had a frame
 * @param {() => number} [options.now] milliseconds
 * @param {{create: (blob: Blob) => string, revoke: (url: string) => void}} [options.objectUrls]
 * @param {number} [options.budgetMs]
 * @param {{setTimeout: Function, clearTimeout: Function}} [options.timers]
 * @param {(line: string) => void} [options.warn]
 */
export function createBodyRenderer({
  startWorker,
  sanitize,
  plainBlocks,
  nextFrame = () => new Promise((resolve) => setTimeout(resolve)),
  now = () => performance.now(),
  objectUrls = { create: (blob) => URL.createObjectURL(blob), revoke: (url) => URL.revokeObjectURL(url) },
  budgetMs = RENDER_BUDGET_MS,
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

  const lengthOf = (rendering) => rendering.blocks.reduce((sum, block) => sum + block.html.length, 0);

  function forget({ rendering, urls }) {
    cachedLength -= lengthOf(rendering);
    for (const url of urls) objectUrls.revoke(url);
  }

  function remember(body, rendering, urls) {
    if (cache.has(body)) forget(cache.get(body));
    cache.delete(body);
    cache.set(body, { rendering, urls });
    cachedLength += lengthOf(rendering);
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

  /**
   * Hands the blocks to the job's `onBlocks`, a frame's worth at a time, sanitising them on the way
   * when they come from marked; resolves the job with the whole rendering, or with null once it is
   * dropped. The first frame's worth goes out before this returns.
   */
  async function deliver(job, chunks, { plain, fresh, lifted = null }) {
    const blocks = [];
    // Object URLs of the pictures put back; they live as long as the rendering is kept.
    const urls = [];
    const pictureUrl = (number) => {
      const url = objectUrls.create(lifted.pictures[number]);
      urls.push(url);
      return url;
    };
    while (blocks.length < chunks.length) {
      if (job.signal?.aborted) {
        for (const url of urls) objectUrls.revoke(url);
        return job.resolve(null);
      }
      const sliceStart = now();
      const run = [];
      let length = 0;
      do {
        const chunk = chunks[blocks.length + run.length];
        const html = fresh && !plain ? restorePayloads(sanitize(chunk.html), lifted, pictureUrl) : chunk.html;
        run.push({ html, join: chunk.join });
        length += html.length;
      } while (
        blocks.length + run.length < chunks.length &&
        length < FRAME_HTML_LENGTH &&
        now() - sliceStart < SANITIZE_SLICE_MS
      );
      blocks.push(...run);
      job.onBlocks?.(run, plain);
      if (blocks.length < chunks.length) await nextFrame();
    }
    const rendering = { blocks, plain };
    if (fresh) remember(job.body, rendering, urls);
    job.resolve(rendering);
  }

  function stopWorker() {
    worker?.terminate();
    worker = null;
  }

  function finishRunning(answer) {
    const { job, timer } = running;
    timers.clearTimeout(timer);
    running = null;
    // Nobody shows a dropped render, so it is not worth sanitising.
    if (job.signal?.aborted) job.resolve(null);
    else if (Array.isArray(answer.chunks))
      deliver(job, answer.chunks, { plain: false, fresh: true, lifted: answer.lifted ?? null });
    else {
      const blocks = plainBlocks(job.body).map((html) => ({ html, join: '' }));
      deliver(job, blocks, { plain: true, fresh: true });
    }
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
      if (!Array.isArray(event.data.chunks))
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
    running = { job, timer: null };
    if (!worker) {
      finishRunning({});
      return;
    }
    running.timer = timers.setTimeout(() => {
      warn(`[reader] 正文渲染超过 ${budgetMs} ms，按原文显示`);
      stopWorker();
      finishRunning({});
    }, budgetMs);
    worker.postMessage({ id: job.id, body: job.body });
  }

  /**
   * Renders a body. `onBlocks(blocks, plain)` receives the body's Blocks as they become ready to
   * show, in order, a frame's worth at a time. Resolves with the whole Rendering, or with null once
   * `signal` has aborted: a render for a message that is no longer shown is dropped. Never rejects.
   * @param {string} body anything else renders as an empty body
   * @param {{signal?: AbortSignal, onBlocks?: (blocks: Block[], plain: boolean) => void}} [options]
   * @returns {Promise<Rendering | null>}
   */
  function render(body, { signal, onBlocks } = {}) {
    const text = typeof body === 'string' ? body : '';
    return new Promise((resolve) => {
      const job = { id: nextId++, body: text, signal, onBlocks, resolve };
      const known = cachedRendering(text);
      if (known) {
        deliver(job, known.blocks, { plain: known.plain, fresh: false });
        return;
      }
      signal?.addEventListener(
        'abort',
        () => {
          const waiting = queue.indexOf(job);
          if (waiting !== -1) {
            queue.splice(waiting, 1);
            resolve(null);
          }
          pump();
        },
        { once: true },
      );
      queue.push(job);
      pump();
    });
  }

  /**
   * Starts the worker and has a sample rendered and sanitised, so that the first body a reader
   * opens costs no more than the next ones. Once; later calls do nothing.
   */
  function prepare() {
    if (prepared) return;
    prepared = true;
    render(WARM_UP_BODY);
  }

  return { render, prepare };
}
