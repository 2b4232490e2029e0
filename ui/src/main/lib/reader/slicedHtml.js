// A body's HTML is sanitised and put on screen as one tree, the same tree one sanitiser run over
// the whole HTML and one insertion of its result give, but built a slice at a time so that no
// step holds the page for long. Each step is a generator that yields after a unit of work
// (`runInSlices` decides when a frame has had enough):
//   1. the HTML is parsed into an inert document as the sanitiser parses it, a piece at a time:
//      the parser's state carries over from one piece to the next, so the pieces build the tree
//      the whole text would;
//   2. that tree is sanitised a few nodes at a time, each run in place inside a holder element of
//      its own. What the sanitiser decides about a node depends on the node, its attributes, the
//      namespace of its parent and, for a node without element children, its content; so a node
//      decided in a holder is decided as in the whole tree. A large container (a table, a long
//      list, a wrapper around many paragraphs) is decided alone, emptied, and its children are
//      then sanitised the same way and put back into it;
//   3. the result is serialised and parsed again into a second inert document, as the page's
//      insertion of the sanitised text would parse it;
//   4. that tree's nodes move into the page: a large element goes in empty and its children
//      follow it over the next frames, so that each frame lays out only a bounded part of it.

const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';
const ELEMENT = 1;
const TEXT = 3;

// The HTML parser takes about this much at a time; a piece ends only after a ">", so that it never
// cuts a text (the parser splits long texts into nodes by where they were cut) or a character.
export const PIECE_LENGTH = 16 * 1024;
// What the sanitiser takes in one holder, in characters of text plus ELEMENT_WEIGHT per element;
// a container heavier than this is decided alone and its children after it.
export const GROUP_WEIGHT = 4 * 1024;
export const ELEMENT_WEIGHT = 16;
// The sanitiser keeps these elements whatever they hold, decides about them by their name and
// attributes alone once they hold an element, and has no rule for their content: only these are
// emptied and filled again. (Void, raw-text and form elements, foreign content and templates are
// always decided whole.)
const DIVISIBLE = new Set([
  'a', 'abbr', 'address', 'article', 'aside', 'b', 'bdi', 'bdo', 'big', 'blockquote', 'caption',
  'center', 'cite', 'code', 'dd', 'del', 'details', 'dfn', 'div', 'dl', 'dt', 'em', 'figcaption',
  'figure', 'font', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hgroup', 'i', 'ins',
  'kbd', 'li', 'main', 'mark', 'nav', 'ol', 'p', 'pre', 'q', 's', 'samp', 'section', 'small',
  'span', 'strike', 'strong', 'sub', 'summary', 'sup', 'table', 'tbody', 'td', 'tfoot', 'th',
  'thead', 'time', 'tr', 'tt', 'u', 'ul', 'var',
]); // prettier-ignore
// The sanitiser hands back text without markup as it is, and starts a tree with the white space
// that leads the HTML, which the parser would drop.
const LEADING_WHITE_SPACE = /^[\r\n\t ]+/;
// What the page's insertion parses in: a standards-mode body.
const STANDARDS_BODY = '<!DOCTYPE html><body>';

/** The size of what a node holds, in characters plus ELEMENT_WEIGHT per element. */
export function weightOf(node) {
  if (node.nodeType !== ELEMENT) return node.nodeValue?.length ?? 0;
  return node.textContent.length + ELEMENT_WEIGHT * (1 + node.getElementsByTagName('*').length);
}

const isDivisible = (node) =>
  node.nodeType === ELEMENT &&
  node.namespaceURI === HTML_NAMESPACE &&
  DIVISIBLE.has(node.localName) &&
  node.firstElementChild !== null;

/** Where a piece of `html` that starts at `start` ends: after the first ">" past the piece length. */
function pieceEnd(html, start, pieceLength) {
  if (html.length - start <= pieceLength) return html.length;
  const close = html.indexOf('>', start + pieceLength - 1);
  return close === -1 ? html.length : close + 1;
}

/**
 * Parses `html` into the inert document `doc` (after `prefix`), a piece at a time.
 * @param {Document} doc
 * @param {string} html
 * @param {{prefix?: string, pieceLength?: number}} [options]
 */
export function* writeInPieces(doc, html, { prefix = '', pieceLength = PIECE_LENGTH } = {}) {
  doc.open();
  if (prefix !== '') doc.write(prefix);
  for (let start = 0; start < html.length;) {
    const end = pieceEnd(html, start, pieceLength);
    doc.write(html.slice(start, end));
    start = end;
    if (start < html.length) yield 0;
  }
  doc.close();
}

/**
 * A parser that reads HTML (after `prefix`) into a new inert document of `createDocument`, a piece
 * at a time, and answers the document.
 * @param {() => Document} createDocument
 * @param {number} [pieceLength]
 * @returns {(html: string, prefix?: string) => Generator<number, Document>}
 */
export function pieceParser(createDocument, pieceLength = PIECE_LENGTH) {
  return function* parse(html, prefix = '') {
    const doc = createDocument();
    yield* writeInPieces(doc, html, { prefix, pieceLength });
    return doc;
  };
}

