// @vitest-environment jsdom
// Message bodies come from the service, in any shape and size. Every helper that reads a body, and
// the Markdown renderer, must get through a megabyte of the worst of them at once: the shapes below
// used to take minutes (unclosed brackets, runs of line breaks) or overflow marked's stack (nested
// quotes and lists). The test's own time limit is the bound.
import { describe, expect, it } from 'vitest';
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
import { createMarkdownRenderer } from './reader/markdown.js';
import { MAX_MARKDOWN_LENGTH } from './reader/markdownLimits.js';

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

const { render } = createMarkdownRenderer(window);

// The body's own text, escaped, in plain blocks and no other tag.
function expectPlainText(body) {
  const { html, plain } = render(body);
  expect(plain).toBe(true);
  const escaped = body.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
  expect(html.replaceAll('<p>', '').replaceAll('</p>', '')).toBe(escaped);
  return html;
}

describe.each(hostileBodies)('a megabyte of %s', (_name, body) => {
  it('gives bounded plain texts', () => {
    const plain = stripMarkdown(body);
    expect(plain.length).toBeLessThanOrEqual(body.length);
    expect(plain).not.toMatch(/[#>*`_~]|\s\s/);
    expect(readingMinutes(body)).toBe(Math.max(1, Math.round(plain.length / 400)));
    expect(cardExcerpt(body)).toBe(plain.slice(0, CARD_EXCERPT_LENGTH));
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

  it('is shown as its own text', () => {
    expectPlainText(body);
  });
});

describe('Markdown rendering of hostile bodies', () => {
  // Small enough for marked, yet too deep or too dense for it to take in bounded time or stack.
  it.each([
    ['2 KB of ">"', fill('>', 2048)],
    ['2 KB of "> "', fill('> ', 2048)],
    ['a 100-level nested list', nestedList(Infinity, 100)],
    ['40 KB of "*_"', fill('*_', 40_960)],
    ['paragraphs of "*a _"', fill(`${fill('*a _', 3000)}\n\n`, 60_000)],
    ['40 KB of "["', fill('[', 40_960)],
    ['a body just over the size limit', fill('正文。\n', MAX_MARKDOWN_LENGTH + 1)],
  ])('%s is shown as its own text', (_name, body) => {
    const holder = document.createElement('div');
    holder.innerHTML = expectPlainText(body);
    expect(holder.textContent).toBe(body);
  });

  it('keeps the line breaks and escapes the markup of the text it shows', () => {
    const body = `${'>'.repeat(2048)}\n<b>粗</b> & 第二行`;
    const holder = document.createElement('div');
    holder.innerHTML = expectPlainText(body);
    expect(holder.querySelector('b')).toBeNull();
    expect(holder.textContent.split('\n')).toEqual(['>'.repeat(2048), '<b>粗</b> & 第二行']);
  });

  it.each([
    ['lines, cut after a line break', `${'字'.repeat(3000)}\n`.repeat(22), (block) => block.endsWith('\n')],
    ['one long line, never inside a character', '😀'.repeat(40_000), (block) => !/^[\udc00-\udfff]/.test(block)],
  ])('cuts %s into short blocks', (_name, body, wellCut) => {
    const holder = document.createElement('div');
    holder.innerHTML = expectPlainText(body);
    const blocks = [...holder.children].map((block) => block.textContent);
    expect(blocks.length).toBeGreaterThan(1);
    expect(blocks.join('')).toBe(body);
    for (const block of blocks) expect(block.length).toBeLessThanOrEqual(4096);
    for (const block of blocks.slice(0, -1)) expect(wellCut(block)).toBe(true);
  });

  const article = Array.from(
    { length: 60 },
    (_, k) =>
      `## 第${k + 1}节\n\n这是**正文**的一段，见[来源](https://news.test/${k})与 \`代码\`。${'内容'.repeat(150)}\n\n`,
  ).join('');

  it.each([
    ['a long article', article, 'h2', 60],
    [
      'a list of 300 links',
      Array.from({ length: 300 }, (_, k) => `- [资讯 ${k}](https://n.test/${k})`).join('\n'),
      'li a',
      300,
    ],
    ['a five-level nested list', nestedList(Infinity, 5), 'ul ul ul ul ul li', 1],
    ['three levels of quotes', '> 一\n>> 二\n>>> 三', 'blockquote blockquote blockquote', 1],
    ['a paragraph with many bold words', Array.from({ length: 100 }, (_, k) => `**词${k}**`).join(' '), 'strong', 100],
  ])('%s still renders as Markdown', (_name, body, selector, count) => {
    const { html, plain } = render(body);
    expect(plain).toBe(false);
    const holder = document.createElement('div');
    holder.innerHTML = html;
    expect(holder.querySelectorAll(selector)).toHaveLength(count);
  });
});
