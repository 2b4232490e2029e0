// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { answerRenderRequest, createMarkdownParser } from './markdownParser.js';

const parser = createMarkdownParser();
const article = Array.from(
  { length: 40 },
  (_, k) =>
    `## 第${k}节\n\n这是**正文**的一段，见[来源][${k}]与 \`代码\`。${'内容'.repeat(400)}\n\n[${k}]: https://news.test/${k}\n\n`,
).join('');
const PICTURE = 'iVBORw0KGgo'.repeat(1000);

describe('the answer to a render request', () => {
  it.each([
    ['Markdown', { id: 3, body: '# 标题' }, { id: 3, html: '<h1>标题</h1>\n', lifted: null }],
    ['a body that is no text', { id: 4, body: null }, { id: 4, html: '', lifted: null }],
    ['a long article, whole', { id: 5, body: article }, { id: 5, html: parser.parse(article), lifted: null }],
    [
      'a body too deep for the stack',
      { id: 6, body: '>'.repeat(100_000) },
      { id: 6, error: expect.stringMatching(/stack/) },
    ],
  ])('for %s', (_name, request, answer) => {
    expect(answerRenderRequest(parser, request)).toEqual(answer);
  });

  it('holds a long inline picture apart from the HTML', () => {
    const { html, lifted } = answerRenderRequest(parser, { id: 7, body: `![图](data:image/png;base64,${PICTURE})` });
    expect(html.length).toBeLessThan(200);
    expect(lifted.payloads).toEqual([PICTURE]);
  });
});
