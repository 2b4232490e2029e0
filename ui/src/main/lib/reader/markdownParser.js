// The Markdown side of a body's rendering, as the reader's worker runs it: marked with the page's
// options, and the answer to one render request. Nothing here touches a document, so it runs where
// the page's thread never waits on it and can be stopped.
import { Marked } from 'marked';
import { liftPayloads } from './longPayloads.js';

// The page sanitises and lays out a rendered body a chunk at a time, between frames; a chunk is a
// run of whole top-level blocks (a paragraph, a list, a table) of about this much HTML. A single
// block larger than that stays one chunk.
export const CHUNK_LENGTH = 4 * 1024;
// Raw HTML blocks may open an element in one block and close it a few blocks later; a chunk waits
// for them to close, unless they never do.
const UNCLOSED_CHUNK_LENGTH = 8 * CHUNK_LENGTH;
const VOID_ELEMENTS = new Set([
  'area',
  'base',
  'br',
  'col',
  'embed',
  'hr',
  'img',
  'input',
  'link',
  'meta',
  'source',
  'track',
  'wbr',
]);
const TAG = /<(\/?)([A-Za-z][A-Za-z0-9-]*)\b[^>]*?(\/?)>/g;

/** marked as the reader uses it: GitHub-flavoured, single line breaks kept, synchronous. */
export function createMarkdownParser() {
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

/** Elements a raw HTML block opens minus those it closes. */
function openedElements(html) {
  let opened = 0;
  for (const [, closing, name, selfClosing] of html.matchAll(TAG)) {
    if (closing) opened--;
    else if (!selfClosing && !VOID_ELEMENTS.has(name.toLowerCase())) opened++;
  }
  return opened;
}

/**
 * marked's HTML of a body, cut between top-level blocks into chunks of about CHUNK_LENGTH; joined,
 * they are exactly marked's HTML of the whole body.
 */
export function renderChunks(parser, body) {
  const chunks = [];
  let chunk = '';
  let opened = 0;
  for (const token of parser.lexer(body)) {
    chunk += parser.parser([token]);
    if (token.type === 'html') opened += openedElements(token.raw);
    if (chunk.length >= (opened > 0 ? UNCLOSED_CHUNK_LENGTH : CHUNK_LENGTH)) {
      chunks.push(chunk);
      chunk = '';
      opened = 0;
    }
  }
  if (chunk !== '') chunks.push(chunk);
  return chunks;
}

/**
 * The answer to a render request `{id, body}`: `{id, chunks, lifted}` with marked's (unsanitised)
 * HTML in chunks, long inline payloads lifted out of it (longPayloads.js), or `{id, error}` when
 * marked throws, a stack overflow on a deeply nested body among others.
 */
export function answerRenderRequest(parser, { id, body }) {
  try {
    return { id, ...liftPayloads(renderChunks(parser, typeof body === 'string' ? body : '')) };
  } catch (error) {
    return { id, error: String(error?.message ?? error) };
  }
}
