import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../testing/deferred.js';
import { nextTick } from 'vue';
import { createFeedStore, LOAD_ALL_MAX_ROUNDS, PAGE_SIZE, READING_TICK_MS, TOAST_LIFETIME_MS } from './feedStore.js';
import { memoryStorage } from '../../testing/memoryStorage.js';

const SIGNED_IN = {
  server_url: 'http://feed.test',
  logged_in: true,
  username: 'demo',
  display_name: null,
  avatar_url: null,
  role: 'user',
};
const SIGNED_OUT = {
  server_url: 'http://feed.test',
  logged_in: false,
  username: '',
  display_name: null,
  avatar_url: null,
  role: '',
};

const page = (from, to) => {
  const list = [];
  for (let id = to; id >= from; id--) list.push({ id, title: `服务${id}`, channel_id: 1 });
  return list;
};

// Ascending, as the local history answers.
const cached = (from, to) => page(from, to).reverse();
const range = (from, to) => cached(from, to).map((m) => m.id);

function fakeHost(overrides = {}) {
  const calls = [];
  const record = (name, answer) =>
    vi.fn((...args) => {
      calls.push([name, ...args]);
      return typeof answer === 'function' ? answer(...args) : Promise.resolve(answer);
    });
  const defaults = {
    getSession: SIGNED_IN,
    login: SIGNED_IN,
    logout: SIGNED_OUT,
    channels: [{ id: 1, name: '要闻', sort_order: 1 }],
    localHistory: [],
    history: [],
    startStream: null,
    stopStream: null,
    enterWorkspace: null,
    leaveWorkspace: null,
    setChannelOrder: null,
    setBubbleBadge: null,
  };
  const api = {};
  for (const [name, answer] of Object.entries({ ...defaults, ...overrides })) api[name] = record(name, answer);
  return { api, calls };
}

function setup({ host = {}, storage = memoryStorage(), reportBadge = false, intakeOptions, makeNotifier } = {}) {
  const { api, calls } = fakeHost(host);
  const events = {};
  const listeners = {
    listenStreamEvent: vi.fn(async (handler) => {
      events.message = handler;
      calls.push(['listenStreamEvent']);
    }),
    listenStreamState: vi.fn(async (handler) => {
      events.state = handler;
      calls.push(['listenStreamState']);
    }),
  };
  const player = { stopAudio: vi.fn() };
  const store = createFeedStore({ hostApi: api, listeners, storage, player, reportBadge, intakeOptions, makeNotifier });
  return { store, api, calls, events, listeners, player, storage };
}

const ids = (store) => store.messageList.map((m) => m.id);
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 11, 10, 0)); // Wednesday; the week began on 2026-3-9
});
afterEach(() => vi.useRealTimers());

describe('workspace load', () => {
  it('runs its steps strictly in order and leaves the boot state only at the end', async () => {
    const { store, calls } = setup({
      host: { localHistory: [{ id: 5, title: '缓存' }], history: page(5, 6) },
    });
    await store.loadSession();
    expect(calls.map((c) => c[0])).toEqual([
      'getSession',
      'channels',
      'localHistory',
      'listenStreamEvent',
      'listenStreamState',
      'history',
      'startStream',
      'enterWorkspace',
    ]);
    expect(calls.find((c) => c[0] === 'localHistory')[1]).toEqual({ channel: null, limit: 100, brief: true });
    expect(calls.find((c) => c[0] === 'history')[1]).toEqual({ channel: null, q: null, limit: PAGE_SIZE, brief: true });
    expect(ids(store)).toEqual([5, 6]);
    expect(store.messageList[0].title).toBe('服务5'); // the service's copy replaces the cached one
    expect(store.sessionKnown).toBe(true);
  });

  it('keeps the boot screen until the newest page has answered', async () => {
    const newest = deferred();
    const { store } = setup({ host: { history: () => newest.promise } });
    const loading = store.loadSession();
    await flush();
    expect(store.sessionKnown).toBe(false);
    newest.reject('网络错误');
    await loading;
    expect(store.sessionKnown).toBe(true);
    expect(store.errorText).toBe('网络错误');
  });

  it.each([
    ['get_session fails', { getSession: () => Promise.reject('桥接失败') }, '桥接失败', null],
    ['signed out', { getSession: SIGNED_OUT }, '', false],
  ])('%s: the session is known without a workspace', async (_, host, error, loggedIn) => {
    const { store, calls } = setup({ host });
    await store.loadSession();
    expect(store.sessionKnown).toBe(true);
    expect(store.errorText).toBe(error);
    expect(store.session?.logged_in ?? null).toBe(loggedIn);
    expect(calls.map((c) => c[0])).toEqual(['getSession']);
  });

  it('a failed stream subscription ends the load before the newest page and skips entering', async () => {
    const { store, calls, listeners } = setup();
    listeners.listenStreamEvent.mockImplementation(() => Promise.reject('订阅失败'));
    await store.loadSession();
    expect(store.errorText).toBe('订阅失败');
    expect(calls.map((c) => c[0])).not.toContain('history');
    expect(calls.map((c) => c[0])).not.toContain('enterWorkspace');
    expect(store.sessionKnown).toBe(true);
  });

  it('subscribes to the stream once per page life', async () => {
    const { store, listeners } = setup();
    await store.loadSession();
    await store.signOut();
    await store.signIn('http://feed.test', 'demo', 'pw');
    expect(listeners.listenStreamEvent).toHaveBeenCalledTimes(1);
    expect(listeners.listenStreamState).toHaveBeenCalledTimes(1);
  });

  it('a failed sign-in reaches the caller and changes nothing', async () => {
    const { store, calls } = setup({ host: { login: () => Promise.reject('账号或密码错误') } });
    await expect(store.signIn('s', 'u', 'p')).rejects.toBe('账号或密码错误');
    expect(store.session).toBe(null);
    expect(calls.map((c) => c[0])).toEqual(['login']);
  });
});

