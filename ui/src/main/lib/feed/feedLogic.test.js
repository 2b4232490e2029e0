import { describe, expect, it } from 'vitest';
import { SEARCH_DONE, SEARCH_FAILED, SEARCH_IDLE, SEARCH_READING } from './searchProgress.js';
import {
  SEARCH_READING_COUNT,
  SEARCH_READING_TIP,
  emptyTextOf,
  feedCountText,
  feedErrorsOf,
  feedTitleOf,
  isCapped,
  isNearTop,
  isPointerNearBottom,
  listTipOf,
  shouldLoadOlder,
  showsEmptyCard,
  shownCardsOf,
  timelineExcerpt,
  timelineItemsOf,
  cardExcerpt,
  cardTitle,
} from './feedLogic.js';

const channels = [
  { id: 1, name: '要闻' },
  { id: 2, name: '财经' },
];
const view = (over = {}) => ({
  libraryFilter: null,
  serverQuery: '',
  localSearch: '',
  selectedChannelId: null,
  channelList: channels,
  unreadOnly: false,
  ...over,
});
const messages = (n) => Array.from({ length: n }, (_, i) => ({ id: i + 1, title: `t${i + 1}` }));

describe('feed heading', () => {
  it.each([
    [
      'read-later filter wins over a search',
      { libraryFilter: 'later', serverQuery: 'x', localSearch: 'y' },
      '稍后阅读',
    ],
    ['favourites filter', { libraryFilter: 'saved', localSearch: 'y' }, '我的收藏'],
    ['server search', { serverQuery: '央行', localSearch: ' 央行 ' }, '搜索：央行'],
    ['local search, trimmed', { localSearch: '  利率 ' }, '本地搜索：利率'],
    ['blank local search does not count', { localSearch: '   ' }, '全部资讯'],
    ['all channels', {}, '全部资讯'],
    ['one channel', { selectedChannelId: 2 }, '财经'],
    ['uncategorised', { selectedChannelId: 0 }, '未分类'],
    ['a channel no longer listed', { selectedChannelId: 99 }, '未分类'],
  ])('%s', (_name, over, expected) => {
    expect(feedTitleOf(view(over))).toBe(expected);
  });
});

describe('empty text', () => {
  it.each([
    ['read-later', { libraryFilter: 'later', unreadOnly: true }, '稍后阅读队列还是空的'],
    ['favourites', { libraryFilter: 'saved', localSearch: 'x' }, '还没有收藏的资讯'],
    ['unread only', { unreadOnly: true, localSearch: 'x' }, '当前栏目没有未读资讯'],
    [
      'local search text (also after a server search)',
      { localSearch: 'x', serverQuery: 'x' },
      '本地已加载的资讯里没有匹配项，按回车搜索全部',
    ],
    ['server query alone is not a condition', { serverQuery: 'x' }, '当前筛选条件下暂无资讯'],
    ['nothing', {}, '当前筛选条件下暂无资讯'],
  ])('%s', (_name, over, expected) => {
    expect(emptyTextOf(view(over))).toBe(expected);
  });
});

describe('cards shown', () => {
  it('lists newest first', () => {
    expect(shownCardsOf(view({ visibleMessages: messages(3) })).map((m) => m.id)).toEqual([3, 2, 1]);
  });

  it.each([
    ['local search over 100 matches: the newest 100, capped', { localSearch: 'a' }, 180, 100, 180, true],
    ['local search of exactly 100 matches is not capped', { localSearch: 'a' }, 100, 100, 100, false],
    ['server search shows every result', { localSearch: 'a', serverQuery: 'a' }, 180, 180, 180, false],
    ['no search shows everything loaded', {}, 250, 250, 250, false],
  ])('%s', (_name, over, total, count, first, capped) => {
    const store = view({ ...over, visibleMessages: messages(total) });
    const shown = shownCardsOf(store);
    expect(shown).toHaveLength(count);
    expect(shown[0].id).toBe(first);
    expect(isCapped(store)).toBe(capped);
  });
});

