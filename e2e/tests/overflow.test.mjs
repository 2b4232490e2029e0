// Content taller or wider than its box, as a person sees it in the real program: the sign-in card's
// views scroll under a scroll bar that is drawn in every palette, and a word longer than a line of a
// feed card, the urgent banner, the flash timeline or the now-playing bar stays inside it, the
// clamped lines ending on their ellipsis. The checks read the program's own screenshots; with TESSERIN_E2E_PICTURES naming a
// folder, the pictures are kept there to be looked at.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { logTail, stopSession, waitFor } from '../lib/harness.mjs';
import { pngPixels } from '../lib/png.mjs';
import { control } from '../lib/service.mjs';
import { SIGN_IN_WINDOW, startSignedOut } from '../lib/signin.mjs';
import { resizeWindow, visibleWindows } from '../lib/windows.mjs';

const THEMES = ['red', 'gold', 'ocean', 'dark', 'custom'];
// The sheet's scroll bar: 8 px wide, its thumb inset by a 2 px transparent border.
const SCROLL_BAR_WIDTH = 8;
const THUMB_INSET = 2;
// Room the sign-in card's track leaves above and below itself.
const TRACK_MARGINS = 24 + 16;
// Colour steps that anti-aliasing and blending may leave between a painted colour and its value.
const COLOUR_TOLERANCE = 3;
const WORD = 'Pneumonoultramicroscopicsilicovolcanoconiosis'.repeat(5).slice(0, 200);
// A file name that joins its words with "_": one word to the line breaker.
const FILE_WORD = 'quarterly_market_review_'.repeat(9).slice(0, 200);
const SIZES = [
  [1000, 700],
  [1920, 1080],
];

let session;
let page;
let screen;

before(async () => {
  ({ session, page, screen } = await startSignedOut());
});

after(async () => {
  if (session) await stopSession(session);
});

/** The window as the program draws it; kept as a file when pictures were asked for. */
async function picture(name) {
  const bytes = await page.screenshot({ omitBackground: true });
  const folder = process.env.TESSERIN_E2E_PICTURES;
  if (folder) {
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, `${name}.png`), bytes);
  }
  return pngPixels(bytes);
}

const sameColour = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= COLOUR_TOLERANCE);

function hexColour(text) {
  const hex = text.trim().replace('#', '');
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)).concat(255);
}

/** The palette switch as the theme store makes it; the scroll bar and cards take no accent variable. */
async function useTheme(theme) {
  await page.evaluate((key) => document.documentElement.setAttribute('data-theme', key), theme);
}

/** The sign-in card's scrolling box, its bar's gutter and the thumb colour of the palette in use. */
function scrollBox() {
  return page.evaluate(() => {
    const box = document.querySelector('.login-card .login-scroll');
    const rect = box.getBoundingClientRect();
    return {
      overflows: box.scrollHeight > box.clientHeight,
      gutter: box.offsetWidth - box.clientWidth,
      visibleShare: box.clientHeight / box.scrollHeight,
      right: rect.right,
      top: rect.top,
      bottom: rect.bottom,
      thumb: getComputedStyle(document.documentElement).getPropertyValue('--scroll-thumb'),
      scale: window.devicePixelRatio,
    };
  });
}

/** How many pixels down the middle of the box's scroll bar are painted in the thumb's colour. */
function thumbPixels(pixels, box) {
  const x = Math.floor((box.right - SCROLL_BAR_WIDTH / 2) * box.scale);
  const colour = hexColour(box.thumb);
  let count = 0;
  for (let y = Math.ceil(box.top * box.scale); y < Math.floor(box.bottom * box.scale); y++) {
    if (sameColour(pixels.at(x, y), colour)) count += 1;
  }
  return count / box.scale;
}

/** In every palette: the thumb is drawn, as long as the share of the views in sight, exactly when they overflow. */
async function expectScrollBarWhenTaller(name) {
  const overflowing = [];
  for (const theme of THEMES) {
    await useTheme(theme);
    const box = await scrollBox();
    assert.equal(box.gutter, SCROLL_BAR_WIDTH, `${name}, ${theme}: the box keeps the sheet's scroll bar`);
    const thumb = thumbPixels(await picture(`${name}-${theme}`), box);
    if (box.overflows) {
      const track = box.bottom - box.top - TRACK_MARGINS;
      // Only the thumb's round ends may blend into the card.
      assert.ok(
        thumb >= track * box.visibleShare - 2 * THUMB_INSET - 4 && thumb <= track,
        `${name}, ${theme}: ${thumb} px of thumb on a ${track} px track showing ${box.visibleShare.toFixed(3)}`,
      );
    } else assert.equal(thumb, 0, `${name}, ${theme}: no thumb while the views fit`);
    overflowing.push(box.overflows);
  }
  await useTheme('red');
  return overflowing.every(Boolean);
}

