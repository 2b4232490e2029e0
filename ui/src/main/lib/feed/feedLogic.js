// What the feed column and the flash timeline show, derived from the central store's members.
import { channelNameOf } from '../common/helpers.js';
import { plainExcerpt } from '../common/plainExcerpt.js';
import { plainStartOf } from '../common/messageText.js';
import { LINE_TEXT_LENGTH, READ_PAST_CUT, displayText } from '../../../shared/displayText.js';
import { SEARCH_FAILED, SEARCH_IDLE, SEARCH_READING } from './searchProgress.js';

export const LOCAL_SEARCH_CAP = 100;
export const PAGING_DISTANCE_PX = 200;
export const NEAR_TOP_PX = 120;
export const POINTER_ZONE_PX = 96;
export const CARD_EXCERPT_LENGTH = 140;
export const TIMELINE_EXCERPT_LENGTH = 110;

const trimmed = (text) => String(text ?? '').trim();

/** A local search narrows the loaded list only while no server search holds the view. */
export function isLocalSearchActive({ serverQuery, localSearch }) {
  return !serverQuery && trimmed(localSearch) !== '';
}

/** Newest first; a local search shows only its newest matches, however many are loaded. */
export function shownCardsOf(store) {
  const newestFirst = [...store.visibleMessages].reverse();
  return isLocalSearchActive(store) ? newestFirst.slice(0, LOCAL_SEARCH_CAP) : newestFirst;
}

export function isCapped(store) {
  return isLocalSearchActive(store) && store.visibleMessages.length > LOCAL_SEARCH_CAP;
}

export function feedTitleOf({ libraryFilter, serverQuery, localSearch, selectedChannelId, channelList }) {
  if (libraryFilter === 'later') return '稍后阅读';
  if (libraryFilter === 'saved') return '我的收藏';
  // What was typed or pasted into the search box is echoed in the heading's one line.
  if (serverQuery) return displayText(`搜索：${serverQuery}`, LINE_TEXT_LENGTH);
  if (trimmed(localSearch)) return displayText(`本地搜索：${trimmed(localSearch)}`, LINE_TEXT_LENGTH);
  if (selectedChannelId === null || selectedChannelId === undefined) return '全部资讯';
  return channelNameOf(channelList, selectedChannelId);
}

// The server query is deliberately not a condition: after a search that found nothing the box
// still holds its text, and the local-search hint is the useful one.
export function emptyTextOf({ libraryFilter, unreadOnly, localSearch }) {
  if (libraryFilter === 'later') return '稍后阅读队列还是空的';
  if (libraryFilter === 'saved') return '还没有收藏的资讯';
  if (unreadOnly) return '当前栏目没有未读资讯';
  if (trimmed(localSearch)) return '本地已加载的资讯里没有匹配项，按回车搜索全部';
  return '当前筛选条件下暂无资讯';
}

export const SEARCH_READING_TIP = '正在搜索已加载的资讯…';
export const SEARCH_READING_COUNT = '搜索中…';

const NO_SEARCH = { phase: SEARCH_IDLE, errorText: '' };

/** The tip under the cards, or empty text for none. */
export function listTipOf({ loadingOlder, hasMore }, cardCount, searchProgress = NO_SEARCH) {
  if (loadingOlder) return '正在加载更早的资讯…';
  if (searchProgress.phase === SEARCH_READING) return SEARCH_READING_TIP;
  if (hasMore && cardCount > 0) return '继续下滑加载更早资讯';
  return '';
}

/** The heading's badge: the count of a search that still reads would be a part of its result. */
export function feedCountText(cardCount, searchProgress = NO_SEARCH) {
  return searchProgress.phase === SEARCH_READING ? SEARCH_READING_COUNT : `${cardCount} 篇内容`;
}

/**
 * The empty card says that nothing is listed: not while the list loads, nor while the search still
 * reads (the tip says so). A search that could not read some text has ended all the same: nothing
 * is listed, and the error line under the card says what it could not read.
 */
export function showsEmptyCard(cardCount, { loading }, searchProgress = NO_SEARCH) {
  if (cardCount > 0 || loading) return false;
  return searchProgress.phase !== SEARCH_READING;
}

/** The error lines under the list: the last load error, then the search's, each once. */
export function feedErrorsOf({ errorText }, searchProgress = NO_SEARCH) {
  const lines = errorText ? [errorText] : [];
  if (searchProgress.phase === SEARCH_FAILED && searchProgress.errorText && searchProgress.errorText !== errorText)
    lines.push(searchProgress.errorText);
  return lines;
}

export function shouldLoadOlder({ scrollHeight, scrollTop, clientHeight }, { hasMore, loadingOlder }) {
  return scrollHeight - scrollTop - clientHeight < PAGING_DISTANCE_PX && hasMore && !loadingOlder;
}

export function isNearTop(scrollTop) {
  return scrollTop < NEAR_TOP_PX;
}

export function isPointerNearBottom(pointerY, shellBottom) {
  return pointerY > shellBottom - POINTER_ZONE_PX;
}

export function cardExcerpt(message) {
  return displayText(plainStartOf(message, CARD_EXCERPT_LENGTH + READ_PAST_CUT), CARD_EXCERPT_LENGTH);
}

/** A card shows two lines of its title, the urgent banner one. */
export function cardTitle(title) {
  return displayText(title ? title : '（无标题）', LINE_TEXT_LENGTH);
}

export function timelineExcerpt(message) {
  // What is read past the length tells whether there is more, and where the last whole character ends.
  const length = TIMELINE_EXCERPT_LENGTH + READ_PAST_CUT;
  const text = message.title ? plainExcerpt(message.title, length) : plainStartOf(message, length);
  return displayText(text, TIMELINE_EXCERPT_LENGTH) + (text.length > TIMELINE_EXCERPT_LENGTH ? '…' : '');
}

/** The newest 40 are taken first and only then narrowed to the urgent ones. */
export function timelineItemsOf(timeline, urgentOnly) {
  return urgentOnly ? timeline.filter((message) => message.level === 'urgent') : timeline;
}

export function soundToast(nowOn) {
  return nowOn ? '已开启新资讯提示音' : '已静音新资讯提示音';
}