describe('request generations', () => {
  it('drops whole the answers of a channel left before they came', async () => {
    const slowA = deferred();
    const slowLocalA = deferred();
    const { store, api } = setup();
    api.localHistory.mockImplementation(({ channel }) =>
      channel === 1 ? slowLocalA.promise : Promise.resolve([{ id: 20, channel_id: 2 }]),
    );
    api.history.mockImplementation(({ channel }) =>
      channel === 1 ? slowA.promise : Promise.resolve([{ id: 21, channel_id: 2 }]),
    );
    const a = store.selectChannel(1);
    const b = store.selectChannel(2);
    await b;
    slowLocalA.resolve([{ id: 10, channel_id: 1 }]);
    await a;
    expect(ids(store)).toEqual([20, 21]);
    expect(store.errorText).toBe('');
    expect(store.loading).toBe(false);
    expect(store.selectedChannelId).toBe(2);
    expect(api.history).toHaveBeenCalledTimes(1);
  });

  it('drops a newest page that a later channel choice overtook in flight', async () => {
    const slow = deferred();
    const { store, api } = setup();
    api.history.mockImplementation(({ channel }) => (channel === 1 ? slow.promise : Promise.resolve([{ id: 21 }])));
    const a = store.selectChannel(1);
    await flush();
    expect(store.loading).toBe(true);
    await store.selectChannel(2);
    slow.reject('超时');
    await a;
    expect(ids(store)).toEqual([21]);
    expect(store.errorText).toBe('');
    expect(store.loading).toBe(false);
  });

  it('drops an older page that a search overtook, keeping its flag untouched', async () => {
    const older = deferred();
    const { store, api } = setup({ host: { history: page(100, 149) } });
    await store.loadSession();
    api.history.mockImplementationOnce(() => older.promise);
    const loadingOlder = store.loadOlder();
    expect(store.loadingOlder).toBe(true);
    api.history.mockImplementationOnce(() => Promise.resolve([{ id: 7, title: '央行' }]));
    await store.searchServer('  央行 ');
    older.resolve(page(50, 99));
    await loadingOlder;
    expect(ids(store)).toEqual([7]);
    expect(store.hasMore).toBe(false);
    expect(store.loadingOlder).toBe(false);
    expect(api.history).toHaveBeenLastCalledWith({ channel: null, q: '央行', limit: PAGE_SIZE, brief: true });
  });
});

