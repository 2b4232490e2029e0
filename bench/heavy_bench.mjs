#!/usr/bin/env node
// Large messages at a start and in the search box, inside the real program against the service
// stand-in; every figure beside the same with ordinary messages, measured in the same run:
//   - start with a stored session, the cache and the service both holding 100 messages: launch ->
//     the first message title painted in the shown main window (the page's `first-title` mark);
//   - memory (PSS) of the program's process tree once that start has settled;
//   - typing a word into the search box that only one body holds: the time from the first key to
//     that message's card, and the page's longest task from the first key until the server search
//     that typing starts has listed its results; right after the first title (for the oldest
//     message listed) and once the start has settled.
// The large messages are ~1 MiB each: an inline picture of 700 KB and an article of 95,000
// characters, as a market feed's long articles with inline charts are.
// Usage: node bench/heavy_bench.mjs [--runs 3] [--quick]
// --quick (or TESSERIN_BENCH_QUICK=1): one start, 20 messages, as the test script runs it.
import { resolve } from 'node:path';
import { pageAt, sleep, startProgram, startSession, stopProgram, stopSession, waitFor } from '../e2e/lib/harness.mjs';
import { control } from '../e2e/lib/service.mjs';
import { treePssMb } from './lib/memory.mjs';
import { firstTitleAt, storeThroughProbe } from './lib/startup.mjs';
import { longTasksOf, longestOf, watchLongTasks } from './lib/longTasks.mjs';
import { QUICK, numberOption } from './lib/options.mjs';
import { fmt, median } from './lib/stats.mjs';

const RUNS = numberOption('runs', QUICK ? 1 : 3);
const MESSAGES = QUICK ? 20 : 100;
const HISTORY_PAGE = 50;
const ROOT = resolve(import.meta.dirname, '..');
const BUILD = resolve(ROOT, process.env.TESSERIN_BUILD_DIR ?? 'build');
// Below the stream's 1 MiB event bound with the rest of the event: the picture's base64 and the
// article's UTF-8.
const PICTURE_CHARACTERS = 700 * 1024;
const ARTICLE_CHARACTERS = 95_000;
const WAIT_MS = 120_000;
// Long enough after a start for the work that follows the first title (and for memory to settle).
const SETTLE_MS = 5000;
const MEMORY_SAMPLES = 5;
const MEMORY_SAMPLE_GAP_MS = 1000;
// After the server search's results are listed, for the frames that lay them out.
const AFTER_RESULTS_MS = 1500;

function largeBody(n) {
  const picture = `![配图 ${n}](data:image/png;base64,${'iVBORw0KGgoAAAANSUhEUg'.repeat(PICTURE_CHARACTERS / 22)})`;
  const paragraph = `第 ${n} 篇长文的段落：**市场**观察，[来源](https://example.com/${n}) 与 _注释_。\n\n`;
  return `${picture}\n\n${paragraph.repeat(Math.ceil(ARTICLE_CHARACTERS / paragraph.length)).slice(0, ARTICLE_CHARACTERS)}`;
}

const ordinaryBody = (n) => `第 ${n} 篇短讯的正文：**市场**观察，[来源](https://example.com/${n}) 与 _注释_。`;

// A phrase that only the body of message `n` holds (never its title).
const phraseOf = (kind, n) => (kind === 'large' ? `第 ${n} 篇长文` : `第 ${n} 篇短讯`);

/** The service and the account's cache hold `MESSAGES` messages of `kind` before the program starts. */
function fill(kind) {
  return async ({ env, serviceUrl }) => {
    const ids = [];
    for (let n = 0; n < MESSAGES; n++) {
      const sent = await control({ serviceUrl }, 'publish', {
        title: kind === 'large' ? `长文 ${n}` : `短讯 ${n}`,
        body: kind === 'large' ? largeBody(n) : ordinaryBody(n),
        channel_id: 1 + (n % 6),
        created_at: new Date(Date.now() - 3600_000).toISOString(),
      });
      ids.push(sent.id);
    }
    storeThroughProbe({
      build: BUILD,
      env,
      serviceUrl,
      oldestId: ids[0],
      newestId: ids.at(-1),
      pageSize: HISTORY_PAGE,
      expected: MESSAGES,
    });
    fill.ids = ids;
  };
}

/** Launch -> the first title on screen. */
async function measureStart(session) {
  const page = await pageAt(session, '/index.html', WAIT_MS);
  const title = (await firstTitleAt(page, WAIT_MS)) - session.launchedAt;
  return { page, title };
}

