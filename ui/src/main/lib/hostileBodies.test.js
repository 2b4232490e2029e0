// @vitest-environment jsdom
// Message bodies come from the service, in any shape and size. Every helper that reads a body, and
// the Markdown renderer, must get through a megabyte of the worst of them: the shapes below used
// to take minutes (unclosed brackets, runs of line breaks), overflow marked's stack (nested quotes
// and lists) or the page's (a paragraph of half a million elements). The test's own time limit is
// the bound. marked runs in the reader's real worker script, on a thread of its own, for as long
// as it takes; every body ends on screen whole, as its Markdown or as its text.
import { describe, expect, it, vi } from 'vitest';
import { readingMinutes, stripMarkdown } from './common/helpers.js';
import { CARD_EXCERPT_LENGTH, TIMELINE_EXCERPT_LENGTH, cardExcerpt, timelineExcerpt } from './feed/feedLogic.js';
import { alertTexts } from './feed/streamEvents.js';
import {
  MAX_LINE_CODE_POINTS,
  posterPlainText,
  shareText,
  visibleBodyLines,
  wrapBody,
  wrapTitle,
} from './poster/posterText.js';
import { createMarkdownSanitizer, plainTextHtml } from './reader/markdown.js';
import { PROVISIONAL_DELAY_MS } from './reader/bodyRenderer.js';
import { TIME_LIMIT_MS } from './reader/markdownQueue.js';
import { createMarkdownParser } from './reader/markdownParser.js';
import { bodyRendererFor, recordedObjectUrls } from '../../testing/markdownWorkers.js';
import { workerShape } from '../../testing/workers.js';
import { testClock } from '../../testing/testClock.js';

const MEGABYTE = 1 << 20;
const fill = (unit, length = MEGABYTE) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);

/** A list whose every item is one level deeper than the one before. */
function nestedList(minLength, maxDepth = Infinity) {
  let text = '';
  for (let depth = 0; text.length < minLength && depth < maxDepth; depth++) text += `${'  '.repeat(depth)}- 项\n`;
  return text;
}

const UNITS = ['[', '![', '*', '_', '>', '`', '<', '*_', '\n', '[a](', '> ', '1. ', '\n---'];

const hostileBodies = [
  ['unclosed "["', fill('[')],
  ['unclosed "!["', fill('![')],
  ['a run of "*"', fill('*')],
  ['a run of "_"', fill('_')],
  ['a run of ">"', fill('>')],
  ['a run of "`"', fill('`')],
  ['a run of "<"', fill('<')],
  ['"*_" alternating', fill('*_')],
  ['"*a _" alternating', fill('*a _')],
  ['line breaks', fill('\n')],
  ['carriage returns', fill('\r')],
  ['blank lines of spaces and tabs', fill('\n \t')],
  ['links without their ")"', fill('[a](')],
  ['quotation marks with spaces', fill('> ')],
  ['list markers on one line', fill('1. ')],
  ['heading marks', fill('# ')],
  ['rules', fill('\n---')],
  ['zero-width spaces', fill('\u200b')],
  ['a deeply nested list', nestedList(MEGABYTE)],
  ['all of them mixed', fill(UNITS.map((unit) => unit.repeat(4096)).join(''))],
];

// Every character 10 px wide, except zero-width ones.
const measure = (text) => text.replaceAll('\u200b', '').length * 10;
const POSTER_BODY_LINES = 369;

const objectUrls = recordedObjectUrls();
const renderer = bodyRendererFor(window, undefined, { objectUrls });
// The same without its timer for showing a body's text while marked works: each body takes the
// Markdown path to its end, whatever the machine's speed.
const markdownOnly = bodyRendererFor(window, undefined, {
  timers: { setTimeout: () => 0, clearTimeout: () => {} },
  warn: () => {},
});
const { sanitize } = createMarkdownSanitizer(window);
const parser = createMarkdownParser();
// marked's work on these grows with the square of their length: a megabyte would take it hours.
// The reader shows them as their text meanwhile, as each body is below, and ends marked's work
// once its time limit is reached, or another body is opened.
const TOO_SLOW_FOR_MARKED = new Set(['"*a _" alternating']);

