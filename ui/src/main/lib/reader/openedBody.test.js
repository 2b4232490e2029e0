import { describe, expect, it } from 'vitest';
import { nextTick, shallowRef } from 'vue';
import { openedBody } from './openedBody.js';
import { fromBriefAnswer } from '../common/messageText.js';
import { deferred } from '../../../testing/deferred.js';
import { heapAfterCollection } from '../../../testing/garbage.js';

const whole = (id, body) => ({ id, title: `资讯${id}`, body });
const brief = (id, digest = 'd1') =>
  fromBriefAnswer({ id, title: `资讯${id}`, excerpt: '摘要', plain_length: 900_000, digest });

/** An open message, and a body lookup whose answers the test gives. */
function setup(first) {
  const message = shallowRef(first);
  const asked = [];
  const bodyOf = (m) => {
    const answer = deferred();
    asked.push({ message: m, ...answer });
    return answer.promise;
  };
  return { message, asked, ...openedBody(message, bodyOf, (error) => `读取失败：${error}`) };
}

const settle = async () => {
  await nextTick();
  await Promise.resolve();
};

describe('the body of the open message', () => {
  it('is the listed body when the list had it, and asks for nothing', () => {
    const opened = setup(whole(1, '正文'));
    expect(opened.body.value).toBe('正文');
    expect(opened.posterMessage.value.body).toBe('正文');
    expect(opened.asked).toHaveLength(0);
  });

  it('is asked for when the list left it out, and shown once it is in', async () => {
    const opened = setup(brief(1));
    expect(opened.body.value).toBeNull();
    expect(opened.posterMessage.value).toBeNull();
    opened.asked[0].resolve('长正文');
    await settle();
    expect(opened.body.value).toBe('长正文');
    expect(opened.posterMessage.value).toMatchObject({ id: 1, body: '长正文' });
  });

  it('that cannot be had is said so, and no body is shown', async () => {
    const opened = setup(brief(1));
    opened.asked[0].reject('未找到');
    await settle();
    expect(opened.body.value).toBeNull();
    expect(opened.bodyError.value).toBe('读取失败：未找到');
  });

  it('of a new copy of the same message stays the one shown until its own is in, also when that fails', async () => {
    const opened = setup(brief(1));
    opened.asked[0].resolve('第一版');
    await settle();
    opened.message.value = brief(1, 'd2');
    await settle();
    expect(opened.body.value).toBe('第一版');
    opened.asked[1].reject('断开');
    await settle();
    expect(opened.body.value).toBe('第一版');
    expect(opened.bodyError.value).toBe('');
  });

  it.each([
    ['the reader closes', null],
    ['another message opens', brief(2)],
  ])('is let go as soon as %s, before anything reads it again', async (_name, next) => {
    const opened = setup(brief(1));
    opened.asked[0].resolve('长正文');
    await settle();
    const poster = new WeakRef(opened.posterMessage.value);
    opened.message.value = next;
    // Nothing reads the values now, as nothing in a closed reader does.
    await heapAfterCollection();
    expect(poster.deref()).toBeUndefined();
  });

  it('of a message no longer open is not shown when it comes late', async () => {
    const opened = setup(brief(1));
    opened.message.value = brief(2);
    await settle();
    opened.asked[0].resolve('旧的');
    await settle();
    expect(opened.body.value).toBeNull();
    opened.asked[1].resolve('新的');
    await settle();
    expect(opened.body.value).toBe('新的');
  });
});
