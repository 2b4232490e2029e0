#!/usr/bin/env node
// The three modal dialogs inside the real program, drawn without a graphics device (the program's
// software compositing under a private X server, as on a machine without a GPU): the frame times
// (requestAnimationFrame deltas, p50/p95) while each dialog opens (from the action that opens it
// until a moment after its card is on screen) and while it stays open and the feed behind it takes
// a live message, beside the floor: the same window with no dialog over it, taking a live message.
//   - share poster: "分享海报" in an open reader (the floor: the reader alone);
//   - update dialog: a manual check that finds a newer version;
//   - account centre: opened as the header menu opens it.
// Usage: node bench/dialogs_bench.mjs [--runs 3] [--program PATH] [--unblurred] [--quick]
//   --program: another build of the program (to compare before and after a change on one machine)
//   --unblurred: the same with every backdrop dimmed but not blurred, to tell the blur's part from
//     the dialogs' own work
// --quick (or TESSERIN_BENCH_QUICK=1): one start and shorter watches, as the test script runs it.
import { mkdtempSync, rmSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { QUICK, option } from './lib/options.mjs';
import { fmt, percentile } from './lib/stats.mjs';
import { demoSettings, pageAt, programPath, sleep, startSession, stopSession } from '../e2e/lib/harness.mjs';
import { control } from '../e2e/lib/service.mjs';
import { selfSignedCertificate } from '../e2e/lib/tls.mjs';

const RUNS = Number(option('runs', QUICK ? 1 : 3));
const PROGRAM = resolve(option('program', programPath()));
const UNBLURRED = process.argv.includes('--unblurred');
const UNBLURRED_STYLE = '.backdrop-band, .reader-overlay::before { backdrop-filter: none !important; }';
// The frames after the card first shows still belong to the opening (its shadow, the backdrop).
const AFTER_SHOWN_MS = 600;
const OPEN_WATCH_MS = QUICK ? 1500 : 4000;
// Long enough after the first cards and the automatic update check for the start's work to be over.
const SETTLE_AFTER_START_MS = 6000;
const SETTLE_MS = 800;
const SHOWN_TIMEOUT_MS = 20000;
const OFFERED_VERSION = '99.0.0';

/** A manifest server over HTTPS with a certificate of its own; `offer` switches what it offers. */
async function startManifestServer(folder) {
  const tls = selfSignedCertificate(folder);
  let offering = false;
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (request, response) => {
    const manifest = offering
      ? {
          version: OFFERED_VERSION,
          notes: '## 本次更新\n- 通知点击后直接打开对应资讯\n- 启动更快，首屏更早出现\n- 修复若干问题',
          pub_date: '2026-12-01T08:00:00Z',
          platforms: {
            'linux-x86_64': { url: `https://127.0.0.1:${server.address().port}/x.tar.gz`, signature: 'c2lnbmF0dXJl' },
          },
        }
      : { version: '0.0.1', platforms: {} };
    response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(manifest));
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  return {
    url: `https://127.0.0.1:${server.address().port}/latest.json`,
    ca: tls.certPath,
    offer: (on) => (offering = on),
    close: () => server.close(),
  };
}

// Page scripts: frame deltas from now until stopped.
const START_FRAMES = () => {
  const frames = { deltas: [], on: true };
  window.__dialogBenchFrames = frames;
  let last = null;
  const tick = (now) => {
    if (last !== null) frames.deltas.push(now - last);
    last = now;
    if (frames.on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
};
const STOP_FRAMES = () => {
  window.__dialogBenchFrames.on = false;
  return window.__dialogBenchFrames.deltas;
};

const publish = (session, n) =>
  control(session, 'publish', { title: `对话框基准快讯 ${n}`, body: '正文', channel_id: 1 });

/** Frames while `open()` opens a dialog until a moment after `shownSelector` is on screen. */
async function opening(page, open, shownSelector) {
  await page.evaluate(START_FRAMES);
  await open();
  await page.waitForSelector(shownSelector, { timeout: SHOWN_TIMEOUT_MS });
  await sleep(AFTER_SHOWN_MS);
  return page.evaluate(STOP_FRAMES);
}

/** Frames while the page stays as it is and the feed behind takes a live message. */
async function staying(page, session, n) {
  await page.evaluate(START_FRAMES);
  await publish(session, n);
  await sleep(OPEN_WATCH_MS);
  return page.evaluate(STOP_FRAMES);
}

async function closeWithEscape(page, overlay) {
  await page.keyboard.press('Escape');
  await page.waitForSelector(overlay, { state: 'detached' });
  await sleep(SETTLE_MS);
}

async function oneStart(manifest) {
  manifest.offer(false);
  const session = await startSession({
    program: PROGRAM,
    settings: (url) => demoSettings(url),
    env: {
      TESSERIN_UPDATE_MANIFEST_URL: manifest.url,
      TESSERIN_UPDATE_PUBLIC_KEY: Buffer.alloc(42).toString('base64'),
      TESSERIN_UPDATE_CA_FILE: manifest.ca,
    },
  });
  let n = 0;
  try {
    const page = await pageAt(session, '/index.html', 30000);
    await page.waitForSelector('.app-shell .feed-card', { timeout: 30000 });
    await page.evaluate(() => window.__tesserinPage.alertSettings.setSoundEnabled(false));
    if (UNBLURRED) await page.addStyleTag({ content: UNBLURRED_STYLE });
    await sleep(SETTLE_AFTER_START_MS);
    const result = {};

    result.floor = await staying(page, session, n++);

    // The account centre, as the header menu opens it.
    result.accountOpening = await opening(
      page,
      () => page.evaluate(() => window.__tesserinPage.feedStore.setAccountOpen(true)),
      '.account-card .account-tabs',
    );
    result.accountOpen = await staying(page, session, n++);
    await closeWithEscape(page, '.account-overlay');

    // The update dialog, after a manual check from the header menu finds a newer version.
    manifest.offer(true);
    await page.click('button[title="客户端设置"]');
    await page.waitForSelector('.user-menu-item');
    result.updateOpening = await opening(
      page,
      () => page.locator('.user-menu-item', { hasText: '检查更新' }).click(),
      '.update-card .update-actions',
    );
    result.updateOpen = await staying(page, session, n++);
    await page.click('.update-overlay', { position: { x: 5, y: 5 } });
    await page.waitForSelector('.update-overlay', { state: 'detached' });
    manifest.offer(false);
    await sleep(SETTLE_MS);

    // The share poster, from a reader: the reader alone is its floor.
    const cardId = await page.$eval('.feed-card', (card) => card.dataset.messageId);
    await page.click(`.feed-card[data-message-id="${cardId}"]`);
    await page.waitForSelector('.reader-panel .markdown-body:not([aria-busy="true"])');
    await sleep(SETTLE_MS);
    result.readerFloor = await staying(page, session, n++);
    result.posterOpening = await opening(
      page,
      () => page.locator('.reader-footer .footer-button', { hasText: '分享海报' }).click(),
      '.poster-preview img',
    );
    result.posterOpen = await staying(page, session, n++);
    await closeWithEscape(page, '.poster-overlay');
    await closeWithEscape(page, '.reader-overlay');
    return result;
  } finally {
    await stopSession(session);
  }
}

async function main() {
  const folder = mkdtempSync(join(tmpdir(), 'tesserin-dialogs-bench-'));
  const manifest = await startManifestServer(folder);
  const runs = [];
  try {
    for (let run = 0; run < RUNS; run++) runs.push(await oneStart(manifest));
  } finally {
    manifest.close();
    rmSync(folder, { recursive: true, force: true });
  }
  const line = (label, key) => {
    const deltas = runs.flatMap((r) => r[key]);
    console.log(
      `${label.padEnd(46)} ${fmt(percentile(deltas, 50))} ${fmt(percentile(deltas, 95))} ${fmt(Math.max(...deltas))} ${String(deltas.length).padStart(7)}`,
    );
  };
  console.log(
    `program: ${PROGRAM}; ${RUNS} start(s), requestAnimationFrame deltas${UNBLURRED ? '; backdrops not blurred' : ''}`,
  );
  console.log(`${'frames'.padEnd(46)} ${'p50'.padStart(9)} ${'p95'.padStart(9)} ${'longest'.padStart(9)}  frames`);
  line('workspace, a live message (floor)', 'floor');
  line('account centre opening', 'accountOpening');
  line('account centre open, a live message', 'accountOpen');
  line('update dialog opening (check, offer)', 'updateOpening');
  line('update dialog open, a live message', 'updateOpen');
  line('reader open, a live message (poster floor)', 'readerFloor');
  line('share poster opening (drawn, previewed)', 'posterOpening');
  line('share poster open, a live message', 'posterOpen');
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
