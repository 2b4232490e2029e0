// Branches of the reader drawer: reading progress, font size, fallbacks and the copied text.
import { resolveUrl } from '../common/helpers.js';
import { LINE_TEXT_LENGTH, displayText, textParts } from '../../../shared/displayText.js';

export const FONT_STORAGE_KEY = 'lorvex:font';
export const FONT_SIZES = [
  { value: 'sm', label: 'A-' },
  { value: 'base', label: '标准' },
  { value: 'lg', label: 'A+' },
];
const MIN_PROGRESS = 4;
// A title is shown whole. One far longer than any real title (a few hundred kilobytes take the
// engine a second to lay out) is shown in parts of this many code units, each laid out only once
// it comes into view.
export const TITLE_PART_LENGTH = 2048;

/** Percentage of the reading-progress bar after a scroll. */
export function readingProgressOf({ scrollTop, scrollHeight, clientHeight }) {
  const range = scrollHeight - clientHeight;
  if (range <= 0) return 100;
  return Math.min(100, Math.max(MIN_PROGRESS, (scrollTop / range) * 100));
}

// The stored word is used as it is: an unknown word simply marks no size button active.
export function storedFontSize(storage) {
  let word = null;
  try {
    word = storage?.getItem(FONT_STORAGE_KEY);
  } catch {
    word = null;
  }
  return word ? word : 'base';
}

export function saveFontSize(storage, word) {
  try {
    storage?.setItem(FONT_STORAGE_KEY, word);
  } catch {
    /* storage full or refused: the choice still holds for this run */
  }
}

// Texts laid out by the reader, its attachment player and the now-playing bar (the copied and
// shared texts stay whole).
export const readerTitlePartsOf = (title) =>
  textParts(displayText(title ? title : '（无标题）', Infinity, '…'), TITLE_PART_LENGTH);
export const coverAltOf = (title) => displayText(title ? title : '封面图', LINE_TEXT_LENGTH);
export const audioTitleOf = (title) => displayText(title ? title : '资讯音频');
export const audioNameOf = (audio) => displayText(audio?.name || '资讯音频', LINE_TEXT_LENGTH);

/** The title a track carries into the now-playing bar: whole, for its tooltip. */
export function trackTitleOf(title, audio) {
  return displayText(title || audio?.name || '资讯音频');
}

/** What "分享资讯" copies: the link, or the title when there is none. */
export function copyTextOf(message) {
  return message.link ? message.link : message.title;
}

export function imageUrlsOf(message, serverUrl) {
  return (message?.images ?? []).map((path) => resolveUrl(path, serverUrl));
}

/** Escape closes the reader only when nothing is laid over it. */
export function escapeCloses(key, { open, posterOpen, confirmOpen }) {
  return key === 'Escape' && open && !posterOpen && !confirmOpen;
}
