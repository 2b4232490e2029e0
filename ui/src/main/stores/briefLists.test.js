// The central store with lists asked for brief: long bodies stay with the host, and what the page
// shows and finds is what it showed and found with them.
import { describe, expect, it, vi } from 'vitest';
import { briefAnswerOf } from '../../testing/briefAnswers.js';
import { deferred } from '../../testing/deferred.js';
import { stripMarkdown } from '../lib/common/helpers.js';
import { emptyTextOf, feedErrorsOf, listTipOf, showsEmptyCard, SEARCH_READING_TIP } from '../lib/feed/feedLogic.js';
import { SEARCH_DONE, SEARCH_FAILED, SEARCH_READING } from '../lib/feed/searchProgress.js';
import { createFeedStore } from './feedStore.js';
import { memoryStorage } from '../../testing/memoryStorage.js';

const PICTURE = `![图](data:image/png;base64,${'QUJD'.repeat(30_000)})`;
const SESSION = { server_url: 'http://feed.test', logged_in: true, username: 'demo' };

const messages = [
  { id: 1, title: '短讯', body: '今日**市场**平稳' },
  { id: 2, title: '长文 一', body: `${PICTURE}\n\n第一篇长文讲**市场**观察` },
  { id: 3, title: '长文 二', body: `${PICTURE}\n\n第二篇长文讲 [政策](https://x.test/市场) 动向` },
  { id: 4, title: '市场长文', body: `${PICTURE}\n\n标题里有那个词` },
];

/** A host that answers lists brief when asked (or, to compare, never) and bodies from its cache. */
function storeWith({ brief, history = () => [] }) {
  const cache = new Map([...messages, ...history({ q: 'any' })].map((message) => [message.id, message.body]));
  const listed = (list, query) =>
    brief && query.brief === true ? list.map((m) => (m.body.length > 1000 ? briefAnswerOf(m) : m)) : list;
  const hostApi = {
    getSession: vi.fn(async () => SESSION),
    channels: vi.fn(async () => []),
    localHistory: vi.fn(async (query) => listed(messages, query)),
    history: vi.fn(async (query) => listed(history(query), query)),
    localBodies: vi.fn(async (ids, plain) =>
      ids
        .filter((id) => cache.has(id))
        .map((id) => ({ id, body: plain ? stripMarkdown(cache.get(id)) : cache.get(id) })),
    ),
    startStream: vi.fn(async () => null),
    enterWorkspace: vi.fn(async () => null),
    setBubbleBadge: vi.fn(async () => null),
  };
  const listeners = { listenStreamEvent: vi.fn(async () => {}), listenStreamState: vi.fn(async () => {}) };
  const store = createFeedStore({ hostApi, listeners, storage: memoryStorage(), reportBadge: false });
  return { store, hostApi };
}

const visibleIds = (store) => store.visibleMessages.map((m) => m.id);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('lists whose long bodies stay with the host', () => {
  it.each(['市场', '长文', '第二篇', '政策 动向', 'x.test', '标题里'])(
    'a local search for "%s" finds what it finds with the bodies listed',
    async (needle) => {
      const whole = storeWith({ brief: false });
      const brief = storeWith({ brief: true });
      for (const { store } of [whole, brief]) {
        await store.loadSession();
        await settle();
        store.localSearch = needle;
      }
      expect(brief.store.messageList.filter((m) => typeof m.body !== 'string').map((m) => m.id)).toEqual([2, 3, 4]);
      expect(visibleIds(brief.store)).toEqual(visibleIds(whole.store));
    },
  );

  it('shows the page of a server search once what the search reads of it is in', async () => {
    const results = [
      { id: 12, title: '搜索结果 一', body: `${PICTURE}\n\n正文讲市场观察` },
      { id: 13, title: '搜索结果 二', body: `${PICTURE}\n\n正文不相干` },
    ];
    const { store, hostApi } = storeWith({ brief: true, history: ({ q }) => (q ? results : []) });
    await store.loadSession();
    await settle();
    const plainTexts = deferred();
    hostApi.localBodies.mockImplementationOnce(() => plainTexts.promise);
    store.localSearch = '观察';
    const searching = store.searchServer('观察');
    await settle();
    expect(hostApi.localBodies).toHaveBeenLastCalledWith([13, 12], true);
    expect(store.messageList).toEqual([]);
    plainTexts.resolve(results.map(({ id, body }) => ({ id, body: stripMarkdown(body) })));
    await searching;
    expect(visibleIds(store)).toEqual([12]);
  });

  it('asks for the plain texts of the cached list once the newest page is in', async () => {
    const newest = deferred();
    const { store, hostApi } = storeWith({ brief: true });
    hostApi.history.mockImplementationOnce(() => newest.promise);
    const loading = store.loadSession();
    await settle();
    expect(store.messageList.map((m) => m.id)).toEqual([1, 2, 3, 4]);
    expect(hostApi.localBodies).not.toHaveBeenCalled();
    newest.resolve([]);
    await loading;
    await settle();
    expect(hostApi.localBodies).toHaveBeenCalledWith([4, 3, 2], true);
  });

  it('lists the newest page of a channel under a search typed while it loads', async () => {
    const results = [{ id: 12, title: '频道长文', body: `${PICTURE}\n\n正文讲市场观察` }];
    const { store, hostApi } = storeWith({ brief: true, history: () => results });
    await store.loadSession();
    const newest = deferred();
    hostApi.history.mockImplementationOnce(() => newest.promise);
    const choosing = store.selectChannel(2);
    await settle();
    store.localSearch = '观察';
    newest.resolve([briefAnswerOf(results[0])]);
    await choosing;
    expect(visibleIds(store)).toEqual([2, 12]);
  });

  it('hands the reader the whole body, from the message or from the host', async () => {
    const { store, hostApi } = storeWith({ brief: true });
    await store.loadSession();
    const [short, long] = store.messageList;
    hostApi.localBodies.mockClear();
    await expect(store.bodyOf(short)).resolves.toBe(messages[0].body);
    expect(hostApi.localBodies).not.toHaveBeenCalled();
    await expect(store.bodyOf(long)).resolves.toBe(messages[1].body);
    expect(hostApi.localBodies).toHaveBeenCalledWith([2], false);
  });
});

