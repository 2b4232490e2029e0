// Message bodies in the reader drawer, end to end against the real program and the service stand-in:
// bodies that wrap long content in one element, long tables and paragraphs, many short paragraphs
// side by side, a paragraph of pictures, a table of many columns, and markup hidden in
// comments, text with a "<" beside a comment between large blocks, a text longer than one text
// node ending with an inline payload, and large template, noscript and svg blocks are shown exactly
// as one render of the whole body shows them; a news digest written
// without blank lines and a picture of nearly a megabyte inlined in the body are shown as Markdown;
// a body too deep for marked ends as its own text, one marked is slow on is shown as its text until
// its Markdown is ready, the page answering meanwhile, and the next body is rendered as Markdown.
// The stand-in's own message with a picture in its body shows the picture; a bare path stays as written.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { demoSettings, logTail, pageAt, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { control } from '../lib/service.mjs';
import { oneShotRenderScript } from '../lib/oneShotRender.mjs';
import {
  partedBodies,
  picturesInOneParagraph,
  shortParagraphs,
  tableOfColumns,
  wideBodies,
  wrappedBodies,
} from '../../ui/src/testing/readerBodies.js';

const DIGEST_LINES = 120;
// A picture whose base64 fills nearly all of one stream event (the stream takes up to 1 MiB).
const PICTURE_SIDE = 496;
// A long body goes on screen over many frames; room for a loaded machine.
const RENDER_TIMEOUT_MS = 30000;
// Bodies of one wide element: a paragraph, list, quotation or table of some thousand children.
const WIDE_BODY_LENGTH = 32 * 1024;
// Nearly all of one stream event (the stream takes up to 1 MiB).
const NEARLY_A_MEGABYTE = 1000 * 1024;
// marked takes some seconds on this body (its work grows with the square of its length).
const SLOW_BODY = '*a _'.repeat(6 * 1024);
const SLOW_RENDER_TIMEOUT_MS = 120000;

let session;
let page;

const describe = () => `--- program log ---\n${logTail(session.logPath)}`;

before(async () => {
  session = await startSession({ settings: (url) => demoSettings(url) });
  page = await pageAt(session, '/index.html');
  await page.waitForSelector('.app-shell .feed-card', { timeout: 20000 });
});

after(async () => {
  if (session) await stopSession(session);
});

async function publishAndOpen(title, body) {
  const message = await control(session, 'publish', { title, body, channel_id: 1 });
  await page.waitForSelector(`.feed-card[data-message-id="${message.id}"]`, { timeout: 15000 });
  await page.click(`.feed-card[data-message-id="${message.id}"]`);
  await waitFor('the reader title', async () => (await page.textContent('.reader-panel .reader-title')) === title, {
    describe,
  });
  return message;
}

/** Waits until the open reader's body is shown in full; answers what it holds. */
async function shownBody() {
  await page.waitForSelector('.reader-panel .markdown-body[aria-busy="false"]', { timeout: RENDER_TIMEOUT_MS });
  return page.$eval('.reader-panel .markdown-body', (body) => ({
    plain: body.classList.contains('plain-text'),
    text: body.textContent,
    strong: [...body.querySelectorAll('strong')].map((element) => element.textContent),
    links: [...body.querySelectorAll('a')].map((link) => link.getAttribute('href')),
    tags: [...new Set([...body.querySelectorAll('*')].map((element) => element.tagName))].sort(),
  }));
}

async function closeReader() {
  await page.keyboard.press('Escape');
  await page.waitForSelector('.reader-overlay', { state: 'detached' });
}

test('the main page has the sanitiser loaded as a script of its own, the one the reader takes', async () => {
  // Served from the pages the program holds; a missing file would come back as the main page.
  assert.equal(await page.evaluate(() => typeof window.DOMPurify?.sanitize), 'function');
  assert.match(await page.evaluate(() => window.DOMPurify.version), /^\d+\.\d+\.\d+$/);
});

/** Opens a message already in the feed. */
async function openListed(id) {
  const card = `.feed-card[data-message-id="${id}"]`;
  await page.waitForSelector(card, { timeout: 15000 });
  await page.click(card);
  await page.waitForSelector('.reader-panel .reader-title', { timeout: 15000 });
}

