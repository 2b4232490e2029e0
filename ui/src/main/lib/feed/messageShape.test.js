import { describe, expect, it } from 'vitest';
import { cleanMessage, cleanMessageList, decodeAttachment, patchMessage } from './messageShape.js';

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
});

// The rules of the message cache's own patch, so that a card shows what the cache keeps.
describe('an update patches a loaded message as the cache patches its copy', () => {
  const AUDIO = { id: 'a1', url: '/a.mp3', name: '播报', size: 9, mime: 'audio/mpeg' };
  const loaded = () => ({
    id: 5,
    title: '旧标题',
    body: '旧正文',
    link: 'https://old',
    channel_id: 2,
    level: 'normal',
    images: ['/old.png'],
    cover: '/old-cover.png',
    audio: AUDIO,
    created_at: '2026-03-10T08:00:00Z',
    is_recalled: false,
  });
  const EMPTY_AUDIO = { id: '', url: '', name: '', size: 0, mime: '' };

  it.each([
    ['title: a text replaces', { title: '新标题' }, { title: '新标题' }],
    ['title: a number leaves it', { title: 9 }, {}],
    ['title: null leaves it', { title: null }, {}],
    ['body: null leaves it', { body: null }, {}],
    ['body: an empty text replaces', { body: '' }, { body: '' }],
    ['level: a list leaves it', { level: ['urgent'] }, {}],
    ['link: a text sets', { link: 'https://new' }, { link: 'https://new' }],
    ['link: null clears', { link: null }, { link: null }],
    ['link: a number clears', { link: 7 }, { link: null }],
    ['cover: an object clears', { cover: {} }, { cover: null }],
    ['channel: an integer sets', { channel_id: 4 }, { channel_id: 4 }],
    ['channel: a fraction clears', { channel_id: 4.5 }, { channel_id: null }],
    ['channel: a text clears', { channel_id: '4' }, { channel_id: null }],
    ['channel: beyond 64 bits clears', { channel_id: 2 ** 64 }, { channel_id: null }],
    ['images: the texts of a list', { images: ['a', 1, 'b', null] }, { images: ['a', 'b'] }],
    ['images: a text leaves them', { images: 'x.png' }, {}],
    ['images: null leaves them', { images: null }, {}],
    ['audio: null clears', { audio: null }, { audio: null }],
    ['audio: a text clears', { audio: '/a.mp3' }, { audio: null }],
    ['audio: a field of the wrong type clears', { audio: { url: 3 } }, { audio: null }],
    ['audio: a fractional size clears', { audio: { url: '/b.mp3', size: 1.5 } }, { audio: null }],
    [
      'audio: missing fields take their defaults, other keys go',
      { audio: { url: '/b.mp3', extra: true } },
      { audio: { ...EMPTY_AUDIO, url: '/b.mp3' } },
    ],
    ['audio: an empty object decodes', { audio: {} }, { audio: EMPTY_AUDIO }],
    [
      'audio: the list form',
      { audio: ['b2', '/b.mp3', '名', 3] },
      { audio: { id: 'b2', url: '/b.mp3', name: '名', size: 3, mime: '' } },
    ],
    ['audio: a list too long clears', { audio: ['a', 'b', 'c', 1, 'd', 'e'] }, { audio: null }],
    ['keys that are not patched', { created_at: 'X', is_recalled: true, type: 'update', id: 9, extra: 1 }, {}],
  ])('%s', (_, update, changes) => {
    const message = loaded();
    const patched = patchMessage(message, { type: 'update', id: 5, ...update });
    expect(patched).toEqual({ ...loaded(), ...changes });
    expect(patched).not.toBe(message);
    expect(message).toEqual(loaded());
  });

  it('an attachment that decodes is a new record of the five fields', () => {
    expect(decodeAttachment(AUDIO)).toEqual(AUDIO);
    expect(decodeAttachment(AUDIO)).not.toBe(AUDIO);
  });
});
