// Message bodies are outside input. They go Markdown → marked → DOMPurify, and the sanitised text
// is the only HTML the page ever inserts. Beyond script and event handlers, a body may not carry
// anything that could restyle the app or lay a working control over it: no style elements or
// attributes, no form controls, no frames, and no class or id that could borrow the app's own rules.
//
// marked runs in a worker (bodyRenderer.js); a body it fails on is shown as its own text with its
// line breaks: still readable, and escaped, so that none of it can be markup.
import bundledDOMPurify from 'dompurify';
import { createBodyRenderer } from './bodyRenderer.js';
import { mountInSlices, pieceParser, sanitizeInSlices, worthDividing } from './slicedHtml.js';
import { runInSlices } from './slices.js';

// The main page loads the sanitiser as a classic script of its own (vite.config.js), where it runs
// about twice as fast as inside the page's modules; elsewhere (a test document) it is the module.
const createDOMPurify = globalThis.DOMPurify ?? bundledDOMPurify;

const FORBIDDEN_TAGS = [
  'style',
  'link',
  'meta',
  'base',
  'form',
  'input',
  'button',
  'select',
  'option',
  'optgroup',
  'textarea',
  'fieldset',
  'legend',
  'label',
  'output',
  'datalist',
  'iframe',
  'frame',
  'frameset',
  'object',
  'embed',
  'dialog',
];
const FORBIDDEN_ATTRIBUTES = ['style', 'id', 'name', 'form', 'formaction', 'action', 'target', 'autofocus'];
// marked marks fenced code with its language; that is the only class a body keeps.
const KEPT_CLASS = /^language-[A-Za-z0-9_+-]+$/;

const escapeHtml = (text) => text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
// What ends each block of the body's text as HTML (plainTextHtml), and nothing else in it.
const PLAIN_BLOCK_END = '</p>';
// Laying out a long text takes time in its whole length, on screen or not. Shown as text, a body is
// cut into blocks (after a line break where the block holds one: a line feed, else a carriage
// return) that the style sheet lets the engine skip until they scroll into view.
const PLAIN_BLOCK_LENGTH = 4096;
// The renderer's warm-up waits for the page to be idle after the workspace is shown, or this long.
const PREPARE_DEADLINE_MS = 5000;
// The renderer's steps give the page back its thread after this long (the page then takes input,
// and draws a frame when one is due), and put no more than this much (characters, and a little for
// each element) on screen before a frame has laid it out, so that each frame's layout stays short
// too. A single element goes on screen whole, whatever its size: laid out in parts, frame after
// frame, it would be laid out again whole in each of them.
export const SLICE_MS = 25;
export const FRAME_WEIGHT = 48 * 1024;
// More than a screenful of the reader: the first frame of a body shows it as soon as it is there.
export const FIRST_FRAME_WEIGHT = 16 * 1024;
// Every frame lays out again all that is on screen in the article, however little is new: a frame
// after the first gets at least half as much as is on screen already, so that what frames lay out
// sums to a few times the whole body rather than to its square. Half rather than all of it: the
// frame that puts the last third of 350,000 paragraphs on screen holds the page for seconds, the
// last half for several times as long.
export const FRAME_GROWTH = 0.5;
// Sanitised HTML of no more than this is put on screen in the task that sanitised it, however long
// that took: its steps take a millisecond or two, while a task of their own would have them miss
// the coming frame, and the body would come in two frames rather than one. The next frame after a
// long task may come late (the drawer still sliding in, the page drawn without a graphics device).
export const SHORT_HTML_LENGTH = FIRST_FRAME_WEIGHT;
const isLowSurrogate = (code) => code >= 0xdc00 && code <= 0xdfff;
const CARRIAGE_RETURN = 13;
const LINE_FEED = 10;

/** The body's text, escaped, as paragraphs of HTML that together read as the whole text. */
export function plainTextHtml(text) {
  const blocks = [];
  for (let start = 0; start < text.length;) {
    let end = Math.min(text.length, start + PLAIN_BLOCK_LENGTH);
    if (end < text.length) {
      const stretch = text.slice(start, end);
      let lineBreak = stretch.lastIndexOf('\n');
      if (lineBreak === -1) lineBreak = stretch.lastIndexOf('\r');
      if (lineBreak !== -1) end = start + lineBreak + 1;
      else if (isLowSurrogate(text.charCodeAt(end))) end--;
      // CR LF is one line break: cut between the two, it would read as two.
      if (text.charCodeAt(end - 1) === CARRIAGE_RETURN && text.charCodeAt(end) === LINE_FEED) end++;
    }
    blocks.push(`<p>${escapeHtml(text.slice(start, end))}${PLAIN_BLOCK_END}`);
    start = end;
  }
  return blocks.join('');
}

function keepOnlyCodeLanguage(_node, data) {
  if (data.attrName !== 'class') return;
  const kept = String(data.attrValue)
    .split(/\s+/)
    .filter((name) => KEPT_CLASS.test(name));
  if (kept.length === 0) data.keepAttr = false;
  else data.attrValue = kept.join(' ');
}