test("the picture in the body of the stand-in's own message is shown, a bare path kept as written", async () => {
  // Seeded: a chart below the stand-in's address, and a photo written as a path alone.
  const CHART = 1041;
  const PATH_ONLY = 1052;
  await openListed(CHART);
  await shownBody();
  const chart = await waitFor(
    'the chart decoded',
    () =>
      page.$eval('.reader-panel .markdown-body img', (img) =>
        img.complete && img.naturalWidth > 0
          ? { width: img.naturalWidth, height: img.naturalHeight, src: img.src }
          : null,
      ),
    { describe },
  );
  assert.deepEqual(chart, {
    width: 560,
    height: 320,
    src: `${session.serviceUrl}/static/images/chart-charging.png`,
  });
  await closeReader();

  await openListed(PATH_ONLY);
  await shownBody();
  assert.equal(
    await page.$eval('.reader-panel .markdown-body img', (img) => img.getAttribute('src')),
    '/static/images/photo-snow.png',
  );
  await closeReader();
});

test('a 120-line news digest without blank lines is shown as Markdown', async () => {
  const lines = Array.from(
    { length: DIGEST_LINES },
    (_, k) => `**要闻${k}** 第 ${k} 条摘要。[原文](https://news.test/a/${k}) · [评论](https://news.test/c/${k})`,
  );
  await publishAndOpen('今日要闻汇总', lines.join('\n'));
  const shown = await shownBody();
  assert.equal(shown.plain, false);
  assert.deepEqual(
    shown.strong,
    lines.map((_, k) => `要闻${k}`),
  );
  assert.deepEqual(
    shown.links,
    lines.flatMap((_, k) => [`https://news.test/a/${k}`, `https://news.test/c/${k}`]),
  );
  assert.ok(!shown.text.includes('**'), 'no literal emphasis marks');
  await closeReader();
});

test('a picture of nearly a megabyte inlined in the body is shown', async () => {
  // Noise does not compress: its base64 is nearly a megabyte.
  const size = `${PICTURE_SIDE}x${PICTURE_SIDE}`;
  const png = execFileSync('convert', ['-size', size, 'xc:', '+noise', 'Random', '-depth', '8', 'png:-']);
  await publishAndOpen(
    '现场图片',
    `# 现场\n\n![现场](data:image/png;base64,${png.toString('base64')})\n\n图片之后的文字。`,
  );
  const shown = await shownBody();
  assert.deepEqual(shown.tags, ['H1', 'IMG', 'P']);
  const picture = await waitFor(
    'the picture decoded',
    () =>
      page.$eval('.markdown-body img', (img) =>
        img.complete && img.naturalWidth > 0 ? { width: img.naturalWidth, alt: img.alt } : null,
      ),
    { describe },
  );
  assert.deepEqual(picture, { width: PICTURE_SIDE, alt: '现场' });
  await closeReader();
});

test('a body too deep for marked is shown as its own text', async () => {
  const body = `${'>'.repeat(3000)}\n<b>粗</b> & 第二行`;
  await publishAndOpen('嵌套引用', body);
  const shown = await shownBody();
  assert.equal(shown.plain, true);
  assert.equal(shown.text, body);
  assert.deepEqual(shown.tags, ['P']);
  await closeReader();
});

test('a body marked is slow on is shown as its text until its Markdown is ready, the page answering meanwhile', async () => {
  await publishAndOpen('强调炸弹', SLOW_BODY);
  // Had marked held the page's thread, this would be answered only once the body was done.
  assert.equal(await page.getAttribute('.reader-panel .markdown-body', 'aria-busy'), 'true');
  await waitFor(
    'the whole body shown as its text meanwhile',
    () =>
      page.$eval(
        '.reader-panel .markdown-body',
        (body, text) => body.classList.contains('plain-text') && body.textContent === text,
        SLOW_BODY,
      ),
    { describe },
  );
  await page.waitForSelector('.reader-panel .markdown-body[aria-busy="false"]', { timeout: SLOW_RENDER_TIMEOUT_MS });
  const shown = await shownBody();
  assert.equal(shown.plain, false);
  assert.deepEqual(shown.tags, ['P']);
  await closeReader();

  await publishAndOpen('随后的资讯', '**照常**显示');
  const next = await shownBody();
  assert.deepEqual({ plain: next.plain, strong: next.strong }, { plain: false, strong: ['照常'] });
  await closeReader();
});

