import { describe, expect, it } from 'vitest';
import {
  LONGEST_RUN_READ,
  MAX_MARKS_IN_A_ROW,
  continuesConjunct,
  displayText,
  graphemeEnds,
  graphemePrefix,
  textParts,
} from './displayText.js';

const ACUTE = '\u0301';
const marks = (count, mark = ACUTE) => mark.repeat(count);
const joined = (count, pictograph = '👍') => Array(count).fill(pictograph).join('\u200d');
// What the segmenter of this runtime (newer Unicode than the program's engine) makes of a whole text.
const SEGMENTER = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
const clusterEnds = (text) => [...SEGMENTER.segment(text)].map(({ index, segment }) => index + segment.length);

const ORDINARY = [
  ['Chinese with punctuation', '央行宣布下调存款准备金率 0.25 个百分点，释放长期资金约 5000 亿元。'],
  ['Japanese kana and kanji', 'ガンダム・ｶﾞﾝﾀﾞﾑ、東京都の天気'],
  ['emoji with skin tones and joiners', '👨🏻‍💻 👩🏽‍👩🏽‍👧🏽‍👦🏽 🧑🏿‍🦯 ❤️‍🔥 👍🏾'],
  ['keycaps and variation selectors', '1️⃣ #️⃣ ☺︎ ✈️'],
  ['national and subdivision flags', '🇨🇳🇺🇸🇯🇵 🏴󠁧󠁢󠁳󠁣󠁴󠁿 🏴󠁧󠁢󠁷󠁬󠁳󠁿'],
  ['Hangul syllables and conjoining jamo', '한국어 뉴스 \u1100\u1161\u11a8\u1112\u1161\u11ab'],
  ['Devanagari with viramas, signs and a joiner', 'हिन्दी समाचार क्‍ष श्रृंखला'],
  ['Arabic with vowel marks', 'اَلْعَرَبِيَّةُ لُغَةٌ جَمِيلَةٌ'],
  ['Vietnamese composed', 'Tiếng Việt có dấu: ệ ở ữ ậ'],
  ['Vietnamese decomposed with stacked marks', 'Tie\u0302\u0301ng Vie\u0323\u0302t'],
  ['Thai with tone marks', 'ข่าวด่วนวันนี้ น้ำท่วม'],
  ['Tibetan stacks', 'བོད་ཡིག་ཀྵྲྀ'],
  ['Khmer and Myanmar conjuncts', 'ភាសាខ្មែរ ក្ក မြန်မာ က္က'],
  ['exactly thirty marks in a row', `Z${marks(MAX_MARKS_IN_A_ROW)}`],
  ['a lone surrogate', 'a\ud800b'],
  ['empty', ''],
];

describe('ordinary texts come out unchanged', () => {
  it.each(ORDINARY)('%s', (_, text) => {
    expect(displayText(text)).toBe(text);
    expect(displayText(text, 400)).toBe(text);
  });
});

describe('hostile runs of marks are bounded', () => {
  const thirty = marks(MAX_MARKS_IN_A_ROW);
  it.each([
    ['a hundred thousand acute accents after one letter', `Z${marks(100_000)}`, `Z${thirty}`],
    ['one mark too many', `Z${marks(31)}!`, `Z${thirty}!`],
    ['several runs, the text between kept', `a${marks(50)}b${marks(40)}c`, `a${thirty}b${thirty}c`],
    ['the text after a long run kept', `Z${marks(2000)}之后`, `Z${thirty}之后`],
    ['marks alternating with joiners', `Z${marks(20_000, `${ACUTE}\u200d`)}`, `Z${marks(15, `${ACUTE}\u200d`)}`],
    ['marks outside the basic plane', `x${marks(100, '\u{1d167}')}y`, `x${marks(30, '\u{1d167}')}y`],
    ['tags after a flag', `🏴${marks(1000, '\u{e0067}')}`, `🏴${marks(30, '\u{e0067}')}`],
    ['skin tones after a thumb', `👍${marks(200, '🏽')}`, `👍${marks(30, '🏽')}`],
    ['enclosing keycaps', `1${marks(300, '\u20e3')}`, `1${marks(30, '\u20e3')}`],
    ['two thousand joined pictographs, the text after kept', `${joined(2000)} 后文`, `${joined(16)} 后文`],
  ])('%s', (_, text, shown) => {
    expect(displayText(text)).toBe(shown);
  });

  it('stops reading a run longer than it reads, and says the text was cut', () => {
    const text = `Z${marks(2 * LONGEST_RUN_READ)}后文`;
    expect(displayText(text, Infinity, '…')).toBe(`Z${thirty}…`);
  });
});