describe('paging and scrolling', () => {
  const pane = (scrollTop) => ({ scrollHeight: 2000, clientHeight: 600, scrollTop });
  it.each([
    ['within 200 px of the bottom', pane(1201), { hasMore: true, loadingOlder: false }, true],
    ['exactly 200 px from the bottom', pane(1200), { hasMore: true, loadingOlder: false }, false],
    ['while an older page loads', pane(1400), { hasMore: true, loadingOlder: true }, false],
    ['when the last page was short', pane(1400), { hasMore: false, loadingOlder: false }, false],
    [
      'a page that does not fill the pane',
      { scrollHeight: 300, clientHeight: 600, scrollTop: 0 },
      { hasMore: true, loadingOlder: false },
      true,
    ],
  ])('%s', (_name, element, store, expected) => {
    expect(shouldLoadOlder(element, store)).toBe(expected);
  });

  it.each([
    [0, true],
    [50, true],
    [119, true],
    [120, false],
    [500, false],
  ])('scrolled %i px is near the top: %s', (top, expected) => {
    expect(isNearTop(top)).toBe(expected);
  });

  it.each([
    [905, 1000, true],
    [904, 1000, false],
    [1000, 1000, true],
  ])('pointer at %i with the shell ending at %i is near the bottom: %s', (y, bottom, expected) => {
    expect(isPointerNearBottom(y, bottom)).toBe(expected);
  });

  it.each([
    ['loading an older page', { loadingOlder: true, hasMore: false }, 0, '正在加载更早的资讯…'],
    ['more to load', { loadingOlder: false, hasMore: true }, 3, '继续下滑加载更早资讯'],
    ['more to load but no card', { loadingOlder: false, hasMore: true }, 0, ''],
    ['nothing more', { loadingOlder: false, hasMore: false }, 3, ''],
  ])('tip while %s', (_name, store, cards, expected) => {
    expect(listTipOf(store, cards)).toBe(expected);
  });
});

describe('a search that is still reading', () => {
  const progress = (phase, errorText = '') => ({ phase, errorText });
  const NO_MATCH = '本地已加载的资讯里没有匹配项，按回车搜索全部';

  // What the feed shows under a search text: tip, badge, empty card (its text, or null) and error lines.
  const shown = (cards, store, search) => ({
    tip: listTipOf(store, cards, search),
    count: feedCountText(cards, search),
    empty: showsEmptyCard(cards, store, search) ? emptyTextOf(store) : null,
    errors: feedErrorsOf(store, search),
  });
  const base = { loadingOlder: false, hasMore: false, loading: false, errorText: '', localSearch: '市场' };

  it.each([
    [
      'nothing found yet: it says it is searching, not that nothing matches',
      0,
      {},
      progress(SEARCH_READING),
      { tip: SEARCH_READING_TIP, count: SEARCH_READING_COUNT, empty: null, errors: [] },
    ],
    [
      'matches so far: shown, the count waits',
      2,
      { hasMore: true },
      progress(SEARCH_READING),
      { tip: SEARCH_READING_TIP, count: SEARCH_READING_COUNT, empty: null, errors: [] },
    ],
    [
      'everything read, nothing found',
      0,
      {},
      progress(SEARCH_DONE),
      { tip: '', count: '0 篇内容', empty: NO_MATCH, errors: [] },
    ],
    [
      'everything read, matches found',
      3,
      { hasMore: true },
      progress(SEARCH_DONE),
      { tip: '继续下滑加载更早资讯', count: '3 篇内容', empty: null, errors: [] },
    ],
    [
      'a text that could not be had, nothing listed: the search has ended, and its error says why once',
      0,
      {},
      progress(SEARCH_FAILED, '网络连接失败'),
      { tip: '', count: '0 篇内容', empty: NO_MATCH, errors: ['网络连接失败'] },
    ],
    [
      'a text that could not be had, cards listed: no empty card',
      2,
      {},
      progress(SEARCH_FAILED, '网络连接失败'),
      { tip: '', count: '2 篇内容', empty: null, errors: ['网络连接失败'] },
    ],
    [
      'the same error from the list load is told once',
      1,
      { errorText: '网络连接失败' },
      progress(SEARCH_FAILED, '网络连接失败'),
      { tip: '', count: '1 篇内容', empty: null, errors: ['网络连接失败'] },
    ],
    [
      'an older page loading says so first',
      2,
      { loadingOlder: true },
      progress(SEARCH_READING),
      { tip: '正在加载更早的资讯…', count: SEARCH_READING_COUNT, empty: null, errors: [] },
    ],
    [
      'no search text',
      0,
      { localSearch: '' },
      progress(SEARCH_IDLE),
      { tip: '', count: '0 篇内容', empty: '当前筛选条件下暂无资讯', errors: [] },
    ],
  ])('%s', (_name, cards, over, search, expected) => {
    expect(shown(cards, view({ ...base, ...over }), search)).toEqual(expected);
  });
});