describe('a search typed while the plain texts are still on their way', () => {
  const NO_MATCH = '本地已加载的资讯里没有匹配项，按回车搜索全部';

  /** The cached list is shown and the newest page held back, so the plain texts have not been asked for. */
  async function shownBeforeTheTexts({ failing = false } = {}) {
    const { store, hostApi } = storeWith({ brief: true });
    const newest = deferred();
    hostApi.history.mockImplementationOnce(() => newest.promise);
    const loading = store.loadSession();
    await settle();
    expect(store.messageList.map((m) => m.id)).toEqual([1, 2, 3, 4]);
    if (failing) {
      hostApi.localBodies.mockRejectedValue('缓存读取失败');
      hostApi.history.mockRejectedValue('网络连接失败');
    }
    const textsIn = async () => {
      newest.resolve([]);
      await loading;
      await settle();
    };
    return { store, hostApi, textsIn };
  }

  /** What the feed shows below its cards: the tip, the empty card's text (or null) and the error lines. */
  const below = (store) => {
    const cards = store.visibleMessages.length;
    return {
      tip: listTipOf(store, cards, store.searchProgress),
      empty: showsEmptyCard(cards, store, store.searchProgress) ? emptyTextOf(store) : null,
      errors: feedErrorsOf(store, store.searchProgress),
    };
  };

  it.each([
    ['a word only a long body holds', '第二篇', [], [3]],
    ['a word nothing holds', '不相干', [], []],
    ['a word of short and long messages: matches so far, then all', '市场', [1, 4], [1, 2, 4]],
  ])('%s: searching while reading, then the whole result', async (_name, needle, sofar, found) => {
    const { store, textsIn } = await shownBeforeTheTexts();
    store.localSearch = needle;
    expect(store.searchProgress.phase).toBe(SEARCH_READING);
    expect(visibleIds(store)).toEqual(sofar);
    expect(below(store)).toEqual({ tip: SEARCH_READING_TIP, empty: null, errors: [] });
    await textsIn();
    expect(store.searchProgress.phase).toBe(SEARCH_DONE);
    expect(visibleIds(store)).toEqual(found);
    expect(below(store)).toEqual({ tip: '', empty: found.length === 0 ? NO_MATCH : null, errors: [] });
  });

  it('a word every long title holds needs no plain text', async () => {
    const { store } = await shownBeforeTheTexts();
    store.localSearch = '长文';
    expect(store.searchProgress.phase).toBe(SEARCH_DONE);
    expect(visibleIds(store)).toEqual([2, 3, 4]);
  });

  it('texts that cannot be had still end the search: the empty card, and the error told once', async () => {
    const { store, textsIn } = await shownBeforeTheTexts({ failing: true });
    store.localSearch = '第二篇';
    await textsIn();
    expect(store.searchProgress).toEqual({ phase: SEARCH_FAILED, errorText: '网络连接失败' });
    expect(below(store)).toEqual({ tip: '', empty: NO_MATCH, errors: ['网络连接失败'] });
    // The list changes (a live message): still one line, and no toast for it.
    store.handleStreamEvent({ id: 9, title: '快讯', body: '无关', created_at: new Date().toISOString() });
    await settle();
    expect(below(store)).toEqual({ tip: '', empty: NO_MATCH, errors: ['网络连接失败'] });
    expect(store.toasts).toEqual([]);
  });

  it.each([
    ['once it has read everything, marks the whole result', {}, [1, 2, 4], ['已标记 3 条为已读']],
    ['a view left meanwhile is not marked', { leave: true }, [], []],
    ['texts that cannot be had: the cards listed are marked', { failing: true }, [1, 4], ['已标记 2 条为已读']],
  ])('"mark all read" while the search reads: %s', async (_name, { leave, failing }, marked, toasts) => {
    const { store, textsIn } = await shownBeforeTheTexts({ failing });
    store.localSearch = '市场';
    const marking = store.markAllRead();
    await settle();
    expect(store.markingAll).toBe(true);
    expect([...store.readIds]).toEqual([]);
    if (leave) store.localSearch = '短讯';
    await textsIn();
    await marking;
    expect(store.markingAll).toBe(false);
    expect([...store.readIds].sort()).toEqual(marked);
    expect(store.toasts.map((toast) => toast.text)).toEqual(toasts);
  });

  it('"mark all read" after texts failed marks the listed cards; the failure is no toast at each click', async () => {
    const { store, textsIn } = await shownBeforeTheTexts({ failing: true });
    store.localSearch = '市场';
    await textsIn();
    await store.markAllRead();
    await store.markAllRead();
    expect([...store.readIds].sort()).toEqual([1, 4]);
    expect(store.toasts.map((toast) => toast.text)).toEqual(['已标记 2 条为已读', '当前列表已全部已读']);
    expect(below(store).errors).toEqual(['网络连接失败']);
  });
});