describe('merging and paging', () => {
  it('an older page continues below the smallest id and never replaces a loaded copy', async () => {
    const { store, api } = setup({ host: { localHistory: [], history: page(100, 149) } });
    await store.loadSession();
    expect(store.hasMore).toBe(true);
    api.history.mockResolvedValueOnce([{ id: 100, title: '旧页副本' }, ...page(80, 99)]);
    await store.loadOlder();
    expect(api.history).toHaveBeenLastCalledWith({
      channel: null,
      before: 100,
      q: null,
      limit: PAGE_SIZE,
      brief: true,
    });
    expect(store.messageList.find((m) => m.id === 100).title).toBe('服务100');
    expect(store.messageList).toHaveLength(70);
    expect(store.hasMore).toBe(false);
  });

  it.each([
    [50, true],
    [49, false],
    [0, false],
  ])('a newest page of %i keeps hasMore %s', async (count, hasMore) => {
    const { store } = setup({ host: { history: count ? page(1, count) : [] } });
    await store.loadSession();
    expect(store.hasMore).toBe(hasMore);
  });

  // A service holding ids `from` to `to`: each history request answers the newest page below `before`.
  const service =
    (from, to) =>
    ({ before = Infinity, limit }) =>
      Promise.resolve(page(from, Math.min(to, before - 1)).slice(0, limit));

  it.each([
    ['loading the workspace', (store) => store.loadSession(), null],
    ['choosing a channel', (store) => store.selectChannel(1), 1],
  ])(
    '%s: the cached cards stay listed while the pages between them and the newest page are filled in',
    async (_, load, channel) => {
      const gate = deferred();
      const { store, api } = setup({ host: { localHistory: cached(1, 60) } });
      api.history.mockImplementation((query) =>
        query.before === undefined ? service(1, 249)(query) : gate.promise.then(() => service(1, 249)(query)),
      );
      await load(store);
      expect(ids(store)).toEqual([...range(1, 60), ...range(200, 249)]);
      gate.resolve();
      await store.whenHoleFilled();
      expect(ids(store)).toEqual(range(1, 249));
      expect(api.history.mock.calls.map(([query]) => query.before)).toEqual([undefined, 200, 150, 100]);
      expect(api.history).toHaveBeenLastCalledWith({ channel, before: 100, q: null, limit: PAGE_SIZE, brief: true });
      expect(store.hasMore).toBe(true);
      await store.loadOlder();
      expect(api.history).toHaveBeenLastCalledWith({ channel, before: 1, q: null, limit: PAGE_SIZE, brief: true });
    },
  );

  it('a fill that fails is told, and sets the cached cards aside so that scrolling reaches the rest', async () => {
    const { store, api } = setup({ host: { localHistory: cached(1, 60), history: service(1, 249) } });
    api.history.mockImplementation(({ before, limit }) =>
      before === 150 && api.history.mock.calls.length === 3
        ? Promise.reject('请求失败（HTTP 502）')
        : service(1, 249)({ before, limit }),
    );
    await store.loadSession();
    await store.whenHoleFilled();
    expect(store.errorText).toBe('请求失败（HTTP 502）');
    expect(ids(store)).toEqual(range(150, 249));
    await store.loadOlder();
    expect(api.history).toHaveBeenLastCalledWith({
      channel: null,
      before: 150,
      q: null,
      limit: PAGE_SIZE,
      brief: true,
    });
    expect(ids(store)).toEqual(range(100, 249));
  });

  it('a fill that another channel choice overtook lists nothing more', async () => {
    const between = deferred();
    const { store, api } = setup({ host: { localHistory: cached(1, 60), history: service(1, 249) } });
    api.history.mockImplementation(({ channel, before, limit }) =>
      channel === 1 && before === 200 ? between.promise : service(1, 249)({ before, limit }),
    );
    await store.selectChannel(1);
    const filling = store.whenHoleFilled();
    api.localHistory.mockResolvedValue([]);
    api.history.mockResolvedValue([{ id: 500, channel_id: 2 }]);
    await store.selectChannel(2);
    between.resolve(page(150, 199));
    await filling;
    expect(ids(store)).toEqual([500]);
  });

  it('the messages the stream sends again below the newest page are listed without alerts, leaving no gap', async () => {
    const tasks = [];
    const notify = vi.fn();
    const { store, events } = setup({
      host: { localHistory: cached(1, 60), history: service(1, 249) },
      intakeOptions: { schedule: (task) => tasks.push(task) },
      makeNotifier: () => notify,
    });
    await store.loadSession();
    const published = new Date(Date.now() - 3_600_000).toISOString();
    for (let id = 61; id <= 250; id++) events.message({ type: 'message', id, channel_id: 1, created_at: published });
    while (tasks.length > 0) tasks.shift()();
    await store.whenHoleFilled();
    expect(ids(store)).toEqual(range(1, 250));
    expect(notify).not.toHaveBeenCalled();
  });

  it('loadOlder does nothing without more pages, while one runs, or with an empty list', async () => {
    const { store, api } = setup();
    await store.loadSession();
    await store.loadOlder(); // empty list
    store.messageList = [{ id: 5 }];
    store.hasMore = false;
    await store.loadOlder();
    expect(api.history).toHaveBeenCalledTimes(1);
  });

  it('a failed older page keeps the list and the previous error text', async () => {
    const { store, api } = setup({ host: { history: page(1, 50) } });
    await store.loadSession();
    api.history.mockRejectedValueOnce('请求失败（HTTP 500）');
    await store.loadOlder();
    expect(store.messageList).toHaveLength(50);
    expect(store.hasMore).toBe(true);
    expect(store.errorText).toBe('请求失败（HTTP 500）');
  });

  it('loadAllResults loads 50, 50 and 30 more and reports the total', async () => {
    const { store, api } = setup();
    await store.loadSession();
    api.history.mockResolvedValueOnce(page(131, 180));
    await store.searchServer('q');
    api.history
      .mockResolvedValueOnce(page(81, 130))
      .mockResolvedValueOnce(page(31, 80))
      .mockResolvedValueOnce(page(1, 30));
    await store.loadAllResults();
    expect(store.messageList).toHaveLength(180);
    expect(api.history).toHaveBeenCalledTimes(1 + 1 + 3);
    expect(store.toasts.map((t) => t.text)).toEqual(['已加载 180 条搜索结果']);
    expect(store.loadingAll).toBe(false);
  });

  it(`loadAllResults stops after ${LOAD_ALL_MAX_ROUNDS} rounds against a bottomless service`, async () => {
    const { store, api } = setup();
    await store.loadSession();
    let next = 100_000;
    api.history.mockImplementation(() => {
      next -= 50;
      return Promise.resolve(page(next, next + 49));
    });
    await store.searchServer('q');
    const before = api.history.mock.calls.length;
    await store.loadAllResults();
    expect(api.history.mock.calls.length - before).toBe(LOAD_ALL_MAX_ROUNDS);
  });

  it('loadAllResults does nothing without a server search', async () => {
    const { store, api } = setup();
    await store.loadAllResults();
    expect(api.history).not.toHaveBeenCalled();
    expect(store.toasts).toEqual([]);
  });

  it('choosing the selected channel again without a library filter sends nothing', async () => {
    const { store, api } = setup();
    await store.selectChannel(null);
    expect(api.localHistory).not.toHaveBeenCalled();
    store.toggleLibraryFilter('later');
    await store.selectChannel(null);
    expect(api.localHistory).toHaveBeenCalledTimes(1);
    expect(store.libraryFilter).toBe(null);
  });
});

describe('visible list and computed values', () => {
  it('filters by library, unread and search text over title and plain body', () => {
    const { store } = setup();
    store.messageList = [
      { id: 1, title: '央行降准', body: '' },
      { id: 2, title: '科技', body: '**芯片** 出口' },
      { id: 3, title: 'Other', body: '[央行](http://x) 讲话' },
    ];
    store.laterIds = new Set([1, 3, 99]);
    store.readIds = new Set([3]);
    store.localSearch = '  央行 ';
    expect(store.visibleMessages.map((m) => m.id)).toEqual([1, 3]);
    store.unreadOnly = true;
    expect(store.visibleMessages.map((m) => m.id)).toEqual([1]);
    store.unreadOnly = false;
    store.localSearch = '';
    store.libraryFilter = 'later';
    expect(store.visibleMessages.map((m) => m.id)).toEqual([1, 3]);
    store.libraryFilter = null;
    store.serverQuery = '芯片';
    expect(store.visibleMessages.map((m) => m.id)).toEqual([2]);
  });

  it('orders channels by the user order first, then by sort order and id', () => {
    const { store } = setup();
    store.channelList = [
      { id: 1, sort_order: 3 },
      { id: 2, sort_order: 1 },
      { id: 3, sort_order: 1 },
      { id: 4, sort_order: 0 },
    ];
    expect(store.orderedChannels.map((c) => c.id)).toEqual([1, 2, 3, 4]);
    store.applyChannelOrder([3, 'x', 1, 2.5]);
    expect(store.channelOrder).toEqual([3, 1]);
    expect(store.orderedChannels.map((c) => c.id)).toEqual([3, 1, 4, 2]);
    store.applyChannelOrder('nonsense');
    expect(store.channelOrder).toEqual([]);
  });

  it.each([
    [4, 1, [4, 1, 2, 3]],
    [1, 4, [2, 3, 4, 1]],
    [2, 2, null],
    [2, 99, null],
  ])('moveChannel(%i onto %i)', (dragged, target, expected) => {
    const { store } = setup();
    store.channelList = [1, 2, 3, 4].map((id) => ({ id, sort_order: id }));
    store.moveChannel(dragged, target);
    expect(store.channelOrder).toEqual(expected ?? []);
  });

  it('counts unread, today and the urgent banner from the loaded list', () => {
    const { store } = setup();
    store.messageList = [
      { id: 1, level: 'urgent', created_at: new Date(2026, 2, 11, 0, 0, 1).toISOString() },
      { id: 2, level: 'urgent', created_at: new Date(2026, 2, 10, 23, 59).toISOString() },
      { id: 3, created_at: 'nonsense' },
    ];
    store.readIds = new Set([2]);
    expect(store.unreadCount).toBe(2);
    expect(store.urgentMessage.id).toBe(1);
    expect(store.todayCount).toBe(1);
    store.messageList = Array.from({ length: 45 }, (_, i) => ({ id: i + 1 }));
    expect(store.timeline.map((m) => m.id).slice(0, 2)).toEqual([45, 44]);
    expect(store.timeline).toHaveLength(40);
  });

  it('reports the unread count to the bubble: 0 at once, then on every change', async () => {
    const { store, api } = setup({ reportBadge: true });
    await flush();
    expect(api.setBubbleBadge.mock.calls).toEqual([[0]]);
    store.messageList = [{ id: 1 }, { id: 2 }];
    await nextTick();
    await flush();
    store.markRead(1);
    await nextTick();
    await flush();
    expect(api.setBubbleBadge.mock.calls).toEqual([[0], [2], [1]]);
  });
});

