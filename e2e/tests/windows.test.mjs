// The program's own windows, end to end: splash hand-off, hiding into the bubble, the bubble's
// badge, the toast beside the bubble, opening a message from the toast, and quitting.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { invokeFrom, logTail, pageAt, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { bySize, pointerClick, pointerDrag, screenSize, visibleWindows } from '../lib/windows.mjs';
import { requestClose } from '../lib/x11.mjs';
import { engineProcessType, processTree } from '../lib/processes.mjs';

const SPLASH = { width: 720, height: 402 };
const MAIN = { width: 420, height: 680 };
const BUBBLE = { width: 76, height: 76 };
const TOAST = { width: 300, height: 96 };
const BUBBLE_MARGIN = 24;
const TOAST_GAP = 12;
// The toast hides itself 4.5 s after it was shown; this only bounds how long the test waits.
const TOAST_HIDE_WAIT_MS = 12000;

let session;
let mainPage;
let bubbleWindow;
const seen = []; // window sizes in the order they were first seen mapped
let watching = true;

/** The mapped windows now; every size seen is also recorded in order. */
async function windows() {
  const list = await visibleWindows(session.display);
  for (const w of list) {
    const key = `${w.width}x${w.height}`;
    if (!seen.includes(key)) seen.push(key);
  }
  return list;
}

function describeWindows() {
  return windows().then((list) => `windows: ${JSON.stringify(list)}\n--- program log ---\n${logTail(session.logPath)}`);
}

