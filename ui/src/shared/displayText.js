// What a text costs to lay out, bounded for display only: what is stored, searched, copied and
// shared stays as it came. Combining marks stack on the character before them, and the engine
// shapes a base with all of its marks as one piece: tens of thousands of them behind one letter
// hold a page for seconds. As in the stream-safe text format, at most 30 marks follow one another;
// the rest of such a run is left out (a joiner inserted instead would keep the whole run in one
// piece). Views that show a text in a line or two also cut it to what those lines can hold.

export const MAX_MARKS_IN_A_ROW = 30;
// A run this long is not meant to be read; the text is not looked at past it, so no run costs more.
export const LONGEST_RUN_READ = 4096;
// A one- or two-line label: far more than its lines show.
export const LINE_TEXT_LENGTH = 400;

// The code points that continue the character before them instead of starting one: marks, the
// other grapheme extenders (tags of flag sequences among them), skin-tone modifiers and the
// zero-width joiner.
const EXTENDING = /[\p{M}\p{Grapheme_Extend}\p{Emoji_Modifier}\u200d]/u;
// Below U+0300 no code point extends; the ideographs and Hangul syllables hold none either.
const FIRST_EXTENDING = 0x300;
const FIRST_IDEOGRAPH = 0x3400;
const LAST_IDEOGRAPH = 0x9fff;
const FIRST_HANGUL_SYLLABLE = 0xac00;
const LAST_HANGUL_SYLLABLE = 0xd7a3;
const BLOCK_BITS = 8;
const BLOCK_SIZE = 1 << BLOCK_BITS;

// One answer per code point, worked out a block of 256 at a time: a Unicode property test per
// character would make a long text cost several times more.
const extendingBlocks = new Map();

function isExtending(codePoint) {
  if (codePoint < FIRST_EXTENDING) return false;
  if (codePoint >= FIRST_IDEOGRAPH && codePoint <= LAST_IDEOGRAPH) return false;
  if (codePoint >= FIRST_HANGUL_SYLLABLE && codePoint <= LAST_HANGUL_SYLLABLE) return false;
  const block = codePoint >> BLOCK_BITS;
  let flags = extendingBlocks.get(block);
  if (flags === undefined) {
    flags = new Uint8Array(BLOCK_SIZE);
    for (let offset = 0; offset < BLOCK_SIZE; offset++)
      flags[offset] = EXTENDING.test(String.fromCodePoint((block << BLOCK_BITS) | offset)) ? 1 : 0;
    extendingBlocks.set(block, flags);
  }
  return flags[codePoint & (BLOCK_SIZE - 1)] === 1;
}

const unitsOf = (codePoint) => (codePoint > 0xffff ? 2 : 1);

/**
 * The text as a view shows it: no more than 30 extending code points in a row, and at most
 * `maxLength` UTF-16 code units (a surrogate pair is never split), followed by `ellipsis` when it
 * was cut. Ordinary text comes back as the same string.
 */
export function displayText(value, maxLength = Infinity, ellipsis = '') {
  const text = typeof value === 'string' ? value : String(value ?? '');
  let out = '';
  let copied = 0;
  let kept = 0;
  let run = 0;
  let position = 0;
  while (position < text.length) {
    const codePoint = text.codePointAt(position);
    const units = unitsOf(codePoint);
    if (!isExtending(codePoint)) {
      run = 0;
    } else if (++run > MAX_MARKS_IN_A_ROW) {
      out += text.slice(copied, position);
      const end = runEnd(text, position);
      if (end === -1) return out + ellipsis;
      copied = position = end;
      run = 0;
      continue;
    }
    if (kept + units > maxLength) return out + text.slice(copied, position) + ellipsis;
    kept += units;
    position += units;
  }
  return copied === 0 ? text : out + text.slice(copied);
}

/** Where the run of extending code points at `position` ends, or -1 when it is longer than is read. */
function runEnd(text, position) {
  let end = position;
  for (let read = 0; end < text.length; read++) {
    const codePoint = text.codePointAt(end);
    if (!isExtending(codePoint)) return end;
    if (read >= LONGEST_RUN_READ) return -1;
    end += unitsOf(codePoint);
  }
  return end;
}
