// Message bodies are outside input. They go Markdown → marked → DOMPurify, and the sanitised text
// is the only HTML the page ever inserts. Beyond script and event handlers, a body may not carry
// anything that could restyle the app or lay a working control over it: no style elements or
// attributes, no form controls, no frames, and no class or id that could borrow the app's own rules.
//
// marked runs in a worker (bodyRenderer.js); a body it fails on, or does not finish in time, is
// shown as its own text with its line breaks: still readable, and escaped, so that none of it can
// be markup.
import createDOMPurify from 'dompurify';
import { createBodyRenderer } from './bodyRenderer.js';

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
// Laying out a long text takes time in its whole length, on screen or not. Shown as text, a body is
// cut into blocks (after a line break where the block holds one) that the style sheet lets the
// engine skip until they scroll into view.
const PLAIN_BLOCK_LENGTH = 4096;
// The renderer's warm-up waits for the page to be idle after the workspace is shown, or this long.
const PREPARE_DEADLINE_MS = 5000;
const isLowSurrogate = (code) => code >= 0xdc00 && code <= 0xdfff;

/** The body's text, escaped, as blocks of HTML that together read as the whole text. */
export function plainTextBlocks(text) {
  const blocks = [];
  for (let start = 0; start < text.length;) {
    let end = Math.min(text.length, start + PLAIN_BLOCK_LENGTH);
    if (end < text.length) {
      const lineBreak = text.slice(start, end).lastIndexOf('\n');
      if (lineBreak !== -1) end = start + lineBreak + 1;
      else if (isLowSurrogate(text.charCodeAt(end))) end--;
    }
    blocks.push(`<p>${escapeHtml(text.slice(start, end))}</p>`);
    start = end;
  }
  return blocks;
}

/**
 * The sanitiser of marked's HTML for one window (the page's own, or a test document's).
 * @param {Window} view
 * @returns {(html: string) => string}
 */
export function createMarkdownSanitizer(view) {
  const purifier = createDOMPurify(view);
  purifier.addHook('uponSanitizeAttribute', (_node, data) => {
    if (data.attrName === 'class') {
      const kept = String(data.attrValue)
        .split(/\s+/)
        .filter((name) => KEPT_CLASS.test(name));
      if (kept.length === 0) data.keepAttr = false;
      else data.attrValue = kept.join(' ');
    }
  });
  const options = {
    USE_PROFILES: { html: true },
    FORBID_TAGS: FORBIDDEN_TAGS,
    FORBID_ATTR: FORBIDDEN_ATTRIBUTES,
    ALLOW_DATA_ATTR: false,
  };
  return (html) => purifier.sanitize(html, options);
}

let pageRenderer = null;

/** The body renderer of this page: marked in its own worker, the sanitiser on this document. */
export function pageBodyRenderer() {
  pageRenderer ??= createBodyRenderer({
    startWorker: () => new Worker(new URL('./markdownWorker.js', import.meta.url), { type: 'module' }),
    sanitize: createMarkdownSanitizer(window),
    plainBlocks: plainTextBlocks,
    // Sanitising and layout of what was put on screen happen between frames.
    nextFrame: () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))),
  });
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

/** Has the page's body renderer warmed up when the page is next idle. */
export function prepareBodyRendering() {
  requestIdleCallback(() => pageBodyRenderer().prepare(), { timeout: PREPARE_DEADLINE_MS });
}
