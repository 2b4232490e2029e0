#!/usr/bin/env node
// The reader drawer inside the real program, against the service stand-in:
//   - the first opening after a start: the newest message, a news digest, clicked 0.3 s after the
//     first titles appear (a click on a card -> the frame that shows the reader with its body),
//     beside the same opening of another digest once the page has settled; later openings of other
//     messages (p50), each with the longest task meanwhile;
//   - opening a 120-line news digest, a 200 KB article, a body holding a megabyte-long inline
//     picture, a 200 KB paragraph and code block without markup inside (one text node each, which
//     the reader sanitises, inserts and lays out whole), a log longer than one text node ending with
//     an inline payload, and large template, noscript and svg blocks: the time until the body is
//     shown, how it is shown (Markdown or text) and the page's longest task from the click until a
//     moment after the body is on screen;
//   - scrolling an open reader by 40 px a frame: frame times p50/p95;
//   - what the page keeps of bodies it no longer shows: its JS heap after a forced collection,
//     before and after opening long bodies (listed brief, so each opening asks the program for the
//     whole body) and closing each again, 30 of about 300 KB twice each and one of 67 KB 200 times.
//     Goal: it grows by at most about 1 MB.
// The floor of an opening is the same click on the same card with the reader's body left empty: what
// the drawer itself costs. Figures are medians over the starts.
// Each opening is timed to three frames: the first that shows the reader with the message's title
// ("title"), the first that shows the start of its body ("body") and the first that shows all of it.
// Usage: node bench/reader_bench.mjs [--runs 3] [--program PATH] [--quick]
//   --program: another build of the program (to compare before and after a change on one machine)
// --quick (or TESSERIN_BENCH_QUICK=1): one start, two later openings, and fewer long bodies opened
// (10 twice, the 67 KB one 20 times), as the test script runs it.
import { resolve } from 'node:path';
import { QUICK, option } from './lib/options.mjs';
import { fmt, median, percentile } from './lib/stats.mjs';
import { collectedHeapMb } from './lib/memory.mjs';
import { forgetLongTasks, longTasksOf, longestOf, watchLongTasks } from './lib/longTasks.mjs';
import { demoSettings, pageAt, programPath, sleep, startSession, stopSession, waitFor } from '../e2e/lib/harness.mjs';
import { partedBodies } from '../ui/src/testing/readerBodies.js';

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

