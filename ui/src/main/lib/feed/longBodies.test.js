import { describe, expect, it, vi } from 'vitest';
import { briefAnswerOf } from '../../../testing/briefAnswers.js';
import { deferred } from '../../../testing/deferred.js';
import { flatText, heapAfterCollection } from '../../../testing/garbage.js';
import { stripMarkdown } from '../common/helpers.js';
import { fromBriefAnswer } from '../common/messageText.js';
import { patchMessage } from './messageShape.js';
import {
  BODY_GONE_TEXT,
  PLAIN_TEXT_FAILED,
  PLAIN_TEXT_PER_REQUEST,
  PLAIN_TEXT_READ,
  PLAIN_TEXT_READING,
  createLongBodies,
} from './longBodies.js';

const PICTURE = `![图](data:image/png;base64,${'QUJD'.repeat(30_000)})`;

/** A host whose cache holds `cached` (id -> body) and whose service holds `served`. */
function fakeHost({ cached = new Map(), served = new Map() } = {}) {
  return {
    localBodies: vi.fn(async (ids, plain) =>
      ids
        .filter((id) => cached.has(id))
        .map((id) => ({ id, body: plain ? stripMarkdown(cached.get(id)) : cached.get(id) })),
    ),
    history: vi.fn(async ({ before }) => {
      const below = [...served.keys()].filter((id) => id < before).sort((a, b) => b - a)[0];
      return below === undefined ? [] : [{ id: below, title: '', body: served.get(below) }];
    }),
  };
}

const briefOf = (message) => fromBriefAnswer(briefAnswerOf(message));
/** What the search reads of a message that has its body. */
const wholeMatches = ({ title, body }, needle) => `${title} ${stripMarkdown(body)}`.toLowerCase().includes(needle);

