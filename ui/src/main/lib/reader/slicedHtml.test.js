// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import {
  BLOCK_ELEMENTS,
  DIVIDED_ABOVE_LENGTH,
  DIVIDED_ABOVE_TAGS,
  DIVISIBLE,
  ELEMENT_WEIGHT,
  FIRST_GROUP_WEIGHT,
  mountInSlices,
  sanitizeInSlices,
  weightOf,
  worthDividing,
  writeInPieces,
} from './slicedHtml.js';
import { createMarkdownSanitizer } from './markdown.js';
import { createMarkdownParser } from './markdownParser.js';
import { liftPayloads, restorePayloads } from './longPayloads.js';
import {
  partedBodies,
  picturesInOneParagraph,
  shortParagraphs,
  tableOfColumns,
  wrappedBodies,
} from '../../../testing/readerBodies.js';
import { wholeParser } from '../../../testing/markdownWorkers.js';

const parser = createMarkdownParser();
const { sanitize, sanitizeNode } = createMarkdownSanitizer(window);
// The test document's parser takes a text only whole; the page's takes it in pieces.
const openParser = wholeParser(window);
// Bodies a quarter of the size that showed each fault, divided as finely as those were.
const GROUP_WEIGHT = 4 * 1024;
const WRAPPED = wrappedBodies(0.25);
const PARTED = partedBodies(0.25);

/** Runs all the steps at once; answers the value and the weights the steps yielded. */
function finish(steps) {
  const weights = [];
  for (;;) {
    const { value, done } = steps.next();
    if (done) return { value, weights };
    weights.push(value);
  }
}

/** The sanitised text, what went on screen, the weights the steps yielded and the kind of each put. */
function sanitizedInSlices(html, sanitizer = sanitizeNode, options = {}) {
  const article = document.createElement('article');
  const puts = [];
  const { value, weights } = finish(
    sanitizeInSlices(recordingPut(article, puts), html, {
      sanitizeNode: sanitizer,
      openParser,
      groupWeight: GROUP_WEIGHT,
      ...options,
    }),
  );
  return { value, weights, article, puts };
}

/** The article as the page shows a sanitised text by putting it in at once. */
function insertedAtOnce(html) {
  const article = document.createElement('article');
  article.innerHTML = html;
  return article;
}

/** What a put is: a block element, blank text, or inline content (text, inline elements, or a fragment of them). */
function kindOf(node) {
  if (node.nodeType === Node.ELEMENT_NODE && BLOCK_ELEMENTS.has(node.localName)) return 'block';
  return node.nodeType === Node.TEXT_NODE && node.nodeValue.trim() === '' ? 'blank' : 'inline';
}

/** A put that appends to `article` and notes in `puts` the kind and weight of each put. */
function recordingPut(article, puts) {
  return (node, weight) => {
    puts.push({ kind: kindOf(node), weight });
    article.append(node);
  };
}

/**
 * Inline content between two blocks is laid out together: it goes on screen in one piece. Blank
 * text between blocks goes without a weight of its own.
 */
function expectLinesWhole(puts) {
  expect(puts.filter(({ kind }, k) => kind === 'inline' && puts[k + 1]?.kind === 'inline')).toEqual([]);
  expect(puts.filter(({ kind, weight }) => (kind === 'blank') !== (weight === 0))).toEqual([]);
}

/** What went on screen, and the kind and weight of each put. */
function mountedInSlices(html) {
  const article = document.createElement('article');
  const puts = [];
  finish(mountInSlices(recordingPut(article, puts), html, { openParser }));
  return { article, puts };
}

/** Every node, its kind, name, attributes and text: two trees with the same shape read the same. */
function shapeOf(root) {
  const lines = [];
  const walk = (node, depth) => {
    const own =
      node.nodeType === 1
        ? `<${node.localName}${[...node.attributes].map((a) => ` ${a.name}="${a.value}"`).join('')}>`
        : `${node.nodeType}:${node.nodeValue}`;
    lines.push(`${' '.repeat(depth)}${own}`);
    for (const child of node.childNodes) walk(child, depth + 1);
  };
  for (const child of root.childNodes) walk(child, 0);
  return lines.join('\n');
}

