// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { MIN_LIFTED_LENGTH, liftPayloads, readablePayloads, restorePayloads } from './longPayloads.js';
import { createMarkdownParser } from './markdownParser.js';
import { createMarkdownSanitizer } from './markdown.js';

const parser = createMarkdownParser();
const { sanitize } = createMarkdownSanitizer(window);
const BYTES = Uint8Array.from({ length: 40 * 1024 }, (_, k) => (k * 7919) % 251);
const PICTURE = Buffer.from(BYTES).toString('base64');
const payload = (length) => PICTURE.slice(0, length);

const bodies = [
  ['a picture', `![图](data:image/png;base64,${PICTURE})`, 1],
  ['a picture in raw HTML', `<p><img alt="图" src="data:image/jpeg;base64,${PICTURE}"></p>`, 1],
  ['a data: link, which the sanitiser drops', `[点我](data:text/html;base64,${PICTURE})`, 1],
  ['a data: link in raw HTML', `<a href="data:image/png;base64,${PICTURE}">点我</a>`, 1],
  ['an address in a code block', `\`\`\`\ndata:image/png;base64,${PICTURE}\n\`\`\``, 1],
  ['an address in a title', `<p title="data:image/png;base64,${PICTURE}">文</p>`, 1],
  ['a picture in an element the sanitiser drops', `<form><img src="data:image/png;base64,${PICTURE}"></form>`, 1],
  [
    'two pictures among text',
    `前\n\n![一](data:image/png;base64,${PICTURE})\n\n中 ![二](data:image/gif;base64,${PICTURE}) 后`,
    2,
  ],
  ['a payload just too short to lift', `![图](data:image/png;base64,${payload(MIN_LIFTED_LENGTH - 4)})`, 0],
];

describe('long inline payloads', () => {
  it.each(bodies)('%s is sanitised as if it had never left', (_name, body, liftedCount) => {
    const html = parser.parse(body);
    const { html: lightened, lifted } = liftPayloads(html);
    expect(lifted?.payloads.length ?? 0).toBe(liftedCount);
    if (liftedCount > 0) expect(lightened.length).toBeLessThan(MIN_LIFTED_LENGTH);
    expect(restorePayloads(sanitize(lightened), lifted, () => null)).toEqual(sanitize(html));
  });

  it.each(bodies)('%s: only a picture the sanitiser kept comes back as its decoded bytes', async (_name, body) => {
    const html = parser.parse(body);
    const { html: lightened, lifted } = liftPayloads(html);
    const urls = [];
    const holder = document.createElement('div');
    holder.innerHTML = restorePayloads(sanitize(lightened), lifted, (number) => {
      urls.push(number);
      return `blob:test/${number}`;
    });
    const expected = document.createElement('div');
    expected.innerHTML = sanitize(html);
    const pictures = [...expected.querySelectorAll('img[src^="data:image/"]')].filter(
      (img) => img.getAttribute('src').split(',')[1].length >= MIN_LIFTED_LENGTH,
    );
    expect([...holder.querySelectorAll('img')].map((img) => img.getAttribute('src'))).toEqual(
      [...expected.querySelectorAll('img')].map((img) =>
        pictures.includes(img) ? `blob:test/${pictures.indexOf(img)}` : img.getAttribute('src'),
      ),
    );
    expect(holder.textContent).toBe(expected.textContent);
    for (const number of urls) {
      const blob = lifted.pictures[number];
      expect(blob.type).toMatch(/^image\//);
      expect(Buffer.from(await blob.arrayBuffer()).equals(Buffer.from(BYTES))).toBe(true);
    }
  });

  it('stand-ins are new for every body, so that no body can name one', () => {
    const html = `<img src="data:image/png;base64,${PICTURE}">`;
    const first = liftPayloads(html).lifted.marker;
    const second = liftPayloads(html).lifted;
    expect(second.marker).not.toBe(first);
    expect(restorePayloads(`<p>${first}0E</p>`, second, () => 'blob:x')).toBe(`<p>${first}0E</p>`);
  });
});

describe('a body shown as its text while its Markdown is on its way', () => {
  it.each([
    ['a picture', `见图 ![图](data:image/png;base64,${PICTURE}) 完`, '见图 ![图](［内嵌图片 image/png，约 40 KB］) 完'],
    ['a padded picture', `data:image/gif;base64,${payload(MIN_LIFTED_LENGTH)}AB==`, '［内嵌图片 image/gif，约 3 KB］'],
    ['other data', `[附件](data:text/html;base64,${PICTURE})`, '[附件](［内嵌数据 text/html，约 40 KB］)'],
    ['data of no type', `data:;base64,${PICTURE}`, '［内嵌数据，约 40 KB］'],
    [
      'two payloads',
      `一 data:image/png;base64,${PICTURE}\n二 data:image/jpeg;base64,${PICTURE}`,
      '一 ［内嵌图片 image/png，约 40 KB］\n二 ［内嵌图片 image/jpeg，约 40 KB］',
    ],
    ['a payload too short to lift', `data:image/png;base64,${payload(64)}`, `data:image/png;base64,${payload(64)}`],
  ])('shows %s as a short mark', (_name, text, shown) => {
    expect(readablePayloads(text)).toBe(shown);
  });
});
