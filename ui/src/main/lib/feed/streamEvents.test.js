import { describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { deferred } from '../../../testing/deferred.js';
import {
  FRESH_WINDOW_MS,
  alertTexts,
  connectionDisplay,
  createMessageNotifier,
  createStreamEventHandler,
} from './streamEvents.js';

const NOW = Date.parse('2026-03-10T08:00:00.000Z');
const ago = (ms) => new Date(NOW - ms).toISOString();

function setup(state = {}) {
  const store = reactive({
    messageList: [],
    selectedChannelId: null,
    serverQuery: '',
    unreadByChannel: {},
    openMessageId: null,
    channelList: [],
    ...state,
  });
  const notifyMessage = vi.fn();
  const handler = createStreamEventHandler(store, { notifyMessage, now: () => NOW });
  return { store, notifyMessage, ...handler };
}

const message = (id, extra = {}) => ({ type: 'message', id, title: `标题${id}`, created_at: ago(1000), ...extra });
const ids = (store) => store.messageList.map((m) => m.id);

describe('new messages', () => {
  it.each([
    ['exactly five minutes old', ago(FRESH_WINDOW_MS), true],
    ['one millisecond older', ago(FRESH_WINDOW_MS + 1), false],
    ['in the future', ago(-60_000), true],
    ['without a time', undefined, true],
    ['with an unreadable time', '昨天', true],
  ])('%s: listed, and alerted = %s', (_, createdAt, fresh) => {
    const { store, notifyMessage, handleStreamEvent } = setup();
    handleStreamEvent(message(7, { created_at: createdAt }));
    expect(ids(store)).toEqual([7]);
    expect(notifyMessage).toHaveBeenCalledTimes(fresh ? 1 : 0);
    expect(store.unreadByChannel).toEqual({});
  });

  it.each([
    ['in view, is listed', {}, [7], {}],
    ['out of view, is counted', { selectedChannelId: 2 }, [], { 3: 1 }],
  ])('a message sent again long after it was published, %s without an alert', (_, state, listed, counts) => {
    const { store, notifyMessage, handleStreamEvent } = setup(state);
    handleStreamEvent(message(7, { channel_id: 3, created_at: ago(FRESH_WINDOW_MS * 100) }));
    handleStreamEvent(message(7, { channel_id: 3, created_at: ago(FRESH_WINDOW_MS * 100) }));
    expect(ids(store)).toEqual(listed);
    expect(store.unreadByChannel).toEqual(counts);
    expect(notifyMessage).not.toHaveBeenCalled();
  });

  it.each([
    ['an id given as text', { type: 'message', id: '7' }],
    ['no id', { type: 'message', title: 'x' }],
    ['another type', { type: 'pin', id: 7 }],
    ['not an object', [7]],
    ['null', null],
  ])('ignores %s', (_, event) => {
    const { store, notifyMessage, handleStreamEvent } = setup({ messageList: [{ id: 7, title: 'old' }] });
    handleStreamEvent(event);
    expect(store.messageList).toEqual([{ id: 7, title: 'old' }]);
    expect(notifyMessage).not.toHaveBeenCalled();
  });

  it('takes an event without a type as a new message, merged in id order with its type key', () => {
    const { store, handleStreamEvent } = setup({ messageList: [{ id: 3 }, { id: 9 }] });
    handleStreamEvent({ id: 5, title: '无类型', created_at: ago(0) });
    handleStreamEvent(message(4));
    expect(ids(store)).toEqual([3, 4, 5, 9]);
    expect(store.messageList[1].type).toBe('message');
  });

  it('alerts once for a message that arrives twice; the second copy replaces the first', () => {
    const { store, notifyMessage, handleStreamEvent } = setup();
    handleStreamEvent(message(7, { title: '第一版' }));
    handleStreamEvent(message(7, { title: '第二版' }));
    expect(notifyMessage).toHaveBeenCalledTimes(1);
    expect(store.messageList).toHaveLength(1);
    expect(store.messageList[0].title).toBe('第二版');
  });

  it('never alerts for a loaded message, and replaces it in view even when stale', () => {
    const { store, notifyMessage, handleStreamEvent } = setup({ messageList: [{ id: 7, title: '缓存' }] });
    handleStreamEvent(message(7, { title: '直播', created_at: ago(FRESH_WINDOW_MS * 10) }));
    expect(notifyMessage).not.toHaveBeenCalled();
    expect(store.messageList[0].title).toBe('直播');
  });

  it('leaves a loaded message alone out of view, without counting it', () => {
    const { store, handleStreamEvent } = setup({
      messageList: [{ id: 7, channel_id: 2, title: '缓存' }],
      selectedChannelId: 2,
    });
    handleStreamEvent(message(7, { channel_id: 3, title: '移走' }));
    expect(store.messageList[0].title).toBe('缓存');
    expect(store.unreadByChannel).toEqual({});
  });

  it.each([
    ['another channel is selected', { selectedChannelId: 2 }, { channel_id: 3 }, { 3: 1 }],
    ['a server search is shown', { serverQuery: '央行' }, { channel_id: 3 }, { 3: 1 }],
    [
      'a server search shows everything',
      { serverQuery: '央行', selectedChannelId: null },
      { channel_id: null },
      { 0: 1 },
    ],
    ['a channel is selected, message without channel', { selectedChannelId: 2 }, {}, { 0: 1 }],
  ])('counts instead of listing when %s', (_, state, fields, counts) => {
    const { store, notifyMessage, handleStreamEvent } = setup({ ...state, unreadByChannel: {} });
    handleStreamEvent(message(7, fields));
    handleStreamEvent(message(8, fields));
    expect(ids(store)).toEqual([]);
    expect(store.unreadByChannel).toEqual(Object.fromEntries(Object.entries(counts).map(([k, v]) => [k, v * 2])));
    expect(notifyMessage).toHaveBeenCalledTimes(2);
  });

  it.each([
    [null, { channel_id: 4 }, true],
    [0, { channel_id: null }, true],
    [0, { channel_id: 0 }, true],
    [0, {}, true],
    [4, { channel_id: 4 }, true],
    [4, { channel_id: 5 }, false],
  ])('with channel %j selected, %j is in view: %s', (selected, fields, inView) => {
    const { store, handleStreamEvent } = setup({ selectedChannelId: selected });
    handleStreamEvent(message(7, fields));
    expect(ids(store)).toEqual(inView ? [7] : []);
  });

  it('lists and counts a message that comes recalled, without alerting for it here', () => {
    const { store, notifyMessage, handleStreamEvent } = setup();
    handleStreamEvent(message(7, { is_recalled: true }));
    expect(ids(store)).toEqual([7]);
    // The alert itself declines recalled messages (see the notifier's tests).
    expect(notifyMessage).toHaveBeenCalledTimes(1);
  });
});

describe('once per id for the page life', () => {
  const SESSION_A = { server_url: 'http://feed.test', username: 'demo' };
  const SESSION_B = { server_url: 'http://feed.test', username: 'alice' };
  const out = (id, extra) => message(id, { channel_id: 2, ...extra });
  const sendAll = (h, from, to, extra) => {
    for (let id = from; id <= to; id++) h.handleStreamEvent(out(id, extra));
  };
  const chooseChannel = (store, channel) => {
    store.selectedChannelId = channel;
    store.messageList = [];
    delete store.unreadByChannel[String(channel)];
  };

  // Each case starts with channel 1 in view and the session of account A.
  it.each([
    [
      'the same id twice out of view',
      (h) => {
        sendAll(h, 7, 7);
        sendAll(h, 7, 7);
      },
      { alerts: 1, unread: { 2: 1 } },
    ],
    [
      're-sent after more than 500 others',
      (h) => {
        sendAll(h, 1, 1);
        sendAll(h, 2, 901);
        sendAll(h, 1, 1);
      },
      { alerts: 901, unread: { 2: 901 } },
    ],
    [
      'a backlog re-sent whole after each refused write, again and again',
      (h) => [1, 2, 3, 4, 5].forEach(() => sendAll(h, 1, 134)),
      { alerts: 134, unread: { 2: 134 } },
    ],
    [
      're-sent once it is no longer fresh',
      (h) => {
        sendAll(h, 7, 7);
        sendAll(h, 7, 7, { created_at: ago(FRESH_WINDOW_MS * 2) });
      },
      { alerts: 1, unread: { 2: 1 } },
    ],
    [
      'stale, sent twice out of view',
      (h) => {
        sendAll(h, 7, 7, { created_at: ago(FRESH_WINDOW_MS * 2) });
        sendAll(h, 7, 7, { created_at: ago(FRESH_WINDOW_MS * 2) });
      },
      { alerts: 0, unread: { 2: 1 } },
    ],
    [
      'listed, then another channel chosen, then re-sent',
      (h) => {
        chooseChannel(h.store, 2);
        sendAll(h, 7, 7);
        chooseChannel(h.store, 1);
        sendAll(h, 7, 7);
      },
      { alerts: 1, unread: {}, listed: [] },
    ],
    [
      'counted, then its channel chosen: re-sent, it is listed and not counted again',
      (h) => {
        sendAll(h, 7, 7);
        chooseChannel(h.store, 2);
        sendAll(h, 7, 7);
      },
      { alerts: 1, unread: {}, listed: [7] },
    ],
    [
      'listed by a page, gone from the list, then sent live',
      (h) => {
        h.noteListed([{ id: 7 }]);
        sendAll(h, 7, 7);
      },
      { alerts: 0, unread: {} },
    ],
    [
      'each account in turn: counted and alerted once for each',
      (h) => {
        sendAll(h, 7, 7);
        h.store.session = SESSION_B;
        sendAll(h, 7, 7);
        sendAll(h, 7, 7);
        h.store.session = SESSION_A;
        sendAll(h, 7, 7);
      },
      { alerts: 2, unread: { 2: 2 } },
    ],
    [
      'the same user name on another service is another account',
      (h) => {
        sendAll(h, 7, 7);
        h.store.session = { ...SESSION_A, server_url: 'http://other.test' };
        sendAll(h, 7, 7);
      },
      { alerts: 2, unread: { 2: 2 } },
    ],
    ...[
      ['its host name in capitals', 'http://FEED.test'],
      ['its implied port and a trailing slash', 'http://feed.test:80/'],
      ['no scheme', 'feed.test'],
    ].map(([how, serverUrl]) => [
      `the same service with ${how} is the same account`,
      (h) => {
        sendAll(h, 7, 7);
        h.noteListed([{ id: 8 }]);
        h.store.session = { ...SESSION_A, server_url: serverUrl };
        sendAll(h, 7, 8);
      },
      { alerts: 1, unread: { 2: 1 } },
    ]),
  ])('%s', (_, steps, { alerts, unread, listed = [] }) => {
    const handler = setup({ selectedChannelId: 1, session: SESSION_A });
    steps(handler);
    expect(handler.notifyMessage).toHaveBeenCalledTimes(alerts);
    expect(handler.store.unreadByChannel).toEqual(unread);
    expect(ids(handler.store)).toEqual(listed);
  });
});

describe('updates and recalls', () => {
  const loaded = () => ({
    messageList: [
      { id: 3, title: '三' },
      {
        id: 5,
        type: 'message',
        title: '旧',
        body: '旧正文',
        audio: { id: 'a1' },
        level: 'normal',
        created_at: 'T',
        is_recalled: false,
      },
    ],
  });

  it('replaces only the update fields present, nulls included, in a new list', () => {
    const { store, handleStreamEvent } = setup(loaded());
    const before = store.messageList;
    handleStreamEvent({
      type: 'update',
      id: 5,
      title: '新',
      audio: null,
      level: 'urgent',
      created_at: 'X',
      is_recalled: true,
      extra: 1,
    });
    expect(store.messageList).not.toBe(before);
    expect(store.messageList[1]).toEqual({
      id: 5,
      type: 'message',
      title: '新',
      body: '旧正文',
      audio: null,
      level: 'urgent',
      created_at: 'T',
      is_recalled: false,
    });
  });

  it('keeps the attachment when the update does not carry the key', () => {
    const { store, handleStreamEvent } = setup(loaded());
    handleStreamEvent({ type: 'update', id: 5, body: '新正文' });
    expect(store.messageList[1].audio).toEqual({ id: 'a1' });
    expect(store.messageList[1].body).toBe('新正文');
  });

  it.each([
    ['update', { type: 'update', id: 8, title: 'x' }],
    ['recall', { type: 'recall', id: 8 }],
  ])('an %s of a message that is not loaded changes nothing', (_, event) => {
    const { store, handleStreamEvent } = setup(loaded());
    const before = JSON.stringify(store.messageList);
    handleStreamEvent(event);
    expect(JSON.stringify(store.messageList)).toBe(before);
  });

  it.each([
    [5, null],
    [3, 3],
  ])('a recall removes the message; the reader on %j closes only for that one', (openId, after) => {
    const { store, handleStreamEvent } = setup({ ...loaded(), openMessageId: openId });
    handleStreamEvent({ type: 'recall', id: 5 });
    expect(ids(store)).toEqual([3]);
    expect(store.openMessageId).toBe(after);
  });
});

describe('alert texts', () => {
  const channels = [{ id: 2, name: '财经' }];
  it.each([
    [{ id: 1, title: '降准', channel_id: 2 }, '财经 · 降准', { id: 1, title: '降准', channel: '财经', urgent: false }],
    [{ id: 1, title: '', level: 'urgent' }, '【紧急】新资讯', { id: 1, title: '新资讯', channel: '', urgent: true }],
    [{ id: 1, title: 'x', channel_id: 9 }, '未分类 · x', { id: 1, title: 'x', channel: '未分类', urgent: false }],
    [{ id: 1, title: 'x', channel_id: 0 }, '未分类 · x', { id: 1, title: 'x', channel: '未分类', urgent: false }],
  ])('%j', (msg, title, toast) => {
    const texts = alertTexts(msg, channels);
    expect(texts.title).toBe(title);
    expect(texts.toast).toEqual(toast);
  });

  it('cuts the body after 80 UTF-16 code units of plain text', () => {
    const body = '**' + '😀'.repeat(50) + '**';
    const texts = alertTexts({ id: 1, body }, []);
    expect(texts.body).toHaveLength(80);
    expect(texts.body).toBe('😀'.repeat(40));
  });

  it('bounds the title, channel and body it hands on for display', () => {
    const marks = `Z${'\u0301'.repeat(100_000)}`;
    const thirty = `Z${'\u0301'.repeat(30)}`;
    const picture = `![](data:image/png;base64,${'QUJD'.repeat(250_000)})`;
    const texts = alertTexts({ id: 3, title: marks, body: `${picture}${marks}`, channel_id: 1 }, [
      { id: 1, name: marks },
    ]);
    expect(texts.title).toBe(`${thirty} · ${thirty}`);
    expect(texts.body).toBe(thirty);
    expect(texts.toast).toEqual({ id: 3, title: thirty, channel: thirty, urgent: false });
  });
});

describe('alert route', () => {
  function route({ active, toast, notifyEnabled = true }) {
    const alertSettings = { notifyEnabled, playAlertSound: vi.fn(), showSystemNotification: vi.fn() };
    const answer = (value) => (value instanceof Error ? Promise.reject('失败') : Promise.resolve(value));
    const hostApi = {
      mainWindowActive: vi.fn(() => answer(active)),
      showBubbleToast: vi.fn(() => answer(toast)),
    };
    const notify = createMessageNotifier({ alertSettings, hostApi, channels: () => [], accountTag: () => 'life/3' });
    return { notify, alertSettings, hostApi };
  }
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it.each([
    ['main window active → sound only', { active: true, toast: true }, false, false],
    ['bubble shows the toast', { active: false, toast: true }, true, false],
    ['no toast → system notification', { active: false, toast: false }, true, true],
    ['both queries fail → system notification', { active: new Error(), toast: new Error() }, true, true],
    ['desktop alerts off → sound only', { active: false, toast: true, notifyEnabled: false }, false, false],
  ])('%s', async (_, options, toastAsked, notified) => {
    const { notify, alertSettings, hostApi } = route(options);
    notify({ id: 12, title: '', body: '![图](a.png)', level: 'urgent' });
    await flush();
    expect(alertSettings.playAlertSound).toHaveBeenCalledWith(true);
    expect(hostApi.showBubbleToast).toHaveBeenCalledTimes(toastAsked ? 1 : 0);
    if (toastAsked)
      expect(hostApi.showBubbleToast).toHaveBeenCalledWith({ id: 12, title: '新资讯', channel: '', urgent: true });
    expect(alertSettings.showSystemNotification.mock.calls).toEqual(
      notified ? [['【紧急】新资讯', '点击查看详情', 12, 'life/3']] : [],
    );
  });

  it('alerts raised together share one window query, and each takes its own route', async () => {
    const { notify, alertSettings, hostApi } = route({ active: false, toast: false });
    notify({ id: 1, title: '一' });
    notify({ id: 2, title: '二' });
    await flush();
    expect(hostApi.mainWindowActive).toHaveBeenCalledTimes(1);
    expect(hostApi.showBubbleToast.mock.calls.map(([toast]) => toast.id)).toEqual([1, 2]);
    expect(alertSettings.showSystemNotification.mock.calls.map((call) => call[2])).toEqual([1, 2]);
    notify({ id: 3, title: '三' });
    await flush();
    expect(hostApi.mainWindowActive).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['while the window is asked about', { active: deferred(), toast: false }, 'active', false],
    ['while the toast is asked for', { active: false, toast: deferred() }, 'toast', true],
  ])('an account that signs out %s: the alert shows nothing more', async (_, answers, pending, toastAsked) => {
    const alertSettings = { notifyEnabled: true, playAlertSound: vi.fn(), showSystemNotification: vi.fn() };
    const answer = (value) => (value?.promise ? value.promise : Promise.resolve(value));
    const hostApi = {
      mainWindowActive: vi.fn(() => answer(answers.active)),
      showBubbleToast: vi.fn(() => answer(answers.toast)),
    };
    let generation = 1;
    const notify = createMessageNotifier({
      alertSettings,
      hostApi,
      channels: () => [],
      accountGeneration: () => generation,
    });
    notify({ id: 12, title: '旧账号的消息' });
    await flush();
    generation = 2;
    answers[pending].resolve(false);
    await flush();
    expect(hostApi.showBubbleToast).toHaveBeenCalledTimes(toastAsked ? 1 : 0);
    expect(alertSettings.showSystemNotification).not.toHaveBeenCalled();
  });

  it('a recalled message makes no sound and no alert', async () => {
    const { notify, alertSettings, hostApi } = route({ active: false, toast: false });
    notify({ id: 12, title: 'x', is_recalled: true });
    await flush();
    expect(alertSettings.playAlertSound).not.toHaveBeenCalled();
    expect(hostApi.mainWindowActive).not.toHaveBeenCalled();
    expect(alertSettings.showSystemNotification).not.toHaveBeenCalled();
  });
});

describe('connection display', () => {
  it.each([
    [false, 'online', '已暂停推送', true],
    [false, 'connecting', '已暂停推送', false],
    [true, 'online', '实时已连接', true],
    [true, 'connecting', '连接中…', false],
    [true, 'offline', '离线模式', false],
    [true, 'weird', '离线模式', false],
  ])('push %s, state %s', (push, state, label, online) => {
    const shown = connectionDisplay(push, state);
    expect(shown.label).toBe(label);
    expect(shown.dotClass).toBe(online ? 'status-dot online' : 'status-dot');
    expect(shown.pillClass).toBe(online ? 'live-pill live' : 'live-pill');
  });
});

describe('events handled together', () => {
  const loadedList = () => [
    { id: 3, channel_id: 1, title: '三', created_at: ago(FRESH_WINDOW_MS * 10) },
    { id: 5, channel_id: 2, title: '五', audio: { id: 'a', url: '/a.mp3' }, created_at: ago(FRESH_WINDOW_MS * 10) },
  ];
  const sequences = [
    ['new messages, in and out of order', {}, [message(9), message(6), message(12), message(4)]],
    ['a duplicate: alerted once, the later copy kept', {}, [message(9, { title: '一' }), message(9, { title: '二' })]],
    ['a loaded message arriving live', {}, [message(5, { title: '直播' }), message(3, { created_at: ago(1) })]],
    [
      'updates of loaded, new and unknown messages',
      {},
      [
        message(8),
        { type: 'update', id: 8, title: '改', cover: 7 },
        { type: 'update', id: 5, audio: null, images: 'x' },
        { type: 'update', id: 77, title: '无' },
        { type: 'update', id: 8, body: '再改' },
      ],
    ],
    [
      'recalls, the open one included, and a message that comes back',
      { openMessageId: 5 },
      [message(8), { type: 'recall', id: 5 }, { type: 'recall', id: 8 }, message(8, { title: '回来' })],
    ],
    ['stale and fresh', {}, [message(20, { created_at: ago(FRESH_WINDOW_MS + 1) }), message(21)]],
    [
      'out of view: counted per channel',
      { selectedChannelId: 2 },
      [message(30, { channel_id: 1 }), message(31, { channel_id: 2 }), message(32), message(33, { channel_id: 1 })],
    ],
    ['a server search holds the view', { serverQuery: '央行' }, [message(40, { channel_id: 1 }), message(41)]],
    [
      'urgent and recalled new messages',
      {},
      [message(50, { level: 'urgent' }), message(51, { is_recalled: true }), message(52, { level: 7 })],
    ],
    [
      'mixed channels, types and junk',
      { selectedChannelId: 1 },
      [
        message(60, { channel_id: 1 }),
        { type: 'pin', id: 61 },
        message(62, { channel_id: 2 }),
        { id: '63', title: 'x' },
        null,
        { type: 'update', id: 60, channel_id: 2 },
        message(60, { channel_id: 1, title: '再来' }),
        { type: 'recall', id: 3 },
        message(64, { channel_id: null }),
        message(65, { channel_id: 1, created_at: ago(FRESH_WINDOW_MS * 2) }),
      ],
    ],
  ];

  function outcome(state, feed) {
    const { store, notifyMessage, ...handler } = setup({ messageList: loadedList(), ...state });
    feed(handler);
    return {
      list: JSON.parse(JSON.stringify(store.messageList)),
      unread: { ...store.unreadByChannel },
      openMessageId: store.openMessageId,
      alerted: notifyMessage.mock.calls.map(([m]) => m.id),
      taken: Array.from({ length: 100 }, (_, id) => id).filter(handler.isTaken),
    };
  }

  it.each(sequences)('%s: one by one and as one batch give the same store and alerts', (_, state, events) => {
    const oneByOne = outcome(state, ({ handleStreamEvent }) => events.forEach((event) => handleStreamEvent(event)));
    const together = outcome(state, ({ handleStreamEvents }) => handleStreamEvents(events));
    expect(together).toEqual(oneByOne);
    expect(oneByOne.list.map((m) => m.id)).toEqual([...oneByOne.list.map((m) => m.id)].sort((a, b) => a - b));
  });

  it.each([
    [
      'only updates and recalls keep its order',
      [
        { type: 'update', id: 3, title: 'x' },
        { type: 'recall', id: 9 },
      ],
    ],
    ['a merged message sorts it', [message(4), { type: 'update', id: 3, title: 'x' }]],
  ])('a loaded list out of id order: %s, as one by one', (_, events) => {
    const unordered = () => ({ messageList: [{ id: 9 }, { id: 3 }, { id: 7 }] });
    const one = setup(unordered());
    events.forEach((event) => one.handleStreamEvent(event));
    const batch = setup(unordered());
    batch.handleStreamEvents(events);
    expect(ids(batch.store)).toEqual(ids(one.store));
  });

  it('assigns the list once per batch', () => {
    const { store, handleStreamEvents } = setup({ messageList: loadedList() });
    let assignments = 0;
    const list = store.messageList;
    Object.defineProperty(store, 'messageList', {
      get: () => list,
      set: () => (assignments += 1),
    });
    handleStreamEvents([message(9), message(10), { type: 'update', id: 3, title: 'x' }, { type: 'recall', id: 5 }]);
    expect(assignments).toBe(1);
  });

  it('one event that fails leaves the rest of its batch applied', () => {
    const { store, handleStreamEvents, notifyMessage } = setup();
    notifyMessage.mockImplementationOnce(() => {
      throw new Error('alert broke');
    });
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    handleStreamEvents([message(1), message(2)]);
    spy.mockRestore();
    expect(ids(store)).toEqual([2]);
  });
});

describe('hostile values', () => {
  it('a live message with foreign field values is listed with those fields read as absent', () => {
    const { store, handleStreamEvent, notifyMessage } = setup();
    handleStreamEvent(message(7, { cover: 5, images: 'a.png', audio: { url: 3 }, title: ['x'], level: 1 }));
    expect(store.messageList[0]).toMatchObject({
      id: 7,
      cover: null,
      images: [],
      audio: null,
      title: '',
      level: 'normal',
    });
    expect(notifyMessage.mock.calls[0][0].title).toBe('');
  });

  it('an update with foreign values changes the loaded copy as the cache changes its own', () => {
    const { store, handleStreamEvent } = setup({
      messageList: [{ id: 7, title: '原', body: '原文', cover: '/c.png', images: ['/i.png'] }],
    });
    handleStreamEvent({ type: 'update', id: 7, cover: {}, images: [1, '/j.png'], title: 9, body: null });
    expect(store.messageList[0]).toEqual({ id: 7, title: '原', body: '原文', cover: null, images: ['/j.png'] });
  });
});
