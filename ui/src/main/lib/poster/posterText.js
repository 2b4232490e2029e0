// Texts of the share poster: Markdown turned into plain paragraphs, the line wrapping that the
// drawing uses, the share text for the clipboard, and the picture's file name.
import {
  foldWhitespace,
  isBlankInLine,
  isLineTerminator,
  isWhitespace,
  linkTexts,
  removeAtLineStarts,
  removeImages,
  runEnd,
} from '../common/markdownScan.js';
import { graphemeEnds, graphemePrefix } from '../../../shared/displayText.js';

export const posterSiteUrl = 'https://tesserin.app/';
export const posterSiteHost = 'tesserin.app';

export const POSTER_TEXT_WIDTH = 936;
export const TITLE_MAX_LINES = 4;
// A chunk of sentences becomes one paragraph on the poster; longer runs read as a wall of text.
const CHUNK_LIMIT = 150;
const EXCERPT_LIMIT = 120;
// No line of visible characters gets near this many within the text width (under 4 px each), but
// a run of zero-width characters never fills a line, and measuring a line that only grows costs
// the square of its length. Such a run is broken here instead.
export const MAX_LINE_CODE_POINTS = 256;
const HEADING_MARK = '#';
const MAX_HEADING_LEVEL = 6;
const RULE_CHARACTERS = '-*_';
const MIN_RULE_LENGTH = 3;

/** `#{1,6}\s+` at `at`: its end, or -1. */
function headingMarkEnd(text, at) {
  const marks = runEnd(text, at, (character) => character === HEADING_MARK) - at;
  if (marks < 1 || marks > MAX_HEADING_LEVEL) return -1;
  const spaceEnd = runEnd(text, at + marks, isWhitespace);
  return spaceEnd > at + marks ? spaceEnd : -1;
}

/** `>\s?` at `at`: its end, or -1. */
function quoteMarkEnd(text, at) {
  if (text[at] !== '>') return -1;
  return at + 1 < text.length && isWhitespace(text[at + 1]) ? at + 2 : at + 1;
}

/**
 * `(?:-{3,}|\*{3,}|_{3,})\s*$` (multi-line) at `at`: its end, or -1. The trailing white space is
 * taken up to the last line end inside it, or to the end of the text.
 */
function ruleEnd(text, at) {
  const mark = text[at];
  if (mark === undefined || !RULE_CHARACTERS.includes(mark)) return -1;
  const marksEnd = runEnd(text, at, (character) => character === mark);
  if (marksEnd - at < MIN_RULE_LENGTH) return -1;
  const spaceEnd = runEnd(text, marksEnd, isWhitespace);
  if (spaceEnd === text.length) return spaceEnd;
  for (let end = spaceEnd - 1; end >= marksEnd; end--) {
    if (isLineTerminator(text[end])) return end;
  }
  return -1;
}

/**
 * Markdown → plain text for the poster: chunks of whole sentences separated by single line breaks.
 * Leading blanks before a heading or quotation mark stay on their own line, so a heading after a
 * blank line keeps its paragraph of its own instead of joining the one above it.
 */
export function posterPlainText(markdown) {
  const paragraphs = removePosterMarkup(markdown)
    .split(/\n\s*\n/)
    .map((paragraph) => foldWhitespace(paragraph).trim())
    .filter((paragraph) => paragraph !== '');
  return regroupSentences(paragraphs).join('\n');
}

/** The body with code fences, pictures, link addresses, heading, quotation and rule marks, "*" and "~" gone. */
export function removePosterMarkup(markdown) {
  let text = String(markdown ?? '');
  text = text.replace(/```[\s\S]*?```/g, '\n\n');
  text = text.replace(/`([^`]+)`/g, '$1');
  // The next five steps are, in order, the multi-line replaces of `!\[[^\]]*\]\([^)]*\)` by "",
  // `\[([^\]]*)\]\([^)]*\)` by "$1", and of `^[^\S\n]*#{1,6}\s+`, `^[^\S\n]*>\s?` and
  // `^\s*(?:-{3,}|\*{3,}|_{3,})\s*$` by "", done in one pass each (see markdownScan.js).
  text = removeImages(text);
  text = linkTexts(text);
  text = removeAtLineStarts(text, isBlankInLine, headingMarkEnd);
  text = removeAtLineStarts(text, isBlankInLine, quoteMarkEnd);
  text = removeAtLineStarts(text, isWhitespace, ruleEnd);
  return text.replace(/[*~]/g, '');
}

/** Splits paragraphs into chunks of whole sentences of at most 150 UTF-16 units; a longer sentence stays whole. */
export function regroupSentences(paragraphs) {
  const chunks = [];
  for (const paragraph of paragraphs) {
    const sentences = paragraph.split(/(?<=[。！？；])/).filter((sentence) => sentence !== '');
    let chunk = '';
    for (const sentence of sentences) {
      if (chunk === '') chunk = sentence;
      else if (chunk.length + sentence.length <= CHUNK_LIMIT) chunk += sentence;
      else {
        chunks.push(chunk);
        chunk = sentence;
      }
    }
    if (chunk !== '') chunks.push(chunk);
  }
  return chunks;
}

/**
 * Fills lines grapheme cluster by cluster (a flag or a letter with its marks is never split
 * between lines) while `measure` says they fit the text width.
 * `take(line)` stores a full line and answers false when no further line may follow.
 * Answers the pending, not yet stored line, or null when `take` refused.
 */
