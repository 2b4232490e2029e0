import { describe, expect, it } from 'vitest';
import { CHUNK_LENGTH, answerRenderRequest, createMarkdownParser, renderChunks } from './markdownParser.js';

const parser = createMarkdownParser();

const section = (k) =>
  `## 第${k}节\n\n这是**正文**的一段，见[来源][${k}]与 \`代码\`。${'内容'.repeat(400)}\n\n[${k}]: https://news.test/${k}\n\n`;
const bodies = [
  ['nothing', ''],
  ['one line', '**一行**'],
  ['a long article with reference links', Array.from({ length: 40 }, (_, k) => section(k)).join('')],
  ['a long list', Array.from({ length: 2000 }, (_, k) => `- 第 ${k} 项 [链接](https://n.test/${k})`).join('\n')],
  [
    'a table and code',
    `| a | b |\n|---|---|\n${'| 1 | 2 |\n'.repeat(500)}\n\`\`\`js\n${'let a = 1;\n'.repeat(900)}\`\`\``,
  ],
  ['raw HTML around Markdown', `<div align="center">\n\n${section(1).repeat(24)}</div>\n\n${section(2).repeat(24)}`],
];

describe('a body rendered in chunks', () => {
  it.each(bodies)('%s joins up to exactly what marked renders of the whole', (_name, body) => {
    expect(renderChunks(parser, body).join('')).toBe(parser.parse(body));
  });

  it('cuts a long body between blocks into chunks of about the chunk length', () => {
    const chunks = renderChunks(parser, Array.from({ length: 120 }, (_, k) => section(k)).join(''));
    expect(chunks.length).toBeGreaterThan(10);
    for (const chunk of chunks.slice(0, -1)) {
      expect(chunk.length).toBeGreaterThanOrEqual(CHUNK_LENGTH);
      expect(chunk.length).toBeLessThan(2 * CHUNK_LENGTH);
      expect(chunk.endsWith('\n')).toBe(true);
    }
  });

  it('keeps an element that raw HTML opens in the chunk that closes it', () => {
    const chunks = renderChunks(
      parser,
      `<div align="center">\n\n${section(1).repeat(24)}</div>\n\n${section(2).repeat(24)}`,
    );
    const opening = chunks.findIndex((chunk) => chunk.includes('<div align="center">'));
    expect(chunks[opening]).toContain('</div>');
    expect(chunks.length).toBeGreaterThan(opening + 1);
  });
});

describe('the answer to a render request', () => {
  it.each([
    ['Markdown', { id: 3, body: '# 标题' }, { id: 3, chunks: ['<h1>标题</h1>\n'], lifted: null }],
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
