// A body's HTML is sanitised and put on screen as one tree, the same tree one sanitiser run over
// the whole HTML and one insertion of its result give, but built in steps so that no task holds the
// page for long. Each step is a generator that yields after a unit of work (slices.js decides
// when a task has had enough, and in which frame what a step puts goes on screen):
//   1. the HTML is parsed into an inert document as the sanitiser parses it, a piece at a time:
//      the parser's state carries over from one piece to the next, so the pieces build the tree
//      the whole text would;
//   2. that tree is sanitised a few nodes at a time, each run over a holder element of its own
//      that holds them, into the holder's sanitised text. What the sanitiser decides about a node
//      depends on the node, its attributes, the namespace of its parent and, for a node without
//      element children, its content; so a node decided in a holder is decided as in the whole
//      tree, and serialised as there. The holder itself is judged as the body of the whole tree
//      is: it always starts with an element of its own, so that it is never taken for text posing
//      as markup (which the body of a whole run never is once it holds an element). A large
//      container (a table, a long list, a wrapper around many paragraphs, a template's content)
//      is decided alone, as a copy of it without its children, which gives its start and end
//      tags; its children are then sanitised the same way, their text going between the two. A
//      large element the sanitiser drops with all it holds (an svg, a noscript) is decided by a
//      copy of it that holds only a word, and goes without its content ever being walked;
//   3. the sanitised text is parsed again, as it comes, into a second inert document, as the
//      page's insertion of the sanitised text would parse it;
//   4. the top-level nodes of that document that the parser is done with go on screen, each whole.
//      A wide element (a paragraph of a hundred thousand lines, a table of ten thousand rows) is
//      laid out once, as it would be inserted at once; filled a frame at a time, every frame
//      would lay all of it out again.
// Steps 3 and 4 follow step 2 node by node, so the start of a long body is on screen early.
// No step hands an element's children to one call as its arguments: an element may have hundreds
// of thousands of them.

const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';
const ELEMENT = 1;
const TEXT = 3;
const FRAGMENT = 11;

// The HTML parser takes about this much at a time; a piece ends only after a ">", so that it never
// cuts a text (the parser splits long texts into nodes by where they were cut) or a character.
export const PIECE_LENGTH = 16 * 1024;
// What the sanitiser takes in one holder, in characters of text plus ELEMENT_WEIGHT per element;
// a container heavier than this is decided alone and its children after it.
export const GROUP_WEIGHT = 16 * 1024;
export const FIRST_GROUP_WEIGHT = 4 * 1024;
export const ELEMENT_WEIGHT = 16;
// The sanitiser keeps these elements whatever they hold, decides about them by their name and
// attributes alone once they hold an element, and has no rule for their content: only these are
// decided alone, as a copy without their children, and their children after them. (Void, raw-text and form elements and foreign content are always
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
const BLANK = /^[\r\n\t ]*$/;
const isBlank = (node) => node.nodeType === TEXT && BLANK.test(node.nodeValue);
// What the page's insertion parses in: a standards-mode body.
const STANDARDS_BODY = '<!DOCTYPE html><body>';

// HTML of no more tags than this (about half as many elements) and no longer than this is
// sanitised in one run, then put on screen as any other: that run takes at most about 75 ms (5-10
// µs a tag in the program's engine on a slow machine, more only at a bad moment of the page's heap),
// and dividing it would take about twice as long, while a single element of it goes on screen only
// once all of it is sanitised either way.
export const DIVIDED_ABOVE_TAGS = 7500;
export const DIVIDED_ABOVE_LENGTH = 256 * 1024;

/** Whether sanitising `html` in steps is worth it, rather than in one run. */
export function worthDividing(html) {
  if (html.length > DIVIDED_ABOVE_LENGTH) return true;
  let tags = 0;
  for (let at = html.indexOf('<'); at !== -1; at = html.indexOf('<', at + 1))
    if (++tags > DIVIDED_ABOVE_TAGS) return true;
  return false;
}

/**
 * @typedef {{write(text: string): void, close(): void, readonly body: HTMLElement | null}} Parser
 *   an HTML parser open on a new inert document: `body` is null until the parser has made one
 * @typedef {(prefix?: string) => Parser} ParserFactory opens a parser that has read `prefix`
 */