describe('per-user lists', () => {
  // The key of a list of the account signed in on the test service.
  const keyOf = (kind, user = 'demo') => `lorvex:${kind}:${user}@http://feed.test`;
  const readItemOf = (storage, key) => storage.items.get(key);

  it.each([
    ['demo', 'lorvex:later:demo@http://feed.test'],
    // No name is a name of its own, not one an account called "guest" shares.
    ['', 'lorvex:later:@http://feed.test'],
    [undefined, 'lorvex:later:@https://feed.tesserin.app'],
  ])('user %j reads and writes %s', (username, key) => {
    const { store, storage } = setup();
    store.session = username === undefined ? null : { ...SIGNED_IN, username };
    store.toggleLater(9);
    expect(storage.items.get(key)).toBe('[9]');
  });

  it.each([
    ['the same service typed another way keeps one list', 'http://FEED.test:80/', [7], '[7,8]'],
    ['another service has a list of its own', 'http://other.test', [], '[7]'],
  ])('%s', async (_, serverUrl, shown, keptOnFirst) => {
    const storage = memoryStorage({ [keyOf('saved')]: '[7]' });
    const session = { ...SIGNED_IN, server_url: serverUrl };
    const { store } = setup({ storage, host: { getSession: session } });
    await store.loadSession();
    expect([...store.savedIds]).toEqual(shown);
    store.toggleSaved(8);
    expect(storage.items.get(keyOf('saved'))).toBe(keptOnFirst);
    expect(JSON.parse(readItemOf(storage, store.userKey('saved')))).toEqual([...shown, 8]);
  });

  it('lists stored under the user name alone are taken by the account where it has none of its own', async () => {
    const storage = memoryStorage({
      'lorvex:later:demo': '[1]',
      'lorvex:saved:demo': '[2]',
      'lorvex:read:demo': '[3]',
      'lorvex:stats:demo': JSON.stringify({ week: '2026-3-9', readCount: 4, seconds: 120 }),
      'lorvex:saved:demo@http://feed.test': '[5]',
    });
    const { store } = setup({ storage });
    await store.loadSession();
    expect([[...store.laterIds], [...store.savedIds], [...store.readIds]]).toEqual([[1], [5], [3]]);
    expect({ ...store.weekStats }).toEqual({ week: '2026-3-9', readCount: 4, seconds: 120 });
    store.toggleLater(6);
    expect(storage.items.get(keyOf('later'))).toBe('[1,6]');
    // Taken: no other account of that name reads them again; the one it did not need stays.
    const nameOnly = [...storage.items.keys()].filter((key) => /^lorvex:(later|saved|read|stats):[^@]*$/.test(key));
    expect(nameOnly).toEqual(['lorvex:saved:demo']);
  });

  it.each([
    ['not JSON', '{', []],
    ['not a list', '{"a":1}', []],
    ['mixed values', '[3, "4", 5.5, null, 6]', [3, 6]],
  ])('reads a stored list that is %s as its integers', async (_, text, expected) => {
    const storage = memoryStorage({ 'lorvex:read:demo': text, 'lorvex:later:demo': text });
    const { store } = setup({ storage });
    await store.loadSession();
    expect([...store.readIds]).toEqual(expected);
    expect([...store.laterIds]).toEqual(expected);
  });

  it.each([
    ['this week', { week: '2026-3-9', readCount: 4, seconds: 120 }, { week: '2026-3-9', readCount: 4, seconds: 120 }],
    ['an older week', { week: '2026-3-2', readCount: 4, seconds: 120 }, { week: '2026-3-9', readCount: 0, seconds: 0 }],
    [
      'bad numbers',
      { week: '2026-3-9', readCount: 'x', seconds: null },
      { week: '2026-3-9', readCount: 0, seconds: 0 },
    ],
  ])('statistics of %s', async (_, stored, expected) => {
    const storage = memoryStorage({ 'lorvex:stats:demo': JSON.stringify(stored) });
    const { store } = setup({ storage });
    await store.loadSession();
    expect({ ...store.weekStats }).toEqual(expected);
  });

  it.each([
    ['absent', undefined],
    ['unreadable', '{week'],
  ])('statistics that are %s leave the record as it was', async (_, text) => {
    const storage = memoryStorage(text === undefined ? {} : { 'lorvex:stats:demo': text });
    const { store } = setup({ storage });
    store.weekStats.seconds = 30;
    await store.loadSession();
    expect({ ...store.weekStats }).toEqual({ week: '2026-3-9', readCount: 0, seconds: 30 });
  });

  it('a page open past Monday keeps counting into its week until the next load', async () => {
    const storage = memoryStorage();
    const { store } = setup({ storage });
    await store.loadSession();
    store.messageList = [{ id: 1 }];
    vi.setSystemTime(new Date(2026, 2, 16, 9, 0));
    store.openMessage(1);
    vi.advanceTimersByTime(6 * READING_TICK_MS);
    expect(JSON.parse(storage.items.get(keyOf('stats')))).toEqual({ week: '2026-3-9', readCount: 1, seconds: 60 });
    store.closeMessage();
    await store.loadWorkspace();
    expect({ ...store.weekStats }).toEqual({ week: '2026-3-16', readCount: 0, seconds: 0 });
  });

  it('the save made while signing out goes under the user who signs out, never under guest', async () => {
    const storage = memoryStorage();
    const { store, player } = setup({ storage });
    await store.loadSession();
    store.messageList = [{ id: 1 }];
    store.openMessage(1);
    vi.advanceTimersByTime(2 * READING_TICK_MS);
    await store.signOut();
    expect(JSON.parse(storage.items.get(keyOf('stats')))).toEqual({ week: '2026-3-9', readCount: 1, seconds: 20 });
    expect(JSON.parse(storage.items.get(keyOf('read')))).toEqual([1]);
    expect([...storage.items.keys()].filter((key) => key.includes(':guest'))).toEqual([]);
    expect(player.stopAudio).toHaveBeenCalledTimes(1);
    expect(store.session.logged_in).toBe(false);
    expect({ ...store.weekStats }).toEqual({ week: '2026-3-9', readCount: 0, seconds: 0 });
    // The timer is gone: nothing is counted or written for anyone after sign-out.
    vi.advanceTimersByTime(10 * READING_TICK_MS);
    expect(store.weekStats.seconds).toBe(0);
  });

  it('two users in one page life each read their own keys; the first one’s counts go', async () => {
    const storage = memoryStorage({ 'lorvex:saved:alice': '[42]', 'lorvex:saved:demo': '[7]' });
    const { store, api } = setup({ storage });
    await store.loadSession();
    expect([...store.savedIds]).toEqual([7]);
    store.unreadByChannel['3'] = 2;
    await store.signOut();
    expect(store.unreadByChannel).toEqual({});
    api.login.mockResolvedValueOnce({ ...SIGNED_IN, username: 'alice' });
    await store.signIn('http://feed.test', 'alice', 'pw');
    expect([...store.savedIds]).toEqual([42]);
  });

  it('a full storage does not stop a message from opening', async () => {
    const storage = memoryStorage();
    const { store } = setup({ storage });
    await store.loadSession();
    store.messageList = [{ id: 1 }];
    storage.full = true;
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(() => store.openMessage(1)).not.toThrow();
    expect(store.openMessageId).toBe(1);
    expect(store.readIds.has(1)).toBe(true);
  });
});

