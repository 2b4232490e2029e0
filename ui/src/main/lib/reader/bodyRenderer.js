// The path a message body takes to the reader's screen, never making the page wait on it, and
// ending on screen whole whatever its shape:
//   1. a body shown lately comes back from the kept renderings (keptRenderings.js);
//   2. any other goes to marked, in its worker (markdownQueue.js), for as long as a view waits for
//      it and at most markdownQueue.js's time limit. A body whose Markdown has not begun to reach
//      the screen within PROVISIONAL_DELAY_MS, or whose first node is a wide element, shows as its
//      own text meanwhile (textMeanwhile.js), until the Markdown's first node replaces it. A body
//      whose first block is long shows its text at once: its first node is most likely wide, and
//      its text is then drawn while marked works, rather than in a frame of its own after;
//   3. marked's HTML is sanitised on the page (the sanitiser needs a document) and put on screen
//      in steps (slicedHtml.js), frame by frame (slices.js), then kept. HTML with few elements is
//      sanitised in one run instead (and put on screen the same way): dividing it would cost more
//      time than that one run takes;
//   4. should that divided run fail, one run of the sanitiser over the whole HTML gives the same
//      tree, put on screen the same way;
//   5. a body that makes marked throw (or whose worker fails, or that marked has not finished in
//      time), or that neither run can show, is shown as its own text, its line breaks kept: the
//      text already on screen meanwhile stays, when it is that text;
//   6. should even that fail, the text goes in as it is, in one piece.
// Every step that fails says why in a log line, and the next one takes over from it. Each showing
// writes into the view through bodyView.js, which lets exactly one of them write at a time: the
// current showing of the body shown last.

import { ABORTED } from './slices.js';
import { ELEMENT_WEIGHT } from './slicedHtml.js';
import { restorePayloads } from './longPayloads.js';
import { createMarkdownQueue } from './markdownQueue.js';
import { createKeptRenderings } from './keptRenderings.js';
import { claimView, clearView } from './bodyView.js';
import { FAILED, createTextMeanwhile } from './textMeanwhile.js';

export { CACHED_HTML_LENGTH, CACHED_RENDERINGS } from './keptRenderings.js';
// marked renders an ordinary article well within this, so that its Markdown is the first thing
// on screen; a body it (or the sanitiser) is still working on by then shows as its text at once.
export const PROVISIONAL_DELAY_MS = 100;
// A body whose first block (up to its first blank line) would make an element about as heavy as
// the reader's wide ones (markdown.js) shows its text at once: laying that element out takes the
// time its first screen should come in. Weighed as slicedHtml.js weighs an element, a character
// each and more for each element: each line of the block becomes a line break, an item or a row,
// and each pair of emphasis marks an element of its own.
export const LONG_FIRST_BLOCK = 48 * 1024;
const LINE_WEIGHT = ELEMENT_WEIGHT;
const MARK_WEIGHT = ELEMENT_WEIGHT / 2;
const LINE_FEED = 10;
const isMark = (code) => code === 42 || code === 95; // "*", "_"
const isBlankInLine = (code) => code === 32 || code === 9 || code === 13; // " ", tab, CR

/** Whether the first block of `body` weighs at least LONG_FIRST_BLOCK, as the header says. */
export function startsWithLongBlock(body) {
  let weight = 0;
  for (let at = 0; at < body.length && weight < LONG_FIRST_BLOCK; at++) {
    const code = body.charCodeAt(at);
    weight += 1;
    if (isMark(code)) weight += MARK_WEIGHT;
    else if (code === LINE_FEED) {
      let next = at + 1;
      while (next < body.length && isBlankInLine(body.charCodeAt(next))) next++;
      if (body.charCodeAt(next) === LINE_FEED) return false;
      weight += LINE_WEIGHT;
    }
  }
  return weight >= LONG_FIRST_BLOCK;
}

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

const messageOf = (error) => error?.message ?? String(error);

/**
 * @typedef {import('./keptRenderings.js').Rendering} Rendering
 * @typedef {(node: Node) => void} Put appends a node to what is on screen
 * @typedef {(node: Node, weight: number) => void} WeighedPut puts a node, of the given weight, on
 *   screen
 * @typedef {object} RunOptions
 * @property {AbortSignal} [signal] the run stops once it aborts
 * @property {() => Promise<void> | void} [beforeWide] comes before a wide node that would be the
 *   first on screen; what it answers resolves once what it put on screen meanwhile has been drawn
 * @property {number} [begun] when the task the run starts in began working on the body (`now()`):
 *   what it did first (marked's answer taken in, a run of the sanitiser) counts towards the run's
 *   first slice
 * @typedef {object} Job one body being shown in one view
 * @property {string} body
 * @property {import('./bodyView.js').ViewOwner} owner the body's hold on the view
 * @property {import('./textMeanwhile.js').TextMeanwhile} meanwhile the body's text meanwhile
 */

