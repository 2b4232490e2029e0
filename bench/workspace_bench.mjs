#!/usr/bin/env node
// Workspace figures inside the real program, each beside a floor measured in the same run:
//   - first 50 cards painted after a start with a stored session, beside the page's first paint;
//   - with 5,000 loaded messages, requestAnimationFrame deltas while the feed scrolls from top to
//     bottom (p50/p95), beside the deltas of the idle page;
//   - a live message from the service into the DOM (p50), with 5,000 loaded, beside the same with
//     the seeded 60;
//   - process-tree memory (PSS) with main, bubble and toast windows, with 5,000 loaded, beside the
//     same three windows with the seeded 60.
// Usage: node bench/workspace_bench.mjs [--quick]   (run from a built tree; uses the e2e harness)
// --quick (or TESSERIN_BENCH_QUICK=1): one start, 300 loaded messages, 3 live samples, 600 px scroll steps, as the
// test script runs it.
import { readFileSync } from 'node:fs';
import { demoSettings, invokeFrom, pageAt, startSession, stopSession, waitFor, sleep } from '../e2e/lib/harness.mjs';
import { processTree } from '../e2e/lib/processes.mjs';

const QUICK = process.argv.includes('--quick') || process.env.TESSERIN_BENCH_QUICK === '1';
const TARGET_LOADED = QUICK ? 300 : 5000;
const LIVE_SAMPLES = QUICK ? 3 : 15;
const START_RUNS = QUICK ? 1 : 3;
const SCROLL_STEP_PX = QUICK ? 600 : 60;
const SETTLE_MS = 2500;

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const fmt = (n) => n.toFixed(1).padStart(7);

function treePssMb(root) {
  let kb = 0;
  for (const pid of processTree(root)) {
    try {
      const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
        .split('\n')
        .find((l) => l.startsWith('Pss:'));
      kb += Number(line.split(/\s+/)[1]);
    } catch {}
  }
  return kb / 1024;
}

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

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