describe('read marks, sign-out and push', () => {
  it('markRead lowers the channel count once and never below zero; a repeat writes nothing', async () => {
    const storage = memoryStorage();
    const { store } = setup({ storage });
    store.messageList = [
      { id: 1, channel_id: 3 },
      { id: 2, channel_id: null },
    ];
    store.unreadByChannel['3'] = 1;
    store.markRead(1);
    store.markRead(2);
    expect(store.unreadByChannel).toEqual({ 3: 0, 0: 0 });
    storage.items.clear();
    store.markRead(1);
    expect(storage.items.size).toBe(0);
    expect(store.weekStats.readCount).toBe(2);
  });

  it.each([
    [[], new Set(), '当前列表没有可标记的资讯', 0],
    [[{ id: 1 }], new Set([1]), '当前列表已全部已读', 0],
    [[{ id: 1 }, { id: 2 }, { id: 3 }], new Set([2]), '已标记 2 条为已读', 2],
  ])('markAllRead over %j', (list, read, toast, counted) => {
    const { store } = setup();
    store.messageList = list;
    store.readIds = read;
    store.markAllRead();
    expect(store.toasts.map((t) => t.text)).toEqual([toast]);
    expect(store.weekStats.readCount).toBe(counted);
    expect(store.readIds.size).toBe(list.length === 0 ? 0 : list.length);
  });

  it('a failed logout ends sign-out with the stream stopped and the workspace kept', async () => {
    const { store, api } = setup({ host: { history: page(1, 3) } });
    await store.loadSession();
    api.logout.mockRejectedValueOnce('网络错误');
    await store.signOut();
    expect(api.stopStream).toHaveBeenCalled();
    expect(store.session.logged_in).toBe(true);
    expect(store.messageList).toHaveLength(3);
    expect(api.leaveWorkspace).not.toHaveBeenCalled();
  });

  it('togglePush stops and restarts the stream with its toasts', async () => {
    const { store, api, events } = setup();
    await store.loadSession();
    events.state({ state: 'online' });
    expect(store.streamState).toBe('online');
    await store.togglePush();
    expect(store.streamState).toBe('offline');
    await store.togglePush();
    expect(api.startStream).toHaveBeenCalledTimes(2);
    expect(store.toasts.map((t) => t.text)).toEqual(['已暂停桌面实时推送', '已开启桌面实时推送']);
  });

  it('toasts leave after their lifetime, each on its own timer', () => {
    const { store } = setup();
    store.showToast('一');
    vi.advanceTimersByTime(1000);
    store.showToast('一');
    vi.advanceTimersByTime(TOAST_LIFETIME_MS - 1000);
    expect(store.toasts.map((t) => t.text)).toEqual(['一']);
    vi.advanceTimersByTime(1000);
    expect(store.toasts).toEqual([]);
  });

  it('saves the displayed channel order on the host', async () => {
    const { store, api } = setup();
    store.channelList = [{ id: 1 }, { id: 2 }];
    store.moveChannel(2, 1);
    store.saveChannelOrder();
    expect(api.setChannelOrder).toHaveBeenCalledWith([2, 1]);
  });

  it.each([
    ['keeps it', () => Promise.resolve(null), '栏目顺序已保存'],
    [
      'refuses it',
      () => Promise.reject('频道顺序最多包含 2000 个频道'),
      '栏目顺序未能保存：频道顺序最多包含 2000 个频道',
    ],
  ])('the user is told once the host %s', async (_, setChannelOrder, toast) => {
    const answer = deferred();
    const { store } = setup({ host: { setChannelOrder: () => answer.promise.then(setChannelOrder) } });
    store.channelList = [{ id: 1 }, { id: 2 }];
    const saving = store.saveChannelOrder();
    expect(store.toasts).toEqual([]);
    answer.resolve();
    await saving;
    expect(store.toasts.map((t) => t.text)).toEqual([toast]);
  });

  it('a refused channel list is told until the newest-page request of the same load starts', async () => {
    const cachedPage = deferred();
    const newest = deferred();
    const { store, api } = setup({
      host: {
        channels: () => Promise.reject('频道数量超过 2000 个，已停止接收'),
        localHistory: () => cachedPage.promise,
        history: () => newest.promise,
      },
    });
    const loading = store.loadSession();
    await flush();
    expect(store.errorText).toBe('频道数量超过 2000 个，已停止接收');
    cachedPage.resolve([]);
    await flush();
    expect(api.history).toHaveBeenCalledTimes(1);
    expect(store.errorText).toBe('');
    newest.resolve(page(1, 3));
    await loading;
    expect(ids(store)).toEqual([1, 2, 3]);
    expect(store.channelList).toEqual([]);
    expect(store.errorText).toBe('');
  });
});