describe('the search over bodies a brief answer left out', () => {
  const cases = [
    ['a word of the body', { title: '标题', body: `${PICTURE} 市场观察` }, '市场'],
    ['a word of the title', { title: '央行公告', body: `${PICTURE} 正文` }, '央行'],
    ['across the title and the body', { title: '今日要', body: `${PICTURE} 闻速递` }, '要 闻'],
    ['upper case in the body', { title: 't', body: `${PICTURE} ABC Déjà` }, 'abc déjà'],
    ['a final sigma at the end of the title', { title: 'ΟΔΟΣ', body: `${PICTURE} Σ` }, 'οδος σ'],
    ['a link address (gone from the plain text)', { title: 't', body: `${PICTURE} [文](https://x.test/abc)` }, 'abc'],
    ['a picture text', { title: 't', body: `${PICTURE} ![示意](a.png) 后文` }, '示意'],
    ['markup between the words', { title: 't', body: `${PICTURE} **重**点` }, '重点'],
  ];

  it.each(cases)('%s: matches as the whole body does', async (_name, fields, needle) => {
    const message = { id: 7, ...fields };
    const host = fakeHost({ cached: new Map([[7, message.body]]) });
    const bodies = createLongBodies({ hostApi: host });
    const brief = briefOf(message);
    await bodies.fetch([brief]);
    expect(bodies.briefMatches(brief, needle)).toBe(wholeMatches(message, needle));
  });

  it('matches nothing but its title until its plain text is in, then tells whoever shows it', async () => {
    const host = fakeHost({ cached: new Map([[7, `${PICTURE} 市场观察`]]) });
    const answer = deferred();
    host.localBodies.mockImplementationOnce(() => answer.promise);
    const bodies = createLongBodies({ hostApi: host });
    const brief = briefOf({ id: 7, title: '标题', body: `${PICTURE} 市场观察` });
    const done = bodies.fetch([brief]);
    expect(bodies.briefMatches(brief, '市场')).toBe(false);
    expect(bodies.briefMatches(brief, '标题')).toBe(true);
    const before = bodies.version.value;
    answer.resolve([{ id: 7, body: '市场观察' }]);
    await done;
    expect(bodies.version.value).toBeGreaterThan(before);
    expect(bodies.briefMatches(brief, '市场')).toBe(true);
  });

  it('asks for plain texts newest first, a bounded length at a time and one request after another', async () => {
    // Plain texts of a third, a half and a whole of what one request takes, and one longer still.
    const lengths = [PLAIN_TEXT_PER_REQUEST / 3, PLAIN_TEXT_PER_REQUEST / 3, PLAIN_TEXT_PER_REQUEST / 2, 100];
    lengths.push(PLAIN_TEXT_PER_REQUEST * 2, PLAIN_TEXT_PER_REQUEST / 3);
    const cached = new Map(lengths.map((length, n) => [n + 1, `${PICTURE} ${'字'.repeat(length)}`]));
    const host = fakeHost({ cached });
    let running = 0;
    let most = 0;
    const answer = host.localBodies.getMockImplementation();
    host.localBodies.mockImplementation(async (...args) => {
      most = Math.max(most, ++running);
      await Promise.resolve();
      running -= 1;
      return answer(...args);
    });
    const bodies = createLongBodies({ hostApi: host });
    const list = [...cached].map(([id, body]) => briefOf({ id, title: '', body }));
    await bodies.fetch([...list, { id: 99, title: '短', body: '有正文的不必问' }]);
    expect(host.localBodies.mock.calls.every(([, plain]) => plain === true)).toBe(true);
    expect(host.localBodies.mock.calls.map(([ids]) => ids)).toEqual([[6], [5], [4, 3, 2], [1]]);
    expect(most).toBe(1);
    await bodies.fetch(list);
    expect(host.localBodies).toHaveBeenCalledTimes(4);
  });

  it('asks for no plain text while a body for the reader is on its way', async () => {
    const cached = new Map([
      [1, `${PICTURE} 一`],
      [2, `${PICTURE} 二`],
    ]);
    const host = fakeHost({ cached });
    const body = deferred();
    const answered = host.localBodies.getMockImplementation();
    host.localBodies.mockImplementationOnce((...args) => body.promise.then(() => answered(...args)));
    const bodies = createLongBodies({ hostApi: host });
    const list = [...cached].map(([id, text]) => briefOf({ id, title: '', body: text }));
    const opened = bodies.bodyOf(list[0]);
    const texts = bodies.fetch(list);
    for (let i = 0; i < 10; i++) await Promise.resolve();
    expect(host.localBodies.mock.calls).toEqual([[[1], false]]);
    body.resolve();
    await expect(opened).resolves.toBe(cached.get(1));
    await texts;
    expect(host.localBodies.mock.calls).toEqual([
      [[1], false],
      [[2, 1], true],
    ]);
  });

  it('asks the service for a message the cache no longer holds', async () => {
    const body = `${PICTURE} 已从缓存清除`;
    const host = fakeHost({
      served: new Map([
        [5, '别的'],
        [8, body],
      ]),
    });
    const bodies = createLongBodies({ hostApi: host });
    const brief = briefOf({ id: 8, title: 't', body, channel_id: null });
    await bodies.fetch([brief]);
    expect(host.history).toHaveBeenCalledWith({ channel: 0, before: 9, q: null, limit: 1 });
    expect(bodies.briefMatches(brief, '缓存清除')).toBe(true);
  });

  it('asks again for a message that a later list brings with another body, and only then', async () => {
    const cached = new Map([[7, `${PICTURE} 初稿`]]);
    const host = fakeHost({ cached });
    const bodies = createLongBodies({ hostApi: host });
    const first = briefOf({ id: 7, title: 't', body: cached.get(7) });
    await bodies.fetch([first]);
    await bodies.fetch([patchMessage(first, { id: 7, title: '改了标题' })]);
    await bodies.fetch([briefOf({ id: 7, title: 't', body: cached.get(7) })]);
    expect(host.localBodies).toHaveBeenCalledTimes(1);
    cached.set(7, `${PICTURE} 改稿`);
    const changed = briefOf({ id: 7, title: 't', body: cached.get(7) });
    expect(bodies.briefMatches(changed, '初稿')).toBe(true);
    await bodies.fetch([changed]);
    expect(host.localBodies).toHaveBeenCalledTimes(2);
    expect(bodies.briefMatches(changed, '改稿')).toBe(true);
    expect(bodies.briefMatches(changed, '初稿')).toBe(false);
  });

  it('keeps nothing of the account before, also what was still on its way', async () => {
    const host = fakeHost({ cached: new Map([[7, `${PICTURE} 上一个账号的正文`]]) });
    const bodies = createLongBodies({ hostApi: host });
    const theirs = briefOf({ id: 7, title: 't', body: `${PICTURE} 上一个账号的正文` });
    await bodies.fetch([theirs]);
    bodies.reset();
    expect(bodies.briefMatches(theirs, '上一个账号')).toBe(false);

    const answer = deferred();
    const answered = host.localBodies.getMockImplementation();
    host.localBodies.mockImplementationOnce((...args) => answer.promise.then(() => answered(...args)));
    const asked = bodies.fetch([theirs]);
    bodies.reset();
    answer.resolve();
    await asked;
    expect(bodies.briefMatches(theirs, '上一个账号')).toBe(false);
  });

  it('lets go of the plain texts of messages no longer listed', async () => {
    const cached = new Map([
      [1, `${PICTURE} 一`],
      [2, `${PICTURE} 二`],
    ]);
    const host = fakeHost({ cached });
    const bodies = createLongBodies({ hostApi: host });
    const [one, two] = [...cached].map(([id, body]) => briefOf({ id, title: '', body }));
    await bodies.fetch([one, two]);
    bodies.follow([two]);
    expect(bodies.briefMatches(one, '一')).toBe(false);
    expect(bodies.briefMatches(two, '二')).toBe(true);
  });
});