/**
 * @param {object} options
 * @param {() => import('./markdownQueue.js').WorkerLike} options.startWorker a new worker that
 *   answers `{id, body}` with `{id, html, lifted}` (marked's HTML, and what was lifted out of it)
 *   or `{id, error}`
 * @param {(put: WeighedPut, html: string, restore: (text: string) => string) => Generator<number, string>}
 *   options.sanitizeSteps the steps that sanitise marked's HTML onto the screen, answering the
 *   sanitised text
 * @param {(html: string) => string} options.sanitizeWhole one run of the sanitiser over marked's
 *   whole HTML, answering the sanitised text
 * @param {(put: WeighedPut, html: string, plain: boolean) => Generator<number, void>}
 *   options.mountSteps the steps that put sanitised HTML on screen, or (`plain`) the body's text
 *   as `plainHtml` gives it
 * @param {(makeSteps: (put: WeighedPut) => Generator, put: Put, options: RunOptions) => Promise<any>}
 *   options.runSteps runs the steps that `makeSteps` gives a slice at a time, through a put of its
 *   own that puts nodes on screen with `put` as frames have room for them, answering their value
 *   once all is on screen, or ABORTED
 * @param {(html: string) => boolean} [options.worthDividing] whether marked's HTML is sanitised in
 *   steps rather than in one run
 * @param {(body: string) => string} options.plainHtml the body's escaped text as HTML
 * @param {{create: (blob: Blob) => string, revoke: (url: string) => void}} [options.objectUrls]
 * @param {{setTimeout: Function, clearTimeout: Function}} [options.timers] the clock of the text
 *   meanwhile and of marked's time limit
 * @param {number} [options.markdownTimeLimitMs] how long marked may take over a body
 * @param {() => Promise<void>} [options.nextFrame] resolves at the start of the next frame
 * @param {() => number} [options.now] the clock that `begun` is read on
 * @param {number} [options.shortHtmlLength] sanitised HTML no longer than this goes on screen in the
 *   task that made it, whatever that task did before: its steps take next to nothing, and a task of
 *   their own could cost the body a frame more
 * @param {(line: string) => void} [options.warn]
 */
