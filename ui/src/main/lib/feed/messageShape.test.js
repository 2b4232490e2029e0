import { describe, expect, it } from 'vitest';
import { cleanField, cleanMessage, cleanMessageList } from './messageShape.js';

const base = { id: 7, type: 'message', title: '标题', body: '正文', created_at: '2026-03-10T08:00:00Z' };

describe('message shape', () => {
  it.each([
    ['a number as cover', { cover: 5 }, { cover: null }],
    ['an object as cover', { cover: { url: 'x' } }, { cover: null }],
    ['a text as images', { images: 'a.png' }, { images: [] }],
    ['null as images', { images: null }, { images: [] }],
    ['numbers among images', { images: ['/a.png', 3, null, '/b.png'] }, { images: ['/a.png', '/b.png'] }],
    ['a text as audio', { audio: 'x.mp3' }, { audio: null }],
    ['a list as audio', { audio: ['a', '/x.mp3'] }, { audio: null }],
    ['audio without a text url', { audio: { id: 'a', url: 5 } }, { audio: null }],
    [
      'audio with foreign name, size and id',
      { audio: { id: 4, url: '/x.mp3', name: {}, size: '12', mime: 'audio/mpeg' } },
      { audio: { id: '', url: '/x.mp3', name: '', size: 0, mime: 'audio/mpeg' } },
    ],
    ['a number as title', { title: 12 }, { title: '' }],
    ['null as body', { body: null }, { body: '' }],
    ['an object as body', { body: { text: 'x' } }, { body: '' }],
    ['a list as link', { link: ['http://a'] }, { link: null }],
    ['a number as level', { level: 2 }, { level: 'normal' }],
    ['a text as is_recalled', { is_recalled: 'true' }, { is_recalled: false }],
    ['a number as created_at', { created_at: 1700000000 }, { created_at: '' }],
    ['a text as channel_id', { channel_id: '3' }, { channel_id: null }],
  ])('%s is read as absent, the rest kept', (_, fields, expected) => {
    expect(cleanMessage({ ...base, ...fields })).toEqual({ ...base, ...expected });
  });

  it.each([
    ['texts and a list of texts', { cover: '/c.png', images: ['/a.png'], link: null, level: 'urgent' }],
    ['an attachment', { audio: { id: 'a', url: '/x.mp3', name: '声音', size: 12, mime: 'audio/mpeg' } }],
    ['recalled, with a channel', { is_recalled: true, channel_id: 0 }],
    ['an unreadable time text', { created_at: '昨天' }],
    ['keys beyond the message fields', { extra: { deep: [1] } }],
  ])('%s: the same object back', (_, fields) => {
    const message = { ...base, ...fields };
    expect(cleanMessage(message)).toBe(message);
  });

  it.each([
    ['no id', { title: 'x' }],
    ['a text id', { id: '7' }],
    ['null', null],
    ['a list', [7, 'x']],
    ['a number', 7],
  ])('drops a message with %s', (_, value) => {
    expect(cleanMessage(value)).toBeNull();
  });

  it('a list answer keeps order, cleans each message and drops those without an id', () => {
    expect(cleanMessageList([{ id: 2, cover: 1 }, { title: 'x' }, { id: 1 }])).toEqual([
      { id: 2, cover: null },
      { id: 1 },
    ]);
    expect(cleanMessageList({ id: 1 })).toEqual([]);
  });

  it('one field at a time, for updates', () => {
    expect(cleanField('cover', 5)).toBeNull();
    expect(cleanField('images', ['/a.png', 1])).toEqual(['/a.png']);
    expect(cleanField('unknown', 5)).toBe(5);
  });
});
