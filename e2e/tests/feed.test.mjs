// The main page against the real program and the stand-in, with a stored session: the boot screen
// gives way to the workspace, live messages are listed and alerted by the route the window state
// calls for (sound only, bubble toast, system notification), stale messages (listed, not alerted)
// and recalls.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { demoSettings, logTail, pageAt, sleep, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { watchFrames } from '../lib/frames.mjs';
import { bySize, screenSize, visibleWindows } from '../lib/windows.mjs';
import { dropFocus, requestClose } from '../lib/x11.mjs';

const SPLASH = { width: 720, height: 402 };
const BUBBLE = { width: 76, height: 76 };
const TOAST = { width: 300, height: 96 };
const SIX_MINUTES_MS = 6 * 60 * 1000;
// Long enough for a live event to reach the page if it were going to.
const SETTLE_MS = 1500;

let session;
let mainPage;
const firstSeen = []; // window kinds in the order they were first seen mapped
let handedOver = false; // the main window shown with the splash gone
let splashAfterHandOver = false;
let watching = true;

const isMain = (w) => w.width >= 1000 && w.height >= 640;
const mainWindow = (list) => list.find(isMain) ?? null;
const kindOf = (w) =>
  bySize([w], SPLASH.width, SPLASH.height) ? 'splash' : isMain(w) ? 'main' : `${w.width}x${w.height}`;

async function windows() {
  const list = await visibleWindows(session.display);
  const kinds = list.map(kindOf);
  for (const kind of kinds) if (!firstSeen.includes(kind)) firstSeen.push(kind);
  if (handedOver && kinds.includes('splash')) splashAfterHandOver = true;
  if (kinds.includes('main') && !kinds.includes('splash')) handedOver = true;
  return list;
}

const describe = async () => `windows: ${JSON.stringify(await windows())}\n--- log ---\n${logTail(session.logPath)}`;

async function publish(message) {
  const response = await fetch(`${session.serviceUrl}/__control/publish`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(message),
  });
  assert.equal(response.status, 200);
  return response.json();
}