const hostileInside = (wrapper) =>
  `<${wrapper}>${'<p>段落</p>'.repeat(100)}<form action="https://evil.test"><p>表单里的段落</p><input name="x"></form>` +
  `<script>window.__ran = 1</script><img src="x" onerror="window.__ran = 1"><a href="javascript:alert(1)">链接</a>` +
  `<p class="reader-overlay language-js" style="position:fixed" id="app">样式</p><svg><a><text>图</text></a></svg>` +
  `<math><mi>x</mi></math><noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>` +
  `${'<p>再一段</p>'.repeat(100)}</${wrapper}>`;

const bodies = [
  ...WRAPPED,
  ...PARTED,
  [
    'a raw HTML paragraph holding a table',
    `<p>前文<table><tr><td>格</td></tr></table>后文</p>${'<p>段</p>'.repeat(200)}`,
  ],
  ['a text of 200,000 characters', '字'.repeat(200_000)],
  ['white space before the first element', `\n \t<p>段落</p>`],
  ['text without markup', '纯文本 &amp; 字符'],
  ['hostile markup inside a long div', hostileInside('div')],
  ['hostile markup inside long details', hostileInside('details')],
  ['hostile markup inside a long unknown element', hostileInside('custom-box')],
  ['hostile markup inside a long template', `\n\n${hostileInside('template')}\n\n`],
  ['hostile markup inside a long noscript', hostileInside('noscript')],
  ['hostile markup inside a long svg', hostileInside('svg')],
  ['hostile markup inside a long foreignObject', `<svg>${hostileInside('foreignObject')}</svg>`],
  // As wide as the wide bodies in other ways, at a hundredth of the size that showed it.
  shortParagraphs(870),
  picturesInOneParagraph(290),
  tableOfColumns(218),
];

describe.each(bodies)('%s', (_name, body) => {
  const html = parser.parse(body);

  it('is sanitised in slices into what one run of the sanitiser gives, and shown as inserting that at once', () => {
    const { value, weights, article, puts } = sanitizedInSlices(html);
    expect(value).toBe(sanitize(html));
    expect(shapeOf(article)).toBe(shapeOf(insertedAtOnce(value)));
    expectLinesWhole(puts);
    if (html.length > 4 * GROUP_WEIGHT) expect(weights.length).toBeGreaterThan(2);
  }, 30_000);

  it('goes on screen in slices as the same tree as putting it in at once, a block or a run of lines a step', () => {
    const sanitized = sanitize(html);
    const { article, puts } = mountedInSlices(sanitized);
    const reference = insertedAtOnce(sanitized);
    expect(shapeOf(article)).toBe(shapeOf(reference));
    expectLinesWhole(puts);
    const blocks = [...reference.children].filter((node) => BLOCK_ELEMENTS.has(node.localName));
    expect(puts.filter(({ kind }) => kind === 'block')).toHaveLength(blocks.length);
  }, 30_000);
});

describe('a large wrapper', () => {
  it.each([...DIVISIBLE])('<%s> is one the sanitiser keeps, alone and empty', (name) => {
    const holder = document.createElement('div');
    holder.append(document.createElement(name));
    expect(sanitizeNode(holder)).toBe(`<div><${name}></${name}></div>`);
  });

  it('is decided alone, and its children after it, not sanitised in one run', () => {
    const holders = [];
    const html = parser.parse(WRAPPED[0][1]);
    sanitizedInSlices(html, (holder) => {
      // A holder starts with an empty element of its own.
      const held = [...holder.childNodes].slice(1);
      holders.push({ names: held.map((node) => node.nodeName), weight: weightOf(holder) });
      return sanitizeNode(holder);
    });
    // The details, then its table and the table's body alone, then the rows a few at a time.
    for (const alone of ['DETAILS', 'TABLE', 'TBODY'])
      expect(holders.map(({ names }) => names)).toContainEqual([alone]);
    expect(holders.length).toBeGreaterThan(4);
    for (const { weight } of holders) expect(weight).toBeLessThan(2 * GROUP_WEIGHT);
  });

  it('goes on screen whole, in one step: filled over many, it would be laid out again in each', () => {
    const sanitized = sanitize(parser.parse(WRAPPED[1][1]));
    const article = document.createElement('article');
    const puts = [];
    const steps = mountInSlices(
      (node, weight) => {
        puts.push({ node, weight });
        article.append(node);
      },
      sanitized,
      { openParser },
    );
    do steps.next();
    while (article.querySelector('details') === null);
    // Put with its whole weight, so that the frames can give it one of its own.
    const { node: wide, weight } = puts.at(-1);
    expect(wide.contains(article.querySelector('details'))).toBe(true);
    expect(weight).toBe(weightOf(wide));
    expect(article.querySelectorAll('details p')).toHaveLength(
      insertedAtOnce(sanitized).querySelectorAll('details p').length,
    );
  });
});

