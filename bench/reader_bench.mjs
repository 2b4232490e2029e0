#!/usr/bin/env node
// The reader drawer inside the real program, against the service stand-in:
//   - the first opening after a start: the newest message, a news digest, clicked 0.3 s after the
//     first titles appear (a click on a card -> the frame that shows the reader with its body),
//     beside the same opening of another digest once the page has settled; later openings of other
//     messages (p50), each with the longest task meanwhile;
//   - opening large bodies: a 120-line news digest, a 200 KB article, a body holding a megabyte-long
//     inline picture, a 200 KB paragraph and code block without markup inside (one text node each,
//     which the reader sanitises, inserts and lays out whole), a log longer than one text node
//     ending with an inline payload, large template, noscript and svg blocks; and wide bodies, one
//     element with very many children (a paragraph, list, quotation or table), at 32 KB, 128 KB and
//     1 MiB, and bodies as wide in other ways: 87,000 and 350,000 short paragraphs side by side in
//     the article, 29,000 pictures in one paragraph, a table of 21,800 columns. For each: the first frame with the start of its body ("body"), the first with all of it
//     ("all body"), how it is shown (Markdown or text) and the page's longest task from the click
//     until a moment after all of it is on screen; beside them its one-run floor and the ratio
//     all body / (one run + drawer), where "drawer" is the empty body's "all body" below. One event
//     of the program's stream carries at most 1 MiB, so the bodies of 1 MiB are published before a
//     start of their own and are in its first page of history; that start opens its empty body
//     for its own drawer figure;
//   - scrolling an open reader by 40 px a frame: frame times p50/p95;
//   - what the page keeps of bodies it no longer shows: its JS heap after a forced collection,
//     before and after opening long bodies (listed brief, so each opening asks the program for the
//     whole body) and closing each again, 30 of about 300 KB twice each and one of 67 KB 200 times.
//     Goal: it grows by at most about 1 MB.
// The floor of an opening is the same click on the same card with the reader's body left empty: what
// the drawer itself costs. The one-run floor of a body is what rendering it in one go costs, in the
// same page, a moment before it is opened: marked with the reader's options, one run of the reader's
// sanitiser and one insertion into the reader's own body element (open on the empty body), laid out
// at once, all in one task (the median of 3). The drawer's figure is the median of 3 openings of
// the empty body in the same start. A ratio near 1 says the reader
// shows the whole body about as soon as one task could; a body not all on screen by the opening's
// limit is reported as such, and the bench goes on. Figures are medians over the starts.
// Each opening is timed to three frames: the first that shows the reader with the message's title
// ("title"), the first that shows the start of its body ("body") and the first that shows all of it.
// Usage: node bench/reader_bench.mjs [--runs 3] [--program PATH] [--only REGEX] [--quick]
//   --program: another build of the program (to compare before and after a change on one machine)
//   --only: opens only the large and wide bodies whose names match, and leaves out the memory
//     figures (to look closer at a few bodies)
// --quick (or TESSERIN_BENCH_QUICK=1): one start, two later openings, the wide bodies at 32 KB
// only and 8,700 short paragraphs, and fewer long bodies opened (10 twice, the 67 KB one 20
// times), as the test script runs it.
import { resolve } from 'node:path';
import { QUICK, option } from './lib/options.mjs';
import { fmt, median, percentile } from './lib/stats.mjs';
import { collectedHeapMb } from './lib/memory.mjs';
import { forgetLongTasks, longTasksOf, longestOf, watchLongTasks } from './lib/longTasks.mjs';
import { RENDER_ONCE, readerFloorScript } from './lib/readerFloor.mjs';
import { demoSettings, pageAt, programPath, sleep, startSession, stopSession, waitFor } from '../e2e/lib/harness.mjs';
import {
  partedBodies,
  picturesInOneParagraph,
  shortParagraphs,
  tableOfColumns,
  wideBodies,
} from '../ui/src/testing/readerBodies.js';

