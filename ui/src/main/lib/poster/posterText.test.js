import { describe, expect, it } from 'vitest';
import {
  fileTimestamp,
  formatPosterDate,
  platformLabel,
  posterFileName,
  posterPlainText,
  posterUrl,
  regroupSentences,
  shareText,
  toPosterMessage,
  visibleBodyLines,
  wrapBody,
  wrapTitle,
} from './posterText.js';

// Full-width characters are one em wide, everything else half an em: 936 px hold 16 title
// characters at 56 px and 32 body characters at 29 px.
const fakeMeasure = (size) => (text) =>
  [...text].reduce((w, ch) => w + (ch.codePointAt(0) > 0x2e80 ? size : size / 2), 0);
const titleMeasure = fakeMeasure(56);
const bodyMeasure = fakeMeasure(29);

const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 QtWebEngine/6.4.2 Chrome/102.0.5005.177';

describe('posterPlainText', () => {
  it.each([
    ['heading marks', '# 标题\n\n正文', '标题\n正文'],
    ['a heading after a paragraph stays a paragraph of its own', '导语\n\n## 背景\n\n内容', '导语\n背景\n内容'],
    ['quotation marks', '> 引用一\n> 引用二', '引用一 引用二'],
    ['rules', '上\n\n---\n\n下', '上\n下'],
    ['asterisks and tildes, underscores stay', '**粗体** ~~删除~~ snake_case', '粗体 删除 snake_case'],
    ['pictures', '前![图](/a.png)后', '前后'],
    ['fenced code with its content', '前\n```js\nconst secret = 1;\n```\n后', '前\n后'],
    ['link texts without addresses', '见[原文](https://x.test/a)。', '见原文。'],
    ['inline code keeps its text', '运行 `npm ci` 即可', '运行 npm ci 即可'],
    ['whitespace runs inside a paragraph', '第一行\n第二行\t  第三', '第一行 第二行 第三'],
    ['absent text', undefined, ''],
  ])('removes %s', (_, markdown, expected) => {
    expect(posterPlainText(markdown)).toBe(expected);
  });
});

describe('regroupSentences', () => {
  const sentence = (n, mark = '。') => '字'.repeat(n - 1) + mark;

  it('packs whole sentences into chunks of at most 150 units', () => {
    const paragraph = Array.from({ length: 6 }, () => sentence(40)).join('');
    const chunks = regroupSentences([paragraph]);
    expect(chunks.map((c) => c.length)).toEqual([120, 120]);
    expect(chunks.join('')).toBe(paragraph);
  });

  it.each([
    ['a sentence longer than the limit stays whole', [sentence(200)], [200]],
    ['ASCII marks end no sentence', ['a. '.repeat(100)], [300]],
    ['chunks never span paragraphs', [sentence(10), sentence(10)], [10, 10]],
    ['every sentence mark ends a sentence', ['一！二？三；四。'], [8]],
  ])('%s', (_, paragraphs, lengths) => {
    expect(regroupSentences(paragraphs).map((c) => c.length)).toEqual(lengths);
  });

  it('splits after each of the four marks and keeps the mark', () => {
    const chunks = regroupSentences([`${sentence(100, '！')}${sentence(100, '？')}${sentence(100, '；')}`]);
    expect(chunks.map((c) => c.at(-1))).toEqual(['！', '？', '；']);
  });
});

describe('wrapTitle', () => {
  it.each([
    ['a short title', '今日要闻', ['今日要闻']],
    ['a line break starts a new line', '第一行\n\n  第二行  ', ['第一行', '第二行']],
    ['wraps at the width', '字'.repeat(20), ['字'.repeat(16), '字'.repeat(4)]],
    ['a title past four lines is cut without ellipsis', '字'.repeat(100), Array(4).fill('字'.repeat(16))],
    ['the fourth line ends the work also across pieces', 'a\nb\nc\nd\ne', ['a', 'b', 'c', 'd']],
    ['blank pieces are skipped', '  \n', []],
    ['a flag at the end of a line goes to the next whole', `${'字'.repeat(15)}🇨🇳字`, ['字'.repeat(15), '🇨🇳字']],
    ['a letter keeps its mark', `${'字'.repeat(16)}e\u0301字`, ['字'.repeat(16), 'e\u0301字']],
  ])('%s', (_, title, lines) => {
    expect(wrapTitle(title, titleMeasure)).toEqual(lines);
  });
});

