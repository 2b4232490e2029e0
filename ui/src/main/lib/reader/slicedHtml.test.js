// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import {
  ABORTED,
  DIVISIBLE,
  FIRST_GROUP_WEIGHT,
  mountInSlices,
  WIDE_NEXT,
  runInSlices,
  sanitizeInSlices,
  weightOf,
  writeInPieces,
} from './slicedHtml.js';
import { createMarkdownSanitizer } from './markdown.js';
import { createMarkdownParser } from './markdownParser.js';
import { liftPayloads, restorePayloads } from './longPayloads.js';
import { partedBodies, wrappedBodies } from '../../../testing/readerBodies.js';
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

/** The sanitised text, what went on screen and the weights the steps yielded. */
function sanitizedInSlices(html, sanitizer = sanitizeNode, options = {}) {
  const article = document.createElement('article');
  const { value, weights } = finish(
    sanitizeInSlices((node) => article.append(node), html, {
      sanitizeNode: sanitizer,
      openParser,
      groupWeight: GROUP_WEIGHT,
      ...options,
    }),
  );
  return { value, weights, article };
}

/** The article as the page shows a sanitised text by putting it in at once. */
function insertedAtOnce(html) {
  const article = document.createElement('article');
  article.innerHTML = html;
  return article;
}

function mountedInSlices(html) {
  const article = document.createElement('article');
  const { weights } = finish(mountInSlices((node) => article.append(node), html, { openParser }));
  return { article, weights };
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
];

describe.each(bodies)('%s', (_name, body) => {
  const html = parser.parse(body);

  it('is sanitised in slices into what one run of the sanitiser gives, and shown as inserting that at once', () => {
    const { value, weights, article } = sanitizedInSlices(html);
    expect(value).toBe(sanitize(html));
    expect(shapeOf(article)).toBe(shapeOf(insertedAtOnce(value)));
    if (html.length > 4 * GROUP_WEIGHT) expect(weights.length).toBeGreaterThan(2);
  }, 30_000);

  it('goes on screen in slices as the same tree as putting it in at once, a top-level node a step', () => {
    const sanitized = sanitize(html);
    const { article, weights } = mountedInSlices(sanitized);
    const reference = insertedAtOnce(sanitized);
    expect(shapeOf(article)).toBe(shapeOf(reference));
    expect(weights.filter((weight) => weight > 0)).toHaveLength(reference.childNodes.length);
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
    const steps = mountInSlices((node) => article.append(node), sanitized, { openParser, wideWeight: GROUP_WEIGHT });
    const yielded = [];
    do yielded.push(steps.next().value);
    while (article.querySelector('details') === null);
    expect(yielded.at(-2)).toBe(WIDE_NEXT);
    expect(yielded.at(-1)).toBeGreaterThan(weightOf(article.querySelector('details')) - 1);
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

  it('counts what a template holds', () => {
    const template = document.createElement('template');
    template.innerHTML = `<p>${'字'.repeat(100)}</p>`;
    const wrapper = document.createElement('div');
    wrapper.append(template);
    expect(weightOf(template)).toBeGreaterThan(100);
    expect(weightOf(wrapper)).toBeGreaterThan(weightOf(template));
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

describe('runInSlices', () => {
  function* steps(weights, log) {
    for (const weight of weights) {
      log.push(`step ${String(weight)}`);
      yield weight;
    }
    return 'done';
  }

  /** Runs the steps, noting each step, task and frame in order. */
  async function logged(weights, options) {
    const log = [];
    let reads = 0;
    const value = await runInSlices(steps(weights, log), {
      sliceMs: 10,
      frameWeight: 5,
      now: () => (options.clock ?? (() => 0))(reads++),
      nextTask: async () => log.push('task'),
      nextFrame: async () => log.push('frame'),
      beforeWide: async () => {
        await null;
        log.push('before wide');
      },
      ...options,
    });
    return { value, log };
  }

  it.each([
    ['gives the page a task once a slice has run its time', { clock: (calls) => calls * 4 }, [0, 0, 0, 0], 'task'],
    ['waits for a frame once enough went on screen', {}, [2, 2, 2, 0], 'frame'],
  ])('%s, and answers the value', async (_name, options, weights, pause) => {
    const { value, log } = await logged(weights, options);
    expect(value).toBe('done');
    expect(log.slice(0, 4)).toEqual([...weights.slice(0, 3).map((weight) => `step ${weight}`), pause]);
    expect(log.filter((entry) => entry.startsWith('step'))).toHaveLength(weights.length);
  });

  it('draws the first frame as soon as its own, smaller weight is on screen', async () => {
    const { log } = await logged([1, 1, 2, 2, 2, 2], { firstFrameWeight: 2 });
    expect(log).toEqual(['step 1', 'step 1', 'frame', 'step 2', 'step 2', 'step 2', 'frame', 'step 2']);
  });

  it('gives a wide element a frame of its own, after one that shows what came before', async () => {
    const { log } = await logged([1, WIDE_NEXT, 100_000, 1], {});
    expect(log).toEqual([
      'step 1',
      'step Symbol(wide element next)',
      'before wide',
      'frame',
      'step 100000',
      'frame',
      'step 1',
    ]);
  });

  it('stops at the next slice once nobody waits', async () => {
    const log = [];
    const controller = new AbortController();
    const generator = steps([1, 1, 1, 1], log);
    const value = await runInSlices(generator, {
      sliceMs: 1000,
      frameWeight: 1,
      now: () => 0,
      nextTask: async () => {},
      nextFrame: async () => controller.abort(),
      signal: controller.signal,
    });
    expect(value).toBe(ABORTED);
    expect(log).toEqual(['step 1']);
    expect(generator.next().done).toBe(true);
  });
});
