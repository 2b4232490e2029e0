import { describe, expect, it } from 'vitest';
import {
  READER_TITLE_LENGTH,
  audioNameOf,
  copyTextOf,
  coverAltOf,
  escapeCloses,
  imageUrlsOf,
  readingProgressOf,
  saveFontSize,
  readerTitleOf,
  storedFontSize,
  trackTitleOf,
} from './readerLogic.js';

it.each([
  ['a message that fits', { scrollTop: 0, scrollHeight: 500, clientHeight: 500 }, 100],
  ['the first pixel shows at least 4 %', { scrollTop: 1, scrollHeight: 1500, clientHeight: 500 }, 4],
  ['half way', { scrollTop: 500, scrollHeight: 1500, clientHeight: 500 }, 50],
  ['the bottom', { scrollTop: 1000, scrollHeight: 1500, clientHeight: 500 }, 100],
  ['overscroll stays at 100', { scrollTop: 1200, scrollHeight: 1500, clientHeight: 500 }, 100],
])('reading progress: %s', (_name, element, expected) => {
  expect(readingProgressOf(element)).toBe(expected);
});

describe('font size in web storage', () => {
  const storage = (value) => {
    const items = new Map(value === undefined ? [] : [['lorvex:font', value]]);
    return { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => items.set(k, v), items };
  };
  it.each([
    ['absent', undefined, 'base'],
    ['empty', '', 'base'],
    ['small', 'sm', 'sm'],
    ['an unknown word is kept as it is', 'huge', 'huge'],
  ])('%s', (_name, stored, expected) => {
    expect(storedFontSize(storage(stored))).toBe(expected);
  });

  it('survives storage that throws, and saves the chosen word', () => {
    expect(
      storedFontSize({
        getItem: () => {
          throw new Error('denied');
        },
      }),
    ).toBe('base');
    const s = storage();
    saveFontSize(s, 'lg');
    expect(s.items.get('lorvex:font')).toBe('lg');
    expect(() =>
      saveFontSize(
        {
          setItem: () => {
            throw new Error('full');
          },
        },
        'lg',
      ),
    ).not.toThrow();
  });
});

it.each([
  ['nothing over the reader', 'Escape', {}, true],
  ['poster open', 'Escape', { posterOpen: true }, false],
  ['confirmation open', 'Escape', { confirmOpen: true }, false],
  ['no message open', 'Escape', { open: false }, false],
  ['another key', 'Enter', {}, false],
])('Escape closes the reader with %s: %s', (_name, key, state, expected) => {
  expect(escapeCloses(key, { open: true, posterOpen: false, confirmOpen: false, ...state })).toBe(expected);
});

it('copies the link, or the title without one', () => {
  expect(copyTextOf({ link: 'https://a.test/x', title: 't' })).toBe('https://a.test/x');
  expect(copyTextOf({ link: null, title: '标题' })).toBe('标题');
});

it.each([
  ['title', '标题', { name: 'a.mp3' }, '标题'],
  ['file name', '', { name: 'a.mp3' }, 'a.mp3'],
  ['fallback', '', { name: '' }, '资讯音频'],
])('a track is titled by its %s', (_name, title, audio, expected) => {
  expect(trackTitleOf(title, audio)).toBe(expected);
});

const MARKS = '\u0301'.repeat(100_000);
const THIRTY = '\u0301'.repeat(30);
it.each([
  ['the title', () => readerTitleOf(`Z${MARKS}`), `Z${THIRTY}…`],
  ['an ordinary title', () => readerTitleOf('央行宣布降准 0.25 个百分点'), '央行宣布降准 0.25 个百分点'],
  ['a title of a megabyte', () => readerTitleOf('题'.repeat(1 << 20)), `${'题'.repeat(READER_TITLE_LENGTH)}…`],
  ['the cover text', () => coverAltOf(`Z${MARKS}`), `Z${THIRTY}`],
  ['the track title', () => trackTitleOf(`Z${MARKS}`, null), `Z${THIRTY}`],
  ['the attachment name', () => audioNameOf({ name: `Z${MARKS}` }), `Z${THIRTY}`],
])('the reader bounds %s for display', (_name, shown, expected) => {
  expect(shown()).toBe(expected);
});

it('resolves the picture list against the service, http and https alike', () => {
  const message = { images: ['/static/a.png', 'b.png', 'https://cdn.test/c.png', 'HTTP://cdn.test/d.png'] };
  expect(imageUrlsOf(message, 'https://feed.test/')).toEqual([
    'https://feed.test/static/a.png',
    'https://feed.test/b.png',
    'https://cdn.test/c.png',
    'HTTP://cdn.test/d.png',
  ]);
  expect(imageUrlsOf({ images: null }, 'http://x')).toEqual([]);
});
