// The Markdown side of a body's rendering, as the reader's worker runs it: marked with the page's
// options, and the answer to one render request. Nothing here touches a document, so it runs where
// the page's thread never waits on it and can be stopped.
import { Marked } from 'marked';
import { liftPayloads } from './longPayloads.js';

// The page sanitises and lays out a rendered body a chunk at a time, between frames; a chunk is a
// run of whole top-level blocks (a paragraph, a list, a table) of about this much HTML, or a part
// of a block too long for one.
export const CHUNK_LENGTH = 4 * 1024;
// Raw HTML blocks may open an element in one block and close it a few blocks later; a chunk waits
// for them to close, unless they never do.
const UNCLOSED_CHUNK_LENGTH = 8 * CHUNK_LENGTH;
// A single block longer than this (a long list or table, a paragraph of many lines) is cut into
// parts of about CHUNK_LENGTH, each a block of the same kind, that the page shows joined up.
export const SPLIT_BLOCK_LENGTH = 2 * CHUNK_LENGTH;
// What a part holds of its block's Markdown source; its HTML is about twice as long.
const PART_SOURCE_LENGTH = CHUNK_LENGTH / 2;
// Raw HTML is cut only between its top-level elements, unless one of them runs past this.
const RAW_PART_LENGTH = 16 * CHUNK_LENGTH;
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

/** How a tag changes the number of open elements: +1, -1 or 0. */
function tagDepth([, closing, name, selfClosing]) {
  if (closing) return -1;
  return selfClosing || VOID_ELEMENTS.has(name.toLowerCase()) ? 0 : 1;
}

/** Elements a raw HTML block opens minus those it closes. */
function openedElements(html) {
  let opened = 0;
  for (const tag of html.matchAll(TAG)) opened += tagDepth(tag);
  return opened;
}

/** Raw HTML cut after tags that close all they opened, into parts of about `target`. */
function rawParts(html, target) {
  const parts = [];
  let start = 0;
  let opened = 0;
  for (const tag of html.matchAll(TAG)) {
    opened += tagDepth(tag);
    const end = tag.index + tag[0].length;
    if ((end - start >= target && opened <= 0) || end - start >= RAW_PART_LENGTH) {
      parts.push(html.slice(start, end));
      start = end;
      opened = 0;
    }
  }
  if (start < html.length) parts.push(html.slice(start));
  return parts;
}

/** Cuts `items` into runs whose `lengthOf` adds up to about `target`, where `canEnd` allows. */
function runsOf(items, lengthOf, target, canEnd = () => true) {
  const runs = [];
  let run = [];
  let length = 0;
  for (const item of items) {
    run.push(item);
    length += lengthOf(item);
    // Where the block allows no cut, a run still ends at twice the length.
    if ((length >= target && canEnd(item)) || length >= 2 * target) {
      runs.push(run);
      run = [];
      length = 0;
    }
  }
  if (run.length > 0) runs.push(run);
  return runs;
}

const cellsLength = (row) => row.reduce((sum, cell) => sum + cell.text.length + 3, 0);

// Each cuts a long block into blocks of its kind: a list into lists numbered on, a table into
// tables of its rows (the header in the first), a paragraph after its line breaks, raw HTML
// between its elements.
const PARTS = {
  html(_parser, token) {
    return rawParts(token.text, CHUNK_LENGTH);
  },
  list(parser, token) {
    let start = token.start;
    return runsOf(token.items, (item) => item.raw.length, PART_SOURCE_LENGTH).map((items) => {
      const part = parser.parser([{ ...token, items, start }]);
      if (token.ordered) start += items.length;
      return part;
    });
  },
  table(parser, token) {
    return runsOf(token.rows, cellsLength, PART_SOURCE_LENGTH).map((rows, index) => {
      const part = parser.parser([{ ...token, rows }]);
      return index === 0 ? part : part.replace(/<thead>[\s\S]*?<\/thead>\n?/, '');
    });
  },
  paragraph(parser, token) {
    const runs = runsOf(
      token.tokens,
      (inline) => inline.raw.length,
      PART_SOURCE_LENGTH,
      (inline) => inline.type === 'br',
    );
    return runs.map((tokens) => parser.parser([{ type: 'paragraph', raw: '', text: '', tokens }]));
  },
};

/** A block's HTML: `[html]`, or the parts of a long block with how each joins its neighbours. */
function blockParts(parser, token) {
  const html = parser.parser([token]);
  const cut = html.length > SPLIT_BLOCK_LENGTH ? PARTS[token.type] : undefined;
  const parts = cut ? cut(parser, token) : [html];
  if (parts.length === 1) return [{ html, join: '' }];
  return parts.map((part, index) => ({
    html: part,
    join: [
      token.type === 'table' ? 'table-part' : '',
      index > 0 ? 'continued' : '',
      index < parts.length - 1 ? 'continues' : '',
    ]
      .filter(Boolean)
      .join(' '),
  }));
}

/**
 * marked's HTML of a body as chunks `{html, join}` of about CHUNK_LENGTH: runs of whole top-level
 * blocks, and the parts of a long block one to a chunk, `join` naming how a part meets the parts
 * beside it ('continued', 'continues', and 'table-part' for the parts of a table). Joined, the
 * chunks of a body without long blocks are exactly marked's HTML of the whole body.
 */
export function renderChunks(parser, body) {
  const chunks = [];
  let html = '';
  let opened = 0;
  const flush = () => {
    if (html !== '') chunks.push({ html, join: '' });
    html = '';
    opened = 0;
  };
  for (const token of parser.lexer(body)) {
    const parts = blockParts(parser, token);
    if (parts.length > 1) {
      flush();
      chunks.push(...parts);
      continue;
    }
    html += parts[0].html;
    if (token.type === 'html') opened += openedElements(token.raw);
    if (html.length >= (opened > 0 ? UNCLOSED_CHUNK_LENGTH : CHUNK_LENGTH)) flush();
  }
  flush();
  return chunks;
}

/**
 * The answer to a render request `{id, body}`: `{id, chunks, lifted}` with marked's (unsanitised)
 * HTML in chunks `{html, join}`, long inline payloads lifted out of it (longPayloads.js), or
 * `{id, error}` when marked throws, a stack overflow on a deeply nested body among others.
 */
export function answerRenderRequest(parser, { id, body }) {
  try {
    return { id, ...liftPayloads(renderChunks(parser, typeof body === 'string' ? body : '')) };
  } catch (error) {
    return { id, error: String(error?.message ?? error) };
  }
}