/** The body as the reader shows it, once all of it is there, and whether it is shown as text. */
async function shown(body, bodies = renderer) {
  const article = document.createElement('article');
  let plain = false;
  const done = await bodies.show(body, article, { onPlain: (flag) => (plain = flag) });
  expect(done).toBe(true);
  return { article, plain };
}

const normalizedLineBreaks = (text) => text.replace(/\r\n?/g, '\n');

// Only paragraphs holding the body's own text, all of it (with its line breaks as the HTML parser
// reads them).
function expectPlainText({ article, plain }, body) {
  expect(plain).toBe(true);
  expect([...article.children].every((element) => element.localName === 'p')).toBe(true);
  expect(article.textContent).toBe(normalizedLineBreaks(body));
}

/**
 * What one run of marked and of the sanitiser over the whole body shows, parsed at once (by the
 * test document's parser of whole documents: its inner HTML takes time in the square of the
 * number of top-level elements).
 */
function oneRunText(body) {
  return new DOMParser().parseFromString(sanitize(parser.parse(body)), 'text/html').body.textContent;
}

/**
 * The body's text as the reader shows it while marked works on it: a worker that never answers,
 * and the reader's timer for the text fired by the test, not raced against marked (a body whose
 * first block is long shows its text at once, without one).
 */
async function shownMeanwhile(body) {
  const clock = testClock();
  const waiting = bodyRendererFor(window, () => workerShape({ postMessage() {}, terminate() {} }), {
    timers: clock.timers,
  });
  const dropped = new AbortController();
  const article = document.createElement('article');
  let plain = false;
  waiting.show(body, article, { signal: dropped.signal, onPlain: (flag) => (plain = flag) });
  clock.reach(PROVISIONAL_DELAY_MS);
  // All of the text, a slice at a time.
  const expected = normalizedLineBreaks(body).length;
  while (article.textContent.length < expected) await new Promise((resolve) => setTimeout(resolve));
  dropped.abort();
  return { article, plain };
}

// The limit of each test below that has none of its own: the text helpers take about a second over
// the slowest of these bodies when this file runs alone, and several times that beside the others.
const HELPERS_LIMIT_MS = 30_000;