async function control(path, body) {
  const response = await fetch(`${session.serviceUrl}/__control/${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(response.status, 200);
  return response.json();
}

const store = (fn, arg) => mainPage.evaluate(fn, arg);
const listedIds = () => store(() => window.__tesserinPage.feedStore.messageList.map((m) => m.id));
const lastAlertAt = () => store(() => window.__tesserinPage.alertSettings.lastAlertAt);
// Alert sounds closer together than the page's throttle are skipped: a case that expects its own
// sound waits until the previous case's lies behind it.
const soundAllowed = () =>
  store(() => {
    const alerts = window.__tesserinPage.alertSettings;
    return Date.now() - alerts.lastAlertAt >= alerts.ALERT_THROTTLE_MS;
  });
const isListed = (id) => store((i) => window.__tesserinPage.feedStore.messageList.some((m) => m.id === i), id);

before(async () => {
  session = await startSession({
    settings: demoSettings,
    sessionBus: true,
    // Pixels from before the program's first window, so even a frame of a few ms is seen.
    onDisplay: async (display) => watchFrames(display, await screenSize(display)),
  });
  (async () => {
    while (watching) {
      await windows().catch(() => []);
      await sleep(40);
    }
  })();
});

after(async () => {
  watching = false;
  await session?.watch?.stop();
  if (session) await stopSession(session);
});

test('with a stored session the boot screen gives way to the workspace, behind the splash', async () => {
  await waitFor(
    'the main window in its workspace size, the splash gone',
    async () => {
      const list = await windows();
      return !bySize(list, SPLASH.width, SPLASH.height) && mainWindow(list);
    },
    { timeout: 20000, describe },
  );
  assert.deepEqual(firstSeen.slice(0, 2), ['splash', 'main'], `seen: ${firstSeen.join(', ')}`);
  mainPage = await pageAt(session, '/index.html');
  const state = await store(() => {
    const s = window.__tesserinPage.feedStore;
    return {
      known: s.sessionKnown,
      user: s.session?.username,
      count: s.messageList.length,
      boot: !!document.querySelector('.boot-screen'),
    };
  });
  assert.deepEqual({ ...state, count: state.count >= 50 }, { known: true, user: 'demo', count: true, boot: false });
  const titles = await mainPage.locator('[data-message-id]').count();
  assert.ok(titles > 0, 'the loaded titles are rendered');
  await waitFor(
    'the stream online',
    async () => (await store(() => window.__tesserinPage.feedStore.streamState)) === 'online',
    { describe },
  );
});

test('a fresh message in an inactive main window is listed, sounds and raises a system notification', async () => {
  await dropFocus(session.display);
  await waitFor(
    'the main window inactive',
    async () => (await mainPage.evaluate(() => window.__tesserinHost.invoke('main_window_active'))) === false,
  );
  await waitFor('the previous alert sound out of the throttle', soundAllowed);
  const before = await lastAlertAt();
  const sent = await publish({
    title: '央行开展逆回购操作',
    body: '**公开市场** 今日开展 1000 亿元逆回购。',
    channel_id: 2,
  });
  await waitFor('the message listed', () => isListed(sent.id), { describe });
  await mainPage.locator(`[data-message-id="${sent.id}"]`).waitFor();
  assert.ok((await lastAlertAt()) > before, 'the alert sound played');
  const shown = await waitFor('the system notification', async () =>
    (await session.notifications.list()).find((n) => n.summary.includes('央行开展逆回购操作')),
  );
  assert.deepEqual(shown, {
    app: 'Tesserin',
    summary: '财经 · 央行开展逆回购操作',
    body: '公开市场 今日开展 1000 亿元逆回购。',
    actions: ['default', '打开'],
  });
});

test('a click on the system notification opens that message in the main window', async () => {
  const id = Math.max(...(await listedIds()));
  await session.notifications.clickNewest();
  await waitFor(
    'the message open',
    async () => (await store(() => window.__tesserinPage.feedStore.openMessageId)) === id,
    { describe },
  );
});

test('a message older than five minutes is listed without an alert', async () => {
  await waitFor('the previous alert sound out of the throttle', soundAllowed);
  const notified = (await session.notifications.list()).length;
  const before = await lastAlertAt();
  const stale = await publish({
    title: '过时的消息',
    body: '不应提醒',
    channel_id: 1,
    created_at: new Date(Date.now() - SIX_MINUTES_MS).toISOString(),
  });
  const marker = await publish({ title: '随后的新消息', body: '', channel_id: 1 });
  await waitFor('the later message listed', () => isListed(marker.id), { describe });
  assert.equal(await isListed(stale.id), true);
  await sleep(SETTLE_MS);
  const titles = (await session.notifications.list()).slice(notified).map((n) => n.summary);
  assert.deepEqual(titles, ['要闻 · 随后的新消息']);
  assert.ok((await lastAlertAt()) > before);
});

test('a recall removes the message and closes it when open', async () => {
  const sent = await publish({ title: '将被撤回', body: '', channel_id: 3 });
  await waitFor('listed', () => isListed(sent.id));
  await store((id) => window.__tesserinPage.feedStore.openMessage(id), sent.id);
  await control('recall', { id: sent.id });
  await waitFor('removed', async () => !(await isListed(sent.id)), { describe });
  assert.equal(await store(() => window.__tesserinPage.feedStore.openMessageId), null);
  assert.equal(await mainPage.locator(`[data-message-id="${sent.id}"]`).count(), 0);
});

test('hidden into the bubble, a fresh message raises the toast; its click opens the message', async () => {
  const notified = (await session.notifications.list()).length;
  await requestClose(session.display, mainWindow(await windows()).id);
  const bubble = await waitFor('the bubble', async () => bySize(await windows(), BUBBLE.width, BUBBLE.height), {
    describe,
  });
  assert.ok(bubble);
  const sent = await publish({ title: '突发：某地发生地震', body: '', channel_id: 4, level: 'urgent' });
  await waitFor('the toast window', async () => bySize(await windows(), TOAST.width, TOAST.height), { describe });
  const toast = await pageAt(session, '/toast.html');
  await waitFor('the toast text', async () => (await toast.textContent('#title')) === '突发：某地发生地震');
  assert.equal(await toast.textContent('#tag'), '紧急资讯');
  // Dispatched rather than pointer-driven: the toast hides itself 4.5 s after it shows, and on a
  // busy machine waiting for its slide-in to settle can take longer than that.
  await toast.dispatchEvent('#toast', 'click');
  await waitFor('the main window back', async () => mainWindow(await windows()), { describe });
  await waitFor(
    'the message open in the store',
    async () => (await store(() => window.__tesserinPage.feedStore.openMessageId)) === sent.id,
    { describe },
  );
  await sleep(SETTLE_MS);
  // Hiding into the bubble tells the user once by a notice of its own; the message has none.
  const later = (await session.notifications.list()).slice(notified).map((n) => n.summary);
  assert.ok(!later.some((summary) => summary.includes('某地发生地震')), `notified: ${later.join(' | ')}`);
});

test('the splash was handed over once', async () => {
  assert.ok(handedOver);
  assert.equal(splashAfterHandOver, false);
});

test('the splash and the main window never show a blank first frame', async () => {
  const first = new Map();
  for (const frame of session.watch.firstFrames()) if (!first.has(frame.id)) first.set(frame.id, frame);
  const frames = [...first.values()];
  const splash = frames.filter((f) => f.width === SPLASH.width && f.height === SPLASH.height);
  const main = frames.filter((f) => f.width >= 1000 && f.height >= 640);
  assert.ok(splash.length >= 1 && main.length >= 1, JSON.stringify(frames));
  for (const frame of [...splash, ...main])
    assert.ok(frame.colours > 1, `a single-colour first frame: ${JSON.stringify(frame)}`);
});