describe('what the store takes in', () => {
  const hostile = [
    { id: 1, title: '缓存', cover: 5, images: 'x.png', audio: { url: 7 } },
    { title: '无编号' },
    { id: 2, title: ['列表'], level: null, is_recalled: 'yes' },
  ];
  const cleaned = [
    { id: 1, title: '缓存', cover: null, images: [], audio: null },
    { id: 2, title: '', level: 'normal', is_recalled: false },
  ];

  it.each([
    ['the cache', { localHistory: hostile, history: [] }],
    ['the newest page', { localHistory: [], history: hostile }],
  ])('messages from %s have foreign values read as absent; one without an id is dropped', async (_, host) => {
    const { store } = setup({ host });
    await store.loadSession();
    expect(store.messageList).toEqual(cleaned);
  });

  it('an older page and a search are cleaned the same way', async () => {
    const { store } = setup({ host: { history: hostile } });
    await store.searchServer('缓存');
    expect(store.messageList).toEqual(cleaned);
    store.hasMore = true;
    await store.loadOlder();
    expect(store.messageList).toEqual(cleaned);
  });

  it('stream events reach the list together in the next task, once per batch', async () => {
    const tasks = [];
    const { store, events, api } = setup({
      reportBadge: true,
      intakeOptions: { schedule: (task) => tasks.push(task) },
    });
    await store.loadSession();
    await flush();
    const badges = api.setBubbleBadge.mock.calls.length;
    const now = new Date().toISOString();
    for (const id of [11, 10, 12]) events.message({ id, title: `直播${id}`, created_at: now });
    expect(ids(store)).toEqual([]);
    expect(tasks).toHaveLength(1);
    tasks.shift()();
    expect(ids(store)).toEqual([10, 11, 12]);
    await nextTick();
    await flush();
    expect(api.setBubbleBadge.mock.calls.slice(badges)).toEqual([[3]]);
  });
});

describe('events of an account that is leaving', () => {
  const BACKLOG = 5000;
  const SLICE = 200;

  // A stream backlog queued in the page, applied two slices per task as a busy page would.
  function withBacklog(host = {}) {
    const tasks = [];
    let clock = 0;
    const notified = [];
    const parts = setup({
      host,
      reportBadge: true,
      intakeOptions: {
        schedule: (task) => tasks.push(task),
        clock: () => (clock += 20),
        sliceEvents: SLICE,
        budgetMs: 30,
      },
      makeNotifier: () => (message) => notified.push(message.id),
    });
    const runTasks = () => {
      while (tasks.length > 0) tasks.shift()();
    };
    const send = (from, to) => {
      const now = new Date().toISOString();
      for (let id = from; id <= to; id++)
        parts.events.message({ id, title: `旧 ${id}`, channel_id: 1 + (id % 2), created_at: now });
    };
    return { ...parts, tasks, notified, runTasks, send };
  }

  const OTHER_ACCOUNT = { ...SIGNED_IN, username: 'alice' };
  it.each([
    ['sign-out', (store) => store.signOut()],
    ['a sign-in to another account', (store) => store.signIn('http://feed.test', 'alice', 'pw')],
    ['a sign-in with a session from elsewhere', (store) => store.signInWithSession(OTHER_ACCOUNT)],
  ])('%s: nothing queued or still arriving is listed, counted, alerted or badged', async (_, leave) => {
    const stopped = deferred();
    const { store, api, tasks, notified, runTasks, send } = withBacklog({
      stopStream: () => stopped.promise,
      login: () => stopped.promise.then(() => OTHER_ACCOUNT),
    });
    await store.loadSession();
    await store.selectChannel(1);
    await flush();
    send(1, BACKLOG);
    tasks.shift()();
    const listedBefore = store.messageList.length;
    expect(listedBefore).toBeGreaterThan(0);
    expect(listedBefore).toBeLessThan(BACKLOG / 2);
    const alertedBefore = notified.length;
    const countsBefore = { ...store.unreadByChannel };

    // What the host sent before it stopped the old stream arrives while the page leaves.
    const leaving = leave(store);
    send(BACKLOG + 1, BACKLOG + 100);
    runTasks();
    stopped.resolve(null);
    await leaving;
    runTasks();
    await nextTick();
    await flush();

    expect(store.messageList.filter((m) => m.id <= BACKLOG + 100)).toEqual([]);
    expect(notified).toHaveLength(alertedBefore);
    for (const [key, count] of Object.entries(store.unreadByChannel))
      expect(count).toBeLessThanOrEqual(countsBefore[key]);
    expect(api.setBubbleBadge.mock.calls.at(-1)).toEqual([0]);
  });

  it('the stream that the next workspace starts is listened to again', async () => {
    const { store, api, runTasks, send } = withBacklog();
    await store.loadSession();
    send(1, 300);
    await store.signOut();
    send(301, 310);
    runTasks();
    expect(store.messageList).toEqual([]);
    await store.signIn('http://feed.test', 'demo', 'pw');
    expect(api.startStream).toHaveBeenCalledTimes(2);
    send(400, 402);
    runTasks();
    expect(ids(store)).toEqual([400, 401, 402]);
  });
});

