import { describe, expect, it } from 'vitest';
import { LONGEST_RUN_READ, MAX_MARKS_IN_A_ROW, displayText } from './displayText.js';

const ACUTE = '\u0301';
const marks = (count, mark = ACUTE) => mark.repeat(count);

describe('ordinary texts come out unchanged', () => {
  it.each([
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
    ['exactly thirty marks in a row', `Z${marks(MAX_MARKS_IN_A_ROW)}`],
    ['a lone surrogate', 'a\ud800b'],
    ['empty', ''],
  ])('%s', (_, text) => {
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
