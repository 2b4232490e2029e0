// Pictures of the real program for the README: the sign-in screen, the workspace, the reader and the
// account centre, in the light (red) and dark palettes. Runs the built program against the service
// stand-in under a private X server, once per palette; writes docs/screenshots/<view>-<palette>.png.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, demoSettings, pageAt, startSession, stopSession, waitFor } from './lib/harness.mjs';

const OUT_DIR = join(ROOT, 'docs/screenshots');
const PALETTES = [
  ['light', 'red'],
  ['dark', 'dark'],
];
// Lets entrance animations (drawer slide, toasts, fades) finish before a picture is taken.
const SETTLE_MS = 900;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Pictures still loading are waited for at most this long (lazy ones below the fold never load).
const IMAGE_WAIT_MS = 3000;

async function settle(page) {
  await page.evaluate(
    (limit) =>
      Promise.race([
        Promise.all(
          [...document.images]
            .filter((i) => !i.complete)
            .map((i) => new Promise((r) => i.addEventListener('load', r) || i.addEventListener('error', r))),
        ),
        new Promise((r) => setTimeout(r, limit)),
      ]),
    IMAGE_WAIT_MS,
  );
  await page.evaluate(() => document.fonts.ready);
  await sleep(SETTLE_MS);
}

async function shoot(page, name, options = {}) {
  await settle(page);
  const path = join(OUT_DIR, `${name}.png`);
  await page.screenshot({ path, ...options });
  console.log(`wrote ${path}`);
}

async function visible(page, selector, what) {
  await page.waitForSelector(selector, { state: 'visible', timeout: 20000 }).catch((error) => {
    throw new Error(`${what} did not show (${selector}): ${error.message}`);
  });
}

async function palettePictures(label, theme) {
  // Signed out, with the palette already saved, so the first frame is in that palette.
  const session = await startSession({
    settings: (url) => demoSettings(url, { token: '', username: '', role: '', theme }),
  });
  try {
    const page = await pageAt(session, '/index.html');
    await visible(page, '.login-card', 'the sign-in card');
    // The sign-in window is transparent around its card; the picture keeps that transparency.
    await shoot(page, `signin-${label}`, { omitBackground: true });

    await page.evaluate(
      (server) => window.__tesserinPage.feedStore.signIn(server, 'demo', 'demo123'),
      session.serverUrl,
    );
    await visible(page, '.feed-card', 'a feed card');
    await waitFor('the workspace window size', () => page.evaluate(() => window.innerWidth >= 1200));
    await shoot(page, `workspace-${label}`);

    // The newest message that has a picture or a longer body makes the most telling reader.
    await page.evaluate(() => {
      const { feedStore } = window.__tesserinPage;
      const list = [...feedStore.messageList].reverse();
      const pick = list.find((m) => m.cover && (m.body ?? '').length > 200) ?? list.find((m) => m.cover) ?? list[0];
      feedStore.openMessage(pick.id);
    });
    await visible(page, '.reader-panel', 'the reader');
    await shoot(page, `reader-${label}`);
    await page.evaluate(() => window.__tesserinPage.feedStore.closeMessage());
    await page.waitForSelector('.reader-panel', { state: 'detached' });

    await page.evaluate(() => window.__tesserinPage.feedStore.setAccountOpen(true));
    await visible(page, '.account-card', 'the account centre');
    // The appearance tab shows the palettes themselves.
    const themeTab = page.locator('.account-tab', { hasText: '外观' });
    if (await themeTab.count()) await themeTab.click();
    await shoot(page, `account-${label}`);
  } finally {
    await stopSession(session);
  }
}

mkdirSync(OUT_DIR, { recursive: true });
for (const [label, theme] of PALETTES) await palettePictures(label, theme);