// An element of no more children than this is weighed child by child: cheaper than asking its
// document for all its descendants, which pays off only for many.
const CHILDREN_WEIGHED_APART = 32;

/**
 * The size of what a node holds, in characters plus ELEMENT_WEIGHT per element. What its templates
 * hold is not among its descendants and lays out nothing, but the sanitiser walks it all the same:
 * it counts unless `templates` is false.
 * @param {Node} node
 * @param {boolean} [templates]
 */
export function weightOf(node, templates = true) {
  if (node.nodeType === FRAGMENT)
    return hasFewChildren(node) ? weightOfChildren(node, templates) : weightOfMany(node, templates);
  if (node.nodeType !== ELEMENT) return node.nodeValue?.length ?? 0;
  const template = templates && isTemplate(node);
  if (node.firstElementChild === null && !template) return node.textContent.length + ELEMENT_WEIGHT;
  let weight = ELEMENT_WEIGHT;
  weight += hasFewChildren(node) ? weightOfChildren(node, templates) : weightOfMany(node, templates);
  if (template) weight += weightOf(node.content);
  return weight;
}

/**
 * The weight of what an element or fragment of many children holds, counted by the document's own
 * walks (a fragment has no live lists of its descendants, only a query).
 */
function weightOfMany(node, templates) {
  const named = (name) => (node.nodeType === FRAGMENT ? node.querySelectorAll(name) : node.getElementsByTagName(name));
  let weight = node.textContent.length + ELEMENT_WEIGHT * named('*').length;
  if (templates) for (const inner of named('template')) if (isTemplate(inner)) weight += weightOf(inner.content);
  return weight;
}

function hasFewChildren(node) {
  let count = 0;
  for (let child = node.firstChild; child !== null; child = child.nextSibling)
    if (++count > CHILDREN_WEIGHED_APART) return false;
  return true;
}

