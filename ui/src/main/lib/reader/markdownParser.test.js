// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import {
  CHUNK_LENGTH,
  SPLIT_BLOCK_LENGTH,
  answerRenderRequest,
  createMarkdownParser,
  renderChunks,
} from './markdownParser.js';

const parser = createMarkdownParser();

const section = (k) =>
  `## 第${k}节\n\n这是**正文**的一段，见[来源][${k}]与 \`代码\`。${'内容'.repeat(400)}\n\n[${k}]: https://news.test/${k}\n\n`;
const article = (sections) => Array.from({ length: sections }, (_, k) => section(k)).join('');
const htmlOf = (chunks) => chunks.map((chunk) => chunk.html).join('');

function fragment(html) {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return holder;
}

describe('a body rendered in chunks', () => {
  it.each([
    ['nothing', ''],
    ['one line', '**一行**'],
    ['a long article with reference links', article(40)],
    ['raw HTML around Markdown', `<div align="center">\n\n${section(1).repeat(24)}</div>\n\n${section(2).repeat(24)}`],
    ['short lists, tables and code', `- 一\n- 二\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n\`\`\`js\nlet a = 1;\n\`\`\``],
  ])('%s joins up to exactly what marked renders of the whole', (_name, body) => {
    const chunks = renderChunks(parser, body);
    expect(htmlOf(chunks)).toBe(parser.parse(body));
    expect(chunks.every((chunk) => chunk.join === '')).toBe(true);
  });

  it('cuts a long body between blocks into chunks of about the chunk length', () => {
    const chunks = renderChunks(parser, article(120));
    expect(chunks.length).toBeGreaterThan(10);
    for (const { html } of chunks.slice(0, -1)) {
      expect(html.length).toBeGreaterThanOrEqual(CHUNK_LENGTH);
      expect(html.length).toBeLessThan(2 * CHUNK_LENGTH);
      expect(html.endsWith('\n')).toBe(true);
    }
  });

  it('keeps an element that raw HTML opens in the chunk that closes it', () => {
    const chunks = renderChunks(
      parser,
      `<div align="center">\n\n${section(1).repeat(24)}</div>\n\n${section(2).repeat(24)}`,
    );
    const opening = chunks.findIndex(({ html }) => html.includes('<div align="center">'));
    expect(chunks[opening].html).toContain('</div>');
    expect(chunks.length).toBeGreaterThan(opening + 1);
  });
});

describe('a long block', () => {
  const links = Array.from({ length: 2000 }, (_, k) => `- [资讯 ${k}](https://n.test/${k})`).join('\n');
  const numbered = Array.from({ length: 1500 }, (_, k) => `${k + 3}. 第 ${k + 3} 条`).join('\n');
  const table = [
    '| 代码 | 名称 | 收盘 | 涨跌幅 |',
    '| --- | :--- | ---: | :---: |',
    ...Array.from({ length: 1000 }, (_, k) => `| ${600000 + k} | 股票 ${k} | ${(k * 1.7).toFixed(2)} | ${k % 7}% |`),
  ].join('\n');
  const digest = Array.from({ length: 1200 }, (_, k) => `**要闻${k}** 摘要 [原文](https://n.test/${k})`).join('\n');

  it.each([
    ['a list of 2,000 links', links, 'ul', 'li', ''],
    ['a numbered list from 3', numbered, 'ol', 'li', ''],
    ['a table of 1,000 rows', table, 'table', 'tbody tr', 'table-part'],
    ['a paragraph of 1,200 lines', digest, 'p', 'a', ''],
    ['raw HTML of 3,000 paragraphs', '<p>段落</p>'.repeat(3000), 'p', 'p', ''],
  ])('%s comes in joined parts that hold all of it', (_name, body, kind, item, kindJoin) => {
    const chunks = renderChunks(parser, body);
    const whole = fragment(parser.parse(body));
    expect(chunks.length).toBeGreaterThan(4);
    chunks.forEach(({ html, join }, index) => {
      expect(html.length).toBeLessThanOrEqual(SPLIT_BLOCK_LENGTH);
      const expected = [kindJoin, index > 0 ? 'continued' : '', index < chunks.length - 1 ? 'continues' : ''];
      expect(join).toBe(expected.filter(Boolean).join(' '));
      expect(fragment(html).children[0].tagName.toLowerCase()).toBe(kind);
    });
    const parts = chunks.map(({ html }) => fragment(html));
    expect(parts.flatMap((part) => [...part.querySelectorAll(item)].map((element) => element.outerHTML))).toEqual(
      [...whole.querySelectorAll(item)].map((element) => element.outerHTML),
    );
    expect(parts.map((part) => part.textContent.replaceAll('\n', '')).join('')).toBe(
      whole.textContent.replaceAll('\n', ''),
    );
  });

  it('of raw HTML in one element is cut inside it only when it is very long, and keeps all its text', () => {
    const inline = '<b>粗</b>'.repeat(3000);
    expect(renderChunks(parser, `<div>${inline}</div>`)).toEqual([{ html: `<div>${inline}</div>`, join: '' }]);
    const huge = `<div>${'<b>粗</b>'.repeat(40_000)}</div>`;
    const chunks = renderChunks(parser, huge);
    expect(chunks.length).toBeGreaterThan(4);
    for (const { html } of chunks) expect(html.length).toBeLessThanOrEqual(16 * CHUNK_LENGTH + 16);
    expect(htmlOf(chunks)).toBe(huge);
  });

  it('numbered on across its parts, with the header in the first part of a table only', () => {
    const lists = renderChunks(parser, numbered).map(({ html }) => fragment(html).querySelector('ol'));
    let next = 3;
    for (const list of lists) {
      expect(list.start).toBe(next);
      next += list.children.length;
    }
    const tables = renderChunks(parser, table).map(({ html }) => fragment(html));
    expect(tables.map((part) => part.querySelectorAll('thead').length)).toEqual([1, ...tables.slice(1).map(() => 0)]);
  });
});

describe('the answer to a render request', () => {
  it.each([
    ['Markdown', { id: 3, body: '# 标题' }, { id: 3, chunks: [{ html: '<h1>标题</h1>\n', join: '' }], lifted: null }],
    ['a body that is no text', { id: 4, body: null }, { id: 4, chunks: [], lifted: null }],
    [
      'a body too deep for the stack',
      { id: 5, body: '>'.repeat(100_000) },
      { id: 5, error: expect.stringMatching(/stack/) },
    ],
  ])('for %s', (_name, request, answer) => {
    expect(answerRenderRequest(parser, request)).toEqual(answer);
  });
});
