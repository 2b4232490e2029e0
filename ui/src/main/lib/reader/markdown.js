// Message bodies are outside input. They go Markdown → marked → DOMPurify, and the sanitised text
// is the only HTML the page ever inserts. Beyond script and event handlers, a body may not carry
// anything that could restyle the app or lay a working control over it: no style elements or
// attributes, no form controls, no frames, and no class or id that could borrow the app's own rules.
//
// A body that marked cannot take in bounded time or stack (see markdownLimits.js), or that makes it
// throw, is shown as its own text with its line breaks: still readable, and escaped, so that none
// of it can be markup.
import { Marked } from 'marked';
import createDOMPurify from 'dompurify';
import { markdownLimitExceeded } from './markdownLimits.js';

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
const isLowSurrogate = (code) => code >= 0xdc00 && code <= 0xdfff;

/** The body's text, escaped, as blocks that together read as the whole text. */
function plainTextHtml(text) {
  let html = '';
  for (let start = 0; start < text.length;) {
    let end = Math.min(text.length, start + PLAIN_BLOCK_LENGTH);
    if (end < text.length) {
      const lineBreak = text.slice(start, end).lastIndexOf('\n');
      if (lineBreak !== -1) end = start + lineBreak + 1;
      else if (isLowSurrogate(text.charCodeAt(end))) end--;
    }
    html += `<p>${escapeHtml(text.slice(start, end))}</p>`;
    start = end;
  }
  return html;
}

function createMarked() {
  const parser = new Marked({ gfm: true, breaks: true, async: false });
  // Task-list boxes become plain glyphs: a body never gets a form control, not even a disabled one.
  parser.use({
    renderer: {
      checkbox({ checked }) {
        return checked ? '☑ ' : '☐ ';
      },
    },
  });
  return parser;
}

/**
 * Builds a renderer bound to one window (the page's own, or a test document's).
 * @param {Window} view
 */
export function createMarkdownRenderer(view) {
  const parser = createMarked();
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

  /**
   * @param {string | null | undefined} body Markdown text
   * @returns {{html: string, plain: boolean}} the HTML to insert: the sanitised rendering, or, with
   *   `plain` set, the body's escaped text, to be shown with its line breaks kept
   */
  function render(body) {
    const text = typeof body === 'string' ? body : '';
    let html = null;
    if (markdownLimitExceeded(text) === null) {
      try {
        html = parser.parse(text);
      } catch (error) {
        console.warn(`[reader] 正文无法按 Markdown 显示：${error?.message ?? error}`);
      }
    }
    // Escaped text in plain blocks holds no markup for the sanitiser to remove; parsing a long body
    // once more for nothing would only double the cost of showing it.
    if (html === null) return { html: plainTextHtml(text), plain: true };
    return { html: purifier.sanitize(html, options), plain: false };
  }

  return { render };
}

let pageRenderer = null;

/** The sanitised HTML of a Markdown body for this page's document, and whether it is plain text. */
export function renderMarkdown(body) {
  pageRenderer ??= createMarkdownRenderer(window);
  return pageRenderer.render(body);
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