describe('wrapBody', () => {
  it('puts a blank line between paragraphs and wraps long ones', () => {
    const { lines, truncated } = wrapBody(`${'甲'.repeat(40)}\n乙`, 10, bodyMeasure);
    expect(lines).toEqual(['甲'.repeat(32), '甲'.repeat(8), '', '乙']);
    expect(truncated).toBe(false);
  });

  it.each([
    [
      'the limit reached inside a paragraph',
      '甲'.repeat(32 * 5),
      3,
      ['甲'.repeat(32), '甲'.repeat(32), '甲'.repeat(32)],
    ],
    ['no room for the blank line', '一\n二\n三', 4, ['一', '', '二', '']],
    ['no room for the pending line', '一\n二', 2, ['一', '']],
  ])('cuts at %s', (_, text, limit, expected) => {
    expect(wrapBody(text, limit, bodyMeasure)).toEqual({ lines: expected, truncated: true });
  });

  it('uses the whole limit when the body fits exactly', () => {
    expect(wrapBody('一\n二', 3, bodyMeasure)).toEqual({ lines: ['一', '', '二'], truncated: false });
  });
});

describe('visibleBodyLines', () => {
  it.each([
    [['正文结束了，。；、,. '], true, ['正文结束了…']],
    [['前一段。', ''], true, ['前一段…', '']],
    [['完整一段。'], false, ['完整一段。']],
  ])('%j truncated=%s', (lines, truncated, shown) => {
    expect(visibleBodyLines({ lines, truncated })).toEqual(shown);
  });
});

describe('links and labels', () => {
  it.each([
    [1024, 'msg-1024'],
    ['77', 'msg-77'],
    ['abc', 'msg-0'],
    [undefined, 'msg-0'],
    [0, 'msg-0'],
  ])('posterUrl(%j) carries %s', (id, campaign) => {
    expect(posterUrl(id)).toBe(`https://tesserin.app/?utm_source=poster&utm_medium=longimage&utm_campaign=${campaign}`);
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'macOS 客户端'],
    ['Mozilla/5.0 (iPad; CPU OS 16_0)', 'macOS 客户端'],
    [LINUX_UA, 'Linux 客户端'],
    ['Mozilla/5.0 (Linux; Android 13)', 'Windows 客户端'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows 客户端'],
  ])('platformLabel for %s', (ua, label) => {
    expect(platformLabel(ua)).toBe(label);
  });
});

describe('dates and file names', () => {
  it.each([
    ['2026-03-04T05:06:07', '2026-03-04 05:06'],
    ['2026-12-31T23:59:59', '2026-12-31 23:59'],
    ['', ''],
    ['not a date', ''],
    [null, ''],
  ])('formatPosterDate(%j) = %j', (text, shown) => {
    expect(formatPosterDate(text)).toBe(shown);
  });

  it('names the picture after the message and the local time of the click', () => {
    const at = new Date(2026, 0, 2, 3, 4, 5);
    expect(fileTimestamp(at)).toBe('20260102-030405');
    expect(posterFileName(1042, at)).toBe('分享-1042-20260102-030405.png');
  });
});

describe('shareText', () => {
  const base = {
    id: 1001,
    title: ' 央行发布新规 ',
    body: '第一段。\n\n第二段。',
    level: 'normal',
    createdAt: '2026-05-06T07:08:00',
  };
  const footer = `更多实时资讯，Linux 客户端免费获取：${posterUrl(1001)}`;

  it('joins title, channel and date, excerpt and the invitation with blank lines', () => {
    expect(shareText(base, '财经', LINUX_UA)).toBe(
      ['央行发布新规', '财经 · 2026-05-06 07:08', '第一段。 第二段。', footer].join('\n\n'),
    );
  });

  it.each([
    ['an urgent message starts with the urgent mark', { level: 'urgent' }, '财经', '【紧急】央行发布新规\n\n'],
    ['an empty title still opens the text, with the separator', { title: '', level: 'normal' }, '', '\n\n'],
    ['no channel leaves the date alone', { title: 'T' }, '', 'T\n\n2026-05-06 07:08\n\n'],
  ])('%s', (_, change, channel, start) => {
    expect(shareText({ ...base, ...change }, channel, LINUX_UA).startsWith(start)).toBe(true);
  });

  it.each([
    [120, true],
    [119, false],
  ])('an excerpt of %i units gets the ellipsis: %s', (length, ellipsis) => {
    const text = shareText({ ...base, body: 'x'.repeat(length) }, '', LINUX_UA);
    expect(text.includes(`${'x'.repeat(length)}…`)).toBe(ellipsis);
  });

  it('cuts a longer excerpt to 120 units', () => {
    const text = shareText({ ...base, body: 'y'.repeat(500) }, '', LINUX_UA);
    expect(text).toContain(`\n\n${'y'.repeat(120)}…\n\n`);
  });

  it('cuts an excerpt before a flag that does not fit whole', () => {
    const text = shareText({ ...base, body: `${'y'.repeat(118)}🇨🇳之后` }, '', LINUX_UA);
    expect(text).toContain(`\n\n${'y'.repeat(118)}…\n\n`);
  });

  it('builds the poster message from a feed message', () => {
    expect(toPosterMessage({ id: 5, title: 'T', body: 'B', level: 'urgent', created_at: 'C', link: 'x' })).toEqual({
      id: 5,
      title: 'T',
      body: 'B',
      level: 'urgent',
      createdAt: 'C',
    });
  });
});
