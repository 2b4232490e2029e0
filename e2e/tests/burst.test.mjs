// Many live messages at once against the real program: a service that writes a burst in one go
// gets every message listed in order with one alert each and the bubble's badge equal to the
// unread count; a message carrying foreign field values does not take the feed column down.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { demoSettings, logTail, pageAt, sleep, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { control } from '../lib/service.mjs';
import { bySize, visibleWindows } from '../lib/windows.mjs';
import { dropFocus } from '../lib/x11.mjs';

const BURST = 40;
const SPLASH = { width: 720, height: 402 };
const isWorkspaceWindow = (w) => w.width >= 1000 && w.height >= 640;
// Each alert is a round of host calls and a notification on the session bus; on a busy machine
// forty of them take a while.
const ALERTS_TIMEOUT_MS = 60000;

let session;
let mainPage;

const store = (fn, arg) => mainPage.evaluate(fn, arg);
const describe = async () => `--- log ---\n${logTail(session.logPath)}`;
const cardIds = () =>
  mainPage.evaluate(() => [...document.querySelectorAll('.feed-card')].map((card) => Number(card.dataset.messageId)));
const isListed = (id) => store((i) => window.__tesserinPage.feedStore.messageList.some((m) => m.id === i), id);

before(async () => {
  session = await startSession({ settings: demoSettings, sessionBus: true });
  mainPage = await pageAt(session, '/index.html', 30000);
  await waitFor(
    'the stream online',
    async () => (await store(() => window.__tesserinPage.feedStore.streamState)) === 'online',
    { timeout: 30000, describe },
  );
  // The start ends by giving the main window the focus (its workspace layout, then the splash's
  // hand-over): on a busy machine that can come after the stream is online, and a main window
  // made active again takes the alerts of a burst for messages the user is looking at.
  await waitFor(
    'the main window in its workspace size, the splash gone',
    async () => {
      const windows = await visibleWindows(session.display);
      return !bySize(windows, SPLASH.width, SPLASH.height) && windows.some(isWorkspaceWindow);
    },
    { timeout: 30000, describe },
  );
});

after(async () => {
  if (session) await stopSession(session);
});

test('a burst written at once is listed in order, alerted once per message, and the badge follows', async () => {
  await dropFocus(session.display);
  await waitFor(
    'the main window inactive',
    async () => (await mainPage.evaluate(() => window.__tesserinHost.invoke('main_window_active'))) === false,
  );
  const notifiedBefore = (await session.notifications.list()).length;
  const { messages } = await control(session, 'publish-batch', {
    messages: Array.from({ length: BURST }, (_, n) => ({ title: `连发 ${n}`, body: `第 ${n} 条`, channel_id: 1 })),
  });
  const sent = messages.map((m) => m.id);
  await waitFor('every message listed', () => isListed(sent.at(-1)), { timeout: 30000, describe });
  const listed = await store(() => window.__tesserinPage.feedStore.messageList.map((m) => m.id));
  assert.deepEqual(
    listed.filter((id) => sent.includes(id)),
    sent,
  );
  assert.deepEqual(
    listed,
    [...listed].sort((a, b) => a - b),
    'the loaded list stays ascending',
  );
  // Newest first on screen.
  const shown = (await cardIds()).filter((id) => sent.includes(id));
  assert.deepEqual(
    shown,
    [...shown].sort((a, b) => b - a),
  );
  assert.ok(shown.includes(sent.at(-1)));

  const summaries = async () => (await session.notifications.list()).slice(notifiedBefore).map((n) => n.summary);
  await waitFor('an alert for each message', async () => (await summaries()).length >= BURST, {
    timeout: ALERTS_TIMEOUT_MS,
    describe: async () => `alerts: ${(await summaries()).length}\n${await describe()}`,
  });
  // A stray alert of the burst would come before the alert of a message sent after it.
  const sentinel = '连发之后';
  await control(session, 'publish', { title: sentinel, body: '最后一条', channel_id: 1 });
  const alerted = await waitFor(
    'the alert of the message after the burst',
    async () => {
      const all = await summaries();
      const at = all.indexOf(`要闻 · ${sentinel}`);
      return at !== -1 && all.slice(0, at);
    },
    { timeout: ALERTS_TIMEOUT_MS, describe: async () => `alerts: ${(await summaries()).length}\n${await describe()}` },
  );
  assert.deepEqual([...alerted].sort(), sent.map((_, n) => `要闻 · 连发 ${n}`).sort());

  const badge = await waitFor(
    'the badge equal to the unread count',
    async () => {
      const [count, unread] = await Promise.all([
        mainPage.evaluate(() => window.__tesserinHost.invoke('bubble_badge')),
        store(() => window.__tesserinPage.feedStore.unreadCount),
      ]);
      return count === unread && { count, unread };
    },
    { timeout: 30000 },
  );
  assert.ok(badge.count >= BURST + 1);
});