describe('excerpts', () => {
  it('a card takes the first 140 characters of the plain body, without an ellipsis', () => {
    const body = `**${'字'.repeat(150)}**`;
    expect(cardExcerpt({ body })).toBe('字'.repeat(140));
    expect(cardExcerpt({ body: '![图](/a.png)' })).toBe('');
    expect(cardExcerpt({ body: `${'字'.repeat(139)}👍🏽 之后` })).toBe('字'.repeat(139));
    expect(cardTitle('')).toBe('（无标题）');
  });

  it.each([
    ['title preferred', { title: '# 标题', body: '正文' }, '标题'],
    ['body when the title is empty', { title: '', body: '**正文** [链接](https://x.test)' }, '正文 链接'],
    ['exactly 110 characters stay whole', { title: 'a'.repeat(110), body: '' }, 'a'.repeat(110)],
    ['longer text is cut with an ellipsis', { title: 'a'.repeat(111), body: '' }, `${'a'.repeat(110)}…`],
    ['a flag across the cut goes whole after it', { title: `${'a'.repeat(109)}🇨🇳`, body: '' }, `${'a'.repeat(109)}…`],
    ['a letter keeps its mark', { title: `${'a'.repeat(109)}e\u0301`, body: '' }, `${'a'.repeat(109)}…`],
  ])('timeline: %s', (_name, message, expected) => {
    expect(timelineExcerpt(message)).toBe(expected);
  });

  const MARKS = '\u0301'.repeat(100_000);
  const THIRTY = '\u0301'.repeat(30);
  const PICTURE = `![图](data:image/png;base64,${'QUJD'.repeat(200_000)})`;
  it.each([
    ['card title', () => cardTitle(`Z${MARKS}`), `Z${THIRTY}`],
    ['card title of a megabyte', () => cardTitle('题'.repeat(1 << 20)).length, 400],
    ['card excerpt', () => cardExcerpt({ body: `Z${MARKS}` }), `Z${THIRTY}`],
    ['card excerpt after an inline picture', () => cardExcerpt({ body: `${PICTURE}\n\n**正文**开头` }), '正文开头'],
    ['timeline item', () => timelineExcerpt({ title: `Z${MARKS}`, body: '' }), `Z${THIRTY}…`],
    ['feed heading of a pasted search', () => feedTitleOf({ serverQuery: `Z${MARKS}` }), `搜索：Z${THIRTY}`],
  ])('%s: bounded for display', (_name, shown, expected) => {
    expect(shown()).toBe(expected);
  });

  it('urgent-only narrows the newest 40 rather than finding older urgent ones', () => {
    const timeline = [
      { id: 3, level: 'normal' },
      { id: 2, level: 'urgent' },
    ];
    expect(timelineItemsOf(timeline, true).map((m) => m.id)).toEqual([2]);
    expect(timelineItemsOf(timeline.slice(0, 1), true)).toEqual([]);
    expect(timelineItemsOf(timeline, false)).toHaveLength(2);
  });
});