test('the sign-in card draws its scroll bar in every palette whenever its views are taller than it', async () => {
  assert.deepEqual(await page.evaluate(() => ({ width: innerWidth, height: innerHeight })), SIGN_IN_WINDOW);
  // The stand-in's configuration, as a new user meets it: WeChat on, registration open.
  await screen.reloadConfiguration();
  await page.locator('.wechat-button').waitFor();

  // The sign-in view with the server field open and an error line stands at the card's height.
  await screen.button('登 录').click();
  await screen.expectError('请输入账号和密码');
  await expectScrollBarWhenTaller('signin-server-error');

  await screen.button('立即注册').click();
  await page.locator('.auth-title', { hasText: '注册账号' }).waitFor();
  assert.equal(await expectScrollBarWhenTaller('register'), true, 'the register view is taller than the card');

  // Scrolled to its end, the last line of the view stands whole inside the card.
  await page.evaluate(() => {
    const box = document.querySelector('.login-scroll');
    box.scrollTop = box.scrollHeight;
  });
  const reach = await page.evaluate(() => {
    const box = document.querySelector('.login-scroll').getBoundingClientRect();
    const footer = document.querySelector('.auth-view .login-footer').getBoundingClientRect();
    const wechat = document.querySelector('.auth-view .wechat-button').getBoundingClientRect();
    return { footer: footer.top >= box.top && footer.bottom <= box.bottom, wechatBelowTop: wechat.top >= box.top };
  });
  assert.deepEqual(reach, { footer: true, wechatBelowTop: true });
  const end = await scrollBox();
  assert.ok(thumbPixels(await picture('register-end'), end) > 0, 'the thumb is drawn at the end of the track too');

  // The WeChat layer covers the card as it is seen, its scroll bar included.
  await page.locator('.wechat-button', { hasText: '微信扫码注册' }).click();
  await page.locator('.wechat-modal').waitFor();
  assert.equal(thumbPixels(await picture('register-wechat'), end), 0, 'the layer hides the scroll bar');
  await page.locator('.wechat-modal-close').click();
  await page.locator('.wechat-modal').waitFor({ state: 'detached' });
  assert.ok(thumbPixels(await picture('register-after-wechat'), await scrollBox()) > 0);
});

/** The main window, once the workspace layout has given it a size wider than the sign-in window. */
function mainWindow() {
  return waitFor(
    'the workspace window',
    async () => (await visibleWindows(session.display)).find((w) => w.width > SIGN_IN_WINDOW.width),
    { timeout: 20000, describe: () => logTail(session.logPath) },
  );
}

/**
 * Pixels that differ inside an element's box between the window as it is and as it is with `plain`
 * styles set on the element (its ellipsis taken away); the element keeps its box. A pixel that
 * changes by itself meanwhile (a theme's colours still in transition, a pulsing mark) is no part of
 * the ellipsis: the window as it is is taken before and after, and only pixels alike in both count.
 */
async function ellipsisDifference(selector, plain, name) {
  const box = await page.evaluate((s) => document.querySelector(s).getBoundingClientRect().toJSON(), selector);
  const shown = await picture(`${name}-clamped`);
  await page.evaluate(
    ([s, style]) => {
      const element = document.querySelector(s);
      const { height } = element.getBoundingClientRect();
      Object.assign(element.style, style, { height: `${height}px` });
    },
    [selector, plain],
  );
  const bare = await picture(`${name}-bare`);
  await page.evaluate((s) => document.querySelector(s).removeAttribute('style'), selector);
  const shownAgain = await picture(`${name}-clamped-again`);
  const scale = await page.evaluate(() => window.devicePixelRatio);
  const differing = [];
  for (let y = Math.ceil(box.top * scale); y < Math.floor(box.bottom * scale); y++) {
    for (let x = Math.ceil(box.left * scale); x < Math.floor(box.right * scale); x++) {
      const steady = sameColour(shown.at(x, y), shownAgain.at(x, y));
      if (steady && !sameColour(shown.at(x, y), bare.at(x, y))) differing.push({ x: x / scale, y: y / scale });
    }
  }
  return { box, differing };
}

const CLAMP_OFF = { webkitLineClamp: 'none', display: 'block' };

async function resizeTo(window, width, height) {
  await resizeWindow(session.display, window.id, width, height);
  await waitFor(`a ${width} × ${height} viewport`, () =>
    page.evaluate(([w, h]) => innerWidth === w && innerHeight === h, [width, height]),
  );
}

/** The ellipsis stands at the end of the element's last line, and nothing else of it changes. */
async function expectEllipsis(selector, plain, lines, name) {
  const { box, differing } = await ellipsisDifference(selector, plain, name);
  assert.ok(differing.length > 0, `${name}: an ellipsis is drawn`);
  const lastLineTop = box.top + ((lines - 1) * box.height) / lines;
  const outside = differing.filter((p) => p.y < lastLineTop - 1 || p.x < box.right - box.width / 4);
  assert.deepEqual(outside.slice(0, 3), [], `${name}: the ellipsis ends the last line`);
}

