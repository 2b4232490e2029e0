#!/usr/bin/env node
// Workspace figures inside the real program, each beside a floor measured in the same run:
//   - first 50 cards painted after a start with a stored session, beside the page's first paint;
//   - with 5,000 loaded messages, requestAnimationFrame deltas while the feed scrolls from top to
//     bottom (p50/p95), beside the deltas of the idle page;
//   - a live message from the service into the DOM (p50), with 5,000 loaded, beside the same with
//     the seeded 60;
//   - process-tree memory (PSS) with main, bubble and toast windows, with 5,000 loaded, beside the
//     same three windows with the seeded 60;
//   - the main page's longest task (long-task entries) for texts that are costly to lay out, live
//     and at a start with them cached, beside the same for an ordinary message: a title of one
//     letter and 100,000 combining marks; messages of about 1 MiB each (an inline picture and a
//     long article): 50 arriving live, 100 loaded from the cache at a start, a page of 50 answered
//     by the service (through the bridge alone, listed as the newest page, listed as a search),
//     and 50 handed to the list as one history page (the page's own work: merging and card texts).
//     Beside each longest task, the time from the start of the work to its answer or its cards.
// Usage: node bench/workspace_bench.mjs [--quick] [--texts-only | --workspace-only]
//   (run from a built tree; uses the e2e harness)
// --quick (or TESSERIN_BENCH_QUICK=1): one start, 300 loaded messages, 3 live samples, 600 px scroll steps, 10
// large messages, as the test script runs it.
import { demoSettings, invokeFrom, pageAt, startSession, stopSession, waitFor, sleep } from '../e2e/lib/harness.mjs';
import { treePssMb } from './lib/memory.mjs';
import { WATCH_LONG_TASKS, longTasksOf, longestOf, watchLongTasks } from './lib/longTasks.mjs';

const QUICK = process.argv.includes('--quick') || process.env.TESSERIN_BENCH_QUICK === '1';
const TARGET_LOADED = QUICK ? 300 : 5000;
const LIVE_SAMPLES = QUICK ? 3 : 15;
const START_RUNS = QUICK ? 1 : 3;
const SCROLL_STEP_PX = QUICK ? 600 : 60;
const SETTLE_MS = 2500;
const TEXTS_ONLY = process.argv.includes('--texts-only');
const WORKSPACE_ONLY = process.argv.includes('--workspace-only');
const COMBINING_MARKS = 100_000;
const LARGE_MESSAGES = QUICK ? 10 : 50;
// What a start lists from the cache: a whole local-history answer of large messages.
const LARGE_CACHED = QUICK ? 20 : 100;
const HISTORY_PAGE = 50;
// Below the stream's 1 MiB event bound with the rest of the event: the picture's base64 and the
// article's UTF-8.
const PICTURE_BYTES = 700 * 1024;
const ARTICLE_CHARACTERS = 95_000;
// Long enough after the last card for the frames that lay it out.
const AFTER_CARDS_MS = 1500;

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const fmt = (n) => n.toFixed(1).padStart(7);

