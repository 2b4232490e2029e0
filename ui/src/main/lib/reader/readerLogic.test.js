import { describe, expect, it } from 'vitest';
import {
  TITLE_PART_LENGTH,
  audioNameOf,
  audioTitleOf,
  copyTextOf,
  coverAltOf,
  escapeCloses,
  imageUrlsOf,
  readingProgressOf,
  saveFontSize,
  readerTitlePartsOf,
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
  ['the title', () => readerTitlePartsOf(`Z${MARKS}`), [`Z${THIRTY}…`]],
  ['an ordinary title', () => readerTitlePartsOf('央行宣布降准 0.25 个百分点'), ['央行宣布降准 0.25 个百分点']],
  ['an empty title', () => readerTitlePartsOf(''), ['（无标题）']],
  ['the cover text', () => coverAltOf(`Z${MARKS}`), `Z${THIRTY}`],
  ['the track title', () => trackTitleOf(`Z${MARKS}`, null), `Z${THIRTY}`],
  ['the attachment name', () => audioNameOf({ name: `Z${MARKS}` }), `Z${THIRTY}`],
])('the reader bounds %s for display', (_name, shown, expected) => {
  expect(shown()).toEqual(expected);
});

describe('the title is shown whole', () => {
  const flags = '🇨🇳🇺🇸🇯🇵'.repeat(125);
  it.each([
    ['1,500 characters', '题'.repeat(1500), 1],
    ['1,500 characters of flags', flags, 1],
    ['a megabyte, in parts', '题'.repeat(1 << 20), (1 << 20) / TITLE_PART_LENGTH],
  ])('%s', (_name, title, partCount) => {
    const parts = readerTitlePartsOf(title);
    expect(parts.join('')).toBe(title);
    expect(parts).toHaveLength(partCount);
  });

  it('never splits a flag between parts', () => {
    const title = `a${flags.repeat(4)}`;
    const parts = readerTitlePartsOf(title);
    expect(parts.join('')).toBe(title);
    let end = 0;
    for (const part of parts) {
      end += part.length;
      expect(end % 4).toBe(1);
    }
  });

  it.each([
    ['the attachment player', () => audioTitleOf('题'.repeat(1500))],
    ['the now-playing track', () => trackTitleOf('题'.repeat(1500), null)],
  ])('to %s', (_name, shown) => {
    expect(shown()).toBe('题'.repeat(1500));
  });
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