/**
 * The open reader's body beside the one-shot rendering of the same body, laid out in a copy of the
 * reader's body box: what each holds, and how it is laid out.
 */
function compareWithOneShot(body) {
  const article = document.querySelector('.reader-panel .markdown-body');
  const box = article.parentElement;
  const copy = box.cloneNode(false);
  copy.innerHTML = '<article class="markdown-body"></article>';
  copy.firstChild.innerHTML = window.__oneShotRender(body);
  box.after(copy);
  const describe = (root) => ({
    html: root.innerHTML,
    textNodes: document.createTreeWalker(root, NodeFilter.SHOW_TEXT).nextNode() ? countText(root) : 0,
    shownText: root.innerText,
    links: [...root.querySelectorAll('a')].map((link) => link.getAttribute('href')),
    columns: [...root.querySelectorAll('table')].map((table) =>
      [...(table.rows[table.rows.length - 1]?.cells ?? [])].map((cell) =>
        Math.round(cell.getBoundingClientRect().width),
      ),
    ),
    hidden: [...root.querySelectorAll('details')].map((details) => [
      details.open,
      [...details.children].filter((child) => child.localName !== 'summary' && child.getClientRects().length > 0)
        .length,
    ]),
    height: Math.round(root.getBoundingClientRect().height),
  });
  function countText(root) {
    let count = 0;
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) count += 1;
    return count;
  }
  const result = { reader: describe(article), oneShot: describe(copy.firstChild) };
  copy.remove();
  return result;
}

/**
 * Opens each body in the reader and compares what it shows with one render of the whole body. The
 * copy of the reader's box is laid out below it: millions of pixels down, a box's height may come
 * out a pixel apart from the same box's above it (`heightTolerance`).
 */
async function expectShownAsOneRender(bodies, { timeout = RENDER_TIMEOUT_MS, heightTolerance = 0 } = {}) {
  await page.evaluate(await oneShotRenderScript());
  for (const [name, body] of bodies) {
    await publishAndOpen(name, body);
    await page.waitForSelector('.reader-panel .markdown-body[aria-busy="false"]', { timeout });
    const { reader, oneShot } = await page.evaluate(compareWithOneShot, body);
    assert.ok(reader.html.length > 0, name);
    for (const key of Object.keys(oneShot)) {
      if (key === 'html') assert.ok(reader.html === oneShot.html, `${name}: the same HTML`);
      else if (key === 'height')
        assert.ok(Math.abs(reader.height - oneShot.height) <= heightTolerance, `${name}: height`);
      else assert.deepEqual(reader[key], oneShot[key], `${name}: ${key}`);
    }
    await closeReader();
  }
}

// Bodies wide in other ways than one element's children, large enough that their frames grow with
// what is on screen (many paragraphs side by side) or that one element outweighs a frame.
const OTHER_WIDE_BODIES = [shortParagraphs(20_000), picturesInOneParagraph(3_000), tableOfColumns(2_000)];

test('each body is shown as one render of the whole body shows it', async () => {
  await expectShownAsOneRender([
    ...wrappedBodies(),
    ...partedBodies(),
    ...wideBodies(WIDE_BODY_LENGTH),
    ...OTHER_WIDE_BODIES,
  ]);
});

/** The wide body of `name` as long as fits in nearly all of one stream event. */
function wideBodyFillingAnEvent(name) {
  const bodyOf = (length) => wideBodies(length).find(([shown]) => shown === name)[1];
  const eventBytes = (body) => Buffer.byteLength(JSON.stringify(body));
  const sample = bodyOf(NEARLY_A_MEGABYTE);
  return bodyOf(Math.floor((NEARLY_A_MEGABYTE * sample.length) / eventBytes(sample)));
}

test('a paragraph of a megabyte, of several hundred thousand elements, is shown whole', async () => {
  const paragraphs = ['"*_" alternating', 'hard line breaks', 'rows without a table'];
  await expectShownAsOneRender(
    paragraphs.map((name) => [`${name}（约 1 MB）`, wideBodyFillingAnEvent(name)]),
    { timeout: SLOW_RENDER_TIMEOUT_MS, heightTolerance: 1 },
  );
});