describe('the holders of a long body', () => {
  it('start small, so that its start is on screen soon, and then take more', () => {
    const weights = [];
    const html = parser.parse(
      Array.from({ length: 2000 }, (_, k) => `第 ${k} 段：相关政策的落地节奏仍需观察。`).join('\n\n'),
    );
    sanitizedInSlices(
      html,
      (holder) => {
        weights.push(weightOf(holder));
        return sanitizeNode(holder);
      },
      { groupWeight: GROUP_WEIGHT * 8 },
    );
    expect(weights[0]).toBeLessThan(2 * FIRST_GROUP_WEIGHT);
    expect(Math.max(...weights)).toBeGreaterThan(4 * FIRST_GROUP_WEIGHT);
    expect(Math.max(...weights)).toBeLessThan(2 * 8 * GROUP_WEIGHT);
  });
});

describe('a holder', () => {
  const LARGE = `<pre><code>${'代码'.repeat(GROUP_WEIGHT)}</code></pre>`;

  it.each([
    ['a comment', '<!-- 示例 -->'],
    ['a comment holding markup', '<!-- <p>旧</p> -->'],
    ['a comment beside an escaped tag', '<!-- 注 --> &lt;b&gt;'],
    // (A comment the body starts with is no part of it.)
    ['text and a comment, with no block around', '说明 x<1 <!-- 示例 -->', ''],
  ])('of %s and text with a "<" is decided as the same run in the whole body', (_name, beside, block = LARGE) => {
    const html = `${block}\n${beside} 注意 x<10 时返回空。${block}`;
    const { value, article } = sanitizedInSlices(html);
    expect(value).toBe(sanitize(html));
    expect(article.innerHTML).toBe(sanitize(html));
  });
});

describe('a large element decided by what it is', () => {
  it.each(['a large template', 'a large noscript', 'an svg of 3,000 elements'])(
    '(%s) never reaches the sanitiser whole',
    (name) => {
      const html = parser.parse(partedBodies().find(([shown]) => shown === name)[1]);
      expect(html.length).toBeGreaterThan(8 * GROUP_WEIGHT);
      // What the sanitiser walks in a holder, a template's content too, is all in its serialisation.
      const holders = [];
      const { value } = sanitizedInSlices(html, (holder) => {
        holders.push(holder.innerHTML.length);
        return sanitizeNode(holder);
      });
      expect(value).toBe(sanitize(html));
      expect(Math.max(...holders)).toBeLessThan(2 * GROUP_WEIGHT);
    },
    30_000,
  );

  it('goes on screen, a template with all its content', () => {
    const sanitized = sanitize(parser.parse(partedBodies().find(([shown]) => shown === 'a large template')[1]));
    const { article } = mountedInSlices(sanitized);
    expect(article.innerHTML).toBe(insertedAtOnce(sanitized).innerHTML);
    expect(article.querySelector('template').content.childNodes.length).toBeGreaterThan(1000);
  });

  it.each([
    ['a few children', 3],
    ['many children', 300],
  ])('counts what a template holds, for an element of %s', (_name, count) => {
    const template = () => {
      const made = document.createElement('template');
      made.innerHTML = `<p>${'字'.repeat(100)}<b>粗</b></p>`;
      return made;
    };
    const wrapper = document.createElement('div');
    for (let k = 0; k < count; k++) {
      const item = document.createElement('section');
      item.append(template(), `文${k}`);
      wrapper.append(item);
    }
    // The wrapper, and each section with its template and text; each template holds p, b and 101
    // characters.
    const texts = [...wrapper.children].reduce((sum, item) => sum + item.lastChild.length, 0);
    const laidOut = ELEMENT_WEIGHT * (1 + 2 * count) + texts;
    expect(weightOf(wrapper, false)).toBe(laidOut);
    expect(weightOf(wrapper)).toBe(laidOut + count * (2 * ELEMENT_WEIGHT + 101));
  });

  it.each([
    ['a few paragraphs', 3],
    ['many paragraphs', 300],
  ])('counts all a template holds, %s and a template among them', (_name, count) => {
    const template = document.createElement('template');
    template.innerHTML = `<p>段<b>粗</b></p>`.repeat(count) + '<template><i>斜</i></template>';
    // Each p with its b and two characters; the inner template, its i and one character.
    expect(weightOf(template)).toBe(ELEMENT_WEIGHT + count * (2 * ELEMENT_WEIGHT + 2) + 2 * ELEMENT_WEIGHT + 1);
  });
});

