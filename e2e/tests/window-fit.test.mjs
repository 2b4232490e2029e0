// The main window on the screen it opens on: after sign-in the workspace's whole window lies in the
// screen's free area, with the header's controls and the connection state on screen, on the
// 1280 x 800 test display (lower than the workspace layout) and on a 1366 x 768 one whose bottom
// 40 px a panel keeps; the sign-in layout comes back inside it too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoSettings, invokeFrom, logTail, pageAt, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { screenSize, visibleWindows } from '../lib/windows.mjs';

const SIGN_IN = { width: 420, height: 680 };
const SPLASH = { width: 720, height: 402 };
const WORKSPACE_WIDTH = 1280;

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

/** The program's one mapped window that is neither the splash nor the sign-in layout. */
async function workspaceWindow(session) {
  return waitFor(
    'the main window in its workspace layout, alone on screen',
    async () => {
      const list = await visibleWindows(session.display);
      const [only] = list;
      const layout = (size) => only.width === size.width && only.height === size.height;
      return list.length === 1 && !layout(SIGN_IN) && !layout(SPLASH) ? only : null;
    },
    {
      timeout: 30000,
      describe: async () =>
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

async function checkScreen({ screen, workArea }) {
  const session = await startSession({ screen, workArea, settings: demoSettings });
  try {
    const { width, height } = await screenSize(session.display);
    const free = workArea ?? { x: 0, y: 0, width, height };
    const page = await pageAt(session, '/index.html');
    await page.waitForSelector('.app-shell .feed-card', { timeout: 20000 });

    const window = await workspaceWindow(session);
    assert.ok(inside(window, free), `window ${JSON.stringify(window)} outside the free area ${JSON.stringify(free)}`);
    // Only the height gives way on these screens: the layout's width fits them.
    assert.equal(window.width, WORKSPACE_WIDTH);
    assert.equal(window.x - free.x, free.x + free.width - (window.x + window.width), 'centred across');

    const controls = await controlsOnScreen(page, window);
    for (const [name, box] of Object.entries(controls))
      assert.ok(inside(box, free), `${name} at ${JSON.stringify(box)} outside the free area ${JSON.stringify(free)}`);

    await invokeFrom(page, 'leave_workspace');
    const signIn = await waitFor('the sign-in layout', async () => {
      const list = await visibleWindows(session.display);
      return list.length === 1 && list[0].width === SIGN_IN.width ? list[0] : null;
    });
    assert.deepEqual(
      signIn,
      {
        id: signIn.id,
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
  await checkScreen({ screen: '1366x768x24', workArea: { x: 0, y: 0, width: 1366, height: 728 } });
});