describe.each(hostileBodies)('a megabyte of %s', { timeout: HELPERS_LIMIT_MS }, (_name, body) => {
  it('gives bounded plain texts', () => {
    const plain = stripMarkdown(body);
    expect(plain.length).toBeLessThanOrEqual(body.length);
    expect(plain).not.toMatch(/[#>*`_~]|\s\s/);
    expect(readingMinutes(body)).toBe(Math.max(1, Math.round(plain.length / 400)));
    expect(cardExcerpt({ body })).toBe(plain.slice(0, CARD_EXCERPT_LENGTH));
    expect(timelineExcerpt({ title: '', body }).length).toBeLessThanOrEqual(TIMELINE_EXCERPT_LENGTH + 1);
    const alert = alertTexts({ id: 1, title: '标题', body, level: 'normal', channel_id: null }, []);
    expect(alert.body).toBe(plain.slice(0, 80));
  });

  it('gives a bounded share text', () => {
    const share = shareText({ id: 7, title: '标题', body, level: 'normal', createdAt: '' }, '频道', 'Linux');
    expect(share.length).toBeLessThan(400);
    expect(share).toContain('utm_campaign=msg-7');
  });

  it('draws at most the poster lines, none of them endless', () => {
    const text = posterPlainText(body);
    expect(text.length).toBeLessThanOrEqual(body.length);
    const wrapped = wrapBody(text, POSTER_BODY_LINES, measure);
    expect(wrapped.lines.length).toBeLessThanOrEqual(POSTER_BODY_LINES);
    for (const line of visibleBodyLines(wrapped))
      expect([...line].length).toBeLessThanOrEqual(MAX_LINE_CODE_POINTS + 1);
    expect(wrapTitle(body, measure).length).toBeLessThanOrEqual(4);
  });

  it('is shown whole as its text while marked works on it', async () => {
    expectPlainText(await shownMeanwhile(body), body);
  }, 60_000);
});

const takesMarkedHours = ([name]) => TOO_SLOW_FOR_MARKED.has(name);

describe.each(hostileBodies.filter((entry) => !takesMarkedHours(entry)))('a megabyte of %s', (_name, body) => {
  it('reaches the reader whole as its Markdown, or as its text where marked fails on it', async () => {
    const whole = await shown(body, markdownOnly);
    if (whole.plain) expectPlainText(whole, body);
    else {
      expect(whole.article.querySelector('script, style, form, input, iframe')).toBeNull();
      expect(whole.article.textContent).toBe(oneRunText(body));
    }
    // A test document parses, sanitises and moves a megabyte of small elements some hundred
    // times slower than the page.
  }, 600_000);
});

describe.each(hostileBodies.filter(takesMarkedHours))('a megabyte of %s', (_name, body) => {
  it(
    'reaches the reader whole as its text once marked runs out of time',
    async () => {
      const clock = testClock();
      const bodies = bodyRendererFor(window, undefined, { timers: clock.timers, warn: () => {} });
      const article = document.createElement('article');
      let plain = false;
      const done = bodies.show(body, article, { onPlain: (flag) => (plain = flag) });
      clock.reach(PROVISIONAL_DELAY_MS);
      clock.reach(TIME_LIMIT_MS);
      expect(await done).toBe(true);
      expectPlainText({ article, plain }, body);
    },
    HELPERS_LIMIT_MS,
  );
});

const DIGEST_LINES = 120;
// A news digest as services send it: one item per line, no blank lines between them.
const digest = Array.from(
  { length: DIGEST_LINES },
  (_, k) =>
    `**${k + 1}. 今日要闻标题${k}** 这是第 ${k + 1} 条资讯的摘要，讲述事件的来龙去脉与各方回应。` +
    `[原文](https://news.test/a/${k}) · [评论](https://news.test/c/${k}?from=digest&page=${k})`,
).join('\n');
const ARTICLE_SECTIONS = 130;
const article = Array.from(
  { length: ARTICLE_SECTIONS },
  (_, k) =>
    `## 第${k + 1}节\n\n这是**正文**的一段，见[来源](https://news.test/${k})与 \`代码\`。${'内容'.repeat(300)}\n\n` +
    `> 引用的一段话 ${k}\n\n- 要点一\n- 要点二\n\n`,
).join('');
const TABLE_ROWS = 200;
const table = [
  '| 代码 | 名称 | 收盘 | 涨跌幅 |',
  '| --- | :--- | ---: | :---: |',
  ...Array.from(
    { length: TABLE_ROWS },
    (_, k) => `| ${600000 + k} | 股票 ${k} | ${(k * 1.7).toFixed(2)} | ${k % 7}% |`,
  ),
].join('\n');
const code = `说明：\n\n\`\`\`python\n${Array.from({ length: 400 }, (_, k) => `def f${k}(x):\n    return x * ${k}  # <b>注释</b>`).join('\n')}\n\`\`\`\n\n结束。`;
// The stream takes events of up to a megabyte; a picture inlined as data: fills nearly all of one.
const PICTURE_BASE64_LENGTH = 1000 * 1024;
const picture = `data:image/png;base64,${fill('iVBORw0KGgoAAAANSUhEUgAA', PICTURE_BASE64_LENGTH)}`;
const pictureBody = `# 现场图片\n\n说明文字。\n\n![现场](${picture})\n\n图片之后的文字。`;

describe('Markdown rendering of message bodies', () => {
  it.each([
    [
      'a 120-line news digest',
      digest,
      { strong: DIGEST_LINES, 'a[href^="https://news.test/"]': 2 * DIGEST_LINES, br: DIGEST_LINES - 1 },
    ],
    [
      `an article of ${Math.round(article.length / 1024)} KB`,
      article,
      { h2: ARTICLE_SECTIONS, blockquote: ARTICLE_SECTIONS, li: 2 * ARTICLE_SECTIONS },
    ],
    ['a table', table, { 'thead th': 4, 'tbody tr': TABLE_ROWS }],
    ['fenced code holding markup', code, { 'pre code.language-python': 1, b: 0 }],
    ['a picture of a megabyte inlined as data:', pictureBody, { h1: 1, 'img[alt="现场"]': 1 }],
    [
      'a list of 300 links',
      Array.from({ length: 300 }, (_, k) => `- [资讯 ${k}](https://n.test/${k})`).join('\n'),
      { 'li a': 300 },
    ],
    ['a five-level nested list', nestedList(Infinity, 5), { 'ul ul ul ul ul li': 1 }],
    ['three levels of quotes', '> 一\n>> 二\n>>> 三', { 'blockquote blockquote blockquote': 1 }],
    [
      'a paragraph with many bold words',
      Array.from({ length: 100 }, (_, k) => `**词${k}**`).join(' '),
      { strong: 100 },
    ],
  ])('%s renders as Markdown', async (_name, body, counts) => {
    const { article: holder, plain } = await shown(body);
    expect(plain).toBe(false);
    for (const [selector, count] of Object.entries(counts))
      expect(holder.querySelectorAll(selector)).toHaveLength(count);
  });

  it('keeps an inlined picture whole, as its decoded bytes', async () => {
    const url = (await shown(pictureBody)).article.querySelector('img').getAttribute('src');
    const blob = objectUrls.blobs.get(url);
    expect(blob.type).toBe('image/png');
    expect(Buffer.from(await blob.arrayBuffer()).toString('base64')).toBe(
      picture.slice('data:image/png;base64,'.length),
    );
  });

  // Each makes marked overflow its stack.
  it.each([
    ['3,000 ">"', fill('>', 3000)],
    ['2 KB of ">" then markup', `${fill('>', 2048)}\n<b>粗</b> & 第二行`],
  ])('%s ends as its own text', async (_name, body) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const text = await shown(body);
    expectPlainText(text, body);
    expect(text.article.querySelector('b')).toBeNull();
    expect(text.article.textContent).toBe(body);
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^\[reader\] /));
    warn.mockRestore();
  });
});

describe('a body shown as its own text', () => {
  it.each([
    ['lines, cut after a line break', `${'字'.repeat(3000)}\n`.repeat(22), (block) => block.endsWith('\n')],
    ['one long line, never inside a character', '😀'.repeat(40_000), (block) => !/^[\udc00-\udfff]/.test(block)],
    [
      'long lines ending in CR LF, after the pair',
      `${'字'.repeat(4095)}\r\n`.repeat(6),
      (block) => block.endsWith('\n'),
    ],
    ['lines ending in CR alone, after one', `${'字'.repeat(3000)}\r`.repeat(22), (block) => block.endsWith('\n')],
  ])('cuts %s into short blocks', (_name, body, wellCut) => {
    const holder = document.createElement('div');
    holder.innerHTML = plainTextHtml(body);
    const blocks = [...holder.children].map((block) => block.textContent);
    expect(blocks.length).toBeGreaterThan(1);
    // As one text: the parser reads each line break, CR LF or CR alone, as a line feed.
    expect(blocks.join('')).toBe(normalizedLineBreaks(body));
    for (const block of blocks) expect(block.length).toBeLessThanOrEqual(4096);
    for (const block of blocks.slice(0, -1)) expect(wellCut(block)).toBe(true);
  });
});
