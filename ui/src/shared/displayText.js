// What a text costs to lay out, bounded for display only: what is stored, searched, copied and
// shared stays as it came. Combining marks stack on the character before them, and the engine
// shapes a base with all of its marks as one piece: tens of thousands of them behind one letter
// hold a page for seconds. As in the stream-safe text format, at most 30 marks follow one another;
// the rest of such a run is left out (a joiner inserted instead would keep the whole run in one
// piece). Pictographs joined by zero-width joiners are one piece too, and cost more than marks (a
// thousand of them, a quarter of a second; twenty thousand, fourteen): a pictograph that follows a
// joiner counts as one more of the run. Views that show a text in a line or two also cut it to
// what those lines can hold, and a cut never falls inside a grapheme cluster (a letter and its
// marks, a flag, a joined pictograph, a syllable of jamo, a conjunct).

export const MAX_MARKS_IN_A_ROW = 30;
// A run this long is not meant to be read; the text is not looked at past it, so no run costs more.
export const LONGEST_RUN_READ = 4096;
// A one- or two-line label: far more than its lines show.
export const LINE_TEXT_LENGTH = 400;
// A cut is told by the code point after it as well: at most two code units past the length.
export const READ_PAST_CUT = 2;

// The code points that continue the character before them instead of starting one: marks, the
// other grapheme extenders (tags of flag sequences among them), skin-tone modifiers and the
// zero-width joiner.
const EXTENDING = /[\p{M}\p{Grapheme_Extend}\p{Emoji_Modifier}\u200d]/u;
const PICTOGRAPHIC = /\p{Extended_Pictographic}/u;
const JOINER = 0x200d;
const EXTENDS = 1;
const PICTOGRAPH = 2;
// Below U+00A9 no code point extends or is a pictograph; the ideographs and Hangul syllables
// hold neither.
const FIRST_CLASSED = 0xa9;
const FIRST_IDEOGRAPH = 0x3400;
const LAST_IDEOGRAPH = 0x9fff;
const FIRST_HANGUL_SYLLABLE = 0xac00;
const LAST_HANGUL_SYLLABLE = 0xd7a3;
const BLOCK_BITS = 8;
const BLOCK_SIZE = 1 << BLOCK_BITS;

// One answer per code point, worked out a block of 256 at a time: a Unicode property test per
// character would make a long text cost several times more.
const classBlocks = new Map();

function classOf(codePoint) {
  if (codePoint < FIRST_CLASSED) return 0;
  if (codePoint >= FIRST_IDEOGRAPH && codePoint <= LAST_IDEOGRAPH) return 0;
  if (codePoint >= FIRST_HANGUL_SYLLABLE && codePoint <= LAST_HANGUL_SYLLABLE) return 0;
  const block = codePoint >> BLOCK_BITS;
  let classes = classBlocks.get(block);
  if (classes === undefined) {
    classes = new Uint8Array(BLOCK_SIZE);
    for (let offset = 0; offset < BLOCK_SIZE; offset++) {
      const character = String.fromCodePoint((block << BLOCK_BITS) | offset);
      classes[offset] = (EXTENDING.test(character) ? EXTENDS : 0) | (PICTOGRAPHIC.test(character) ? PICTOGRAPH : 0);
    }
    classBlocks.set(block, classes);
  }
  return classes[codePoint & (BLOCK_SIZE - 1)];
}

/** Whether `codePoint`, after `previous`, goes on with the run of what one piece holds. */
function continuesRun(previous, codePoint) {
  const kind = classOf(codePoint);
  return (kind & EXTENDS) !== 0 || (previous === JOINER && (kind & PICTOGRAPH) !== 0);
}

const unitsOf = (codePoint) => (codePoint > 0xffff ? 2 : 1);
const isHighSurrogate = (unit) => unit >= 0xd800 && unit <= 0xdbff;
const isLowSurrogate = (unit) => unit >= 0xdc00 && unit <= 0xdfff;
/** Whether `position` falls between the two halves of a surrogate pair. */
const splitsPair = (text, position) =>
  isHighSurrogate(text.charCodeAt(position - 1)) && isLowSurrogate(text.charCodeAt(position));

/**
 * The text as a view shows it: no more than 30 extending code points in a row, and at most
 * `maxLength` UTF-16 code units of whole grapheme clusters, followed by `ellipsis` when it was
 * cut. Ordinary text comes back as the same string.
 */
export function displayText(value, maxLength = Infinity, ellipsis = '') {
  const text = typeof value === 'string' ? value : String(value ?? '');
  let out = '';
  let copied = 0;
  let kept = 0;
  let run = 0;
  let previous = 0;
  let position = 0;
  while (position < text.length) {
    const codePoint = text.codePointAt(position);
    const units = unitsOf(codePoint);
    if (!continuesRun(previous, codePoint)) {
      run = 0;
    } else if (++run > MAX_MARKS_IN_A_ROW) {
      out += text.slice(copied, position);
      const end = runEnd(text, position, previous);
      if (end === -1) return out + ellipsis;
      copied = position = end;
      run = 0;
      previous = 0;
      continue;
    }
    if (kept + units > maxLength) return graphemePrefix(out + text.slice(copied, position + units), kept) + ellipsis;
    kept += units;
    position += units;
    previous = codePoint;
  }
  return copied === 0 ? text : out + text.slice(copied);
}

/** Where the run at `position` (after `previous`) ends, or -1 when it is longer than is read. */
function runEnd(text, position, previous) {
  let end = position;
  let before = previous;
  for (let read = 0; end < text.length; read++) {
    const codePoint = text.codePointAt(end);
    if (!continuesRun(before, codePoint)) return end;
    if (read >= LONGEST_RUN_READ) return -1;
    end += unitsOf(codePoint);
    before = codePoint;
  }
  return end;
}