function fillLines(piece, measure, take) {
  let line = '';
  let codePoints = 0;
  let start = 0;
  for (const end of graphemeEnds(piece)) {
    const cluster = piece.slice(start, end);
    const size = codePointCount(cluster);
    start = end;
    const candidate = line + cluster;
    if (line === '' || (codePoints + size <= MAX_LINE_CODE_POINTS && measure(candidate) <= POSTER_TEXT_WIDTH)) {
      line = candidate;
      codePoints += size;
      continue;
    }
    if (!take(line)) return null;
    line = cluster;
    codePoints = size;
  }
  return line;
}

function codePointCount(text) {
  let count = 0;
  for (let at = 0; at < text.length; at += text.codePointAt(at) > 0xffff ? 2 : 1) count++;
  return count;
}

/** The title as at most four lines; a line break in the title starts a new line; no ellipsis when cut. */
export function wrapTitle(text, measure) {
  const lines = [];
  const take = (line) => {
    lines.push(line);
    return lines.length < TITLE_MAX_LINES;
  };
  for (const raw of String(text ?? '').split('\n')) {
    const piece = raw.trim();
    if (piece === '') continue;
    const pending = fillLines(piece, measure, take);
    if (pending === null || lines.length >= TITLE_MAX_LINES) break;
    if (pending !== '' && !take(pending)) break;
  }
  return lines.slice(0, TITLE_MAX_LINES);
}

/**
 * The body as at most `limit` lines, a blank line ("") between paragraphs.
 * @returns {{lines: string[], truncated: boolean}}
 */
export function wrapBody(text, limit, measure) {
  const lines = [];
  let truncated = false;
  const take = (line) => {
    if (lines.length + 1 > limit) {
      truncated = true;
      return false;
    }
    lines.push(line);
    return true;
  };
  const paragraphs = String(text ?? '')
    .split('\n')
    .map((paragraph) => paragraph.trim())
    .filter((paragraph) => paragraph !== '');
  for (const paragraph of paragraphs) {
    if (lines.length > 0 && !take('')) break;
    const pending = fillLines(paragraph, measure, take);
    if (pending === null || (pending !== '' && !take(pending))) break;
  }
  return { lines, truncated };
}

/** The lines as drawn: a cut body's last written line loses its trailing punctuation and ends in "…". */
export function visibleBodyLines({ lines, truncated }) {
  if (!truncated) return lines;
  const shown = [...lines];
  for (let k = shown.length - 1; k >= 0; k--) {
    if (shown[k] === '') continue;
    shown[k] = shown[k].replace(/[，。；、,. ]+$/, '') + '…';
    break;
  }
  return shown;
}

/** "macOS 客户端" on Apple systems, "Linux 客户端" on Linux, "Windows 客户端" otherwise. */
export function platformLabel(userAgent = globalThis.navigator?.userAgent ?? '') {
  if (/mac|iphone|ipad/i.test(userAgent)) return 'macOS 客户端';
  if (/linux/i.test(userAgent) && !/android/i.test(userAgent)) return 'Linux 客户端';
  return 'Windows 客户端';
}

const pad2 = (n) => String(n).padStart(2, '0');

/** A `created_at` text as local "YYYY-MM-DD HH:mm"; "" when it is not a date. */
export function formatPosterDate(createdAt) {
  if (typeof createdAt !== 'string' || createdAt.trim() === '') return '';
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return '';
  const day = `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
  return `${day} ${pad2(date.getHours())}:${pad2(date.getMinutes())}`;
}

/** The product site with the poster's campaign keys; an id that is not a number counts as 0. */
export function posterUrl(id) {
  const number = Number(id);
  const campaign = Number.isFinite(number) ? number : 0;
  return `${posterSiteUrl}?utm_source=poster&utm_medium=longimage&utm_campaign=msg-${campaign}`;
}

/** The text that "复制文案" puts on the clipboard. */
export function shareText(message, channelName, userAgent) {
  const title = String(message?.title ?? '').trim();
  const plain = foldWhitespace(posterPlainText(message?.body)).trim();
  const excerpt = graphemePrefix(plain, EXCERPT_LIMIT);
  const meta = [channelName, formatPosterDate(message?.createdAt)].filter((part) => part).join(' · ');
  const parts = [message?.level === 'urgent' ? `【紧急】${title}` : title];
  if (meta !== '') parts.push(meta);
  if (excerpt !== '') parts.push(excerpt.length === EXCERPT_LIMIT || excerpt !== plain ? `${excerpt}…` : excerpt);
  parts.push(`更多实时资讯，${platformLabel(userAgent)}免费获取：${posterUrl(message?.id)}`);
  return parts.join('\n\n');
}

/** Local time as YYYYMMDD-HHMMSS. */
export function fileTimestamp(date = new Date()) {
  const day = `${date.getFullYear()}${pad2(date.getMonth() + 1)}${pad2(date.getDate())}`;
  return `${day}-${pad2(date.getHours())}${pad2(date.getMinutes())}${pad2(date.getSeconds())}`;
}

export function posterFileName(id, date = new Date()) {
  return `分享-${id}-${fileTimestamp(date)}.png`;
}

/** What the dialog draws from a feed message. */
export function toPosterMessage(message) {
  return {
    id: message?.id,
    title: message?.title ?? '',
    body: message?.body ?? '',
    level: message?.level ?? 'normal',
    createdAt: message?.created_at ?? '',
  };
}
