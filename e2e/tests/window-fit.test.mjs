// The main window on the screen it opens on: after sign-in the workspace's whole window, frame and
// title bar included, lies in the screen's free area, with the header's controls and the
// connection state on screen, on the 1280 x 800 test display (lower than the workspace layout) and
// on a 1366 x 768 one whose bottom 40 px a panel keeps, without and with a window manager that
// frames the window; the sign-in layout comes back inside it too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  demoSettings,
  invokeFrom,
  logTail,
  pageAt,
  startSession,
  stopSession,
  waitFor,
  workArea,
} from '../lib/harness.mjs';
import { framed, screenSize, visibleWindows } from '../lib/windows.mjs';

const SIGN_IN = { width: 420, height: 680 };
const SPLASH = { width: 720, height: 402 };
const WORKSPACE_WIDTH = 1280;
const WORKSPACE_MINIMUM_WIDTH = 1000;

// What must be on screen for the window to be usable: the search box, the header's buttons and
// the avatar at the top, the connection state at the bottom.
const CONTROLS = {
  search: '.app-header .global-search input',
  unreadOnly: '.app-header .header-actions .icon-button[title="只看未读"]',
  settings: '.app-header .header-actions .icon-button[title="客户端设置"]',
  avatar: '.app-header .user-chip',
  connection: '.sidebar-footer .status-dot',
};

const inside = (box, area) =>
  box.x >= area.x &&
  box.y >= area.y &&
  box.x + box.width <= area.x + area.width &&
  box.y + box.height <= area.y + area.height;

/** The program's window of `width` (or at least `minWidth`), once its frame lies in `free`. */
async function settledWindow(session, free, { width, minWidth }) {
  let last = null;
  return waitFor(
    'the main window in its layout, its frame inside the free area',
    async () => {
      const list = await visibleWindows(session.display);
      const splashShown = list.some((w) => w.width === SPLASH.width && w.height === SPLASH.height);
      const found = list.filter((w) => (width ? w.width === width : w.width >= minWidth));
      if (splashShown || found.length !== 1) return null;
      const frame = await framed(session.display, found[0]);
      last = { window: found[0], frame };
      return inside(frame, free) ? last : null;
    },
    {
      timeout: 30000,
      describe: async () =>
        `last seen: ${JSON.stringify(last)}, free area ${JSON.stringify(free)}\n` +
        `windows: ${JSON.stringify(await visibleWindows(session.display))}\n${logTail(session.logPath)}`,
    },
  );
}

/** Each control's box on the screen, once the page fills the window and the controls are drawn. */
async function controlsOnScreen(page, window) {
  const boxes = await waitFor(
    'the workspace drawn to the window',
    () =>
      page.evaluate(
        ([controls, width, height]) => {
          if (window.innerWidth !== width || window.innerHeight !== height) return null;
          const found = {};
          for (const [name, selector] of Object.entries(controls)) {
            const element = document.querySelector(selector);
            if (!element) return null;
            const { x, y, width: w, height: h } = element.getBoundingClientRect();
            if (w === 0 || h === 0) return null;
            found[name] = { x, y, width: w, height: h };
          }
          return found;
        },
        [CONTROLS, window.width, window.height],
      ),
    { timeout: 20000 },
  );
  return Object.fromEntries(
    Object.entries(boxes).map(([name, box]) => [name, { ...box, x: window.x + box.x, y: window.y + box.y }]),
  );
}

async function checkScreen(options) {
  const session = await startSession({ ...options, settings: demoSettings });
  try {
    const { width, height } = await screenSize(session.display);
    const free = (await workArea(session.display).catch(() => null)) ?? { x: 0, y: 0, width, height };
    if (options.panel) assert.equal(free.height, height - options.panel, 'the panel keeps its strip');
    const page = await pageAt(session, '/index.html');
    await page.waitForSelector('.app-shell .feed-card', { timeout: 20000 });

    const { window, frame } = await settledWindow(session, free, { minWidth: WORKSPACE_MINIMUM_WIDTH });
    // Only the height gives way on these screens: the layout's width fits them.
    assert.equal(window.width, WORKSPACE_WIDTH);
    const [left, right] = [frame.x - free.x, free.x + free.width - (frame.x + frame.width)];
    assert.ok(Math.abs(left - right) <= 1, `centred across: ${left} px left, ${right} px right`);

    const controls = await controlsOnScreen(page, window);
    for (const [name, box] of Object.entries(controls))
      assert.ok(inside(box, free), `${name} at ${JSON.stringify(box)} outside the free area ${JSON.stringify(free)}`);

    await invokeFrom(page, 'leave_workspace');
    const signIn = await settledWindow(session, free, { width: SIGN_IN.width });
    assert.deepEqual(
      signIn.frame,
      {
        x: free.x + (free.width - SIGN_IN.width) / 2,
        y: free.y + Math.floor((free.height - SIGN_IN.height) / 2),
        ...SIGN_IN,
      },
      'the sign-in layout keeps its size and is centred in the free area',
    );
  } finally {
    await stopSession(session);
  }
}

test('on the 1280 x 800 display, lower than the workspace layout, the whole window and its controls are on screen', async () => {
  await checkScreen({});
});

test('on a 1366 x 768 display with a panel keeping the bottom 40 px, the window and its controls stay above the panel', async () => {
  await checkScreen({ screen: '1366x768x24', panel: 40 });
});

test('the same with a window manager, whose title bar and frame stay on screen too', async () => {
  await checkScreen({ screen: '1366x768x24', panel: 40, windowManager: true });
});