describe('answers that come after their account has gone', () => {
  const BOB = {
    server_url: 'http://other.test',
    logged_in: true,
    username: 'bob',
    display_name: null,
    avatar_url: null,
    role: 'user',
  };
  const HOLE_CACHE = [1, 60];
  const mine = (who, from, to) => {
    const list = [];
    for (let id = to; id >= from; id--)
      list.push({ id, title: `${who === 'alice' ? '甲' : '乙'}${id}`, channel_id: who === 'alice' ? 1 : 9 });
    return list;
  };
  const ACCOUNTS = {
    alice: { channels: [{ id: 1, name: '甲一', sort_order: 1 }], service: [1, 249], cached: [200, 249] },
    bob: { channels: [{ id: 9, name: '乙', sort_order: 1 }], service: [1, 30], cached: [] },
  };

  // A host that serves whoever is signed in, holding back the first answer that `held` picks out
  // (computed for the account that asked) until the test releases it.
  function accountsHost(held, { aliceCache = ACCOUNTS.alice.cached } = {}) {
    let who = 'alice';
    const gate = deferred();
    const heldAnswer = { ids: [], reached: deferred() };
    let holding = true;
    const answer = (name, query) => {
      if (who === null) return Promise.reject('未登录');
      const account = ACCOUNTS[who];
      const [low, high] = account.service;
      if (name === 'channels') return account.channels;
      if (name === 'localHistory') {
        const [from, to] = who === 'alice' ? aliceCache : [1, 0];
        return mine(who, from, Math.min(to, (query.before ?? Infinity) - 1))
          .slice(0, query.limit)
          .reverse();
      }
      return mine(who, low, Math.min(high, (query.before ?? Infinity) - 1)).slice(0, query.limit);
    };
    const serve =
      (name) =>
      (query = {}) => {
        const value = answer(name, query);
        if (holding && held(name, query)) {
          holding = false;
          heldAnswer.ids = Array.isArray(value) ? value.map((m) => m.id) : [];
          heldAnswer.reached.resolve();
          return gate.promise.then(() => value);
        }
        return Promise.resolve(value);
      };
    const signingIn = { gate: null };
    const host = {
      getSession: SIGNED_IN,
      login: async () => {
        await signingIn.gate?.promise;
        who = 'bob';
        return BOB;
      },
      logout: () => {
        who = null;
        return Promise.resolve(SIGNED_OUT);
      },
      channels: () => serve('channels')(),
      localHistory: (query) => serve('localHistory')(query),
      history: (query) => serve('history')(query),
    };
    return { host, release: () => gate.resolve(), heldAnswer, signingIn };
  }

  const loaded = (store) => store.loadSession();
  const KINDS = [
    ['the channel list', (name) => name === 'channels', (store) => store.loadSession()],
    ['the cached list', (name) => name === 'localHistory', (store) => store.loadSession()],
    ['the newest page', (name, q) => name === 'history' && q.before === undefined, (store) => store.loadSession()],
    [
      'an older page',
      (name, q) => name === 'history' && q.before !== undefined,
      async (store) => {
        await loaded(store);
        return store.loadOlder();
      },
    ],
    [
      'a page filling a hole',
      (name, q) => name === 'history' && q.before !== undefined,
      (store) => store.loadSession().then(() => store.whenHoleFilled()),
      { aliceCache: HOLE_CACHE },
    ],
    [
      'a search page',
      (name, q) => name === 'history' && q.q === '甲',
      async (store) => {
        await loaded(store);
        return store.searchServer('甲');
      },
    ],
    [
      'all search results',
      (name, q) => name === 'history' && q.q === '甲' && q.before !== undefined,
      async (store) => {
        await loaded(store);
        await store.searchServer('甲');
        return store.loadAllResults();
      },
    ],
    [
      'a channel’s cached list',
      (name, q) => name === 'localHistory' && q.channel === 1,
      async (store) => {
        await loaded(store);
        return store.selectChannel(1);
      },
    ],
  ];
  // Each leaves alice's workspace; what it answers is done once the held answer has come.
  const MOMENTS = [
    ['signed out', async (store) => store.signOut()],
    [
      'bob signed in on another service',
      async (store) => {
        await store.signOut();
        await store.signIn('http://other.test', 'bob', 'pw');
      },
    ],
    [
      'bob signing in on another service',
      async (store, signingIn) => {
        await store.signOut();
        signingIn.gate = deferred();
        const signing = store.signIn('http://other.test', 'bob', 'pw');
        return async () => {
          signingIn.gate.resolve();
          await signing;
        };
      },
    ],
  ];
  const CASES = KINDS.flatMap(([kind, held, start, options]) =>
    MOMENTS.map(([moment, leave]) => [kind, moment, held, start, options, leave]),
  );

  it.each(CASES)('%s, answered once %s: nothing of it is shown, counted or asked for', async (...cell) => {
    const [, moment, held, start, options, leave] = cell;
    const tasks = [];
    const notified = [];
    const { host, release, heldAnswer, signingIn } = accountsHost(held, options);
    const { store, api, calls, events } = setup({
      host,
      reportBadge: true,
      intakeOptions: { schedule: (task) => tasks.push(task) },
      makeNotifier: () => (message) => notified.push(message.id),
    });
    const started = start(store);
    await heldAnswer.reached.promise;
    const finish = await leave(store, signingIn);
    const askedBefore = calls.length;
    release();
    await started;
    await finish?.();
    await store.whenHoleFilled();
    await flush();
    await nextTick();
    await flush();

    // Bob's own sign-in asks for what he needs, and nothing else is asked for.
    const bobsLoad = finish ? ['channels', 'localHistory', 'history', 'startStream', 'enterWorkspace'] : [];
    const after = calls.slice(askedBefore).map(([name]) => name);
    const asked = after.filter((name) => name !== 'setBubbleBadge' && !name.startsWith('listen'));
    expect(asked).toEqual(bobsLoad);
    expect(store.messageList.filter((m) => m.title.startsWith('甲'))).toEqual([]);
    expect(store.channelList.filter((c) => c.name.startsWith('甲'))).toEqual([]);
    expect(store.unreadByChannel).toEqual({});
    if (moment === 'signed out') {
      expect(store.messageList).toEqual([]);
      expect(store.channelList).toEqual([]);
      expect(api.setBubbleBadge.mock.calls.at(-1)).toEqual([0]);
      expect(store.loadingAll).toBe(false);
      return;
    }
    expect(ids(store)).toEqual(range(1, 30));
    expect(store.channelList).toEqual(ACCOUNTS.bob.channels);
    expect(api.setBubbleBadge.mock.calls.at(-1)).toEqual([30]);
    // Bob's own new messages are his news, whatever ids the answer for alice carried.
    const fresh = heldAnswer.ids.filter((id) => id > 30).slice(0, 3);
    for (const id of fresh) events.message({ id, title: '乙新', channel_id: 9, created_at: new Date().toISOString() });
    while (tasks.length > 0) tasks.shift()();
    expect(notified).toEqual(fresh);
  });

  it('a sign-in that a sign-out overtook neither shows its account nor enters the workspace', async () => {
    const answer = deferred();
    const { store, api, calls } = setup({ host: { getSession: SIGNED_OUT, login: () => answer.promise } });
    await store.loadSession();
    const signing = store.signIn('http://feed.test', 'demo', 'pw');
    await store.signOut();
    const askedBefore = calls.length;
    answer.resolve(SIGNED_IN);
    await expect(signing).resolves.toBeUndefined();
    expect(store.session.logged_in).toBe(false);
    expect(calls.slice(askedBefore)).toEqual([]);
    expect(api.enterWorkspace).not.toHaveBeenCalled();
  });
});

