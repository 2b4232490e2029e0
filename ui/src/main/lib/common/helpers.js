// Pure helpers shared by the main page's stores and views. None of them throws: input that cannot be
// read gives the fallback each one names. Dates are read and shown in the page's local time zone.
import { foldWhitespace, linkTexts, removeImages } from './markdownScan.js';
import { LINE_TEXT_LENGTH, displayText } from '../../../shared/displayText.js';
export { resolveUrl } from '../../../shared/url.js';

const MARKUP_CHARACTERS = /[#>*`_~]/g;
const READING_CHARACTERS_PER_MINUTE = 400;
const BYTES_PER_KB = 1024;
const BYTES_PER_MB = 1024 * 1024;
const UNCATEGORISED = '未分类';
const WEEKDAYS = ['星期日', '星期一', '星期二', '星期三', '星期四', '星期五', '星期六'];

/**
 * One line of plain text from Markdown, for searching, excerpts and reading time. Pictures
 * (`!\[[^\]]*\]\([^)]*\)`) go, links (`\[([^\]]*)\]\([^)]*\)`) keep their text; both in one pass
 * over the body, whatever brackets it holds.
 */
export function stripMarkdown(text) {
  // Not remembered by text: the engine hashes a long string by its length alone, so bodies of one
  // length would be told apart only by comparing them. Those who ask again remember by record.
  const markdown = String(text ?? '');
  return foldWhitespace(linkTexts(removeImages(markdown)).replace(MARKUP_CHARACTERS, '')).trim();
}

/** Whole minutes of reading, at least one; the length counts UTF-16 code units. */
export function readingMinutes(text) {
  return readingMinutesOfLength(stripMarkdown(text).length);
}

/** Whole minutes of reading of a plain text of `length` UTF-16 code units, at least one. */
export function readingMinutesOfLength(length) {
  return Math.max(1, Math.round(length / READING_CHARACTERS_PER_MINUTE));
}

/** The date of a message time, or null when it does not read as one. */
export function parseTime(value) {
  if (value == null || value === '') return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

const twoDigits = (n) => String(n).padStart(2, '0');
const hourMinute = (date) => `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;

export function sameLocalDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** Today's time alone, yesterday's with "昨天", any other day with month and day (never a year). */
export function formatMessageTime(value) {
  const date = parseTime(value);
  if (!date) return value ?? '';
  const time = hourMinute(date);
  const now = new Date();
  if (sameLocalDay(date, now)) return time;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameLocalDay(date, yesterday)) return `昨天 ${time}`;
  return `${date.getMonth() + 1}月${date.getDate()}日 ${time}`;
}

export function formatHourMinute(value) {
  const date = parseTime(value);
  return date ? hourMinute(date) : '--:--';
}

export function formatFileSize(bytes) {
  if (!bytes) return '';
  const mb = bytes / BYTES_PER_MB;
  if (mb >= 1) return `${mb.toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / BYTES_PER_KB))} KB`;
}

/** A player's clock: minutes without an hour field, then two-digit seconds. */
export function formatDuration(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '0:00';
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${twoDigits(whole % 60)}`;
}

/** The name a channel is shown by, bounded for display (it stands in one line wherever it is shown). */
export function channelNameOf(channels, id) {
  if (id == null) return UNCATEGORISED;
  const channel = (channels ?? []).find((candidate) => candidate?.id === id);
  return channel?.name ? displayText(channel.name, LINE_TEXT_LENGTH) : UNCATEGORISED;
}

/** Messages without a channel count under the uncategorised view's key. */
export function unreadKey(id) {
  return String(id ?? 0);
}

/** Sorts in place by id, ascending, and returns the same list. */
export function sortById(list) {
  return list.sort((a, b) => a.id - b.id);
}

/**
 * One entry per id: the position of the first occurrence, the value of the last. Callers put the
 * copies that should win after the others.
 */
export function dedupeById(list) {
  // A Map keeps a key's first insertion position when the key is set again.
  const byId = new Map();
  for (const message of list) byId.set(message.id, message);
  return [...byId.values()];
}

/** The Monday of the current local week, as "2025-3-3". */
export function weekStartKey() {
  const now = new Date();
  const daysSinceMonday = (now.getDay() + 6) % 7;
  const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysSinceMonday);
  return `${monday.getFullYear()}-${monday.getMonth() + 1}-${monday.getDate()}`;
}

export function todayLabel() {
  const now = new Date();
  return `${now.getMonth() + 1}月${now.getDate()}日 ${WEEKDAYS[now.getDay()]}`;
}