// Grapheme clusters as the engine's segmenter draws them, and one rule that Chromium 102's does not
// know: conjuncts through the linkers that newer Unicode joins as it joins a Devanagari one (a
// Khmer coeng, a Myanmar virama, a Balinese adeg adeg, ...).
const GRAPHEMES = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
// For every cluster it answers, the segmenter takes longer the longer the text it was handed (ten
// thousand characters, a twentieth of a second; a hundred thousand, minutes), so it is handed
// windows of this many code units.
const SEGMENT_WINDOW = 256;
// Viramas and stackers that join the consonant after them to the one before.
const LINKERS = new Set([
  0x094d, 0x09cd, 0x0acd, 0x0b4d, 0x0c4d, 0x0d4d, 0x1039, 0x17d2, 0x1a60, 0x1b44, 0x1bab, 0xa9c0, 0xaaf6, 0x10a3f,
  0x11133, 0x113d0, 0x1193e, 0x11a47, 0x11a99, 0x11f42,
]);
const LETTER = /\p{L}/u;
const CONJUNCT_EXTENDING = /[\p{Grapheme_Extend}\u200d]/u;
const NON_JOINER = 0x200c;
// No conjunct has more marks than a shown text lets through.
const CONJUNCT_MARKS_READ = 2 * MAX_MARKS_IN_A_ROW;

function codePointBefore(text, position) {
  return position >= 2 && splitsPair(text, position - 1)
    ? text.codePointAt(position - 2)
    : text.charCodeAt(position - 1);
}

/**
 * Whether the letter at `position` is the next consonant of a conjunct: a letter, marks among
 * which a linker, and this letter are one cluster.
 */
export function continuesConjunct(text, position) {
  if (position <= 0 || position >= text.length) return false;
  if (!LETTER.test(String.fromCodePoint(text.codePointAt(position)))) return false;
  let linked = false;
  let at = position;
  for (let read = 0; at > 0 && read <= CONJUNCT_MARKS_READ; read++) {
    const codePoint = codePointBefore(text, at);
    const character = String.fromCodePoint(codePoint);
    if (LINKERS.has(codePoint)) linked = true;
    else if (codePoint === NON_JOINER || !CONJUNCT_EXTENDING.test(character)) return linked && LETTER.test(character);
    at -= unitsOf(codePoint);
  }
  return false;
}

/** Where each grapheme cluster of `text` ends, in order, the last one at the text's end. */
export function* graphemeEnds(text) {
  let start = 0;
  let window = SEGMENT_WINDOW;
  while (start < text.length) {
    let end = Math.min(text.length, start + window);
    // A window never ends between the two halves of a surrogate pair.
    if (splitsPair(text, end)) end++;
    const starts = [];
    for (const { index } of GRAPHEMES.segment(text.slice(start, end))) starts.push(start + index);
    if (end === text.length) starts.push(end);
    // The last cluster of a window may go on past it: the next window starts where it starts.
    else if (starts.length < 2) {
      window *= 2;
      continue;
    }
    window = SEGMENT_WINDOW;
    for (let k = 1; k < starts.length; k++) if (!continuesConjunct(text, starts[k])) yield starts[k];
    start = starts[starts.length - 1];
  }
}

/**
 * The longest start of `text` made of whole grapheme clusters and at most `length` code units
 * long; only `READ_PAST_CUT` code units past `length` are read.
 */
export function graphemePrefix(text, length) {
  if (text.length <= length) return text;
  let last = 0;
  for (const end of graphemeEnds(text.slice(0, length + READ_PAST_CUT))) {
    if (end > length) break;
    last = end;
  }
  return text.slice(0, last);
}

// A boundary depends on the text before it only through runs of marks (at most 30 in a shown
// text, two code units each at most) and runs of regional indicators (paired from the run's start):
// a window read from the middle of a text is started at the start of such a run of indicators, and
// no boundary is taken from its first code units.
const WINDOW_LEAD = 2 * MAX_MARKS_IN_A_ROW + 4;
const isRegionalIndicator = (codePoint) => codePoint >= 0x1f1e6 && codePoint <= 0x1f1ff;

/**
 * The last grapheme boundary of a shown `text` after `from` (itself one) and at or before `to`,
 * found by reading only a window before `to`; `to` itself, on a code point, when one cluster fills
 * the window (a run of thousands of joined jamo or the like).
 */
function boundaryBefore(text, from, to) {
  let start = Math.max(from, to - 2 * WINDOW_LEAD);
  if (start > from && splitsPair(text, start)) start--;
  while (start > from && isRegionalIndicator(codePointBefore(text, start))) start -= 2;
  const trusted = start === from ? from + 1 : start + WINDOW_LEAD;
  const segments = GRAPHEMES.segment(text.slice(start, to + READ_PAST_CUT));
  for (let at = to; at >= trusted;) {
    const boundary = start + segments.containing(at - start).index;
    if (boundary < trusted) break;
    if (!continuesConjunct(text, boundary)) return boundary;
    at = boundary - 1;
  }
  return splitsPair(text, to) ? to - 1 : to;
}

/**
 * A shown text in parts of at most `length` code units, each ending where a grapheme cluster
 * ends; joined, the parts are the text.
 */
export function textParts(text, length) {
  const parts = [];
  let from = 0;
  while (text.length - from > length) {
    const to = boundaryBefore(text, from, from + length);
    parts.push(text.slice(from, to));
    from = to;
  }
  parts.push(text.slice(from));
  return parts;
}