export function createBodyRenderer(options) {
  const {
    startWorker,
    sanitizeSteps,
    sanitizeWhole,
    mountSteps,
    runSteps,
    plainHtml,
    worthDividing = () => true,
    objectUrls = { create: (blob) => URL.createObjectURL(blob), revoke: (url) => URL.revokeObjectURL(url) },
    timers = globalThis,
    markdownTimeLimitMs,
    nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve())),
    now = () => performance.now(),
    shortHtmlLength = 0,
    warn = (line) => console.warn(line),
  } = options;
  const meanwhileOptions = { runSteps, mountSteps, plainHtml, timers, nextFrame, now, warn };
  const queue = createMarkdownQueue({ startWorker, warn, timers, timeLimitMs: markdownTimeLimitMs });
  const kept = createKeptRenderings(objectUrls);
  let prepared = false;

  /**
   * The pictures lifted out of marked's HTML, put back as object URLs by `restore`; they live as
   * long as the rendering that shows them is kept.
   */
  function pictureUrls(lifted) {
    const urls = [];
    return {
      urls,
      restore: (text) =>
        restorePayloads(text, lifted, (number) => {
          const url = objectUrls.create(lifted.pictures[number]);
          urls.push(url);
          return url;
        }),
      revoke: () => {
        for (const url of urls.splice(0)) objectUrls.revoke(url);
      },
    };
  }

  /**
   * Runs steps that put a showing of the body on screen; answers their value once all of it is
   * there, or ABORTED when the showing lost the view first. The showing writes nothing once the
   * run is over, however it ended: a frame its run asked for earlier puts nothing any more.
   */
  async function runShowing(job, plain, makeSteps, begun) {
    const showing = job.owner.showing(plain);
    try {
      const value = await runSteps(makeSteps, showing.put, {
        signal: showing.signal,
        beforeWide: job.meanwhile.beforeWide,
        begun,
      });
      // Steps that put nothing still replace what was on screen: the body is empty.
      return value === ABORTED || !showing.begin() ? ABORTED : value;
    } finally {
      showing.end();
    }
  }

  /**
   * Puts a rendering on screen; resolves true once it is all there, false when dropped first.
   * `begun`: when the task began the work that made the rendering.
   */
  async function mount(job, { html, plain }, begun = now()) {
    const shortBegun = html.length <= shortHtmlLength ? now() : begun;
    const shown = await runShowing(job, plain, (weighed) => mountSteps(weighed, html, plain), shortBegun);
    return shown !== ABORTED;
  }

  /** The last way to show a body: its text as one text node. */
  function showAsOneText(job) {
    const showing = job.owner.showing(true);
    const shown = showing.putText(job.body);
    showing.end();
    return shown;
  }

  async function showText(job, begun = now()) {
    try {
      const rendering = { html: plainHtml(job.body), plain: true };
      // The text may be on screen already, as what showed while marked worked.
      const adopted = job.meanwhile.adopt(rendering.html);
      const shown = adopted === null ? await mount(job, rendering, begun) : await adopted;
      if (shown === FAILED) return showAsOneText(job);
      if (shown === false || shown === ABORTED) return false;
      kept.remember(job.body, rendering, []);
      return true;
    } catch (error) {
      warn(`[reader] 正文无法分段按文本显示，改为整段显示：${messageOf(error)}`);
      return showAsOneText(job);
    }
  }

  async function showKnown(job, rendering) {
    try {
      return await mount(job, rendering);
    } catch (error) {
      warn(`[reader] 正文显示出错，改为按文本显示：${messageOf(error)}`);
      return rendering.plain ? showAsOneText(job) : showText(job);
    }
  }

  /** One run of the sanitiser over all of marked's HTML, put on screen as any sanitised text. */
  async function showSanitizedAtOnce(job, { html, lifted }, begun = now()) {
    const pictures = pictureUrls(lifted);
    try {
      const rendering = { html: pictures.restore(sanitizeWhole(html)), plain: false };
      if (!(await mount(job, rendering, begun))) {
        pictures.revoke();
        return false;
      }
      kept.remember(job.body, rendering, pictures.urls);
      return true;
    } catch (error) {
      pictures.revoke();
      warn(`[reader] 正文无法按 Markdown 显示：${messageOf(error)}`);
      return showText(job);
    }
  }

  async function showMarkdown(job, answer, begun) {
    if (!worthDividing(answer.html)) return showSanitizedAtOnce(job, answer, begun);
    const pictures = pictureUrls(answer.lifted);
    try {
      const steps = (weighed) => sanitizeSteps(weighed, answer.html, pictures.restore);
      const sanitized = await runShowing(job, false, steps, begun);
      if (sanitized === ABORTED) {
        pictures.revoke();
        return false;
      }
      kept.remember(job.body, { html: sanitized, plain: false }, pictures.urls);
      return true;
    } catch (error) {
      pictures.revoke();
      warn(`[reader] 正文分段净化出错，改为整体净化：${messageOf(error)}`);
      return showSanitizedAtOnce(job, answer);
    }
  }

  /**
   * Shows a body in `target` (an element of the page, whose content is the renderer's from now on:
   * see bodyView.js). Resolves true once the body is all there, false when `signal` aborted, or
   * another body was shown in `target`, first: a render for a message that is no longer shown is
   * dropped, and nothing of it reaches the view any more. Never rejects. `onPlain` learns whether
   * what goes on screen is the body's own text (shown with its line breaks kept), each time that
   * changes.
   * @param {string} body anything else shows as an empty body
   * @param {Element} target
   * @param {{signal?: AbortSignal, onPlain?: (plain: boolean) => void}} [options]
   * @returns {Promise<boolean>}
   */
  async function show(body, target, { signal, onPlain } = {}) {
    const owner = claimView(target, { signal, onPlain });
    const text = typeof body === 'string' ? body : '';
    /** @type {Job} */
    const job = { body: text, owner, meanwhile: createTextMeanwhile(owner, text, meanwhileOptions) };
    try {
      const known = kept.get(job.body);
      if (known) return await showKnown(job, known);
      // marked starts first: the text's first slice runs before this task ends.
      const answering = queue.render(job.body, owner.signal);
      if (startsWithLongBlock(job.body)) job.meanwhile.start();
      else job.meanwhile.after(PROVISIONAL_DELAY_MS);
      const answer = await answering;
      if (answer === null) return false;
      const begun = now();
      return typeof answer.html === 'string' ? await showMarkdown(job, answer, begun) : await showText(job, begun);
    } catch (error) {
      // Each step above ends in the next; only a fault of the renderer itself comes here.
      warn(`[reader] 正文显示出错：${messageOf(error)}`);
      return showAsOneText(job);
    } finally {
      // Whatever of the body is still going (its text meanwhile, marked's work) ends with it.
      job.meanwhile.stop();
      owner.release();
    }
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

  return {
    show,
    /** Empties `target` and ends whatever body was going on screen there. */
    clear: clearView,
    /** Starts the worker, so that the first body does not wait for its script. */
    start: queue.start,
    prepare,
    /**
     * A view that shows bodies holds the renderer while it is on screen; the answer lets go
     * (once). When the last holder lets go, the renderings kept so far are forgotten.
     */
    hold: kept.hold,
  };
}