describe('how far the plain text of a left-out body is', () => {
  const body = `${PICTURE} 正文`;
  const brief = briefOf({ id: 8, title: 't', body, channel_id: 3 });
  const refuse = (text) => vi.fn(async () => Promise.reject(text));

  it.each([
    ['in from the cache', { cached: new Map([[8, body]]) }, {}, PLAIN_TEXT_READ, null],
    ['in from the service', { served: new Map([[8, body]]) }, {}, PLAIN_TEXT_READ, null],
    ['held by neither', { served: new Map([[7, '前一条']]) }, {}, PLAIN_TEXT_FAILED, BODY_GONE_TEXT],
    [
      'the cache refusing and the service failing: the service’s error',
      {},
      { localBodies: refuse('缓存读取失败'), history: refuse('网络连接失败') },
      PLAIN_TEXT_FAILED,
      '网络连接失败',
    ],
    [
      'the cache without it and the service failing',
      {},
      { history: refuse('登录状态已失效，请重新登录') },
      PLAIN_TEXT_FAILED,
      '登录状态已失效，请重新登录',
    ],
  ])('%s', async (_name, holders, overrides, state, failure) => {
    const bodies = createLongBodies({ hostApi: { ...fakeHost(holders), ...overrides } });
    expect(bodies.plainTextState(brief)).toBe(PLAIN_TEXT_READING);
    const before = bodies.version.value;
    await bodies.fetch([brief]);
    expect(bodies.plainTextState(brief)).toBe(state);
    expect(bodies.plainTextFailure(brief)).toBe(failure);
    expect(bodies.version.value).toBeGreaterThan(before);
  });

  it('reads again when a text that failed is asked for again, and tells whoever shows it', async () => {
    const host = fakeHost({ served: new Map([[8, body]]) });
    host.history.mockRejectedValueOnce('网络连接失败');
    const bodies = createLongBodies({ hostApi: host });
    await bodies.fetch([brief]);
    expect(bodies.plainTextState(brief)).toBe(PLAIN_TEXT_FAILED);
    const before = bodies.version.value;
    const again = bodies.fetch([brief]);
    expect(bodies.plainTextState(brief)).toBe(PLAIN_TEXT_READING);
    expect(bodies.version.value).toBeGreaterThan(before);
    await again;
    expect(bodies.plainTextState(brief)).toBe(PLAIN_TEXT_READ);
    expect(bodies.briefMatches(brief, '正文')).toBe(true);
  });

  it('a failure belongs to the body it was for, and to a message still listed', async () => {
    const host = fakeHost();
    host.history.mockRejectedValue('网络连接失败');
    const bodies = createLongBodies({ hostApi: host });
    await bodies.fetch([brief]);
    const rewritten = briefOf({ id: 8, title: 't', body: `${PICTURE} 改稿` });
    expect(bodies.plainTextState(rewritten)).toBe(PLAIN_TEXT_READING);
    expect(bodies.plainTextFailure(rewritten)).toBe(null);
    bodies.follow([]);
    expect(bodies.plainTextState(brief)).toBe(PLAIN_TEXT_READING);
  });
});