async function control(session, path, body) {
  const response = await fetch(session.serviceUrl + path, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  return response.json();
}

async function publishMany(session, count) {
  const bodies = ['**要点**：市场波动加剧，关注政策信号。', '## 小标题\n\n正文第一段。\n\n- 一\n- 二', '简讯'];
  let done = 0;
  const worker = async () => {
    while (done < count) {
      const i = done++;
      await control(session, '/__control/publish', {
        title: `基准资讯 ${i}`,
        body: bodies[i % bodies.length].repeat(1 + (i % 4)),
        channel_id: 1 + (i % 6),
        cover: i % 7 === 0 ? `/static/images/cover-${1001 + (i % 60)}.png` : null,
        created_at: new Date().toISOString(),
      });
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
}

/** Opens the main window's page after every start. */
async function mainPage(session) {
  return pageAt(session, '/index.html');
}

// The alert sound is a separate concern from the list: in a machine without a sound device the
// engine spends a long time setting up its audio output, so alerts are silenced while measuring.
async function liveLatencies(session, page, samples) {
  const results = [];
  await page.evaluate(() => window.__tesserinPage.alertSettings.setSoundEnabled(false));
  for (let i = 0; i < samples; i++) {
    await page.evaluate(() => {
      window.__benchSeen = new Map();
      window.__benchObserver?.disconnect();
      window.__benchObserver = new MutationObserver(() => {
        for (const card of document.querySelectorAll('.feed-card')) {
          const id = Number(card.dataset.messageId);
          if (!window.__benchSeen.has(id)) window.__benchSeen.set(id, Date.now());
        }
      });
      window.__benchObserver.observe(document.querySelector('.feed-list'), { childList: true });
    });
    const sent = Date.now();
    const message = await control(session, '/__control/publish', {
      title: `实时基准 ${i}`,
      body: '实时到达',
      channel_id: 1,
      created_at: new Date().toISOString(),
    });
    const seenAt = await waitFor('the live card', () => page.evaluate((id) => window.__benchSeen.get(id), message.id));
    results.push(seenAt - sent);
    await sleep(150);
  }
  await page.evaluate(() => window.__tesserinPage.alertSettings.setSoundEnabled(true));
  return results;
}

let toastRound = 0;

async function threeWindowPss(session, page) {
  // Closing the main window hides it into the bubble. A fresh message then raises the toast beside
  // the bubble the way it does for the user: the main page asks for it (the bubble page may not).
  await page.evaluate(() => window.close());
  const bubble = await pageAt(session, '/bubble.html');
  const title = `基准提醒 ${++toastRound}`;
  await control(session, '/__control/publish', {
    title,
    body: '',
    channel_id: 1,
    created_at: new Date().toISOString(),
  });
  const toast = await pageAt(session, '/toast.html');
  await waitFor('the toast', async () => (await toast.textContent('#title').catch(() => '')) === title);
  await sleep(SETTLE_MS);
  // PSS moves as pages are shared and released between the processes; the median of a few samples.
  const samples = [];
  for (let i = 0; i < 3; i++) {
    samples.push(treePssMb(session.app.process.pid));
    await sleep(1000);
  }
  await invokeFrom(bubble, 'show_main_window');
  return quantile(samples, 0.5);
}

async function main() {
  const session = await startSession({ settings: (url) => demoSettings(url) });
  try {
    // 1. First 50 cards after a start with a stored session (the seeded 60 messages).
    let page = await mainPage(session);
    await page.evaluate(() => window.__tesserinPage.feedStore.sessionKnown || null).catch(() => null);
    await page.addInitScript(() => {
      window.__benchPaint = { fifty: null };
      const tick = () => {
        if (document.querySelectorAll('.feed-card').length >= 50) {
          // The frame after the one that saw them is the one that shows them.
          requestAnimationFrame(() => (window.__benchPaint.fifty = performance.now()));
          return;
        }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const paints = [];
    for (let run = 0; run < START_RUNS; run++) {
      await page.reload();
      page = await mainPage(session);
      const fifty = await waitFor('50 cards', () => page.evaluate(() => window.__benchPaint?.fifty), {
        timeout: 30000,
      });
      const firstPaint = await page.evaluate(
        () => performance.getEntriesByType('paint').find((p) => p.name === 'first-paint')?.startTime ?? 0,
      );
      paints.push({ fifty, firstPaint });
    }

    // 2. Floors with the seeded messages only.
    const idleDeltas = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const deltas = [];
          let last = performance.now();
          const frame = (now) => {
            deltas.push(now - last);
            last = now;
            if (deltas.length < 240) requestAnimationFrame(frame);
            else resolve(deltas.slice(1));
          };
          requestAnimationFrame(frame);
        }),
    );
    const liveFloor = await liveLatencies(session, page, LIVE_SAMPLES);
    const pssFloor = await threeWindowPss(session, page);

    // 3. Load 5,000 messages: publish them (the stream brings them in live as well), then page
    //    through the rest from the service.
    page = await mainPage(session);
    await invokeFrom(page, 'stop_stream');
    await publishMany(session, TARGET_LOADED);
    await page.evaluate(async () => {
      const store = window.__tesserinPage.feedStore;
      await store.reloadNewest();
    });
    await page.evaluate(async (target) => {
      const store = window.__tesserinPage.feedStore;
      while (store.messageList.length < target && store.hasMore) await store.loadOlder();
    }, TARGET_LOADED);
    await invokeFrom(page, 'start_stream');
    const loaded = await page.evaluate(() => window.__tesserinPage.feedStore.messageList.length);
    await sleep(SETTLE_MS);
    const pss = await threeWindowPss(session, page);
    page = await mainPage(session);

    // 4. Scroll the feed from top to bottom, one step per frame.
    const scroll = await page.evaluate(
      (step) =>
        new Promise((resolve) => {
          const pane = document.querySelector('.feed-pane');
          pane.scrollTop = 0;
          const deltas = [];
          let last = performance.now();
          const frame = (now) => {
            deltas.push(now - last);
            last = now;
            const before = pane.scrollTop;
            pane.scrollTop = before + step;
            if (pane.scrollTop > before || deltas.length < 3) requestAnimationFrame(frame);
            else
              resolve({
                deltas: deltas.slice(2),
                height: pane.scrollHeight,
                cards: document.querySelectorAll('.feed-card').length,
              });
          };
          requestAnimationFrame(frame);
        }),
      SCROLL_STEP_PX,
    );
    await page.evaluate(() => (document.querySelector('.feed-pane').scrollTop = 0));
    await sleep(500);
    const live = await liveLatencies(session, page, LIVE_SAMPLES);
    const pssAfterScroll = await threeWindowPss(session, page);

    const fifty = quantile(
      paints.map((p) => p.fifty),
      0.5,
    );
    const firstPaint = quantile(
      paints.map((p) => p.firstPaint),
      0.5,
    );
    console.log(
      `loaded messages: ${loaded}; cards in the DOM while scrolling: ${scroll.cards}; frames: ${scroll.deltas.length}`,
    );
    console.log(`first paint of the page (floor):          ${fmt(firstPaint)} ms`);
    console.log(
      `first 50 cards painted after the start:   ${fmt(fifty)} ms   (${fmt(fifty - firstPaint)} ms after first paint)`,
    );
    console.log(
      `idle frame delta p50/p95 (floor):          ${fmt(quantile(idleDeltas, 0.5))} / ${fmt(quantile(idleDeltas, 0.95))} ms`,
    );
    console.log(
      `scrolling ${loaded} messages, frame p50/p95:  ${fmt(quantile(scroll.deltas, 0.5))} / ${fmt(quantile(scroll.deltas, 0.95))} ms   (goal p95 < 16.7)`,
    );
    console.log(`live message into the DOM p50, 60 loaded:  ${fmt(quantile(liveFloor, 0.5))} ms (floor)`);
    const liveRatio = quantile(live, 0.5) / quantile(liveFloor, 0.5);
    console.log(
      `live message into the DOM p50, ${loaded} loaded: ${fmt(quantile(live, 0.5))} ms   ` +
        `ratio ${liveRatio.toFixed(2)} (goal < 50 ms and <= 1.3)`,
    );
    console.log(`memory, 3 windows, 60 loaded (floor):      ${fmt(pssFloor)} MB`);
    console.log(
      `memory, 3 windows, ${loaded} loaded:         ${fmt(pss)} MB   ratio ${(pss / pssFloor).toFixed(2)} (goal <= 1.3)`,
    );
  } finally {
    await stopSession(session);
  }
}

// ---- texts that are costly to lay out

/** Starts counting long tasks now, runs `work`, and answers the longest task seen until it is done. */
async function longestTask(page, work) {
  await watchLongTasks(page);
  await work();
  await sleep(AFTER_CARDS_MS);
  return longestOf(await longTasksOf(page));
}

/**
 * The same for work done in the page, which answers how long it took: `{longest, total}`. The work
 * ends with the frame after it, when it changed the list.
 */
async function timedTask(page, work, arg) {
  let total;
  const longest = await longestTask(page, async () => {
    total = await page.evaluate(work, arg);
  });
  return { longest, total };
}

const cardShown = (page, id) =>
  waitFor(
    `the card of ${id}`,
    () => page.evaluate((i) => !!document.querySelector(`.feed-card[data-message-id="${i}"]`), id),
    {
      timeout: 120000,
    },
  );

// Notes, from the page's first script on, the moment the card of `id` is first in the DOM.
const WATCH_CARD = (id) => {
  window.__benchCardAt ??= {};
  const look = () => {
    if (document.querySelector(`.feed-card[data-message-id="${id}"]`)) window.__benchCardAt[id] = performance.now();
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
};

/**
 * The longest task of a reload of the main page (a start with what the cache holds), until `id` has
 * its card, and the time from the page's navigation to that card.
 */
async function longestTaskAtStart(session, page, id) {
  await page.addInitScript(WATCH_LONG_TASKS);
  await page.addInitScript(WATCH_CARD, id);
  await page.reload();
  const fresh = await mainPage(session);
  await cardShown(fresh, id);
  await sleep(AFTER_CARDS_MS);
  const longest = longestOf(await longTasksOf(fresh));
  const total = await fresh.evaluate((i) => window.__benchCardAt[i], id);
  return { page: fresh, longest, total };
}

function largeBody(n) {
  const picture = `![配图 ${n}](data:image/png;base64,${'iVBORw0KGgoAAAANSUhEUg'.repeat(PICTURE_BYTES / 22)})`;
  const paragraph = `第 ${n} 篇长文的段落：**市场**观察，[来源](https://example.com/${n}) 与 _注释_。\n\n`;
  return `${picture}\n\n${paragraph.repeat(Math.ceil(ARTICLE_CHARACTERS / paragraph.length)).slice(0, ARTICLE_CHARACTERS)}`;
}

async function textStalls() {
  const session = await startSession({ settings: (url) => demoSettings(url) });
  try {
    let page = await mainPage(session);
    await waitFor(
      'the stream online',
      async () => (await page.evaluate(() => window.__tesserinPage.feedStore.streamState)) === 'online',
      {
        timeout: 30000,
      },
    );
    await page.evaluate(() => window.__tesserinPage.alertSettings.setSoundEnabled(false));
    // The window's first frames lay the whole workspace out; they are the start's, not a live message's.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const publish = (fields) =>
      control(session, '/__control/publish', { channel_id: 1, created_at: new Date().toISOString(), ...fields });

    // An ordinary message first (the floor), then the title of marks.
    let sent;
    const liveFloor = await longestTask(page, async () => {
      sent = await publish({ title: '普通标题', body: '普通正文' });
      await cardShown(page, sent.id);
    });
    let started = await longestTaskAtStart(session, page, sent.id);
    page = started.page;
    const startFloor = started.longest;
    await page.evaluate(() => window.__tesserinPage.alertSettings.setSoundEnabled(false));
    const marksTitle = `Z${'\u0301'.repeat(COMBINING_MARKS)}`;
    const liveMarks = await longestTask(page, async () => {
      sent = await publish({ title: marksTitle, body: marksTitle });
      await cardShown(page, sent.id);
    });
    started = await longestTaskAtStart(session, page, sent.id);
    page = started.page;
    const startMarks = started.longest;
    await page.evaluate(() => window.__tesserinPage.alertSettings.setSoundEnabled(false));
    // Out of the list and the cache again, so that the figures below are the large messages' own.
    const marksId = sent.id;
    await control(session, '/__control/recall', { id: marksId });
    await waitFor('the title of marks recalled', () =>
      page.evaluate((id) => !window.__tesserinPage.feedStore.messageList.some((m) => m.id === id), marksId),
    );

    // Large messages, one event each; then as many more as a start lists from the cache.
    let lastLarge;
    const liveLarge = await longestTask(page, async () => {
      for (let n = 0; n < LARGE_MESSAGES; n++) lastLarge = await publish({ title: `长文 ${n}`, body: largeBody(n) });
      await cardShown(page, lastLarge.id);
    });
    for (let n = LARGE_MESSAGES; n < LARGE_CACHED; n++)
      lastLarge = await publish({ title: `长文 ${n}`, body: largeBody(n) });
    await cardShown(page, lastLarge.id);
    started = await longestTaskAtStart(session, page, lastLarge.id);
    page = started.page;
    const startLarge = started;
    const cached = await page.evaluate(() => window.__tesserinPage.feedStore.messageList.length);
    await page.evaluate(() => window.__tesserinPage.alertSettings.setSoundEnabled(false));
    // What of that is the bridge's: the same cached messages asked for and dropped.
    const invokeDropped = async ([command, args]) => {
      const begun = performance.now();
      await window.__tesserinHost.invoke(command, args);
      return performance.now() - begun;
    };
    const bridgeLarge = await timedTask(page, invokeDropped, ['local_history', { channel: null, limit: cached }]);
    // A page of them from the service: through the bridge alone, then listed as the newest page and
    // as the first page of a search.
    const bridgePage = await timedTask(page, invokeDropped, [
      'fetch_history',
      { channel: null, q: null, limit: HISTORY_PAGE },
    ]);
    const listed = async (operation) => {
      const store = window.__tesserinPage.feedStore;
      const begun = performance.now();
      await (operation === 'newest' ? store.reloadNewest() : store.searchServer('长文'));
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return performance.now() - begun;
    };
    const newestPage = await timedTask(page, listed, 'newest');
    const searchPage = await timedTask(page, listed, 'search');
    const found = await page.evaluate(() => document.querySelectorAll('.feed-card').length);
    await page.evaluate(() => window.__tesserinPage.feedStore.clearSearch());

    // The same messages handed to the list at once, as a history page is merged: fresh records and
    // texts, nothing of them worked out before. The floor is a page of ordinary messages.
    const handPage = async (large) => {
      await page.evaluate(
        ([count, large, pictureBytes, articleCharacters]) => {
          const store = window.__tesserinPage.feedStore;
          const top = store.messageList.at(-1).id;
          const body = (n) => {
            if (!large) return `普通正文 ${n}`;
            const paragraph = `第 ${n} 段：**市场**观察，[来源](https://example.com/${n}) 与 _注释_。\n\n`;
            const article = paragraph
              .repeat(Math.ceil(articleCharacters / paragraph.length))
              .slice(0, articleCharacters);
            // Parsed, as a reply's texts are: flat strings, not joined pieces.
            return JSON.parse(JSON.stringify(`![图](data:image/png;base64,${'A'.repeat(pictureBytes)})\n\n${article}`));
          };
          window.__benchPage = Array.from({ length: count }, (_, n) => ({
            id: top + 1000 + n,
            title: `历史 ${n}`,
            body: body(n),
            channel_id: 1,
            created_at: new Date().toISOString(),
          }));
        },
        [LARGE_MESSAGES, large, PICTURE_BYTES, ARTICLE_CHARACTERS],
      );
      await sleep(500);
      return longestTask(page, () =>
        page.evaluate(async () => {
          const store = window.__tesserinPage.feedStore;
          store.messageList = [...store.messageList, ...window.__benchPage];
          window.__benchPage = null;
          await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        }),
      );
    };
    const pageFloor = await handPage(false);
    const pageLarge = await handPage(true);

    const line = (label, value, floor) =>
      console.log(
        `${label.padEnd(58)}${fmt(value)} ms${floor === undefined ? '' : `   (floor ${fmt(floor).trim()} ms)`}`,
      );
    const timedLine = (label, { longest, total }, floor) =>
      console.log(
        `${label.padEnd(58)}${fmt(longest)} ms   total ${fmt(total).trim()} ms` +
          (floor === undefined ? '' : `   (floor ${fmt(floor).trim()} ms)`),
      );
    console.log('main page, longest task (goal < 100 ms for the marks, < 200 ms for the large messages):');
    line('  live, an ordinary message (floor)', liveFloor);
    line(`  live, a title of 1 letter + ${COMBINING_MARKS} combining marks`, liveMarks, liveFloor);
    line('  at a start with ordinary messages cached (floor)', startFloor);
    line('  at a start with that title cached', startMarks, startFloor);
    line(`  live, ${LARGE_MESSAGES} messages of ~1 MiB`, liveLarge, liveFloor);
    timedLine(`  at a start with ${LARGE_CACHED} of them cached (${cached} loaded)`, startLarge, startFloor);
    timedLine(`  the same ${cached} cached messages through the bridge, not listed`, bridgeLarge);
    timedLine(`  a newest page of ${HISTORY_PAGE} through the bridge, not listed`, bridgePage);
    timedLine(`  the newest page of ${HISTORY_PAGE}, listed`, newestPage);
    timedLine(`  a search page of them, listed (${found} cards)`, searchPage);
    line(`  ${LARGE_MESSAGES} ~1 MiB messages merged as one page (card texts)`, pageLarge, pageFloor);
  } finally {
    await stopSession(session);
  }
}

async function all() {
  if (!TEXTS_ONLY) await main();
  if (!WORKSPACE_ONLY) await textStalls();
}

all().catch((error) => {
  console.error(error);
  process.exit(1);
});