describe('cutting to a length', () => {
  it.each([
    ['short text kept', '今日要闻', 10, '…', '今日要闻'],
    ['cut with the ellipsis', '一二三四五六', 4, '…', '一二三四…'],
    ['cut without one', 'abcdef', 3, '', 'abc'],
    ['a surrogate pair is not split', 'ab😀c', 3, '', 'ab'],
    ['dropped marks do not count', `e${marks(40)}fg`, 32, '', `e${marks(MAX_MARKS_IN_A_ROW)}f`],
  ])('%s', (_, text, length, ellipsis, shown) => {
    expect(displayText(text, length, ellipsis)).toBe(shown);
  });

  it.each([
    ['null', null, ''],
    ['a number', 9, '9'],
  ])('reads %s as text', (_, value, shown) => {
    expect(displayText(value)).toBe(shown);
  });
});

describe('a cut never falls inside a grapheme cluster', () => {
  it.each(ORDINARY.filter(([, text]) => text !== ''))('%s, cut at every length', (_, text) => {
    const ends = [0, ...clusterEnds(text)];
    for (let length = 0; length < text.length; length++) {
      const whole = text.slice(
        0,
        ends.findLast((end) => end <= length),
      );
      expect(displayText(text, length, '…')).toBe(`${whole}…`);
      expect(graphemePrefix(text, length)).toBe(whole);
    }
  });

  it.each([
    ['a flag pair', '🇨🇳🇺🇸', 6, '🇨🇳…'],
    ['a family joined by joiners', '👨‍👩‍👧‍👦家', 10, '…'],
    ['a skin tone', '👍🏽👍🏽', 6, '👍🏽…'],
    ['a letter and its marks', 'Tie\u0302\u0301ng', 4, 'Ti…'],
    ['a syllable of jamo', '\u1100\u1161\u11a8\u1112\u1161\u11ab', 5, '\u1100\u1161\u11a8…'],
    ['a Devanagari conjunct', 'क्षत्र', 2, '…'],
    ['a keycap', '1️⃣2', 2, '…'],
    ['a subdivision flag', '🏴󠁧󠁢󠁳󠁣󠁴󠁿!', 13, '…'],
  ])('%s', (_, text, length, shown) => {
    expect(displayText(text, length, '…')).toBe(shown);
  });
});

// The program's engine segments conjuncts of the Indian scripts but not yet those of the scripts
// whose linker is an invisible stacker; this rule joins them as newer Unicode does.
describe('conjuncts through a linker', () => {
  it.each([
    ['a Khmer coeng', 'ក្ក', 2, true],
    ['a Myanmar stacker', 'က္က', 2, true],
    ['a Balinese adeg adeg', '\u1b13\u1b44\u1b13', 2, true],
    ['a Devanagari virama with a joiner', 'क्\u200dष', 3, true],
    ['a nukta before the virama', 'क\u093c्ष', 3, true],
    ['a Tamil pulli, a virama that joins nothing', 'க்க', 2, false],
    ['a non-joiner asks for the half form', 'क्\u200cष', 3, false],
    ['a space after the virama', 'क् ष', 3, false],
    ['a linker with no letter before it', '\u17d2ក', 1, false],
    ['a mark, not a letter, after the linker', 'ក្\u17b6', 2, false],
    ['the first letter of a text', 'ក', 0, false],
  ])('%s', (_, text, position, joins) => {
    expect(continuesConjunct(text, position)).toBe(joins);
  });
});

describe('long texts are segmented in windows', () => {
  const mixed = ORDINARY.map(([, text]) => text).join(' ');
  it.each([
    ['every ordinary text, many times', mixed.repeat(40)],
    ['a thousand flags', '🇨🇳'.repeat(1000)],
    ['a flag after an odd run of regional indicators', `${'🇨'.repeat(301)}🇨🇳`],
  ])('%s: the same clusters as the whole text segmented at once', (_, text) => {
    expect([...graphemeEnds(text)]).toEqual(clusterEnds(text));
  });

  it.each([
    ['every ordinary text, many times', mixed.repeat(40), 301],
    ['a thousand flags', '🇨🇳'.repeat(1000), 301],
    ['an odd run of regional indicators', `a${'🇨'.repeat(2001)}`, 257],
    ['joined pictographs as shown', displayText(joined(400)).repeat(50), 211],
  ])('%s, in parts of %i: whole clusters, each part at most that long', (_, text, length) => {
    const parts = textParts(text, length);
    expect(parts.join('')).toBe(text);
    const ends = new Set(clusterEnds(text));
    let end = 0;
    for (const part of parts) {
      expect(part.length).toBeLessThanOrEqual(length);
      expect(part.length).toBeGreaterThan(0);
      end += part.length;
      expect(ends.has(end)).toBe(true);
    }
  });

  it('splits one cluster longer than a part between parts, losing nothing', () => {
    const jamo = `${'\u1100'.repeat(1000)}\u1161 끝`;
    const parts = textParts(jamo, 300);
    expect(parts.join('')).toBe(jamo);
    expect(parts.map((part) => part.length)).toEqual([300, 300, 300, 103]);
  });

  it('keeps a text that fits in one part', () => {
    expect(textParts('今日要闻', 2048)).toEqual(['今日要闻']);
  });
});