function weightOfChildren(node, templates) {
  let weight = 0;
  for (let child = node.firstChild; child !== null; child = child.nextSibling) weight += weightOf(child, templates);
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
const HOLDER_START = '<div><span></span>';
const HOLDER_END = '</div>';

/** The sanitised text of what a holder of newHolder() holds after its own element. */
function sanitizedHolder(holder, sanitizeNode) {
  const html = sanitizeNode(holder);
  if (!html.startsWith(HOLDER_START) || !html.endsWith(HOLDER_END))
    throw new Error('the sanitiser changed the element a holder starts with');
  return html.slice(HOLDER_START.length, -HOLDER_END.length);
}

/**
 * Whether the sanitiser drops `node` with all it holds: decided by a copy of it that holds a word
 * of text. The word is text without markup, so the copy is never judged for what it holds: a copy
 * that goes goes for its name, namespace or place, which the whole node shares, and a copy that
 * takes its word with it is one whose content the sanitiser would not have kept either.
 */
function droppedWhole(node, sanitizeNode) {
  if (node.nodeType !== ELEMENT) return false;
  const doc = node.ownerDocument;
  const copy = node.cloneNode(false);
  copy.append(doc.createTextNode('x'));
  const holder = newHolder(doc);
  holder.append(copy);
  return sanitizedHolder(holder, sanitizeNode) === '';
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

/**
 * Where a piece of `text` that starts at `start` ends: after the first `cut` (a ">" unless told)
 * past the piece length.
 */
function pieceEnd(text, start, pieceLength, cut) {
  if (text.length - start <= pieceLength) return text.length;
  const at = text.indexOf(cut, start + pieceLength - 1);
  return at === -1 ? text.length : at + cut.length;
}

/** Gives `text` to the parser a piece at a time, each ending with `cut` where it can. */
export function* writeInPieces(parser, text, pieceLength = PIECE_LENGTH, cut = '>') {
  for (let start = 0; start < text.length;) {
    const end = pieceEnd(text, start, pieceLength, cut);
    parser.write(text.slice(start, end));
    start = end;
    if (start < text.length) yield 0;
  }
}

/**
 * A container as the sanitiser decides it alone, without its children: its sanitised start and end
 * tags, between which its sanitised children go.
 */
function decidedAlone(node, sanitizeNode) {
  const holder = newHolder(node.ownerDocument);
  holder.append(node.cloneNode(false));
  const html = sanitizedHolder(holder, sanitizeNode);
  const end = `</${node.localName}>`;
  // An element of these names is never dropped when it is empty; if it were, deciding it alone
  // would not be deciding it as part of the whole.
  if (!html.startsWith(`<${node.localName}`) || !html.endsWith(end))
    throw new Error(`the sanitiser dropped a <${node.localName}> it keeps`);
  return { start: html.slice(0, -end.length), end };
}

/**
 * Sanitises the children of `from`, moving them out of it, and gives their sanitised text to
 * `out.write` in order: a group of them at a time, and for a container decided alone its start
 * tag, its children the same way (with `out.depth` one more), then its end tag.
 * @param {ParentNode} from
 * @param {{depth: number, groupLimit: number, write: (text: string) => Generator<number | symbol, void>}} out
 * @param {(node: Node) => string} sanitizeNode
 * @param {number} groupWeight what one holder takes
 */
function* sanitizeChildren(from, out, sanitizeNode, groupWeight) {
  const doc = from.ownerDocument;
  const alone = (node, weight) => weight > groupWeight && childrenHolderOf(node) !== null;
  while (from.firstChild !== null) {
    let next = from.firstChild;
    let weight = weightOf(next);
    if (alone(next, weight)) {
      const { start, end } = decidedAlone(next, sanitizeNode);
      out.depth += 1;
      yield* out.write(start);
      yield 0;
      yield* sanitizeChildren(childrenHolderOf(next), out, sanitizeNode, groupWeight);
      out.depth -= 1;
      yield* out.write(end);
      next.remove();
      continue;
    }
    if (weight > groupWeight && droppedWhole(next, sanitizeNode)) {
      next.remove();
      yield 0;
      continue;
    }
    const holder = newHolder(doc);
    let held = 0;
    for (;;) {
      holder.append(next);
      // Every node counts, an empty comment too: a holder takes a bounded number of them.
      held += Math.max(weight, 1);
      next = from.firstChild;
      if (next === null || held >= Math.min(groupWeight, out.groupLimit)) break;
      weight = weightOf(next);
      if (weight > groupWeight) break;
    }
    out.groupLimit *= 2;
    yield* out.write(sanitizedHolder(holder, sanitizeNode));
    yield 0;
  }
}

// Elements laid out as blocks of their own. Anything else at the top level (text, and inline
// elements: links, emphasis, pictures, line breaks) is laid out together with the inline content
// beside it, as one block of lines: that run goes on screen in one piece, since put in two frames
// it would be laid out again whole in the second.
export const BLOCK_ELEMENTS = new Set([
  'address', 'article', 'aside', 'blockquote', 'center', 'dd', 'details', 'dialog', 'dir', 'div',
  'dl', 'dt', 'fieldset', 'figcaption', 'figure', 'footer', 'form', 'h1', 'h2', 'h3', 'h4', 'h5',
  'h6', 'header', 'hgroup', 'hr', 'legend', 'li', 'listing', 'main', 'menu', 'nav', 'ol', 'p',
  'plaintext', 'pre', 'section', 'summary', 'table', 'ul', 'xmp',
]); // prettier-ignore
const isBlock = (node) =>
  node.nodeType === ELEMENT && node.namespaceURI === HTML_NAMESPACE && BLOCK_ELEMENTS.has(node.localName);
const layoutWeightOf = (node) => (isBlank(node) ? 0 : Math.max(weightOf(node, false), 1));

/**
 * Puts the children of `from` on screen, in order, with their weight, up to and including `last`:
 * each block whole, and each run of inline content between blocks as one fragment. Yields the
 * weight of each put. What is put leaves `from` at once: it may reach the screen only in a later
 * frame.
 */
function* putChildren(from, put, last = null) {
  while (from.firstChild !== null) {
    let next = from.firstChild;
    let weight = layoutWeightOf(next);
    let reachedLast = next === last;
    if (!isBlock(next) && !reachedLast && next.nextSibling !== null && !isBlock(next.nextSibling)) {
      const run = from.ownerDocument.createDocumentFragment();
      do {
        const inline = from.firstChild;
        reachedLast = inline === last;
        if (inline !== next) weight += layoutWeightOf(inline);
        run.append(inline);
      } while (!reachedLast && from.firstChild !== null && !isBlock(from.firstChild));
      next = run;
    } else next.remove();
    put(next, weight);
    yield weight;
    if (reachedLast) return;
  }
}

/**
 * Sanitises `html` and puts the result on screen as inserting the sanitised text at once would, in
 * steps: yields the weight of what each step put on screen (0 for a step that put nothing). Answers
 * the sanitised text (with `restore` applied), as one run of the sanitiser over all of `html` gives it.
 * @param {(node: Node, weight: number) => void} put appends a node, of the given weight, to what
 *   is on screen
 * @param {string} html
 * @param {object} options
 * @param {(node: Node) => string} options.sanitizeNode the sanitised text of a node, itself
 *   included, as one run of the sanitiser over its serialisation gives it
 * @param {ParserFactory} options.openParser
 * @param {number} [options.groupWeight] what one holder takes (GROUP_WEIGHT)
 * @param {(text: string) => string} [options.restore] applied to the sanitised text before it is
 *   parsed again, a run of whole top-level nodes at a time that ends with a tag (or the text's end)
 * @returns {Generator<number, string>}
 */
export function* sanitizeInSlices(
  put,
  html,
  { sanitizeNode, openParser, groupWeight = GROUP_WEIGHT, restore = (text) => text },
) {
  if (!html.includes('<')) {
    const text = restore(html);
    yield* mountInSlices(put, text, { openParser });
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
  const out = {
    // How many containers decided alone the text written so far leaves open.
    depth: 0,
    // What the next holder takes at most: the first are small, so that the start of the body is
    // on screen soon; those after take more and more, up to `groupWeight`, since every run of the
    // sanitiser has a cost of its own.
    groupLimit: FIRST_GROUP_WEIGHT,
    *write(text) {
      pending += text;
      const cut = pending.lastIndexOf('>') + 1;
      if (cut === 0) return;
      const part = restore(pending.slice(0, cut));
      pending = pending.slice(cut);
      parts.push(part);
      yield* writeInPieces(output, part);
      // Once no container is open, the parser of a serialised tree has closed every element. A
      // run of inline content may go on in what comes next: it goes on screen once a block ends it.
      if (out.depth > 0) return;
      const done = output.body?.lastChild ?? null;
      if (done !== null && isBlock(done)) yield* putChildren(output.body, put, done);
    },
  };
  yield* sanitizeChildren(source, out, sanitizeNode, groupWeight);
  const rest = restore(pending);
  parts.push(rest);
  output.write(rest);
  output.close();
  if (output.body !== null) yield* putChildren(output.body, put);
  return parts.join('');
}

/**
 * Puts sanitised `html` on screen as setting an element's inner HTML would, in steps: yields the
 * weight of what each step put on screen (0 for a step that put nothing).
 *
 * With `blockEnd`, the HTML is a run of top-level blocks that each end with it, and that holds it
 * nowhere else (the body's text as escaped paragraphs): each block goes on screen once the parser
 * has read it, rather than once it has read all of them, so that the start of a long text shows
 * while the rest is still being read.
 * @param {(node: Node, weight: number) => void} put appends a node, of the given weight, to what
 *   is on screen
 * @param {string} html
 * @param {{openParser: ParserFactory, blockEnd?: string}} options
 * @returns {Generator<number, void>}
 */
export function* mountInSlices(put, html, { openParser, blockEnd }) {
  if (html === '') return;
  const parser = openParser(STANDARDS_BODY);
  if (blockEnd === undefined) yield* writeInPieces(parser, html);
  else
    for (const step of writeInPieces(parser, html, PIECE_LENGTH, blockEnd)) {
      // Each piece but the last ends with a block's end: all the parser has read is whole.
      yield* putChildren(parser.body, put);
      yield step;
    }
  parser.close();
  yield* putChildren(parser.body, put);
}