test('a word longer than a line breaks inside the cards and their clamped lines end on an ellipsis', async () => {
  await page.evaluate(
    (server) => window.__tesserinPage.feedStore.signIn(server, 'demo', 'demo123'),
    session.serviceUrl,
  );
  const window = await mainWindow();
  const { id } = await control(session, 'publish', {
    title: WORD,
    body: `据报道 ${WORD} 之后`,
    channel_id: 1,
    level: 'urgent',
  });
  const card = `.feed-card[data-message-id="${id}"]`;
  await page.locator(card).waitFor({ timeout: 20000 });
  await page.locator(`.flash-item[data-flash-id="${id}"]`).waitFor();
  await page.locator('.urgent-title', { hasText: WORD.slice(0, 40) }).waitFor();

  for (const [width, height] of SIZES) {
    await resizeTo(window, width, height);
    for (const theme of ['red', 'dark']) {
      await useTheme(theme);
      const boxes = await page.evaluate((selector) => {
        const fits = (element) => element.scrollWidth <= element.clientWidth;
        const lines = (element) => element.clientHeight / parseFloat(getComputedStyle(element).lineHeight);
        const title = document.querySelector(`${selector} .card-title`);
        const excerpt = document.querySelector(`${selector} .card-excerpt`);
        const flash = document.querySelector(`.flash-item[data-flash-id="${selector.match(/\d+/)[0]}"] .flash-card`);
        return {
          card: fits(document.querySelector(selector)),
          title: fits(title),
          excerpt: fits(excerpt),
          titleLines: Math.round(lines(title)),
          excerptLines: Math.round(lines(excerpt)),
          titleClamped: title.scrollHeight > title.clientHeight,
          excerptClamped: excerpt.scrollHeight > excerpt.clientHeight,
          banner: fits(document.querySelector('.urgent-banner')),
          flashCard: fits(flash),
          flashColumn: fits(document.querySelector('.flash-timeline')),
        };
      }, card);
      const where = `${width} × ${height}, ${theme}`;
      assert.deepEqual(
        boxes,
        {
          card: true,
          title: true,
          excerpt: true,
          titleLines: 2,
          excerptLines: 2,
          titleClamped: true,
          excerptClamped: true,
          banner: true,
          flashCard: true,
          flashColumn: true,
        },
        where,
      );
      const name = `${width}x${height}-${theme}`;
      await expectEllipsis(`${card} .card-title`, CLAMP_OFF, 2, `${name}-title`);
      await expectEllipsis(`${card} .card-excerpt`, CLAMP_OFF, 2, `${name}-excerpt`);
      await expectEllipsis('.urgent-title', { textOverflow: 'clip' }, 1, `${name}-banner`);
    }
  }
  await useTheme('red');
});

test('the now-playing bar breaks a long word of its title and ends its two lines on an ellipsis', async () => {
  const window = await mainWindow();
  const { id } = await control(session, 'publish', {
    title: FILE_WORD,
    body: '带音频的资讯',
    channel_id: 1,
    audio: {
      id: 'long-word',
      url: '/static/audio/long-word.wav',
      name: `${FILE_WORD}.wav`,
      size: 44,
      mime: 'audio/wav',
    },
  });
  await page.locator(`.feed-card[data-message-id="${id}"]`).click({ timeout: 20000 });
  await page.locator('.reader-panel .audio-toggle').click();
  const title = page.locator('.audio-dock .audio-dock-title');
  await title.waitFor();
  // Closed with its audio kept on, the reader leaves the bar in sight; paused, it stands still.
  await page.keyboard.press('Escape');
  const keepPlaying = page.locator('.reader-confirm-actions .primary-button');
  if (await keepPlaying.isVisible()) await keepPlaying.click();
  await page.locator('.reader-overlay').waitFor({ state: 'detached' });
  if ((await page.getAttribute('.audio-dock .audio-toggle', 'title')) === '暂停')
    await page.locator('.audio-dock .audio-toggle').click();
  assert.equal(await title.getAttribute('title'), FILE_WORD, 'the tooltip keeps the whole title');

  for (const [width, height] of SIZES) {
    await resizeTo(window, width, height);
    for (const theme of ['red', 'dark']) {
      await useTheme(theme);
      const shape = await title.evaluate((element) => ({
        fits: element.scrollWidth <= element.clientWidth,
        dockFits: element.closest('.audio-dock').scrollWidth <= element.closest('.audio-dock').clientWidth,
        lines: Math.round(element.clientHeight / parseFloat(getComputedStyle(element).lineHeight)),
        clamped: element.scrollHeight > element.clientHeight,
      }));
      const name = `${width}x${height}-${theme}-now-playing`;
      assert.deepEqual(shape, { fits: true, dockFits: true, lines: 2, clamped: true }, name);
      await expectEllipsis('.audio-dock .audio-dock-title', CLAMP_OFF, 2, name);
    }
  }
  await useTheme('red');
  await page.locator('.audio-dock .audio-dock-icon[title="停止播放"]').click();
  await page.locator('.audio-dock').waitFor({ state: 'detached' });
});