describe('a hole larger than one fill', () => {
  const CACHE = [1, 60];
  const NEWEST = 5110; // 5,000 ids above the cache: a hole of 100 pages

  // A service holding ids `low` to NEWEST and a cache holding CACHE, whose older pages answer only
  // when the test lets them.
  function slowService(low) {
    const waiting = [];
    // The newest `limit` ids from `from` to `to` below `before`, newest first.
    const inRange = (from, to, before, limit) => {
      const top = Math.min(to, before - 1);
      return page(Math.max(from, top - limit + 1), top);
    };
    const host = {
      localHistory: ({ before = Infinity, limit }) => Promise.resolve(inRange(...CACHE, before, limit).reverse()),
      history: ({ before, limit }) => {
        const answer = inRange(low, NEWEST, before ?? Infinity, limit);
        if (before === undefined) return Promise.resolve(answer);
        return new Promise((resolve) => waiting.push(() => resolve(answer)));
      },
    };
    const answerAll = async () => {
      while (waiting.length > 0) {
        waiting.shift()();
        await flush();
      }
    };
    return { host, waiting, answerAll };
  }

  // What the user does while the first page of the fill is on its way.
  const scroll = async (store, answerAll) => {
    const scrolled = store.loadOlder();
    await answerAll();
    await scrolled;
    expect(store.hasMore).toBe(true);
  };
  const searchAndClear = async (store, answerAll) => {
    await store.searchServer('服务');
    await store.clearSearch();
    await answerAll();
  };
  const leaveAndComeBack = async (store, answerAll) => {
    await store.selectChannel(1);
    await store.selectChannel(null);
    await answerAll();
  };

  it.each([
    ['scrolled to the bottom while it is filled', 1, scroll],
    ['the service no longer holds the cached messages', CACHE[1] + 1, null],
    ['both', CACHE[1] + 1, scroll],
    ['searched and the search cleared while it is filled', CACHE[1] + 1, searchAndClear],
    ['another channel chosen and this one again while it is filled', CACHE[1] + 1, leaveAndComeBack],
  ])(
    '%s: every message stays reachable in order, and the history ends only at its end',
    async (_, low, meanwhile) => {
      const { host, waiting, answerAll } = slowService(low);
      const { store, api } = setup({ host });
      await store.loadSession();
      expect(ids(store)).toEqual([...range(...CACHE), ...range(NEWEST - PAGE_SIZE + 1, NEWEST)]);
      if (meanwhile) {
        expect(waiting).toHaveLength(1);
        await meanwhile(store, answerAll);
      }
      const filling = store.whenHoleFilled();
      await answerAll();
      await filling;
      let rounds = 0;
      while (store.hasMore && rounds++ < 200) {
        const older = store.loadOlder();
        await answerAll();
        await older;
      }
      expect(ids(store)).toEqual(range(1, NEWEST));
      expect(store.hasMore).toBe(false);
      expect(store.errorText).toBe('');
      if (meanwhile !== scroll && meanwhile !== null) return;
      // One request per page of the history, and no page asked for twice.
      const befores = api.history.mock.calls.map(([query]) => query.before).filter((before) => before !== undefined);
      expect(new Set(befores).size).toBe(befores.length);
    },
    30_000,
  );
});