describe('the whole body for the reader', () => {
  const body = `${PICTURE} 全文`;
  const brief = briefOf({ id: 8, title: 't', body, channel_id: 3 });

  it.each([
    ['from the cache', { cached: new Map([[8, body]]) }, body],
    ['from the service when the cache no longer holds it', { served: new Map([[8, body]]) }, body],
  ])('%s', async (_name, holders, expected) => {
    const bodies = createLongBodies({ hostApi: fakeHost(holders) });
    await expect(bodies.bodyOf(brief)).resolves.toBe(expected);
  });

  it('fails with a text to show when neither holds it, or with the service’s own error', async () => {
    const host = fakeHost({ served: new Map([[7, '前一条']]) });
    const bodies = createLongBodies({ hostApi: host });
    await expect(bodies.bodyOf(brief)).rejects.toBe(BODY_GONE_TEXT);
    expect(host.history).toHaveBeenLastCalledWith({ channel: 3, before: 9, q: null, limit: 1 });
    host.history.mockRejectedValueOnce('网络连接失败');
    await expect(bodies.bodyOf(brief)).rejects.toBe('网络连接失败');
  });

  it('is not kept once it has come: a day of reading long articles costs none of them', async () => {
    const count = 30;
    const length = 1024 * 1024;
    // Each answer is a new text, as each answer of the bridge is. (A mock would keep them all.)
    const host = { localBodies: async ([id]) => [{ id, body: flatText(length, id) }] };
    const bodies = createLongBodies({ hostApi: host });
    const list = Array.from({ length: count }, (_, k) => briefOf({ id: k + 1, title: '', body: `${PICTURE} ${k}` }));
    const before = await heapAfterCollection();
    for (let round = 0; round < 2; round++)
      for (const message of list) expect((await bodies.bodyOf(message)).length).toBe(length);
    // Plain texts asked for after the reader's bodies still wait for those, and only for those.
    await bodies.fetch([]);
    const grown = (await heapAfterCollection()) - before;
    // Each body alone weighs a megabyte; all of them, sixty.
    expect(grown).toBeLessThan(length);
  });
});

describe('an account that leaves while bodies are on their way', () => {
  const big = (id) => briefOf({ id, title: '', body: `${PICTURE} ${'字'.repeat(PLAIN_TEXT_PER_REQUEST)}` });

  it.each([
    [
      'the service, asked one message at a time, is asked no more',
      // Neither message is cached: each is asked of the service in turn.
      {
        served: new Map([
          [1, '一'],
          [2, '二'],
        ]),
      },
      (host) => host.history,
      [briefOf({ id: 1, title: '', body: `${PICTURE} 一` }), briefOf({ id: 2, title: '', body: `${PICTURE} 二` })],
    ],
    [
      'a request queued behind the one on its way is never made',
      {
        cached: new Map([
          [1, '一'],
          [2, '二'],
        ]),
      },
      (host) => host.localBodies,
      [big(1), big(2)],
    ],
  ])('%s', async (_name, holders, gated, list) => {
    const host = fakeHost(holders);
    const first = deferred();
    const request = gated(host);
    const answer = request.getMockImplementation();
    request.mockImplementationOnce((...args) => first.promise.then(() => answer(...args)));
    const bodies = createLongBodies({ hostApi: host });
    const done = bodies.fetch(list);
    await vi.waitFor(() => expect(request).toHaveBeenCalledTimes(1));
    bodies.reset();
    first.resolve();
    await done;
    expect(request).toHaveBeenCalledTimes(1);
    expect(bodies.briefMatches(list[0], '一')).toBe(false);
  });

  it('the reader’s body that the cache did not hold is not asked of the next account’s service', async () => {
    const host = fakeHost({ served: new Map([[8, '全文']]) });
    const local = deferred();
    host.localBodies.mockImplementationOnce(() => local.promise);
    const bodies = createLongBodies({ hostApi: host });
    const body = bodies.bodyOf(briefOf({ id: 8, title: 't', body: `${PICTURE} 全文` }));
    bodies.reset();
    local.resolve([]);
    await expect(body).rejects.toBe(BODY_GONE_TEXT);
    expect(host.history).not.toHaveBeenCalled();
  });
});