/** Moves the children of `from` into a new fragment of its document. */
function takeChildren(from) {
  const children = from.ownerDocument.createDocumentFragment();
  children.append(...from.childNodes);
  return children;
}

function* sanitizeChildren(from, to, sanitizeInPlace) {
  const doc = to.ownerDocument;
  while (from.firstChild !== null) {
    let next = from.firstChild;
    let weight = weightOf(next);
    if (weight > GROUP_WEIGHT && isDivisible(next)) {
      const children = takeChildren(next);
      const holder = doc.createElement('div');
      holder.append(next);
      sanitizeInPlace(holder);
      // An element of these names is never dropped when it is empty; if it were, deciding it
      // alone would not be deciding it as part of the whole.
      if (holder.firstChild !== next || holder.childNodes.length !== 1)
        throw new Error(`the sanitiser dropped a <${next.localName}> it keeps`);
      to.append(next);
      yield 0;
      yield* sanitizeChildren(children, next, sanitizeInPlace);
      continue;
    }
    const holder = doc.createElement('div');
    let held = 0;
    for (;;) {
      holder.append(next);
      held += weight;
      next = from.firstChild;
      if (next === null || held >= GROUP_WEIGHT) break;
      weight = weightOf(next);
      if (weight > GROUP_WEIGHT && isDivisible(next)) break;
    }
    sanitizeInPlace(holder);
    to.append(...holder.childNodes);
    yield 0;
  }
}

/**
 * The sanitised HTML of `html`, as one run of the sanitiser over all of it would give.
 * @param {string} html
 * @param {object} options
 * @param {(holder: Element) => void} options.sanitizeInPlace sanitises the holder's content in place
 * @param {(html: string, prefix?: string) => Generator<number, Document>} options.parse
 * @returns {Generator<number, string>}
 */
export function* sanitizeInSlices(html, { sanitizeInPlace, parse }) {
  if (!html.includes('<')) return html;
  const doc = yield* parse(html);
  const source = doc.body;
  const leading = LEADING_WHITE_SPACE.exec(html);
  if (leading) source.insertBefore(doc.createTextNode(leading[0]), source.firstChild);
  const sanitized = doc.createElement('div');
  yield* sanitizeChildren(source, sanitized, sanitizeInPlace);
  // Serialised a few nodes at a time; each is done with once its text is taken.
  const parts = [];
  const holder = doc.createElement('div');
  while (sanitized.firstChild !== null) {
    let held = 0;
    do {
      held += weightOf(sanitized.firstChild);
      holder.append(sanitized.firstChild);
    } while (sanitized.firstChild !== null && held < GROUP_WEIGHT);
    parts.push(holder.innerHTML);
    holder.replaceChildren();
    yield 0;
  }
  return parts.join('');
}

function* moveChildren(from, to, frameWeight) {
  while (from.firstChild !== null) {
    const next = from.firstChild;
    const weight = weightOf(next);
    if (weight > frameWeight && next.nodeType === ELEMENT && next.firstChild !== null) {
      const children = takeChildren(next);
      to.append(next);
      yield ELEMENT_WEIGHT;
      yield* moveChildren(children, next, frameWeight);
    } else {
      to.append(next);
      yield weight;
    }
  }
}

/**
 * Puts sanitised `html` into `target` as setting its inner HTML would, a part at a time: yields
 * the weight of what each step put on screen.
 * @param {Element} target an empty element of the page
 * @param {string} html
 * @param {{parse: (html: string, prefix?: string) => Generator<number, Document>,
 *   frameWeight: number}} options
 * @returns {Generator<number, void>}
 */
export function* mountInSlices(target, html, { parse, frameWeight }) {
  if (html === '') return;
  const doc = yield* parse(html, STANDARDS_BODY);
  yield* moveChildren(doc.body, target, frameWeight);
}

/** Marks a run of slices that stopped because nobody waits for it any more. */
export const ABORTED = Symbol('aborted');

/**
 * Runs the steps of a generator, a slice at a time: a slice ends after `sliceMs`, or once the
 * weights the steps yield reach `sliceWeight`, and the next starts after `nextFrame`. Answers the
 * generator's value, or ABORTED once `signal` has aborted. What a step throws rejects the run.
 * @param {Generator<number, any>} steps
 * @param {{nextFrame: () => Promise<void>, now: () => number, sliceMs: number,
 *   sliceWeight?: number, signal?: AbortSignal}} options
 */
export async function runInSlices(steps, { nextFrame, now, sliceMs, sliceWeight = Infinity, signal }) {
  let started = now();
  let weight = 0;
  for (;;) {
    if (signal?.aborted) {
      steps.return();
      return ABORTED;
    }
    const { value, done } = steps.next();
    if (done) return value;
    weight += value;
    if (now() - started >= sliceMs || weight >= sliceWeight) {
      await nextFrame();
      started = now();
      weight = 0;
    }
  }
}
