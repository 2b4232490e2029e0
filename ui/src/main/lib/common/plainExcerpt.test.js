import { describe, expect, it } from 'vitest';
import { stripMarkdown } from './helpers.js';
import { plainExcerpt } from './plainExcerpt.js';

const LENGTHS = [0, 1, 7, 80, 110, 111, 140, 100_000];

const ordinaryBodies = [
  ['plain Chinese', '央行宣布下调存款准备金率 0.25 个百分点，释放长期资金约 5000 亿元。'],
  ['headings and lists', '## 今日要点\n\n- 沪指收涨 1.2%\n- 创业板指涨 2%\n\n### 后市\n\n1. 关注政策\n2. 关注成交量'],
  ['emphasis and code', '**重磅**：_国常会_ 部署 ~~旧规~~ 新规，`代码` 与 ```\nblock\n```'],
  ['a quote', '> 引用一段话\n> 第二行\n\n正文'],
  ['links', '详见[公告原文](https://example.com/a?b=1) · [解读](/news/2) 与 [空]()'],
  ['a picture and text', '![封面](https://img.example.com/c.png)\n\n图后正文第一段。'],
  ['a linked picture', '[![徽章](https://img/b.svg)](https://ci/x) 构建通过'],
  ['a link with a picture in its text', '[看 ![图](a.png) 这里](https://x) 结尾'],
  ['brackets that are no link', '[注] 数据 [来源：统计局] (初步) 结果 ]['],
  ['a table', '| 指标 | 数值 |\n|---|---|\n| CPI | 0.3% |'],
  ['white space of every kind', '  前\u3000\u00a0中\t\t\r\n\n后  '],
  ['emoji and marks', '👨🏻‍💻 Tiếng Việt ệ 🇨🇳 नमस्ते'],
  ['only a picture', '![](data:image/png;base64,AAAA)'],
  ['empty', ''],
  ['a news digest line by line', '**标题一** 正文 [链接](https://a) · [链接](https://b)\n'.repeat(40)],
];

describe('the excerpt of ordinary bodies is the start of their plain text', () => {
  it.each(ordinaryBodies)('%s', (_, body) => {
    for (const length of LENGTHS) expect(plainExcerpt(body, length)).toBe(stripMarkdown(body).slice(0, length));
  });

  it.each([
    ['null', null],
    ['undefined', undefined],
  ])('reads %s as the empty text', (_, body) => {
    expect(plainExcerpt(body, 140)).toBe('');
  });
});

// Short texts over the characters the clean-up treats specially, so that every way constructs can
// nest, overlap, stay open or meet a picture is met many times over.
describe('any text over the constructs gives the same as the whole clean-up', () => {
  const ALPHABET = [
    '[',
    ']',
    '(',
    ')',
    '!',
    '![',
    '](',
    '*',
    '#',
    '_',
    '`',
    '~',
    '>',
    ' ',
    '\n',
    '\u3000',
    'a',
    '中',
    '😀',
  ];
  function* texts(count, seed) {
    let state = seed;
    const next = () => {
      state = (Math.imul(state, 1_103_515_245) + 12_345) >>> 0;
      return state;
    };
    for (let n = 0; n < count; n++) {
      let text = '';
      const size = next() % 40;
      for (let i = 0; i < size; i++) text += ALPHABET[next() % ALPHABET.length];
      yield text;
    }
  }

  it.each([1, 2, 3, 4])('seed %i', (seed) => {
    for (const text of texts(2500, seed))
      for (const length of [0, 3, 10, 100])
        expect(plainExcerpt(text, length)).toBe(stripMarkdown(text).slice(0, length));
  });
});

describe('megabyte bodies', () => {
  const MEGABYTE = 1024 * 1024;

  it.each([
    [
      'an inline picture first',
      `![图](data:image/png;base64,${'QUJD'.repeat(MEGABYTE / 4)})\n\n正文开头。后面还有很多。`,
    ],
    ['a long link address', `[原文](https://example.com/${'a'.repeat(MEGABYTE)}) 之后的正文`],
    ['a long plain article', '这是一段普通的资讯正文，含有 some English words. '.repeat(MEGABYTE / 32)],
  ])('%s: same excerpt as the whole clean-up', (_, body) => {
    expect(plainExcerpt(body, 140)).toBe(stripMarkdown(body).slice(0, 140));
  });
});