const RUNS = Number(option('runs', QUICK ? 1 : 3));
const PROGRAM = resolve(option('program', programPath()));
const LATER_OPENINGS = QUICK ? 2 : 6;
// The most common first click: on the newest card, as soon as it can be read.
const FIRST_CLICK_AFTER_TITLES_MS = 300;
// Long enough after the first cards for the start's own work to be over.
const SETTLE_AFTER_START_MS = 3000;
// Work the body causes after it is shown (layout, pictures decoded) still counts towards its tasks.
const SETTLE_AFTER_OPENING_MS = 600;
const OPENING_TIMEOUT_MS = 30000;
// marked alone takes seconds over some bodies of a megabyte, and the rest scales with it.
const LONG_OPENING_TIMEOUT_MS = 60000;
const LONG_OPENING_LENGTH = 512 * 1024;
const OPENING_POLL_MS = 100;
// Each body's one-run floor is the median of this many renders, and the drawer's figure the median
// of this many openings: one figure of each moves by tens of percent from one to the next here.
const FLOOR_RENDERS = 3;
const DRAWER_OPENINGS = 3;
const KB = 1024;
const MIB = 1024 * 1024;
// One event of the program's stream carries at most 1 MiB: the wide bodies of that length are
// published before a start of their own and reach the program in its first page of history.
const STREAMED_WIDE_LENGTHS = QUICK ? [32 * KB] : [32 * KB, 128 * KB];
const LISTED_WIDE_LENGTHS = QUICK ? [] : [MIB];
const SCROLL_FRAMES = 60;
const SCROLL_STEP_PX = 40;
// Long bodies opened and closed for the memory figures; each above what the program lets into a
// list (64 KiB), so that the list leaves it out and the reader asks for it.
const LONG_BODIES = QUICK ? 10 : 30;
const LONG_BODY_KB = 300;
const LONG_BODY_ROUNDS = 2;
const REPEATED_BODY_KB = 67;
const REPEATED_OPENINGS = QUICK ? 20 : 200;
const HEAP_GROWTH_GOAL_MB = 1;

const fill = (unit, length) => unit.repeat(Math.ceil(length / unit.length)).slice(0, length);
const ARTICLE_KB = 30;
/** A news article of about `kilobytes` KB: headings, paragraphs with links and emphasis, lists, quotes. */
function article(kilobytes, seed) {
  let text = '';
  for (let k = 0; text.length < kilobytes * 1024; k++)
    text +=
      `## 第${k + 1}节 ${seed}\n\n这是**正文**的一段，见[来源](https://news.test/${seed}/${k})与 \`代码\`。` +
      `${'市场人士认为，相关政策的落地节奏仍需观察。'.repeat(12)}\n\n> 引用 ${k}\n\n- 要点一\n- 要点二\n\n`;
  return text;
}
const digestOf = (edition) =>
  Array.from(
    { length: 120 },
    (_, k) =>
      `**${k + 1}. ${edition}要闻标题${k}** 这是第 ${k + 1} 条资讯的摘要，讲述事件的来龙去脉与各方回应。` +
      `[原文](https://news.test/${edition}/a/${k}) · [评论](https://news.test/${edition}/c/${k}?from=digest)`,
  ).join('\n');
const digest = digestOf('今日');
// Nearly all of one stream event.
const PICTURE_BODY_LENGTH = 1000 * 1024;
const pictureBody = (() => {
  const head = '# 现场图片\n\n说明文字。\n\n![现场](data:image/png;base64,';
  const tail = ')\n\n图片之后的文字。';
  return head + fill('iVBORw0KGgoAAAANSUhEUgAA', PICTURE_BODY_LENGTH - head.length - tail.length) + tail;
})();
// What the reader cannot divide: one text node is sanitised, inserted and laid out in one piece.
const oneTextNode = (head, tail) =>
  head + fill('市场人士认为，相关政策的落地节奏仍需观察。', 200 * 1024 - head.length - tail.length) + tail;