async function control(serviceUrl, path, body) {
  const response = await fetch(`${serviceUrl}/__control/${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
  return response.json();
}

const publish = (serviceUrl, title, body) =>
  control(serviceUrl, 'publish', { title, body, channel_id: 1, created_at: new Date().toISOString() });

/**
 * Clicks the card of `id` and measures, inside the page, from the click to the frame that shows the
 * reader with its title and the start of its body, and to the frame that shows all of the body.
 * Answers both, how the body is shown and the longest task from the click until a moment after.
 */
async function open(page, id, title) {
  await page.evaluate((expected) => {
    window.__readerBenchShown = null;
    document.addEventListener(
      'click',
      () => {
        const click = performance.now();
        let titled = null;
        let begun = null;
        const frame = () => {
          const panel = document.querySelector('.reader-panel');
          const body = panel?.querySelector('.markdown-body');
          const hasTitle = panel?.querySelector('.reader-title')?.textContent === expected && body;
          const done = hasTitle && body.getAttribute('aria-busy') !== 'true';
          // The frame after the one that saw something is the one that shows it.
          if (titled === null && hasTitle) requestAnimationFrame((at) => (titled ??= at));
          if (begun === null && hasTitle && (done || body.childElementCount > 0))
            requestAnimationFrame((at) => (begun ??= at));
          if (!done) return requestAnimationFrame(frame);
          const plain = body.classList.contains('plain-text');
          requestAnimationFrame(
            (at) => (window.__readerBenchShown = { click, titled: titled ?? at, begun: begun ?? at, at, plain }),
          );
        };
        requestAnimationFrame(frame);
      },
      { capture: true, once: true },
    );
  }, title);
  await page.click(`.feed-card[data-message-id="${id}"]`);
  const shown = await waitFor(`the reader on message ${id}`, () => page.evaluate(() => window.__readerBenchShown), {
    timeout: OPENING_TIMEOUT_MS,
  });
  await sleep(SETTLE_AFTER_OPENING_MS);
  const longest = longestOf((await longTasksOf(page)).filter((task) => task.start + task.duration >= shown.click));
  await page.keyboard.press('Escape');
  await page.waitForSelector('.reader-overlay', { state: 'detached' });
  await forgetLongTasks(page);
  return {
    titled: shown.titled - shown.click,
    begun: shown.begun - shown.click,
    ms: shown.at - shown.click,
    plain: shown.plain,
    longest,
  };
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
  await page.keyboard.press('Escape');
  await page.waitForSelector('.reader-overlay', { state: 'detached' });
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
      published.push({ title: '空白正文基准', ...(await publish(serviceUrl, '空白正文基准', '')) });
      published.push({ title: '早间要闻汇总', ...(await publish(serviceUrl, '早间要闻汇总', digestOf('早间'))) });
    },
  });
  try {
    const page = await pageAt(session, '/index.html');
    await watchLongTasks(page);
    const newest = published.pop();
    await page.waitForSelector(`.feed-card[data-message-id="${newest.id}"]`, { timeout: 30000 });
    await sleep(FIRST_CLICK_AFTER_TITLES_MS);
    const result = { firstDigest: await open(page, newest.id, newest.title), later: [], large: [] };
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
    result.floor = await open(page, empty.id, empty.title);
    result.reopen = await open(page, first.id, first.title);
    result.scroll = await scrollFrames(page, first.id, first.title);
    for (const [name, body] of LARGE_BODIES) {
      const title = `阅读基准：${name}`;
      const message = await publish(session.serviceUrl, title, body);
      await page.waitForSelector(`.feed-card[data-message-id="${message.id}"]`, { timeout: 30000 });
      await sleep(SETTLE_AFTER_OPENING_MS);
      result.large.push({ name, ...(await open(page, message.id, title)) });
    }
    return result;
  } finally {
    await stopSession(session);
  }
}

/** Opens a listed message in the reader, waits for all of its body, and closes the reader again. */
async function openAndClose(page, { id, title }) {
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
    { timeout: OPENING_TIMEOUT_MS, interval: 20 },
  );
  await page.keyboard.press('Escape');
  await page.waitForSelector('.reader-overlay', { state: 'detached' });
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

async function main() {
  const runs = [];
  for (let run = 0; run < RUNS; run++) runs.push(await oneStart());
  const line = (label, openings) =>
    console.log(
      `${label.padEnd(LABEL_WIDTH)} ${fmt(median(openings.map((o) => o.titled)))} ${fmt(median(openings.map((o) => o.begun)))} ` +
        `${fmt(median(openings.map((o) => o.ms)))}` +
        `   ${fmt(median(openings.map((o) => o.longest)))}   ${shownAs(openings)}`,
    );
  console.log(`program: ${PROGRAM}; ${RUNS} start(s), medians`);
  console.log(
    `${'opening'.padEnd(LABEL_WIDTH)} ${'title'.padStart(9)} ${'body'.padStart(9)} ${'all body'.padStart(9)}   longest task   shown as`,
  );
  line(
    'empty body, after other openings (floor)',
    runs.map((r) => r.floor),
  );
  line(
    'a digest, settled page (floor of the next)',
    runs.map((r) => r.settledDigest),
  );
  line(
    `newest digest, ${FIRST_CLICK_AFTER_TITLES_MS} ms after the titles`,
    runs.map((r) => r.firstDigest),
  );
  line(
    `first ${ARTICLE_KB} KB article opened`,
    runs.map((r) => r.first),
  );
  line(
    `later openings (${ARTICLE_KB} KB, p50)`,
    runs.map((r) => ({
      titled: median(r.later.map((o) => o.titled)),
      begun: median(r.later.map((o) => o.begun)),
      ms: median(r.later.map((o) => o.ms)),
      longest: Math.max(...r.later.map((o) => o.longest)),
      plain: r.later.some((o) => o.plain),
    })),
  );
  line(
    'reopening the first message',
    runs.map((r) => r.reopen),
  );
  for (const [index, [name]] of LARGE_BODIES.entries())
    line(
      name,
      runs.map((r) => r.large[index]),
    );
  const scroll = runs.flatMap((r) => r.scroll);
  console.log(
    `scrolling the reader ${SCROLL_STEP_PX} px a frame: frame p50 ${fmt(percentile(scroll, 50))}, p95 ${fmt(percentile(scroll, 95))}`,
  );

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
