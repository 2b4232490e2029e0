// Whether a body is safe to hand to marked. marked recurses once per level of block quotes and
// lists, so a few thousand ">" overflow the stack; it re-lexes a list's content at every level, so
// a deep list costs the square of its size; and its inline pass rescans the rest of a paragraph
// from every unmatched emphasis run, "[" or "<", so a paragraph dense with them costs its marks
// times its length. None of this is visible on real messages, which stay far below every limit
// here. One pass over the body measures all of it, before marked sees a character.

// About 30 printed pages of text; marked needs a few milliseconds per thousand characters.
export const MAX_MARKDOWN_LENGTH = 64_000;
// Block quotes and list levels on one line, counted together.
export const MAX_NESTING_DEPTH = 16;
// Sum over paragraphs and list items of (inline marks × their length): what marked's inline pass
// may have to rescan. A long paragraph with a few dozen links or bold spans stays near a hundred
// thousand.
export const MAX_INLINE_WORK = 4_000_000;

const TAB_WIDTH = 4;
const MAX_ORDERED_MARKER_DIGITS = 9;

const isDigit = (character) => character >= '0' && character <= '9';
const isMarkerEnd = (text, at) => at >= text.length || text[at] === ' ' || text[at] === '\t' || text[at] === '\n';

/** The end of a list marker ("-", "+", "*", or up to nine digits and "." or ")") at `at`, or -1. */
function listMarkerEnd(text, at) {
  const character = text[at];
  if (character === '-' || character === '+' || character === '*') return isMarkerEnd(text, at + 1) ? at + 1 : -1;
  let end = at;
  while (end < text.length && isDigit(text[end]) && end - at < MAX_ORDERED_MARKER_DIGITS) end++;
  if (end === at || (text[end] !== '.' && text[end] !== ')')) return -1;
  return isMarkerEnd(text, end + 1) ? end + 1 : -1;
}

/**
 * The containers a line opens: its quotation marks, its list markers, and the column of its first
 * list marker after the quotation marks (-1 when it has none), reading from `start`.
 */
function lineContainers(text, start) {
  let at = start;
  let quotes = 0;
  let markers = 0;
  let firstMarkerColumn = -1;
  let column = 0;
  for (;;) {
    while (at < text.length && (text[at] === ' ' || text[at] === '\t')) {
      column += text[at] === '\t' ? TAB_WIDTH : 1;
      at++;
    }
    if (text[at] === '>') {
      quotes++;
      at++;
      column = 0;
      continue;
    }
    const markerEnd = listMarkerEnd(text, at);
    if (markerEnd === -1) break;
    if (markers === 0) firstMarkerColumn = column;
    markers++;
    column += markerEnd - at;
    at = markerEnd;
  }
  return { quotes, markers, firstMarkerColumn, column, contentStart: at };
}

const isEmphasisMark = (character) => character === '*' || character === '_' || character === '`';

/** Emphasis and code runs, "[" and "<" between `from` and `to`. */
function inlineMarks(text, from, to) {
  let marks = 0;
  for (let at = from; at < to; at++) {
    const character = text[at];
    if (character === '[' || character === '<') marks++;
    else if (isEmphasisMark(character) && text[at - 1] !== character) marks++;
  }
  return marks;
}

/**
 * Why a body should not go to marked: "length", "nesting" or "inline", or null when it is fine.
 * @param {string} body
 */
export function markdownLimitExceeded(body) {
  if (body.length > MAX_MARKDOWN_LENGTH) return 'length';
  // Columns of the open list levels, innermost last, for the quotation depth they were opened at.
  let listColumns = [];
  let listQuotes = 0;
  let afterBlank = false;
  let paragraphStart = 0;
  let paragraphMarks = 0;
  let inlineWork = 0;
  let lineStart = 0;
  while (lineStart <= body.length) {
    let lineEnd = body.indexOf('\n', lineStart);
    if (lineEnd === -1) lineEnd = body.length;
    const line = lineContainers(body, lineStart);
    const blank = line.contentStart >= lineEnd || body.slice(line.contentStart, lineEnd).trim() === '';
    if (line.quotes !== listQuotes) {
      listColumns = [];
      listQuotes = line.quotes;
    }
    if (line.markers > 0) {
      while (listColumns.length > 0 && listColumns[listColumns.length - 1] >= line.firstMarkerColumn) listColumns.pop();
      listColumns.push(line.firstMarkerColumn);
    } else if (afterBlank && !blank) {
      // Text after a blank line that is not indented under a level closes that level.
      while (listColumns.length > 0 && listColumns[listColumns.length - 1] >= line.column) listColumns.pop();
    }
    const depth = line.quotes + listColumns.length + Math.max(0, line.markers - 1);
    if (depth > MAX_NESTING_DEPTH) return 'nesting';
    // marked lexes the inline text of each paragraph and each list item on its own.
    if (blank || line.markers > 0) {
      inlineWork += paragraphMarks * (lineStart - paragraphStart);
      paragraphMarks = 0;
      paragraphStart = blank ? lineEnd + 1 : lineStart;
    }
    if (!blank) paragraphMarks += inlineMarks(body, line.contentStart, lineEnd);
    afterBlank = blank;
    lineStart = lineEnd + 1;
  }
  inlineWork += paragraphMarks * (body.length - paragraphStart);
  return inlineWork > MAX_INLINE_WORK ? 'inline' : null;
}
