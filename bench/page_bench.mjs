#!/usr/bin/env node
// The main page against the real program and the service stand-in, each figure beside a floor
// measured in the same run:
//  - start-up with a stored session and 1,000 cached messages: launch -> the first message title
//    about to be painted in the main page (a performance mark the page sets), and launch -> the
//    splash artwork on screen; floor: a bare web-engine window's page loaded (bench/startup_floor);
//  - publish on the service -> the message's card in the main page's DOM, p50/p95 over N messages;
//    floor: the same publishes reaching a bare stream client of the stand-in;
//  - reconnect burst: M messages published while the client is offline, then the stream comes
//    back: time until all are in the store and in the cache, and the page's long tasks meanwhile;
//    floor: the bare stream client receiving the same backlog.
//  - a service writing many messages at once (fresh, and older than five minutes): time until all
//    are in the store (fresh) or have reached the page (old); floor: the bare stream client.
// The start-up is also broken into steps, each a median from launch: the shell's own steps
// (TESSERIN_TRACE_START), the main page's navigation timing, and the page's marks and the host
// commands it waited for (`tesserin:` entries in its performance timeline).
// Usage: node bench/page_bench.mjs [--runs 3] [--messages 200] [--burst 2000] [--at-once 500] [--startup-only]
//   [--quick]
// --quick (or TESSERIN_BENCH_QUICK=1): one run, 10 messages, a burst of 100, 50 at once, as the test script runs it.
import { join, resolve } from 'node:path';
import { mkdtempSync, mkdirSync, rmSync, chmodSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import {
  Child,
  pageAt,
  privateEnvironment,
  sleep,
  startSession,
  startXServer,
  stopSession,
  waitFor,
} from '../e2e/lib/harness.mjs';
import { QUICK, numberOption } from './lib/options.mjs';
import { fmt, median, percentile } from './lib/stats.mjs';
import { longTasksOf, watchLongTasks } from './lib/longTasks.mjs';
import { firstTitleAt, storeThroughProbe } from './lib/startup.mjs';
import { watchFrames } from '../e2e/lib/frames.mjs';
import { screenSize } from '../e2e/lib/windows.mjs';

const ROOT = resolve(import.meta.dirname, '..');
const BUILD = resolve(ROOT, process.env.TESSERIN_BUILD_DIR ?? 'build');
const CACHED_MESSAGES = 1000;
const SEEDED_FIRST_ID = 1001;
const SEEDED_COUNT = 60;
const HISTORY_PAGE = 200;
const ARTWORK_COLOURS = 50; // a frame with this many colours on its sample lines shows the artwork
const WAIT_MS = 60000;

const RUNS = numberOption('runs', QUICK ? 1 : 3);
const MESSAGES = numberOption('messages', QUICK ? 10 : 200);
const BURST = numberOption('burst', QUICK ? 100 : 2000);
const AT_ONCE = numberOption('at-once', QUICK ? 50 : 500);
const STARTUP_ONLY = process.argv.includes('--startup-only');

async function control(serviceUrl, path, body) {
  const response = await fetch(`${serviceUrl}/__control/${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
  return response.json();
}

/** A bare client of the stand-in's stream: calls onEvent(event, epochMs) for every event. */
async function streamClient(serviceUrl, lastId, onEvent) {
  const controller = new AbortController();
  const query = lastId == null ? '' : `?last_id=${lastId}`;
  const response = await fetch(`${serviceUrl}/api/stream${query}`, {
    headers: { authorization: 'Bearer demo-token' },
    signal: controller.signal,
  });
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  (async () => {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      const at = Date.now();
      buffered += decoder.decode(value, { stream: true });
      let end;
      while ((end = buffered.indexOf('\n\n')) !== -1) {
        const block = buffered.slice(0, end);
        buffered = buffered.slice(end + 2);
        const data = block
          .split('\n')
          .filter((line) => line.startsWith('data:'))
          .map((line) => line.slice(5).trim())
          .join('\n');
        if (data) onEvent(JSON.parse(data), at);
      }
    }
  })().catch(() => {});
  return () => controller.abort();
}

async function measureFloor() {
  const temp = mkdtempSync(join(tmpdir(), 'tesserin-bench-floor-'));
  const { x, display } = await startXServer();
  try {
    for (const dir of ['home', 'config', 'data', 'cache', 'runtime']) mkdirSync(join(temp, dir));
    chmodSync(join(temp, 'runtime'), 0o700);
    const started = Date.now();
    const floor = new Child('floor', join(BUILD, 'bench/startup_floor'), [], {
      stdio: ['ignore', 'ignore', 'pipe'],
      env: privateEnvironment(temp, display),
    });
    floor.process.stderr.on('error', () => {});
    const ready = await new Promise((resolveReady, reject) => {
      let text = '';
      floor.process.stderr.on('data', (chunk) => {
        text += chunk;
        if (text.includes('[floor] page loaded')) resolveReady(Date.now() - started);
      });
      floor.exit.then(() => reject(new Error(`the floor ended early:\n${text}`)));
    });
    await floor.stop();
    return ready;
  } finally {
    await x.stop();
    rmSync(temp, { recursive: true, force: true });
  }
}

/** Fills the stand-in and the account's cache with 1,000 messages before the program starts. */
async function fillCache({ env, serviceUrl }) {
  const lastId = SEEDED_FIRST_ID + CACHED_MESSAGES - 1;
  for (let id = SEEDED_FIRST_ID + SEEDED_COUNT; id <= lastId; id++) {
    await control(serviceUrl, 'publish', {
      id,
      title: `缓存消息 ${id}`,
      body: `第 ${id} 条 **缓存** 资讯正文。`,
      channel_id: (id % 6) + 1,
      created_at: new Date(Date.now() - 3600_000).toISOString(),
    });
  }
  storeThroughProbe({
    build: BUILD,
    env,
    serviceUrl,
    oldestId: SEEDED_FIRST_ID,
    newestId: lastId,
    pageSize: HISTORY_PAGE,
    expected: CACHED_MESSAGES,
  });
}

async function measureStartup({ keep = false } = {}) {
  const session = await startSession({
    onDisplay: async (display) => watchFrames(display, await screenSize(display)),
    beforeLaunch: fillCache,
    env: { TESSERIN_TRACE_START: '1' },
  });
  try {
    const page = await pageAt(session, '/index.html', WAIT_MS);
    const titleAt = await firstTitleAt(page, WAIT_MS);
    // Where the time goes: the engine and process start until the main page's navigation, the
    // page's own files until its script has run, then the session and the cached messages.
    const phases = await page.evaluate(() => {
      const [navigation] = performance.getEntriesByType('navigation');
      return { origin: performance.timeOrigin, loaded: navigation?.domContentLoadedEventEnd ?? NaN };
    });
    const steps = await startupSteps(session, page);
    await sleep(500);
    const artwork = session.watch
      .changes()
      .find((change) => change.width === 720 && change.height === 402 && change.colours >= ARTWORK_COLOURS);
    await session.watch.stop();
    const result = {
      navigation: phases.origin - session.launchedAt,
      script: phases.loaded,
      title: titleAt - session.launchedAt,
      artwork: artwork ? artwork.at - session.launchedAt : NaN,
      steps,
    };
    if (keep) return { result, session, page };
    await stopSession(session);
    return { result };
  } catch (error) {
    await stopSession(session);
    throw error;
  }
}

/**
 * The start-up's steps in ms from launch, keyed by name: the shell's traced steps, the main
 * page's navigation timing, its `tesserin:` marks (at their time) and host-command measures (at
 * their answer, the name carrying the time the command took).
 */
async function startupSteps(session, page) {
  const steps = {};
  const trace = /^\[start\] (\d+) (.+)$/;
  for (const line of readFileSync(session.logPath, 'utf8').split('\n')) {
    const match = trace.exec(line);
    if (match && !(`shell: ${match[2]}` in steps)) steps[`shell: ${match[2]}`] = Number(match[1]) - session.launchedAt;
  }
  const entries = await page.evaluate(() => {
    const [navigation] = performance.getEntriesByType('navigation');
    const timing = ['fetchStart', 'responseEnd', 'domInteractive', 'domContentLoadedEventEnd', 'loadEventEnd'];
    return {
      origin: performance.timeOrigin,
      navigation: Object.fromEntries(timing.map((key) => [key, navigation?.[key] ?? NaN])),
      resources: performance
        .getEntriesByType('resource')
        .filter((entry) => entry.initiatorType !== 'xmlhttprequest')
        .map((entry) => ({ name: new URL(entry.name).pathname, end: entry.responseEnd })),
      marks: performance
        .getEntries()
        .filter((entry) => entry.name.startsWith('tesserin:'))
        .map(({ name, entryType, startTime, duration }) => ({ name, entryType, startTime, duration })),
    };
  });
  const at = (pageMs) => entries.origin + pageMs - session.launchedAt;
  steps['page: navigation start'] = at(0);
  for (const [key, value] of Object.entries(entries.navigation)) steps[`page: navigation ${key}`] = at(value);
  const lastResource = entries.resources.reduce((last, entry) => Math.max(last, entry.end), 0);
  steps[`page: last of ${entries.resources.length} files received`] = at(lastResource);
  const commandRuns = {};
  for (const entry of entries.marks) {
    const name = entry.name.slice('tesserin:'.length);
    if (entry.entryType === 'measure') {
      const run = (commandRuns[name] = (commandRuns[name] ?? 0) + 1);
      steps[`page: ${name}${run > 1 ? ` #${run}` : ''} answered`] = at(entry.startTime + entry.duration);
      steps[`page: ${name}${run > 1 ? ` #${run}` : ''} took`] = -entry.duration; // a length, not a moment
    } else {
      steps[`page: ${name}`] = at(entry.startTime);
    }
  }
  return steps;
}

/** Prints each step's median over the runs, in the order of their moments. */
function printSteps(runs) {
  const names = [...new Set(runs.flatMap((run) => Object.keys(run)))];
  const rows = names
    .map((name) => {
      const values = runs.map((run) => run[name]).filter((value) => Number.isFinite(value));
      return { name, value: values.length ? median(values) : NaN, seen: values.length };
    })
    .filter((row) => Number.isFinite(row.value));
  const moments = rows.filter((row) => row.value >= 0).sort((a, b) => a.value - b.value);
  const lengths = new Map(
    rows.filter((row) => row.value < 0).map((row) => [row.name.replace(/ took$/, ''), -row.value]),
  );
  console.log('start-up steps (median ms from launch; a command shows how long it took):');
  let previous = 0;
  for (const row of moments) {
    const command = lengths.get(row.name.replace(/ answered$/, ''));
    const took = command === undefined ? '' : `  (took ${command.toFixed(0)} ms)`;
    const seen = row.seen < runs.length ? `  [${row.seen}/${runs.length} runs]` : '';
    console.log(`  ${fmt(row.value)}  +${(row.value - previous).toFixed(0).padStart(5)}  ${row.name}${took}${seen}`);
    previous = row.value;
  }
}

async function measurePublish(session, page) {
  await page.evaluate(() => {
    window.__benchSeen = {};
    new MutationObserver((records) => {
      const at = performance.timeOrigin + performance.now();
      for (const record of records) {
        for (const node of record.addedNodes) {
          const match = /BENCH-(\d+)/.exec(node.textContent ?? '');
          if (match && !(match[1] in window.__benchSeen)) window.__benchSeen[match[1]] = at;
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
  await waitFor(
    'the stream online',
    () => page.evaluate(() => window.__tesserinPage.feedStore.streamState === 'online'),
    { timeout: WAIT_MS },
  );
  const floorSeen = {};
  const stopClient = await streamClient(session.serviceUrl, null, (event, at) => {
    const match = /BENCH-(\d+)/.exec(event.title ?? '');
    if (match) floorSeen[match[1]] = at;
  });
  await sleep(300);
  const sentAt = {};
  for (let n = 0; n < MESSAGES; n++) {
    sentAt[n] = Date.now();
    await control(session.serviceUrl, 'publish', { title: `基准消息 BENCH-${n}`, body: '延迟测量', channel_id: 1 });
    await waitFor(`card ${n}`, () => page.evaluate((k) => k in window.__benchSeen, String(n)), {
      timeout: 10000,
      interval: 5,
    });
  }
  stopClient();
  const seen = await page.evaluate(() => window.__benchSeen);
  const page_ = Object.keys(sentAt).map((n) => seen[n] - sentAt[n]);
  const floor = Object.keys(sentAt).map((n) => floorSeen[n] - sentAt[n]);
  return { page: page_, floor };
}

/**
 * A service that writes many messages at once: `count` fresh ones in one stream write, from the
 * control request until the last is in the store; beside the same for messages older than five
 * minutes (neither listed nor alerted: the cost of carrying them) and the bare stream client.
 */
async function measureWrittenAtOnce(session, page, count) {
  const run = async (createdAt) => {
    const marker = `ATONCE-${Date.now()}`;
    let floorDone = 0;
    let floorSeen = 0;
    let sentAt = 0;
    const stopClient = await streamClient(session.serviceUrl, null, (event, at) => {
      if (String(event.title ?? '').startsWith(marker) && ++floorSeen === count) floorDone = at - sentAt;
    });
    await sleep(300);
    await page.evaluate(() => {
      window.__benchEvents = 0;
      window.__benchLastEventAt = 0;
      window.__tesserinHost.listen('lorvex:event', () => {
        window.__benchEvents += 1;
        window.__benchLastEventAt = Date.now();
      });
    });
    const messages = Array.from({ length: count }, (_, n) => ({
      title: `${marker} ${n}`,
      body: `同时写出的第 ${n} 条。`,
      channel_id: (n % 6) + 1,
      created_at: createdAt(),
    }));
    sentAt = Date.now();
    const { messages: stored } = await control(session.serviceUrl, 'publish-batch', { messages });
    const lastId = stored.at(-1).id;
    const fresh = createdAt === freshTime;
    const done = await waitFor(
      fresh ? 'the last message in the store' : 'the last event in the page',
      async () =>
        (fresh
          ? await page.evaluate((id) => window.__tesserinPage.feedStore.messageList.some((m) => m.id === id), lastId)
          : await page.evaluate((n) => window.__benchEvents >= n, count)) && Date.now(),
      { timeout: WAIT_MS, interval: 5 },
    );
    await waitFor('the floor client', () => floorDone > 0, { timeout: WAIT_MS });
    stopClient();
    return { page: done - sentAt, floor: floorDone };
  };
  const freshTime = () => new Date().toISOString();
  const staleTime = () => new Date(Date.now() - 3600_000).toISOString();
  const stale = await run(staleTime);
  const fresh = await run(freshTime);
  return { stale, fresh };
}

async function measureBurst(session, page) {
  const host = (command, args = {}) => page.evaluate(([c, a]) => window.__tesserinHost.invoke(c, a), [command, args]);
  const before = (await host('cache_info')).count;
  const lastBefore = Math.max(
    ...(await page.evaluate(() => window.__tesserinPage.feedStore.messageList.map((m) => m.id))),
  );
  await control(session.serviceUrl, 'fault', { path: '/api/stream', status: 503, times: -1 });
  await control(session.serviceUrl, 'drop-streams', {});
  await waitFor('the client offline', () =>
    page.evaluate(() => window.__tesserinPage.feedStore.streamState !== 'online'),
  );
  let lastId = 0;
  for (let n = 0; n < BURST; n++) {
    const sent = await control(session.serviceUrl, 'publish', {
      title: `积压消息 ${n}`,
      body: `离线期间第 ${n} 条。`,
      channel_id: (n % 6) + 1,
    });
    lastId = sent.id;
  }
  await watchLongTasks(page);
  const reconnectAt = Date.now();
  await control(session.serviceUrl, 'fault', { path: '/api/stream', times: 0 });
  // The bare client's view of the same backlog, fetched alongside the program's.
  let floorCount = 0;
  let floorDone = 0;
  const stopClient = await streamClient(session.serviceUrl, lastBefore, (event, at) => {
    if (event.id > lastBefore && event.id <= lastId && ++floorCount === BURST) floorDone = at - reconnectAt;
  });
  const online = await waitFor(
    'the stream back',
    async () => (await page.evaluate(() => window.__tesserinPage.feedStore.streamState)) === 'online' && Date.now(),
    { timeout: WAIT_MS, interval: 5 },
  );
  const inStore = await waitFor(
    'every message in the store',
    async () =>
      (await page.evaluate((id) => window.__tesserinPage.feedStore.messageList.some((m) => m.id === id), lastId)) &&
      Date.now(),
    { timeout: WAIT_MS, interval: 10 },
  );
  const inDom = await waitFor(
    'the newest card in the DOM',
    async () =>
      (await page.evaluate((id) => !!document.querySelector(`.feed-card[data-message-id="${id}"]`), lastId)) &&
      Date.now(),
    { timeout: WAIT_MS, interval: 10 },
  );
  const inCache = await waitFor(
    'every message in the cache',
    async () => (await host('cache_info')).count >= before + BURST && Date.now(),
    { timeout: WAIT_MS, interval: 10 },
  );
  await waitFor('the floor client', () => floorDone > 0, { timeout: WAIT_MS });
  stopClient();
  const storeCount = await page.evaluate(
    ([from, to]) => window.__tesserinPage.feedStore.messageList.filter((m) => m.id > from && m.id <= to).length,
    [lastBefore, lastId],
  );
  await sleep(500);
  const long = (await longTasksOf(page)).map((task) => task.duration);
  return {
    online: online - reconnectAt,
    store: inStore - online,
    dom: inDom - online,
    cache: inCache - online,
    storeCount,
    floor: floorDone,
    longest: long.length ? Math.max(...long) : 0,
    over100: long.filter((d) => d > 100).length,
    longCount: long.length,
  };
}

const floors = [];
const starts = [];
await measureFloor(); // warms the file cache for both programs
let last;
for (let run = 0; run < RUNS; run++) {
  floors.push(await measureFloor());
  const measured = await measureStartup({ keep: !STARTUP_ONLY && run === RUNS - 1 });
  starts.push(measured.result);
  last = measured;
}
async function report() {
  const floorMs = median(floors);
  const titleMs = median(starts.map((s) => s.title));
  const artworkMs = median(starts.map((s) => s.artwork));
  console.log(`runs: ${RUNS}, cached messages: ${CACHED_MESSAGES}`);
  console.log(`start-up floor (bare web-engine window, page loaded): ${fmt(floorMs)}`);
  console.log(
    `start-up launch -> first message title in the main page: ${fmt(titleMs)}   ratio ${(titleMs / floorMs).toFixed(2)} (goal <= 1.5)`,
  );
  console.log(
    `start-up launch -> splash artwork on screen:           ${fmt(artworkMs)}   ratio ${(artworkMs / floorMs).toFixed(2)} (goal <= 0.9)`,
  );
  const navigationMs = median(starts.map((s) => s.navigation));
  const scriptMs = median(starts.map((s) => s.script));
  console.log(
    `  of which: launch -> main page navigation ${fmt(navigationMs)}, page files and script ${fmt(scriptMs)}, ` +
      `session, channels and cached messages to the first title ${fmt(titleMs - navigationMs - scriptMs)}`,
  );
  console.log(
    `  runs (floor, title, artwork): ${floors.map((f, i) => `${f}/${starts[i].title.toFixed(0)}/${starts[i].artwork.toFixed(0)}`).join('  ')}`,
  );
  printSteps(starts.map((s) => s.steps));
  if (STARTUP_ONLY) return;

  const publish = await measurePublish(last.session, last.page);
  console.log(
    `publish -> card over ${MESSAGES}: p50 ${fmt(percentile(publish.page, 50))}, p95 ${fmt(percentile(publish.page, 95))} (goal p50 <= 15, p95 <= 30)`,
  );
  console.log(
    `  floor, bare stream client:   p50 ${fmt(percentile(publish.floor, 50))}, p95 ${fmt(percentile(publish.floor, 95))}`,
  );

  const atOnce = await measureWrittenAtOnce(last.session, last.page, AT_ONCE);
  console.log(
    `${AT_ONCE} fresh written at once -> all in the store: ${fmt(atOnce.fresh.page)} (goal <= 300); ` +
      `${AT_ONCE} older than five minutes -> all in the page: ${fmt(atOnce.stale.page)}`,
  );
  console.log(`  floor, bare stream client receiving them: ${fmt(atOnce.fresh.floor)} / ${fmt(atOnce.stale.floor)}`);

  const burst = await measureBurst(last.session, last.page);
  console.log(
    `reconnect burst of ${BURST}: stream back after ${fmt(burst.online)}; then all in the store after ${fmt(burst.store)} (goal <= 1000; ${burst.storeCount} listed), its newest card in the DOM after ${fmt(burst.dom)}, all in the cache after ${fmt(burst.cache)}`,
  );
  console.log(`  floor, bare stream client receiving the backlog: ${fmt(burst.floor)}`);
  console.log(
    `  long tasks meanwhile: ${burst.longCount}, longest ${fmt(burst.longest)}, over 100 ms: ${burst.over100} (goal 0)`,
  );
}
try {
  await report();
} finally {
  if (last?.session) await stopSession(last.session);
}