before(async () => {
  session = await startSession();
  // Watch the windows from the start, so the splash is seen even when it is brief.
  (async () => {
    while (watching) {
      await windows().catch(() => []);
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
});

after(async () => {
  watching = false;
  if (session) await stopSession(session);
});

test('the splash shows first, then the main window takes over', async () => {
  const mainWindow = await waitFor(
    'the main window shown and the splash gone',
    async () => {
      const list = await windows();
      return !bySize(list, SPLASH.width, SPLASH.height) && bySize(list, MAIN.width, MAIN.height);
    },
    { timeout: 20000, describe: describeWindows },
  );
  assert.ok(mainWindow);
  const splashKey = `${SPLASH.width}x${SPLASH.height}`;
  const mainKey = `${MAIN.width}x${MAIN.height}`;
  assert.ok(seen.includes(splashKey), `splash never seen; seen ${seen.join(', ')}`);
  assert.ok(seen.indexOf(splashKey) < seen.indexOf(mainKey), `order seen: ${seen.join(', ')}`);
  mainPage = await pageAt(session, '/index.html');
});

test('no toast is shown while the main window is shown', async () => {
  const shown = await invokeFrom(mainPage, 'show_bubble_toast', {
    id: 1,
    title: '不应出现',
    channel: '',
    urgent: false,
  });
  assert.equal(shown, false);
});

test('closing the main window hides it into the bubble at the bottom-right corner', async () => {
  const main = bySize(await windows(), MAIN.width, MAIN.height);
  await requestClose(session.display, main.id);
  bubbleWindow = await waitFor(
    'the bubble instead of the main window',
    async () => {
      const list = await windows();
      return !bySize(list, MAIN.width, MAIN.height) && bySize(list, BUBBLE.width, BUBBLE.height);
    },
    { describe: describeWindows },
  );
  const screen = await screenSize(session.display);
  // No window manager, so the work area is the whole screen.
  assert.equal(bubbleWindow.x, screen.width - BUBBLE.width - BUBBLE_MARGIN);
  assert.equal(bubbleWindow.y, screen.height - BUBBLE.height - BUBBLE_MARGIN);
  assert.equal(session.app.exited, false, 'closing the main window must not end the program');
  const bubble = await pageAt(session, '/bubble.html');
  await bubble.locator('#initial').waitFor({ state: 'visible' });
  assert.equal(await bubble.textContent('#initial'), 'T');
  assert.equal(await bubble.isHidden('#badge'), true);
});

test('the bubble badge follows set_bubble_badge and caps at 99+', async () => {
  const bubble = await pageAt(session, '/bubble.html');
  for (const [count, expected] of [
    [7, '7'],
    [99, '99'],
    [100, '99+'],
    [12345, '99+'],
    [0, null],
  ]) {
    await invokeFrom(mainPage, 'set_bubble_badge', { count });
    if (expected === null) {
      await bubble.locator('#badge').waitFor({ state: 'hidden' });
    } else {
      await waitFor(
        `badge "${expected}"`,
        async () => (await bubble.isVisible('#badge')) && (await bubble.textContent('#badge')) === expected,
      );
    }
  }
  assert.equal(await invokeFrom(bubble, 'bubble_badge'), 0);
});

test('show_bubble_toast maps the toast beside the bubble, and it hides itself', async () => {
  const shown = await invokeFrom(mainPage, 'show_bubble_toast', {
    id: 42,
    title: '央行宣布下调存款准备金率',
    channel: '宏观',
    urgent: false,
  });
  assert.equal(shown, true);
  const toastWindow = await waitFor(
    'the toast window',
    async () => bySize(await windows(), TOAST.width, TOAST.height),
    { describe: describeWindows },
  );
  assert.equal(toastWindow.x + toastWindow.width, bubbleWindow.x - TOAST_GAP);
  assert.equal(toastWindow.y + toastWindow.height, bubbleWindow.y + bubbleWindow.height);
  const toast = await pageAt(session, '/toast.html');
  await waitFor('the toast text', async () => (await toast.textContent('#title')) === '央行宣布下调存款准备金率');
  assert.equal(await toast.textContent('#tag'), '宏观');
  assert.equal(await toast.evaluate(() => document.getElementById('toast').classList.contains('urgent')), false);
  await waitFor('the toast to hide itself', async () => !bySize(await windows(), TOAST.width, TOAST.height), {
    timeout: TOAST_HIDE_WAIT_MS,
    describe: describeWindows,
  });
  assert.ok(bySize(await windows(), BUBBLE.width, BUBBLE.height), 'the bubble stays while the toast hides');
});

test('the main, bubble and toast pages share one renderer process', async () => {
  // The harness starts the program with QTWEBENGINE_CHROMIUM_FLAGS set, as a user may: the
  // program's own engine switches must reach the engine all the same.
  await pageAt(session, '/toast.html');
  const renderers = processTree(session.app.process.pid).filter((pid) => engineProcessType(pid) === 'renderer');
  assert.equal(renderers.length, 1, `renderer processes: ${renderers.join(', ')}`);
});

test('clicking the toast brings the main window back and hides bubble and toast', async () => {
  const shown = await invokeFrom(mainPage, 'show_bubble_toast', {
    id: 77,
    title: '',
    channel: '',
    urgent: true,
  });
  assert.equal(shown, true);
  const toast = await pageAt(session, '/toast.html');
  await waitFor('the urgent toast', async () => (await toast.textContent('#tag')) === '紧急资讯');
  assert.equal(await toast.textContent('#title'), '新资讯');
  await waitFor('the toast window', async () => bySize(await windows(), TOAST.width, TOAST.height), {
    describe: describeWindows,
  });
  await toast.click('#toast');
  await waitFor(
    'the main window back, bubble and toast hidden',
    async () => {
      const list = await windows();
      return (
        bySize(list, MAIN.width, MAIN.height) &&
        !bySize(list, BUBBLE.width, BUBBLE.height) &&
        !bySize(list, TOAST.width, TOAST.height)
      );
    },
    { describe: describeWindows },
  );
  // Signed out, nothing is loaded, so nothing opens; the signed-in case is in the feed checks.
  assert.equal(await mainPage.evaluate(() => window.__tesserinPage.feedStore.openMessageId), null);
});

test('a click on the bubble brings the main window back', async () => {
  const main = bySize(await windows(), MAIN.width, MAIN.height);
  await requestClose(session.display, main.id);
  const bubble = await waitFor(
    'the bubble again, where it was',
    async () => bySize(await windows(), BUBBLE.width, BUBBLE.height),
    {
      describe: describeWindows,
    },
  );
  assert.deepEqual([bubble.x, bubble.y], [bubbleWindow.x, bubbleWindow.y]);
  // A real pointer press and release, as the page's own mouse handling sees it.
  await pointerClick(session.display, bubble.x + bubble.width / 2, bubble.y + bubble.height / 2);
  await waitFor(
    'the main window instead of the bubble',
    async () => {
      const list = await windows();
      return bySize(list, MAIN.width, MAIN.height) && !bySize(list, BUBBLE.width, BUBBLE.height);
    },
    { describe: describeWindows },
  );
});

test('dragging the bubble moves it and is no click', async () => {
  const main = bySize(await windows(), MAIN.width, MAIN.height);
  await requestClose(session.display, main.id);
  const before = await waitFor('the bubble', async () => bySize(await windows(), BUBBLE.width, BUBBLE.height), {
    describe: describeWindows,
  });
  const total = { x: -60, y: -40 };
  await pointerDrag(session.display, { x: before.x + before.width / 2, y: before.y + before.height / 2 }, total, 10);
  // The drag starts once the pointer has left the 4 px square, so the window trails the
  // pointer by at most the first steps.
  const moved = await waitFor(
    'the bubble to follow the pointer',
    async () => {
      const bubble = bySize(await windows(), BUBBLE.width, BUBBLE.height);
      return bubble && bubble.x - before.x <= total.x / 2 && bubble.y - before.y <= total.y / 2 && bubble;
    },
    { describe: describeWindows },
  );
  assert.ok(moved.x - before.x >= total.x && moved.y - before.y >= total.y, JSON.stringify({ before, moved }));
  assert.equal(bySize(await windows(), MAIN.width, MAIN.height), null, 'a drag must not bring the main window back');
  await pointerClick(session.display, moved.x + moved.width / 2, moved.y + moved.height / 2);
  await waitFor('the main window back', async () => bySize(await windows(), MAIN.width, MAIN.height), {
    describe: describeWindows,
  });
});

test('quitting ends the program with exit code 0', async () => {
  // The answer may never arrive: the program exits while answering.
  invokeFrom(mainPage, 'quit_app').catch(() => {});
  const exit = await Promise.race([session.app.exit, new Promise((r) => setTimeout(() => r(null), 15000))]);
  assert.ok(exit, `program still running\n${logTail(session.logPath)}`);
  assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, logTail(session.logPath));
});
