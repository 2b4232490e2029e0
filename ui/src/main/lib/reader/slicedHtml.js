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
//      decided in a holder is decided as in the whole tree. The holder itself is judged as the
//      body of the whole tree is: it always starts with an element of its own, so that it is never
//      taken for text posing as markup (which the body of a whole run never is once it holds an
//      element, and which, in place, could only end the run). A large container (a table, a long
//      list, a wrapper around many paragraphs, a template's content) is decided alone, emptied,
//      and its children are then sanitised the same way and put back into it; a large element the
//      sanitiser drops with all it holds (an svg, a noscript) is decided by a copy of it that
//      holds only a word, and goes without its content ever being walked;
//   3. each finished top-level node is serialised and parsed again into a second inert document,
//      as the page's insertion of the sanitised text would parse it;
//   4. the nodes of that document that the parser is done with move into the page: a large
//      element goes in empty and its children follow it over the next frames, so that each frame
//      lays out only a bounded part of it.
// Steps 3 and 4 follow step 2 node by node, so the start of a long body is on screen early.

const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';
const ELEMENT = 1;
const FRAGMENT = 11;

// The HTML parser takes about this much at a time; a piece ends only after a ">", so that it never
// cuts a text (the parser splits long texts into nodes by where they were cut) or a character.
export const PIECE_LENGTH = 16 * 1024;
// What the sanitiser takes in one holder, in characters of text plus ELEMENT_WEIGHT per element;
// a container heavier than this is decided alone and its children after it.
export const GROUP_WEIGHT = 4 * 1024;
export const ELEMENT_WEIGHT = 16;
// The sanitiser keeps these elements whatever they hold, decides about them by their name and
// attributes alone once they hold an element, and has no rule for their content: only these are
// emptied and filled again. (Void, raw-text and form elements and foreign content are always
// decided whole. A template holds nothing among its children, so it too is decided by its name and
// attributes alone: it is divided through its content.)
export const DIVISIBLE = new Set([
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

/**
 * @typedef {{write(text: string): void, close(): void, readonly body: HTMLElement | null}} Parser
 *   an HTML parser open on a new inert document: `body` is null until the parser has made one
 * @typedef {(prefix?: string) => Parser} ParserFactory opens a parser that has read `prefix`
 */

/** The size of what a node holds, in characters plus ELEMENT_WEIGHT per element. */
export function weightOf(node) {
  if (node.nodeType === FRAGMENT) {
    let weight = 0;
    for (const child of node.childNodes) weight += weightOf(child);
    return weight;
  }
  if (node.nodeType !== ELEMENT) return node.nodeValue?.length ?? 0;
  let weight = node.textContent.length + ELEMENT_WEIGHT * (1 + node.getElementsByTagName('*').length);
  // What a template holds is not among its descendants, but the sanitiser walks it all the same.
  if (isTemplate(node)) weight += weightOf(node.content);
  for (const template of node.getElementsByTagName('template'))
    if (isTemplate(template)) weight += weightOf(template.content);
  return weight;
}

function isTemplate(node) {
  return node.namespaceURI === HTML_NAMESPACE && node.localName === 'template' && node.content != null;
}

/** Where the children of a container decided alone are: a template's are in its content. */
function childrenHolderOf(node) {
  if (node.nodeType !== ELEMENT) return null;
  if (isTemplate(node)) return node.content.firstChild !== null ? node.content : null;
  const divisible = node.namespaceURI === HTML_NAMESPACE && DIVISIBLE.has(node.localName);
  return divisible && node.firstElementChild !== null ? node : null;
}

/**
 * A holder for the sanitiser: a div that starts with an empty element (which the sanitiser keeps),
 * as the body of a whole document holds an element wherever text sits between larger blocks.
 */
function newHolder(doc) {
  const holder = doc.createElement('div');
  holder.append(doc.createElement('span'));
  return holder;
}

/** Sanitises a holder of newHolder() in place; answers what it holds after its own element. */
function sanitizeHolder(holder, sanitizeInPlace) {
  const own = holder.firstChild;
  sanitizeInPlace(holder);
  if (holder.firstChild !== own || own.attributes.length !== 0 || own.firstChild !== null)
    throw new Error('the sanitiser changed the element a holder starts with');
  own.remove();
  return holder.childNodes;
}

/**
 * Whether the sanitiser drops `node` with all it holds: decided by a copy of it that holds a word
 * of text. The word is text without markup, so the copy is never judged for what it holds: a copy
 * that goes goes for its name, namespace or place, which the whole node shares, and a copy that
 * takes its word with it is one whose content the sanitiser would not have kept either.
 */
function droppedWhole(node, sanitizeInPlace) {
  if (node.nodeType !== ELEMENT) return false;
  const doc = node.ownerDocument;
  const copy = node.cloneNode(false);
  copy.append(doc.createTextNode('x'));
  const holder = newHolder(doc);
  holder.append(copy);
  return sanitizeHolder(holder, sanitizeInPlace).length === 0;
}

/**
 * The parser of a browser document, which reads what it is given piece by piece as if it came
 * whole (as it reads a page coming over a network).
 * @param {Document} pageDocument the document whose implementation makes the inert documents
 * @returns {ParserFactory}
 */
export function pieceParser(pageDocument) {
  return (prefix = '') => {
    const doc = pageDocument.implementation.createHTMLDocument('');
    doc.open();
    if (prefix !== '') doc.write(prefix);
    return {
      write: (text) => doc.write(text),
      close: () => doc.close(),
      get body() {
        return doc.body;
      },
    };
  };
}

/** Where a piece of `text` that starts at `start` ends: after the first ">" past the piece length. */
function pieceEnd(text, start, pieceLength) {
  if (text.length - start <= pieceLength) return text.length;
  const close = text.indexOf('>', start + pieceLength - 1);
  return close === -1 ? text.length : close + 1;
}

/** Gives `text` to the parser a piece at a time. */
export function* writeInPieces(parser, text, pieceLength = PIECE_LENGTH) {
  for (let start = 0; start < text.length;) {
    const end = pieceEnd(text, start, pieceLength);
    parser.write(text.slice(start, end));
    start = end;
    if (start < text.length) yield 0;
  }
}

/** Moves the children of `from` into a new fragment of its document. */
function takeChildren(from) {
  const children = from.ownerDocument.createDocumentFragment();
  children.append(...from.childNodes);
  return children;
}

/**
 * Sanitises the children of `from` into `to`, in order; `finished` is called after each run of
 * them that is done (a group, or a container with all it holds).
 */
function* sanitizeChildren(from, to, sanitizeInPlace, finished = function* () {}) {
  const doc = from.ownerDocument;
  const alone = (node, weight) => weight > GROUP_WEIGHT && childrenHolderOf(node) !== null;
  while (from.firstChild !== null) {
    let next = from.firstChild;
    let weight = weightOf(next);
    if (alone(next, weight)) {
      const inside = childrenHolderOf(next);
      const children = takeChildren(inside);
      const holder = newHolder(doc);
      holder.append(next);
      const kept = sanitizeHolder(holder, sanitizeInPlace);
      // An element of these names is never dropped when it is empty; if it were, deciding it
      // alone would not be deciding it as part of the whole.
      if (kept[0] !== next || kept.length !== 1)
        throw new Error(`the sanitiser dropped a <${next.localName}> it keeps`);
      to.append(next);
      yield 0;
      yield* sanitizeChildren(children, inside, sanitizeInPlace);
      yield* finished();
      continue;
    }
    if (weight > GROUP_WEIGHT && droppedWhole(next, sanitizeInPlace)) {
      next.remove();
      yield 0;
      continue;
    }
    const holder = newHolder(doc);
    let held = 0;
    for (;;) {
      holder.append(next);
      held += weight;
      next = from.firstChild;
      if (next === null || held >= GROUP_WEIGHT) break;
      weight = weightOf(next);
      if (weight > GROUP_WEIGHT) break;
    }
    to.append(...sanitizeHolder(holder, sanitizeInPlace));
    yield 0;
    yield* finished();
  }
}

/**
 * Moves the children of `from` into `to`, a large element empty and then its children (a
 * template's content too: the page's document takes each node of it over as it arrives).
 */
function* moveChildren(from, to, frameWeight, last = null) {
  while (from.firstChild !== null) {
    const next = from.firstChild;
    const weight = weightOf(next);
    const inside = next.nodeType === ELEMENT && isTemplate(next) ? next.content : next;
    if (weight > frameWeight && next.nodeType === ELEMENT && inside.firstChild !== null) {
      const children = takeChildren(inside);
      to.append(next);
      yield ELEMENT_WEIGHT;
      yield* moveChildren(children, inside === next ? next : next.content, frameWeight);
    } else {
      to.append(next);
      yield weight;
    }
    if (next === last) return;
  }
}

/**
 * Sanitises `html` and puts the result into `target` as inserting the sanitised text at once
 * would, a slice at a time: yields the weight of what each step put on screen. Answers the
 * sanitised text (with `restore` applied), as one run of the sanitiser over all of `html` gives it.
 * @param {Element} target an empty element of the page
 * @param {string} html
 * @param {object} options
 * @param {(holder: Element) => void} options.sanitizeInPlace sanitises the holder's content in place
 * @param {ParserFactory} options.openParser
 * @param {number} options.frameWeight what may go on screen in one step, unless indivisible
 * @param {(text: string) => string} [options.restore] applied to the sanitised text before it is
 *   parsed again, a run of whole top-level nodes at a time that ends with a tag (or the text's end)
 * @returns {Generator<number, string>}
 */
export function* sanitizeInSlices(
  target,
  html,
  { sanitizeInPlace, openParser, frameWeight, restore = (text) => text },
) {
  if (!html.includes('<')) {
    const text = restore(html);
    yield* mountInSlices(target, text, { openParser, frameWeight });
    return text;
  }
  const input = openParser();
  yield* writeInPieces(input, html);
  input.close();
  const source = input.body;
  const leading = LEADING_WHITE_SPACE.exec(html);
  if (leading) source.insertBefore(source.ownerDocument.createTextNode(leading[0]), source.firstChild);

  const output = openParser(STANDARDS_BODY);
  const parts = [];
  // Sanitised text not yet parsed: what follows its last ">" waits for what comes after it, since
  // a text must reach the parser whole, and `restore` must see it whole too: the source's parser
  // may have cut a long text into nodes that went through different holders.
  let pending = '';
  // The last node the parser is done with: written text always ends with a top-level element, and
  // the parser of a serialised tree has closed every element by the end of each top-level one.
  let done = null;
  const serializer = source.ownerDocument.createElement('div');
  function* finished() {
    pending += serializer.innerHTML;
    serializer.replaceChildren();
    const cut = pending.lastIndexOf('>') + 1;
    if (cut === 0) return;
    const part = restore(pending.slice(0, cut));
    pending = pending.slice(cut);
    parts.push(part);
    yield* writeInPieces(output, part);
    done = output.body?.lastChild ?? null;
    if (done !== null) yield* moveChildren(output.body, target, frameWeight, done);
  }
  yield* sanitizeChildren(source, serializer, sanitizeInPlace, finished);
  const rest = restore(pending);
  parts.push(rest);
  output.write(rest);
  output.close();
  if (output.body !== null) yield* moveChildren(output.body, target, frameWeight);
  return parts.join('');
}

/**
 * Puts sanitised `html` into `target` as setting its inner HTML would, a part at a time: yields
 * the weight of what each step put on screen.
 * @param {Element} target an empty element of the page
 * @param {string} html
 * @param {{openParser: ParserFactory, frameWeight: number}} options
 * @returns {Generator<number, void>}
 */
export function* mountInSlices(target, html, { openParser, frameWeight }) {
  if (html === '') return;
  const parser = openParser(STANDARDS_BODY);
  yield* writeInPieces(parser, html);
  parser.close();
  yield* moveChildren(parser.body, target, frameWeight);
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