/** Types the phrase of message `n` into the search box: time to its card, longest task until the server results. */
async function measureSearch(page, kind, id, n) {
  const phrase = phraseOf(kind, n);
  await page.evaluate(() => window.__tesserinPage.alertSettings.setSoundEnabled(false));
  await page.click('.global-search input');
  await watchLongTasks(page);
  await page.evaluate((target) => {
    window.__benchMatch = null;
    const look = () => {
      const cards = document.querySelectorAll('.feed-card');
      if (cards.length === 1 && Number(cards[0].dataset.messageId) === target) window.__benchMatch = performance.now();
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
    window.__benchTyped = performance.now();
  }, id);
  await page.keyboard.type(phrase);
  const match = await waitFor('the matching card', () => page.evaluate(() => window.__benchMatch), {
    timeout: WAIT_MS,
    interval: 20,
  });
  const typed = await page.evaluate(() => window.__benchTyped);
  // Typing a word starts a server search after a pause; its results end the measurement.
  await waitFor(
    'the server search listed',
    () =>
      page.evaluate(
        (text) => window.__tesserinPage.feedStore.serverQuery === text && !window.__tesserinPage.feedStore.loading,
        phrase,
      ),
    { timeout: WAIT_MS, interval: 50 },
  );
  await sleep(AFTER_RESULTS_MS);
  const longest = longestOf(await longTasksOf(page));
  await page.evaluate(() => window.__tesserinPage.feedStore.clearSearch());
  return { match: match - typed, longest };
}

async function measureKind(kind) {
  const session = await startSession({ beforeLaunch: fill(kind) });
  const ids = fill.ids;
  try {
    const starts = [];
    let page;
    for (let run = 0; run < RUNS; run++) {
      if (run > 0) {
        await stopProgram(session);
        await startProgram(session);
      }
      const start = await measureStart(session);
      starts.push(start);
      page = start.page;
    }
    await sleep(SETTLE_MS);
    // PSS moves as pages are shared and released between the processes; the median of a few samples.
    const samples = [];
    for (let i = 0; i < MEMORY_SAMPLES; i++) {
      samples.push(treePssMb(session.app.process.pid));
      await sleep(MEMORY_SAMPLE_GAP_MS);
    }
    const pss = median(samples);
    const n = Math.floor(MESSAGES / 2);
    const search = await measureSearch(page, kind, ids[n], n);
    // Once more right at the first title of a start, for the oldest message listed (whose body is
    // the last the page learns to search).
    await stopProgram(session);
    await startProgram(session);
    const early = await measureSearch((await measureStart(session)).page, kind, ids[0], 0);
    return {
      title: median(starts.map((s) => s.title)),
      titles: starts.map((s) => s.title),
      pss,
      early,
      search,
    };
  } finally {
    await stopSession(session);
  }
}

const ordinary = await measureKind('ordinary');
const large = await measureKind('large');
const ratio = (value, floor) => `ratio ${(value / floor).toFixed(2)}`;
console.log(`runs: ${RUNS}; ${MESSAGES} messages cached and on the service`);
console.log(
  `start, launch -> first title (floor: ordinary messages): ${fmt(ordinary.title)}   [${ordinary.titles.map((t) => t.toFixed(0)).join(', ')}]`,
);
console.log(
  `start, launch -> first title, ~1 MiB messages:          ${fmt(large.title)}   ${ratio(large.title, ordinary.title)} (goal <= 3)   [${large.titles.map((t) => t.toFixed(0)).join(', ')}]`,
);
console.log(`memory, process tree PSS once settled (floor):       ${ordinary.pss.toFixed(0).padStart(6)} MB`);
console.log(
  `memory, process tree PSS with ~1 MiB messages:       ${large.pss.toFixed(0).padStart(6)} MB   ${ratio(large.pss, ordinary.pss)}`,
);
const searchLine = (label, { match, longest }, goal = '') =>
  console.log(`${label.padEnd(62)}${fmt(match)}   longest task ${fmt(longest).trim()}${goal}`);
const GOAL = '   (goal < 1000 ms, task < 100 ms)';
searchLine('search box at the first title, first key -> the card (floor):', ordinary.early);
searchLine('search box at the first title, first key -> the card, ~1 MiB:', large.early, GOAL);
searchLine('search box once settled, first key -> the card (floor):', ordinary.search);
searchLine('search box once settled, first key -> the card, ~1 MiB:', large.search, GOAL);