test('a live message with a numeric cover leaves the feed drawn, and the next message is listed', async () => {
  const before = (await cardIds()).length;
  assert.ok(before > 0);
  // Straight onto the stream, so the stand-in's stored history stays readable.
  const hostileId = 990001;
  await control(session, 'raw-stream', {
    data: `data: ${JSON.stringify({ type: 'message', id: hostileId, title: '封面是数字', cover: 5, images: 'x', channel_id: 1, created_at: new Date().toISOString() })}\n\n`,
  });
  await waitFor('the hostile message listed', () => isListed(hostileId), { describe });
  const after = await control(session, 'publish', { title: '随后的正常消息', body: '', channel_id: 1 });
  await waitFor('the next message listed', () => isListed(after.id), { describe });
  await mainPage.locator(`.feed-card[data-message-id="${after.id}"]`).waitFor();
  const ids = await cardIds();
  assert.ok(ids.length >= before, `cards: ${before} before, ${ids.length} after`);
  assert.ok(ids.includes(hostileId), 'the hostile message has its card');
  const cover = await store(
    (id) => window.__tesserinPage.feedStore.messageList.find((m) => m.id === id).cover,
    hostileId,
  );
  assert.equal(cover, null);
});

// A reconnect backlog is still being applied when the user signs out: nothing of it may reach the
// list, the badge, a toast, a sound or a notification afterwards.
const BACKLOG = 5000;
const RECEIVED_BEFORE_SIGN_OUT = 200;
const AFTER_SIGN_OUT_MS = 4000;

test('sign-out while a large backlog is applied leaves nothing of the old account behind', async () => {
  // Hidden into the bubble, so that alerts take the toast beside it.
  await mainPage.evaluate(() => window.close());
  await pageAt(session, '/bubble.html');
  await mainPage.evaluate(
    ([received]) => {
      const page = window.__tesserinPage;
      const watch = { toasts: [], sounds: [], started: null, done: null, listedAfter: 0, events: 0 };
      window.__signOutWatch = watch;
      window.__tesserinHost.listen('bubble:toast', () => watch.toasts.push(performance.now()));
      const play = page.alertSettings.playAlertSound;
      page.alertSettings.playAlertSound = (...args) => {
        watch.sounds.push(performance.now());
        return play(...args);
      };
      // Signs out in the very task that hands the page an event of the backlog, with more queued.
      window.__tesserinHost.listen('lorvex:event', () => {
        if (++watch.events !== received) return;
        watch.started = performance.now();
        page.feedStore.signOut().then(() => {
          watch.done = performance.now();
          setInterval(() => {
            watch.listedAfter = Math.max(watch.listedAfter, page.feedStore.messageList.length);
          }, 5);
        });
      });
    },
    [RECEIVED_BEFORE_SIGN_OUT],
  );
  await control(session, 'publish-batch', {
    messages: Array.from({ length: BACKLOG }, (_, n) => ({ title: `积压 ${n}`, body: `第 ${n} 条`, channel_id: 1 })),
  });
  const watch = () => store(() => window.__signOutWatch);
  await waitFor('the sign-out done', async () => (await watch()).done !== null, { timeout: 60000, describe });
  const notifiedAtSignOut = (await session.notifications.list()).length;
  await sleep(AFTER_SIGN_OUT_MS);

  const seen = await watch();
  assert.ok(seen.events >= RECEIVED_BEFORE_SIGN_OUT);
  assert.equal(await store(() => window.__tesserinPage.feedStore.session.logged_in), false);
  assert.equal(seen.listedAfter, 0, 'no message listed after the sign-out');
  assert.equal(await store(() => window.__tesserinPage.feedStore.messageList.length), 0);
  assert.deepEqual(
    seen.sounds.filter((at) => at >= seen.started),
    [],
    'no alert sound once the sign-out began',
  );
  assert.deepEqual(
    seen.toasts.filter((at) => at >= seen.done),
    [],
    'no toast after the sign-out',
  );
  assert.equal((await session.notifications.list()).length, notifiedAtSignOut, 'no notification after the sign-out');
  assert.equal(await mainPage.evaluate(() => window.__tesserinHost.invoke('bubble_badge')), 0);
});
