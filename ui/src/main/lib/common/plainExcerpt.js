// The start of a body's plain text, without cleaning the whole body first. A card, a timeline item
// and an alert show a few dozen characters of it, while a body may be a megabyte, most of it an
// inline picture. The result is exactly `stripMarkdown(text).slice(0, length)`: pictures go, links
// keep their text, the six markup characters are deleted and white space folds to one space. Only
// the part of the body that yields those characters is read; a picture or a link address, however
// long, is passed over by searching for its end.
import { forwardFinder, isWhitespace } from './markdownScan.js';
import { READ_PAST_CUT, displayText } from '../../../shared/displayText.js';

const MARKUP = new Set('#>*`_~');
// Markup and white space together: deleted, or folded into a single space.
const QUIET_RUN = /[#>*`_~\s]+/y;
const WHITE_SPACE = /\s/;

const isQuiet = (character) => MARKUP.has(character) || isWhitespace(character);

/** `stripMarkdown(markdown).slice(0, length)`, reading only as far as that needs. */
export function plainExcerpt(markdown, length) {
  const text = String(markdown ?? '');
  const pictures = createPictureFinder(text);
  const pictureFree = createPictureFreeView(text, pictures);
  const nextLink = createLinkFinder(text, pictureFree);
  let out = '';
  let spacePending = false;
  const full = () => out.length >= length;

  // Text without pictures or links in it: markup deleted, white space folded, the ends trimmed
  // (a space is written only once a visible character follows it).
  function takePlain(from, to) {
    let at = from;
    while (at < to && !full()) {
      if (isQuiet(text[at])) {
        QUIET_RUN.lastIndex = at;
        QUIET_RUN.test(text);
        const runEnd = Math.min(QUIET_RUN.lastIndex, to);
        if (!spacePending && WHITE_SPACE.test(text.slice(at, runEnd))) spacePending = true;
        at = runEnd;
        continue;
      }
      if (spacePending && out !== '') out += ' ';
      spacePending = false;
      out += text[at];
      at++;
    }
  }

  function takePictureFree(from, to) {
    let at = from;
    while (at < to && !full()) {
      const picture = pictures.firstFrom(at);
      if (picture === null || picture.start >= to) {
        takePlain(at, to);
        return;
      }
      takePlain(at, picture.start);
      at = picture.end;
    }
  }

  let position = 0;
  while (!full()) {
    const link = nextLink(position);
    takePictureFree(position, link === null ? text.length : link.start);
    if (link === null) break;
    takePictureFree(link.labelStart, link.labelEnd);
    position = link.end;
  }
  return out.slice(0, length);
}

/** The excerpt as a view shows it (`displayText`): at most `length` code units, of whole grapheme clusters. */
export function shownExcerpt(markdown, length) {
  return displayText(plainExcerpt(markdown, length + READ_PAST_CUT), length);
}

/**
 * The pictures that `removeImages` removes, found in its order and only as far as asked. A
 * picture is "![", its text up to the first "]", then "(" and its address up to the first ")".
 */
function createPictureFinder(text) {
  const nextClose = forwardFinder(text, ']');
  const nextParen = forwardFinder(text, ')');
  const found = [];
  let searchFrom = 0;
  let ended = false;

  function findOneMore() {
    while (!ended) {
      const start = text.indexOf('![', searchFrom);
      if (start === -1) break;
      const close = nextClose(start + 2);
      // Without a "]" (or later a ")") further on, no later opener completes a picture either.
      if (close === -1) break;
      // Every opener before this "]" ends its text at the same "]" and fails the same way.
      if (text[close + 1] !== '(') {
        searchFrom = close + 1;
        continue;
      }
      const end = nextParen(close + 2);
      if (end === -1) break;
      searchFrom = end + 1;
      found.push({ start, end: end + 1 });
      return true;
    }
    ended = true;
    return false;
  }

  return {
    /** The first picture that starts at or after `position`, or null. */
    firstFrom(position) {
      while ((found.length === 0 || found[found.length - 1].start < position) && findOneMore());
      let low = 0;
      let high = found.length;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (found[middle].start < position) low = middle + 1;
        else high = middle;
      }
      return low < found.length ? found[low] : null;
    },
  };
}

/**
 * The text as `removeImages` leaves it, read in place: positions are those of the original text,
 * and the characters of pictures are passed over. Positions asked are never inside a picture.
 */
function createPictureFreeView(text, pictures) {
  function indexOf(character, from) {
    let at = from;
    for (;;) {
      const found = text.indexOf(character, at);
      if (found === -1) return -1;
      const picture = pictures.firstFrom(at);
      if (picture === null || picture.start > found) return found;
      at = picture.end;
    }
  }

  return {
    indexOf,
    /** The first position at or after `position` that is not inside a picture. */
    visibleFrom(position) {
      let at = position;
      for (let picture = pictures.firstFrom(at); picture !== null && picture.start === at;) {
        at = picture.end;
        picture = pictures.firstFrom(at);
      }
      return at;
    },
  };
}

/** The links that `linkTexts` replaces in the picture-free text, each after the previous one. */
function createLinkFinder(text, pictureFree) {
  const nextClose = forwardFinder(pictureFree, ']');
  const nextParen = forwardFinder(pictureFree, ')');
  let ended = false;
  return function nextLink(from) {
    let searchFrom = from;
    while (!ended) {
      const start = pictureFree.indexOf('[', searchFrom);
      if (start === -1) break;
      const close = nextClose(start + 1);
      if (close === -1) break;
      const opening = pictureFree.visibleFrom(close + 1);
      if (text[opening] !== '(') {
        searchFrom = close + 1;
        continue;
      }
      const end = nextParen(opening + 1);
      if (end === -1) break;
      return { start, labelStart: start + 1, labelEnd: close, end: end + 1 };
    }
    ended = true;
    return null;
  };
}