// Wide enough for the longest name of an opening.
const LABEL_WIDTH = 56;
const LARGE_BODIES = [
  ['120-line news digest', digest],
  ['200 KB article', article(200, 'long')],
  ['1 MiB inline picture', pictureBody],
  ['200 KB paragraph (one text node)', oneTextNode('', '')],
  ['200 KB code block (one text node)', oneTextNode('```\n', '\n```')],
  ...partedBodies().filter(([name]) => !name.startsWith('a comment')),
];
const sizeName = (length) => (length >= MIB ? `${length / MIB} MiB` : `${length / KB} KB`);
const wideOf = (lengths) =>
  lengths.flatMap((length) => wideBodies(length).map(([name, body]) => [`${name}, ${sizeName(length)}`, body]));
// Published while the program runs, and opened in this order, then those listed at a start.
const ONLY = option('only', null);
const picked = ([name]) => ONLY === null || new RegExp(ONLY).test(name);
// Bodies as wide as those, whose width lies elsewhere: in the article itself (many short
// paragraphs), across a table, in a paragraph of pictures. A stream event's JSON holds each of the
// paragraphs' line breaks as two characters: those of 87,000 paragraphs and more are longer than
// an event carries, and are listed at a start as the wide ones of 1 MiB are, with the table.
const STREAMED_SHAPES = QUICK ? [shortParagraphs(8_700)] : [picturesInOneParagraph(29_000)];
const LISTED_SHAPES = QUICK
  ? []
  : [shortParagraphs(87_000), shortParagraphs(350_000), tableOfColumns(21_800)];
const STREAMED_BODIES = [...LARGE_BODIES, ...wideOf(STREAMED_WIDE_LENGTHS), ...STREAMED_SHAPES].filter(picked);
const LISTED_BODIES = [...wideOf(LISTED_WIDE_LENGTHS), ...LISTED_SHAPES].filter(picked);
const OPENED_BODIES = [...STREAMED_BODIES, ...LISTED_BODIES];
const openingTimeout = (body) => (body.length > LONG_OPENING_LENGTH ? LONG_OPENING_TIMEOUT_MS : OPENING_TIMEOUT_MS);