describe('a long payload', () => {
  const PAYLOAD = 'QUJD'.repeat(2048);

  it.each([
    ['in top-level text', (text) => `<!-- 日志 -->${text}`, ''],
    ['in a paragraph with links', (text) => `<p><a href="https://a.test">链接</a>${text}</p>`, '<p>后</p>'],
  ])('%s cut by the parser inside its stand-in comes back whole', (_name, wrap, after) => {
    const html = `${wrap(`${'日志行；'.repeat(1500)}data:image/png;base64,${PAYLOAD} 尾。`)}${after}`;
    const { html: lightened, lifted } = liftPayloads(html);
    const restore = (text) => restorePayloads(text, lifted, () => null);
    // The cut falls a few characters into the stand-in, after more than a holder takes.
    const textStart = lightened.indexOf('日志行');
    const textLimit = lightened.indexOf(lifted.marker) - textStart + 5;
    const cutting = wholeParser(window, { textLimit });
    const { value, article } = sanitizedInSlices(lightened, sanitizeNode, { openParser: cutting, restore });
    expect(value).toBe(sanitize(html));
    expect(value).not.toContain(lifted.marker);
    expect(article.textContent).not.toContain(lifted.marker);
    expect(article.innerHTML).toBe(sanitize(html));
  });
});

describe('the HTML parser', () => {
  function recordedWrites(html, pieceLength) {
    const writes = [];
    finish(writeInPieces({ write: (text) => writes.push(text) }, html, pieceLength));
    return writes;
  }

  it('takes the text in pieces that end after a ">"', () => {
    const html = `<p>${'字'.repeat(30)}</p>`.repeat(40) + '尾';
    const pieces = recordedWrites(html, 100);
    expect(pieces.join('')).toBe(html);
    expect(pieces.length).toBeGreaterThan(10);
    for (const piece of pieces.slice(0, -1)) {
      expect(piece.length).toBeGreaterThanOrEqual(100);
      expect(piece.endsWith('>')).toBe(true);
    }
  });

  it('takes a long text without markup whole', () => {
    const text = '字'.repeat(1000);
    expect(recordedWrites(text, 100)).toEqual([text]);
  });
});

describe("a long body's text", () => {
  // Escaped paragraphs of text, a piece of the parser's each and more, as the text view makes them.
  const html = Array.from({ length: 12 }, (_, k) => `<p>第 ${k} 段 a&lt;b&gt;c\n${'字'.repeat(6000)}</p>`).join('');

  it('goes on screen a block at a time as the parser reads it, as the same tree as putting it in at once', () => {
    const writes = [];
    const counting = (prefix) => {
      const parser = openParser(prefix);
      return {
        write: (text) => {
          writes.push(text);
          parser.write(text);
        },
        close: () => parser.close(),
        get body() {
          return parser.body;
        },
      };
    };
    const article = document.createElement('article');
    const writtenAtPut = [];
    const put = (node) => {
      writtenAtPut.push(writes.length);
      article.append(node);
    };
    finish(mountInSlices(put, html, { openParser: counting, blockEnd: '</p>' }));
    expect(writes.length).toBeGreaterThan(3);
    expect(writes.slice(0, -1).every((piece) => piece.endsWith('</p>'))).toBe(true);
    // The first block is on screen once the first piece is read, the last once all is.
    expect(writtenAtPut).toHaveLength(12);
    expect(writtenAtPut[0]).toBe(1);
    expect(writtenAtPut.at(-1)).toBe(writes.length);
    expect(article.innerHTML).toBe(insertedAtOnce(html).innerHTML);
  });
});

describe('worthDividing', () => {
  it.each([
    ['a short article', '<h2>标题</h2><p>正文<br>第二行</p>'.repeat(10), false],
    ['as many tags as one run takes', '<b>'.repeat(DIVIDED_ABOVE_TAGS), false],
    ['one tag more', '<b>'.repeat(DIVIDED_ABOVE_TAGS + 1), true],
    ['a long text of few tags', `<pre>${'字'.repeat(DIVIDED_ABOVE_LENGTH)}</pre>`, true],
  ])('%s: %s', (_name, html, worth) => {
    expect(worthDividing(html)).toBe(worth);
  });
});
