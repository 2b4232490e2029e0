// One-pass versions of the Markdown clean-ups that the plain-text helpers apply to message bodies.
// Each gives exactly what the global regular-expression replace named in its comment gives, but
// the regular expressions backtrack: from every unclosed "[" or "![" the engine scans to the end of
// the body, and from every line start inside a run of blank lines it rescans the whole run. A body
// of nothing but brackets or line breaks then costs time in the square of its length and freezes
// the page. These scanners look at each character a bounded number of times.

/**
 * Answers, for positions asked in non-decreasing order, the next index of `character` at or after
 * the position (or -1). One answer serves every position up to it, so the whole walk is one pass.
 * `text` is a string, or anything that answers `indexOf(character, from)` as one does.
 */
export function forwardFinder(text, character) {
  let found = -2;
  return (from) => {
    if (found === -1 || found >= from) return found;
    found = text.indexOf(character, from);
    return found;
  };
}

/**
 * Replaces every `<opener>label](address)`: with the label when `keepLabel`, else with nothing.
 * The label is everything up to the first "]" and the address everything up to the first ")",
 * line breaks included, as `\[([^\]]*)\]\([^)]*\)` matches them.
 */
function replaceBracketed(text, opener, keepLabel) {
  const nextClose = forwardFinder(text, ']');
  const nextParen = forwardFinder(text, ')');
  let out = '';
  let copied = 0;
  let start = text.indexOf(opener);
  while (start !== -1) {
    const labelStart = start + opener.length;
    const close = nextClose(labelStart);
    // Without a "]" (or later a ")") further on, no later opener can complete a construct either.
    if (close === -1) break;
    if (text[close + 1] !== '(') {
      start = text.indexOf(opener, start + 1);
      continue;
    }
    const end = nextParen(close + 2);
    if (end === -1) break;
    out += text.slice(copied, start);
    if (keepLabel) out += text.slice(labelStart, close);
    copied = end + 1;
    start = text.indexOf(opener, copied);
  }
  return copied === 0 ? text : out + text.slice(copied);
}

/** Removes every picture, alternative text included: `!\[[^\]]*\]\([^)]*\)` → "". */
export function removeImages(text) {
  return replaceBracketed(text, '![', false);
}

/** Replaces every link by its text: `\[([^\]]*)\]\([^)]*\)` → "$1". */
export function linkTexts(text) {
  return replaceBracketed(text, '[', true);
}

// The characters of the regular-expression class \s, and the line terminators that multi-line
// "^" and "$" stand next to.
const WHITESPACE = new Set(
  ' \t\n\v\f\r\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a' +
    '\u2028\u2029\u202f\u205f\u3000\ufeff',
);
const LINE_TERMINATORS = new Set('\n\r\u2028\u2029');

export const isWhitespace = (character) => WHITESPACE.has(character);
export const isLineTerminator = (character) => LINE_TERMINATORS.has(character);
/** The class `[^\S\n]`: white space other than the line feed. */
export const isBlankInLine = (character) => character !== '\n' && WHITESPACE.has(character);

// Replacing every run of white space by one space changes nothing where a run already is one
// space; matching only the runs that change saves a replacement per word on long bodies.
const FOLDABLE_WHITESPACE = /\s{2,}|[^\S ]/g;

/** Every run of white space (`\s+`) as one space. */
export function foldWhitespace(text) {
  return text.replace(FOLDABLE_WHITESPACE, ' ');
}

/** The end of the run of characters that pass `test`, starting at `from`. */
export function runEnd(text, from, test) {
  let end = from;
  while (end < text.length && test(text[end])) end++;
  return end;
}

/**
 * Removes what a multi-line pattern `^L*X` matches, L being the character class `isLeading` and X
 * the construct that `constructEnd(text, at)` recognises at `at` (its end index, or -1). As in the
 * regular expression, a match starts at a line start and takes the whole run of leading characters.
 * Every line start inside one leading run meets the same construct at the run's end, so that
 * answer is worked out once per run instead of once per line start.
 */
export function removeAtLineStarts(text, isLeading, constructEnd) {
  let out = '';
  let copied = 0;
  let leadingEnd = -1;
  let askedAt = -1;
  let answer = -1;
  let position = 0;
  while (position < text.length) {
    if (position > 0 && !isLineTerminator(text[position - 1])) {
      position++;
      continue;
    }
    if (position > leadingEnd) leadingEnd = runEnd(text, position, isLeading);
    if (leadingEnd !== askedAt) {
      askedAt = leadingEnd;
      answer = constructEnd(text, leadingEnd);
    }
    if (answer === -1) {
      position++;
      continue;
    }
    out += text.slice(copied, position);
    copied = answer;
    position = answer;
  }
  return copied === 0 ? text : out + text.slice(copied);
}