async function control(serviceUrl, path, body) {
  const response = await fetch(`${serviceUrl}/__control/${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
  return response.json();
}

// The message whose body is empty: the drawer's own floor, and the reader the one-run floors use.
const EMPTY_TITLE = '空白正文基准';
const publish = (serviceUrl, title, body) =>
  control(serviceUrl, 'publish', { title, body, channel_id: 1, created_at: new Date().toISOString() });

/**
 * Page script: from the next click on, notes in `window.__readerBenchShown` the click and the frames
 * that show the reader with the title `expected`, the start of its body and all of it (each null
 * until seen), and whether the body is shown as text. It stops once all of the body is shown, or
 * when the next opening is watched.
 */
const WATCH_OPENING = (expected) => {
  const shown = { click: null, titled: null, begun: null, at: null, plain: false };
  window.__readerBenchShown = shown;
  document.addEventListener(
    'click',
    () => {
      shown.click = performance.now();
      const frame = () => {
        if (window.__readerBenchShown !== shown) return;
        const panel = document.querySelector('.reader-panel');
        const body = panel?.querySelector('.markdown-body');
        const hasTitle = panel?.querySelector('.reader-title')?.textContent === expected && body;
        const done = hasTitle && body.getAttribute('aria-busy') !== 'true';
        shown.plain = Boolean(body?.classList.contains('plain-text'));
        // The frame after the one that saw something is the one that shows it.
        if (shown.titled === null && hasTitle) requestAnimationFrame((at) => (shown.titled ??= at));
        if (shown.begun === null && hasTitle && (done || body.childElementCount > 0))
          requestAnimationFrame((at) => (shown.begun ??= at));
        if (!done) return requestAnimationFrame(frame);
        requestAnimationFrame((at) => {
          shown.titled ??= at;
          shown.begun ??= at;
          shown.at = at;
        });
      };
      requestAnimationFrame(frame);
    },
    { capture: true, once: true },
  );
};

/** What the opening watched by WATCH_OPENING has shown once all of the body is, or after `timeout` ms. */
async function shownWithin(page, timeout) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const shown = await page.evaluate(() => window.__readerBenchShown);
    if (shown.at !== null || Date.now() > deadline) return shown;
    await sleep(OPENING_POLL_MS);
  }
}

const since = (click, at) => (at === null ? null : at - click);

/**
 * Clicks the card of `id` and measures, inside the page, from the click to the frame that shows the
 * reader with its title and the start of its body, and to the frame that shows all of the body
 * (null for each not shown within `timeout` ms). Answers them, how the body is shown and the
 * longest task from the click until a moment after.
 */
async function open(page, id, title, timeout = OPENING_TIMEOUT_MS) {
  await page.evaluate(WATCH_OPENING, title);
  await page.click(`.feed-card[data-message-id="${id}"]`);
  const shown = await shownWithin(page, timeout);
  if (shown.click === null) throw new Error(`the click on message ${id} did not reach the page`);
  await sleep(SETTLE_AFTER_OPENING_MS);
  const longest = longestOf((await longTasksOf(page)).filter((task) => task.start + task.duration >= shown.click));
  await closeReader(page);
  await forgetLongTasks(page);
  return {
    titled: since(shown.click, shown.titled),
    begun: since(shown.click, shown.begun),
    ms: since(shown.click, shown.at),
    plain: shown.plain,
    longest,
  };
}

async function closeReader(page) {
  await page.keyboard.press('Escape');
  // A page busy with a body that is not all on screen yet closes the reader once its task is over.
  await page.waitForSelector('.reader-overlay', { state: 'detached', timeout: LONG_OPENING_TIMEOUT_MS });
}

/** Opens a listed message in the reader without a click and waits for all of its body. */
async function showInReader(page, { id, title }, timeout = OPENING_TIMEOUT_MS) {
  await page.evaluate((messageId) => window.__tesserinPage.feedStore.openMessage(messageId), id);
  await waitFor(
    `the body of message ${id}`,
    () =>
      page.evaluate((expected) => {
        const panel = document.querySelector('.reader-panel');
        const body = panel?.querySelector('.markdown-body');
        return (
          panel?.querySelector('.reader-title')?.textContent === expected && body?.getAttribute('aria-busy') === 'false'
        );
      }, title),
    { timeout, interval: 20 },
  );
}

/** Opens a listed message in the reader, waits for all of its body, and closes the reader again. */
async function openAndClose(page, message) {
  await showInReader(page, message);
  await closeReader(page);
}

const heapSessions = new WeakMap();
/**
 * Collects all of the page's garbage now. Each render of a floor and each opening of a large body
 * starts on a collected heap: what the body of a megabyte before it left is otherwise collected in
 * the middle of whichever comes next, and took seconds of it here (one floor of the same table
 * 3.5 s in one start and 14.8 s in another).
 */
async function collectGarbage(page) {
  if (!heapSessions.has(page)) heapSessions.set(page, page.context().newCDPSession(page));
  await (await heapSessions.get(page)).send('HeapProfiler.collectGarbage');
}

/**
 * The one-run floor of `body`: the median ms of rendering it in one task into the reader's own body
 * element, with the reader open on the message `empty` (whose body is empty); `{error}` when marked
 * or the sanitiser threw.
 */
async function oneRunFloor(page, empty, body) {
  // The page may still be busy with the last body it was closed on.
  await showInReader(page, empty, LONG_OPENING_TIMEOUT_MS);
  const renders = [];
  for (let k = 0; k < FLOOR_RENDERS; k++) {
    await collectGarbage(page);
    renders.push(await page.evaluate(RENDER_ONCE, body));
  }
  await closeReader(page);
  return renders.find((render) => render.error) ?? { ms: median(renders.map((render) => render.ms)) };
}

/**
 * The one-run floor of `body`, then its opening by a click on the card of `message`, beside the
 * drawer's own opening in the same page (`drawer`, ms).
 */
async function floorAndOpening(page, empty, drawer, message, body) {
  const floor = await oneRunFloor(page, empty, body);
  // The floor's garbage is collected before the click rather than in the middle of the opening.
  await sleep(SETTLE_AFTER_OPENING_MS);
  await collectGarbage(page);
  return { floor, drawer, ...(await open(page, message.id, message.title, openingTimeout(body))) };
}

/**
 * Readies `page` for one-run floors: the one run's own copy of marked and the sanitiser, compiled
 * before the first floor as the reader's is by its warm-up. The long tasks of it are forgotten.
 */
async function prepareFloors(page) {
  await page.evaluate(await readerFloorScript());
  await page.evaluate(
    `(${RENDER_ONCE})(${JSON.stringify(article(ARTICLE_KB, 'warm'))}, document.createElement('article'))`,
  );
  await sleep(SETTLE_AFTER_OPENING_MS);
  await forgetLongTasks(page);
}

/** The p50 of `openings`: each figure the median of theirs, the longest task the longest. */
const p50Opening = (openings) => ({
  titled: medianOf(openings.map((o) => o.titled)),
  begun: medianOf(openings.map((o) => o.begun)),
  ms: medianOf(openings.map((o) => o.ms)),
  longest: Math.max(...openings.map((o) => o.longest)),
  plain: openings.some((o) => o.plain),
});

/** The drawer's own opening: the p50 of DRAWER_OPENINGS openings of the empty body `empty`. */
async function drawerOpening(page, empty) {
  const openings = [];
  for (let k = 0; k < DRAWER_OPENINGS; k++) openings.push(await open(page, empty.id, empty.title));
  return p50Opening(openings);
}

/** Frame times while the open reader scrolls down a step a frame. */
async function scrollFrames(page, id, title) {
  await page.click(`.feed-card[data-message-id="${id}"]`);
  await waitFor('the reader', async () => (await page.textContent('.reader-panel .reader-title')) === title);
  await page.waitForSelector('.reader-panel .markdown-body:not([aria-busy="true"])');
  await sleep(SETTLE_AFTER_OPENING_MS);
  const deltas = await page.evaluate(
    ([frames, step]) =>
      new Promise((resolve) => {
        const scroller = document.querySelector('.reader-scroll');
        const deltas = [];
        let last = performance.now();
        const frame = (now) => {
          deltas.push(now - last);
          last = now;
          scroller.scrollTop += step;
          if (deltas.length <= frames) requestAnimationFrame(frame);
          else resolve(deltas.slice(1));
        };
        requestAnimationFrame(frame);
      }),
    [SCROLL_FRAMES, SCROLL_STEP_PX],
  );
  await closeReader(page);
  return deltas;
}

async function oneStart() {
  const articles = Array.from({ length: LATER_OPENINGS + 2 }, (_, k) => [`阅读基准 ${k}`, article(ARTICLE_KB, k)]);
  const published = [];
  const session = await startSession({
    program: PROGRAM,
    settings: (url) => demoSettings(url),
    // In the first page of history at the start, as messages a user reads after a restart.
    beforeLaunch: async ({ serviceUrl }) => {
      for (const [title, body] of articles) published.push({ title, ...(await publish(serviceUrl, title, body)) });
      published.push({ title: EMPTY_TITLE, ...(await publish(serviceUrl, EMPTY_TITLE, '')) });
      published.push({ title: '早间要闻汇总', ...(await publish(serviceUrl, '早间要闻汇总', digestOf('早间'))) });
    },
  });
  try {
    const page = await pageAt(session, '/index.html');
    await watchLongTasks(page);
    const newest = published.pop();
    await page.waitForSelector(`.feed-card[data-message-id="${newest.id}"]`, { timeout: 30000 });
    await sleep(FIRST_CLICK_AFTER_TITLES_MS);
    const result = { firstDigest: await open(page, newest.id, newest.title), later: [], bodies: [] };
    await page.evaluate(() => window.__tesserinPage.alertSettings.setSoundEnabled(false));
    await sleep(SETTLE_AFTER_START_MS);
    const settledDigest = await publish(session.serviceUrl, '晚间要闻汇总', digestOf('晚间'));
    await page.waitForSelector(`.feed-card[data-message-id="${settledDigest.id}"]`, { timeout: 30000 });
    await sleep(SETTLE_AFTER_OPENING_MS);
    result.settledDigest = await open(page, settledDigest.id, '晚间要闻汇总');

    const [first, ...later] = published.slice(0, -1);
    result.first = await open(page, first.id, first.title);
    for (const message of later.slice(0, LATER_OPENINGS))
      result.later.push(await open(page, message.id, message.title));
    const empty = published.at(-1);
    result.drawer = await drawerOpening(page, empty);
    result.reopen = await open(page, first.id, first.title);
    result.scroll = await scrollFrames(page, first.id, first.title);
    await prepareFloors(page);
    for (const [name, body] of STREAMED_BODIES) {
      const message = { title: `阅读基准：${name}`, ...(await publish(session.serviceUrl, `阅读基准：${name}`, body)) };
      await page.waitForSelector(`.feed-card[data-message-id="${message.id}"]`, { timeout: 30000 });
      result.bodies.push(await floorAndOpening(page, empty, result.drawer.ms, message, body));
    }
    return result;
  } finally {
    await stopSession(session);
  }
}

/**
 * The bodies too long for one stream event, opened as those published while the program runs are:
 * one start whose first page of history holds them and an empty body.
 */
async function listedBodiesStart() {
  const empty = { title: EMPTY_TITLE, body: '' };
  const listed = LISTED_BODIES.map(([name, body]) => ({ title: `阅读基准：${name}`, body }));
  const session = await startSession({
    program: PROGRAM,
    settings: (url) => demoSettings(url),
    beforeLaunch: async ({ serviceUrl }) => {
      for (const message of [empty, ...listed])
        Object.assign(message, await publish(serviceUrl, message.title, message.body));
    },
  });
  try {
    const page = await pageAt(session, '/index.html');
    await watchLongTasks(page);
    await page.waitForSelector(`.feed-card[data-message-id="${listed.at(-1).id}"]`, { timeout: 30000 });
    await page.evaluate(() => window.__tesserinPage.alertSettings.setSoundEnabled(false));
    await sleep(SETTLE_AFTER_START_MS);
    await prepareFloors(page);
    // The drawer's floor after another opening, as in the other start.
    await open(page, empty.id, empty.title);
    const drawer = (await drawerOpening(page, empty)).ms;
    const bodies = [];
    for (const message of listed) bodies.push(await floorAndOpening(page, empty, drawer, message, message.body));
    return bodies;
  } finally {
    await stopSession(session);
  }
}

/** One start, and one more for the bodies listed at a start; their openings in OPENED_BODIES's order. */
async function oneRun() {
  const result = await oneStart();
  if (LISTED_BODIES.length > 0) result.bodies.push(...(await listedBodiesStart()));
  return result;
}

/**
 * The page's heap before and after the long bodies are opened and closed: one start whose first
 * page of history holds them, so that the list leaves their bodies with the program.
 */
async function bodiesKept() {
  const long = Array.from({ length: LONG_BODIES }, (_, k) => ({
    title: `长文基准 ${k}`,
    body: article(LONG_BODY_KB, `m${k}`),
  }));
  const repeated = { title: '重复打开基准', body: article(REPEATED_BODY_KB, 'again') };
  const warmUp = { title: '长文预热', body: article(LONG_BODY_KB, 'warm') };
  const session = await startSession({
    program: PROGRAM,
    settings: (url) => demoSettings(url),
    beforeLaunch: async ({ serviceUrl }) => {
      for (const message of [warmUp, repeated, ...long])
        Object.assign(message, await publish(serviceUrl, message.title, message.body));
    },
  });
  try {
    const page = await pageAt(session, '/index.html');
    await page.waitForSelector(`.feed-card[data-message-id="${long.at(-1).id}"]`, { timeout: 30000 });
    const brief = await page.evaluate(
      (ids) =>
        window.__tesserinPage.feedStore.messageList.filter((m) => ids.includes(m.id) && typeof m.body !== 'string')
          .length,
      [warmUp, repeated, ...long].map((m) => m.id),
    );
    if (brief !== long.length + 2) throw new Error(`${brief} of ${long.length + 2} long bodies were listed brief`);
    await page.evaluate(() => window.__tesserinPage.alertSettings.setSoundEnabled(false));
    await sleep(SETTLE_AFTER_START_MS);
    const cdp = await session.context.newCDPSession(page);
    // Once, so that the code and the worker every opening uses are there before the first figure.
    await openAndClose(page, warmUp);
    const start = await collectedHeapMb(cdp);
    for (let round = 0; round < LONG_BODY_ROUNDS; round++)
      for (const message of long) await openAndClose(page, message);
    const afterLong = await collectedHeapMb(cdp);
    for (let k = 0; k < REPEATED_OPENINGS; k++) await openAndClose(page, repeated);
    const afterRepeated = await collectedHeapMb(cdp);
    return { start, afterLong, afterRepeated };
  } finally {
    await stopSession(session);
  }
}

const shownAs = (openings) => [...new Set(openings.map((o) => (o.plain ? 'text' : 'Markdown')))].join('/');
/** The median of the values measured, null when none was. */
const medianOf = (values) => {
  const measured = values.filter((value) => value !== null);
  return measured.length ? median(measured) : null;
};
const cell = (ms) => (ms === null ? '—'.padStart(9) : fmt(ms));
const column = (values) => cell(medianOf(values));
const RATIO_WIDTH = 7;

/** The note on openings whose body was not all on screen within `timeout` ms, empty when none. */
function notWhole(openings, timeout) {
  const missing = openings.filter((o) => o.ms === null).length;
  if (missing === 0) return '';
  const starts = openings.length > 1 ? ` (${missing} of ${openings.length} starts)` : '';
  return `   not whole after ${timeout / 1000} s${starts}`;
}

/** One line of the openings: title, body, all body, the longest task and how it was shown. */
function openingLine(label, openings) {
  console.log(
    `${label.padEnd(LABEL_WIDTH)} ${column(openings.map((o) => o.titled))} ${column(openings.map((o) => o.begun))} ` +
      `${column(openings.map((o) => o.ms))}   ${fmt(median(openings.map((o) => o.longest)))}   ${shownAs(openings)}` +
      notWhole(openings, OPENING_TIMEOUT_MS),
  );
}

/**
 * One line of the bodies: body, all body, the one-run floor and the drawer beside it, their ratio,
 * the longest task and how it was shown.
 */
function bodyLine([name, body], openings) {
  const whole = medianOf(openings.map((o) => o.ms));
  const floor = medianOf(openings.map((o) => o.floor.ms ?? null));
  const drawer = medianOf(openings.map((o) => o.drawer));
  const ratio = [whole, floor, drawer].includes(null) ? '—' : (whole / (floor + drawer)).toFixed(2);
  const failed = openings.find((o) => o.floor.error)?.floor.error;
  console.log(
    `${name.padEnd(LABEL_WIDTH)} ${column(openings.map((o) => o.begun))} ${cell(whole)} ${cell(floor)} ${cell(drawer)} ` +
      `${ratio.padStart(RATIO_WIDTH)}   ${fmt(median(openings.map((o) => o.longest)))}   ${shownAs(openings)}` +
      notWhole(openings, openingTimeout(body)) +
      (failed ? `   the one run failed: ${failed}` : ''),
  );
}

function printOpenings(runs) {
  console.log(
    `${'opening'.padEnd(LABEL_WIDTH)} ${'title'.padStart(9)} ${'body'.padStart(9)} ${'all body'.padStart(9)}   longest task   shown as`,
  );
  openingLine(
    `empty body, after other openings (floor, p50 of ${DRAWER_OPENINGS})`,
    runs.map((r) => r.drawer),
  );
  openingLine(
    'a digest, settled page (floor of the next)',
    runs.map((r) => r.settledDigest),
  );
  openingLine(
    `newest digest, ${FIRST_CLICK_AFTER_TITLES_MS} ms after the titles`,
    runs.map((r) => r.firstDigest),
  );
  openingLine(
    `first ${ARTICLE_KB} KB article opened`,
    runs.map((r) => r.first),
  );
  openingLine(
    `later openings (${ARTICLE_KB} KB, p50)`,
    runs.map((r) => p50Opening(r.later)),
  );
  openingLine(
    'reopening the first message',
    runs.map((r) => r.reopen),
  );
}

function printBodies(runs) {
  console.log('bodies: "one run" renders the body in one task (marked, the sanitiser, one insertion, layout);');
  console.log('  "drawer" is the empty body\'s all body in the same page; ratio = all body / (one run + drawer)');
  console.log(
    `${'body'.padEnd(LABEL_WIDTH)} ${'body'.padStart(9)} ${'all body'.padStart(9)} ${'one run'.padStart(9)} ` +
      `${'drawer'.padStart(9)} ${'ratio'.padStart(RATIO_WIDTH)}   longest task   shown as`,
  );
  for (const [index, named] of OPENED_BODIES.entries())
    bodyLine(
      named,
      runs.map((r) => r.bodies[index]),
    );
}

async function main() {
  const runs = [];
  for (let run = 0; run < RUNS; run++) runs.push(await oneRun());
  console.log(`program: ${PROGRAM}; ${RUNS} start(s), medians`);
  printOpenings(runs);
  printBodies(runs);
  const scroll = runs.flatMap((r) => r.scroll);
  console.log(
    `scrolling the reader ${SCROLL_STEP_PX} px a frame: frame p50 ${fmt(percentile(scroll, 50))}, p95 ${fmt(percentile(scroll, 95))}`,
  );

  // A look at a few bodies leaves the memory figures out.
  if (ONLY !== null) return;
  const kept = await bodiesKept();
  const mb = (value) => `${value.toFixed(2)} MB`;
  const grown = (from, to) => `${to - from >= 0 ? '+' : ''}${mb(to - from)}`;
  console.log(`page JS heap after a forced collection (goal: grows at most about ${HEAP_GROWTH_GOAL_MB} MB)`);
  console.log(`  before, after one long body opened and closed: ${mb(kept.start)}`);
  console.log(
    `  ${LONG_BODIES} bodies of about ${LONG_BODY_KB} KB, each opened and closed ${LONG_BODY_ROUNDS} times: ` +
      `${mb(kept.afterLong)} (${grown(kept.start, kept.afterLong)})`,
  );
  console.log(
    `  then one of ${REPEATED_BODY_KB} KB opened and closed ${REPEATED_OPENINGS} times: ` +
      `${mb(kept.afterRepeated)} (${grown(kept.afterLong, kept.afterRepeated)}, ` +
      `${(((kept.afterRepeated - kept.afterLong) * 1024) / REPEATED_OPENINGS).toFixed(1)} KB an opening)`,
  );
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