/**
 * The sanitiser of marked's HTML for one window (the page's own, or a test document's): `sanitize`
 * gives the sanitised text of some HTML, `sanitizeNode` that of a node of an inert document, itself
 * included.
 * @param {Window} view
 * @returns {{sanitize: (html: string) => string, sanitizeNode: (node: Node) => string}}
 */
export function createMarkdownSanitizer(view) {
  const purifier = createDOMPurify(view);
  purifier.addHook('uponSanitizeAttribute', keepOnlyCodeLanguage);
  // Set once: given with every call, the options would be read again for each of the thousands of
  // holders a long body is sanitised in.
  purifier.setConfig({
    USE_PROFILES: { html: true },
    FORBID_TAGS: FORBIDDEN_TAGS,
    FORBID_ATTR: FORBIDDEN_ATTRIBUTES,
    ALLOW_DATA_ATTR: false,
  });
  return {
    sanitize: (html) => purifier.sanitize(html),
    // The sanitiser walks a copy of the node: sanitising it where it is takes several more walks
    // of it and a watch on its changes, which costs a divided run many times what the whole run takes.
    sanitizeNode: (node) => purifier.sanitize(node),
  };
}

/** The page's clock, which the slices and the renderer both read. */
const now = () => performance.now();

/** Resolves at the start of the next frame, before the page is laid out for it. */
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

/**
 * Resolves in a task of its own, as soon as the page has handled what came before it. Not a
 * timer: Chromium holds back timers set from within timers by 4 ms once they nest.
 */
function pageTasks() {
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => waiting.shift()?.();
  return () =>
    new Promise((resolve) => {
      waiting.push(resolve);
      channel.port2.postMessage(null);
    });
}

/**
 * A body renderer for the document of `view`: the sanitiser on that document, marked in the worker
 * `startWorker` gives.
 * @param {Window} view
 * @param {() => import('./bodyRenderer.js').WorkerLike} startWorker
 * @param {object} [options] the renderer's other options; `openParser` (the HTML parser,
 *   slicedHtml.js), and `nextTask`, `nextFrame` and `now` for the slices too
 */
export function createPageBodyRenderer(
  view,
  startWorker,
  {
    openParser = pieceParser(view.document),
    nextFrame: frame = nextFrame,
    nextTask = pageTasks(),
    now: clock = now,
    ...options
  } = {},
) {
  const { sanitize, sanitizeNode } = createMarkdownSanitizer(view);
  return createBodyRenderer({
    startWorker,
    sanitizeSteps: (put, html, restore) => sanitizeInSlices(put, html, { openParser, sanitizeNode, restore }),
    sanitizeWhole: sanitize,
    mountSteps: (put, html, plain) =>
      mountInSlices(put, html, { openParser, blockEnd: plain ? PLAIN_BLOCK_END : undefined }),
    worthDividing,
    runSteps: (makeSteps, put, { signal, beforeWide, begun }) =>
      runInSlices(makeSteps, put, {
        nextTask,
        nextFrame: frame,
        now: clock,
        sliceMs: SLICE_MS,
        frameWeight: FRAME_WEIGHT,
        firstFrameWeight: FIRST_FRAME_WEIGHT,
        wideWeight: FRAME_WEIGHT,
        frameGrowth: FRAME_GROWTH,
        beforeWide,
        signal,
        begun,
      }),
    plainHtml: plainTextHtml,
    nextFrame: frame,
    now: clock,
    shortHtmlLength: SHORT_HTML_LENGTH,
    ...options,
  });
}

let pageRenderer = null;

/** The body renderer of this page: marked in its own worker, the sanitiser on this document. */
export function pageBodyRenderer() {
  pageRenderer ??= createPageBodyRenderer(
    window,
    () => new Worker(new URL('./markdownWorker.js', import.meta.url), { type: 'module' }),
  );
  return pageRenderer;
}

/**
 * The address a click inside a rendered body should leave by: the `href` text of the nearest
 * enclosing link, unchanged, or null when the click is not on a link with an address.
 * @param {EventTarget | null} target
 * @param {Element} root the rendered body; links outside it do not count
 */
export function linkAddressOf(target, root) {
  let node = target;
  // Text nodes have no closest(); start from their element.
  if (node && node.nodeType !== 1) node = node.parentElement;
  const anchor = node && typeof node.closest === 'function' ? node.closest('a') : null;
  if (!anchor || !root.contains(anchor)) return null;
  return anchor.hasAttribute('href') ? anchor.getAttribute('href') : null;
}

/**
 * Starts the page's body renderer's worker now, so that even the first body opened right after the
 * start does not wait for it, and has the renderer warmed up when the page is next idle.
 */
export function prepareBodyRendering() {
  pageBodyRenderer().start();
  requestIdleCallback(() => pageBodyRenderer().prepare(document.createElement('article')), {
    timeout: PREPARE_DEADLINE_MS,
  });
}
