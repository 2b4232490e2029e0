// How the reader shows a message body without the page ever waiting on it. marked runs in a worker
// over the whole body, one body at a time, for as long as the body takes: how a body is shown never
// depends on how busy the machine is. A body whose Markdown is slow to come is shown as its own text
// meanwhile (a long inline payload in it as a short mark); the worker is ended when nobody waits for
// the body any more. Only a body that makes marked throw (or a worker that fails) stays text. The
// HTML that comes back is sanitised on the page (the sanitiser needs a document) and put on screen
// as one tree, a slice at a time (slicedHtml.js); should that divided run fail, one run of the
// sanitiser over the whole HTML gives the same tree, put on screen the same way. The sanitised text
// is kept while a view that shows bodies holds the renderer (hold()), so that going back to a body
// in the open reader needs neither the worker nor the sanitiser; once the last view lets go (the
// reader closed), nothing of any body stays.

import { ABORTED } from './slicedHtml.js';
import { readablePayloads, restorePayloads } from './longPayloads.js';

// A few recently read bodies, held by their text; a large one counts by the length of its HTML.
export const CACHED_RENDERINGS = 8;
export const CACHED_HTML_LENGTH = 4 * 1024 * 1024;
// marked renders a long article, or a body holding a megabyte-long inline picture, well within
// this; a body it is still working on by then is shown as its own text until it is done.
export const PROVISIONAL_DELAY_MS = 1000;

const EMPTY = Object.freeze({ html: '', plain: false });
// What prepare() shows once, off screen: the usual kinds of block, so that both engines have
// compiled the code that renders, sanitises and lays them out. Small: a larger sample saves little
// more and leaves megabytes behind in both heaps.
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
 * @param {(target: Element, html: string, restore: (text: string) => string) => Generator<number, string>}
 *   options.sanitizeSteps the steps that sanitise marked's HTML into `target`, answering the
 *   sanitised text
 * @param {(html: string) => string} options.sanitizeWhole one run of the sanitiser over marked's
 *   whole HTML, answering the sanitised text
 * @param {(target: Element, html: string) => Generator<number, void>} options.mountSteps the steps
 *   that put sanitised HTML into `target`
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
  sanitizeWhole,
  mountSteps,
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
  let holders = 0;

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

  function forgetAll() {
    for (const entry of cache.values()) forget(entry);
    cache.clear();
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

  /** Puts a rendering on screen; resolves true once it is all there, false when dropped first. */
  async function mount(job, rendering) {
    job.clear();
    job.onPlain(rendering.plain);
    return (await runSteps(mountSteps(job.target, rendering.html), job.signal)) !== ABORTED;
  }

  function showPlain(job) {
    const rendering = { html: plainHtml(job.body), plain: true };
    remember(job.body, rendering, []);
    return mount(job, rendering);
  }

  /** Sanitises marked's HTML onto the screen; resolves true once it is all there. */
  async function sanitize(job, { html, lifted = null }) {
    job.clear();
    job.onPlain(false);
    // Object URLs of the pictures put back; they live as long as the rendering is kept.
    const urls = [];
    const revokeAll = () => {
      for (const url of urls.splice(0)) objectUrls.revoke(url);
    };
    const restore = (text) =>
      restorePayloads(text, lifted, (number) => {
        const url = objectUrls.create(lifted.pictures[number]);
        urls.push(url);
        return url;
      });
    let sanitized;
    try {
      sanitized = await runSteps(sanitizeSteps(job.target, html, restore), job.signal);
    } catch (error) {
      revokeAll();
      warn(`[reader] 正文分段净化出错，改为整体净化：${error?.message ?? error}`);
      return sanitizeAtOnce(job, html, restore, urls, revokeAll);
    }
    if (sanitized === ABORTED) {
      revokeAll();
      return false;
    }
    remember(job.body, { html: sanitized, plain: false }, urls);
    return true;
  }

  /** One run of the sanitiser over all of marked's HTML, put on screen as any sanitised text. */
  async function sanitizeAtOnce(job, html, restore, urls, revokeAll) {
    let sanitized;
    try {
      sanitized = restore(sanitizeWhole(html));
    } catch (error) {
      revokeAll();
      warn(`[reader] 正文无法按 Markdown 显示：${error?.message ?? error}`);
      return showPlain(job);
    }
    job.clear();
    if ((await runSteps(mountSteps(job.target, sanitized), job.signal)) === ABORTED) {
      revokeAll();
      return false;
    }
    remember(job.body, { html: sanitized, plain: false }, urls);
    return true;
  }

  function stopWorker() {
    worker?.terminate();
    worker = null;
  }

  function finishRunning(answer) {
    const { job } = running;
    running = null;
    // Nobody shows a dropped render, so it is not worth sanitising.
    if (job.signal?.aborted) job.resolve(false);
    else if (typeof answer.html === 'string') job.resolve(sanitize(job, answer));
    else job.resolve(showPlain(job));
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
   * Shows a body in `target` (an element of the page, whose content is the renderer's until the
   * render ends). Resolves true once the body is all there, false when `signal` aborted first: a
   * render for a message that is no longer shown is dropped. Never rejects. `onPlain` learns
   * whether what goes on screen is the body's own text (shown with its line breaks kept): while
   * marked works on a body for longer than PROVISIONAL_DELAY_MS, its text is shown meanwhile, each
   * long inline payload in it as a short mark of what it is.
   * @param {string} body anything else shows as an empty body
   * @param {Element} target
   * @param {{signal?: AbortSignal, onPlain?: (plain: boolean) => void}} [options]
   * @returns {Promise<boolean>}
   */
  function show(body, target, { signal, onPlain = () => {} } = {}) {
    const text = typeof body === 'string' ? body : '';
    const job = { id: nextId++, body: text, target, signal, onPlain, clear: () => {} };
    const known = cachedRendering(text);
    if (known) return mount(job, known);
    return new Promise((resolve) => {
      const provisional = new AbortController();
      const timer = timers.setTimeout(() => {
        if (signal?.aborted) return;
        onPlain(true);
        runSteps(mountSteps(target, plainHtml(readablePayloads(text))), provisional.signal);
      }, PROVISIONAL_DELAY_MS);
      // What marked's answer replaces: the text shown meanwhile, if any.
      job.clear = () => {
        timers.clearTimeout(timer);
        if (!provisional.signal.aborted) provisional.abort();
        target.replaceChildren();
      };
      job.resolve = (shown) => {
        timers.clearTimeout(timer);
        provisional.abort();
        resolve(shown);
      };
      signal?.addEventListener(
        'abort',
        () => {
          provisional.abort();
          const waiting = queue.indexOf(job);
          if (waiting !== -1) {
            queue.splice(waiting, 1);
            job.resolve(false);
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
   * Has a sample shown off screen in `target`, so that both engines have compiled the code the
   * first body needs. Once; later calls do nothing.
   */
  function prepare(target) {
    if (prepared) return;
    prepared = true;
    show(WARM_UP_BODY, target);
  }

  /**
   * A view that shows bodies holds the renderer while it is on screen; the answer lets go (once).
   * When the last holder lets go, the renderings kept so far are forgotten.
   */
  function hold() {
    holders += 1;
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      holders -= 1;
      if (holders === 0) forgetAll();
    };
  }

  return { show, start, prepare, hold };
}
