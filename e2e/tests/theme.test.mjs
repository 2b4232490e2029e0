// Themes in the real program: a saved custom colour comes back at start with its derived variables,
// choosing a preset in the account centre clears them, picking a colour derives them at once, and
// the last choice is what the next start shows; the header lock-up reads on every palette.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { demoSettings, pageAt, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { ACCENT_VARIABLES } from '../../ui/src/main/stores/themeStore.js';

// #2266aa is hue 210, saturation 67 %, lightness 40 %, luma 0.35: worked out by hand, not by the code.
const BLUE = {
  '--accent': '#2266aa',
  '--accent-ink': 'hsl(210 67% 24%)',
  '--accent-soft': 'hsl(210 67% 96%)',
  '--accent-line': 'hsl(210 67% 87%)',
  '--on-accent': '#ffffff',
  '--accent-soft-2': 'hsl(210 67% 90%)',
  '--accent-ring': 'hsl(210 67% 50% / 0.12)',
  '--accent-ring-strong': 'hsl(210 67% 50% / 0.16)',
  '--accent-ring-soft': 'hsl(210 67% 50% / 0.2)',
};
// #f5c518: saturation capped at 88, light enough for dark text on it.
const YELLOW = {
  '--accent': '#f5c518',
  '--accent-ink': 'hsl(47 88% 37%)',
  '--accent-soft': 'hsl(47 88% 96%)',
  '--accent-line': 'hsl(47 88% 87%)',
  '--on-accent': '#241a10',
  '--accent-soft-2': 'hsl(47 88% 90%)',
  '--accent-ring': 'hsl(47 88% 50% / 0.12)',
  '--accent-ring-strong': 'hsl(47 88% 50% / 0.16)',
  '--accent-ring-soft': 'hsl(47 88% 50% / 0.2)',
};

let session;
let page;

async function openPage() {
  page = await pageAt(session, '/index.html');
  // The root component mounts only after the bootstrap applied the saved preferences.
  await page.waitForFunction(() => window.__tesserinPage?.feedStore.sessionKnown === true, null, { timeout: 20000 });
}

before(async () => {
  session = await startSession({
    settings: (url) => demoSettings(url, { theme: 'custom', custom_color: '#2266AA' }),
  });
  await openPage();
});

after(async () => {
  if (session) await stopSession(session);
});

/** What the html element carries: its theme, its inline accent variables and a few used colours. */
function palette() {
  return page.evaluate((names) => {
    const root = document.documentElement;
    const probe = document.createElement('button');
    probe.className = 'primary-button';
    document.body.append(probe);
    const used = getComputedStyle(probe);
    const result = {
      theme: root.getAttribute('data-theme'),
      inline: Object.fromEntries(names.map((n) => [n, root.style.getPropertyValue(n).trim()]).filter(([, v]) => v)),
      button: `${used.backgroundColor} on ${used.color}`,
      scheme: getComputedStyle(root).colorScheme,
    };
    probe.remove();
    return result;
  }, ACCENT_VARIABLES);
}

function savedSettings() {
  const configRoot = join(session.temp, 'config');
  for (const folder of readdirSync(configRoot)) {
    try {
      return JSON.parse(readFileSync(join(configRoot, folder, 'settings.json'), 'utf8'));
    } catch {
      // not the program's folder
    }
  }
  throw new Error('no settings.json written');
}

async function openAppearanceTab() {
  if (!(await page.locator('.account-card').count())) {
    await page.evaluate(() => window.__tesserinPage.feedStore.setAccountOpen(true));
    await page.waitForSelector('.account-card');
  }
  await page.locator('.account-tab', { hasText: '外观' }).click();
  await page.waitForSelector('.theme-grid');
}

async function chooseCard(label) {
  await openAppearanceTab();
  await page.locator('.theme-card', { hasText: label }).click();
}

/** The colour input reports every input event while the user drags in the picker. */
async function pickColour(hex) {
  await openAppearanceTab();
  await page.locator('.custom-color-input').evaluate((input, value) => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, hex);
}

test('a saved custom colour starts with its nine derived variables', async () => {
  assert.deepEqual(await palette(), {
    theme: 'custom',
    inline: BLUE,
    button: 'rgb(34, 102, 170) on rgb(255, 255, 255)',
    scheme: 'light',
  });
});

test('choosing a preset clears the derived variables and saves the choice', async () => {
  await chooseCard('暗夜');
  await waitFor('the dark palette', async () => (await palette()).theme === 'dark');
  assert.deepEqual(await palette(), {
    theme: 'dark',
    inline: {},
    button: 'rgb(224, 178, 90) on rgb(42, 28, 5)',
    scheme: 'dark',
  });
  await waitFor('settings.json holding the dark theme', () => savedSettings().theme === 'dark');
  assert.equal(await page.locator('.theme-card.active').count(), 1);
  assert.match(await page.locator('.theme-card.active').innerText(), /暗夜/);
});

test('picking a colour switches to the custom palette at once and saves it', async () => {
  await pickColour('#F5C518');
  await waitFor('the custom palette', async () => (await palette()).theme === 'custom');
  assert.deepEqual(await palette(), {
    theme: 'custom',
    inline: YELLOW,
    button: 'rgb(245, 197, 24) on rgb(36, 26, 16)',
    scheme: 'light',
  });
  await waitFor('settings.json holding the colour', () => savedSettings().custom_color === '#f5c518');
  assert.equal(savedSettings().theme, 'custom');
});

/**
 * Contrast (WCAG ratio) between the header lock-up's wordmark, as the picture shown draws it, and the
 * header's ground: its glass over the workspace's canvas.
 */
function lockupContrast() {
  return page.evaluate(async () => {
    const picture = document.querySelector('.brand-lockup');
    await picture.decode();
    const canvas = document.createElement('canvas');
    canvas.width = picture.naturalWidth;
    canvas.height = picture.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(picture, 0, 0);
    // The wordmark stands right of the emblem, which fills the left quarter.
    const from = Math.round(canvas.width * 0.3);
    const { data } = context.getImageData(from, 0, canvas.width - from, canvas.height);
    const word = [0, 0, 0];
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] < 250) continue;
      for (let c = 0; c < 3; c++) word[c] += data[i + c];
      count += 1;
    }
    const rgba = (element) =>
      getComputedStyle(element)
        .backgroundColor.match(/[\d.]+/g)
        .map(Number)
        .concat(1)
        .slice(0, 4);
    const [gr, gg, gb, alpha] = rgba(document.querySelector('.app-header'));
    const under = rgba(document.querySelector('.app-shell'));
    const ground = [gr, gg, gb].map((v, c) => v * alpha + under[c] * (1 - alpha));
    const luminance = (rgb) => {
      const [r, g, b] = rgb.map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [light, dark] = [luminance(word.map((v) => v / count)), luminance(ground)].sort((a, b) => b - a);
    return (light + 0.05) / (dark + 0.05);
  });
}

test("the header lock-up's wordmark stands out from the header on every palette", async () => {
  for (const [label, theme] of [
    ['中国红', 'red'],
    ['暖金', 'gold'],
    ['青蓝', 'ocean'],
    ['暗夜', 'dark'],
    ['自定义', 'custom'],
  ]) {
    await chooseCard(label);
    await waitFor(`the ${theme} palette`, async () => (await palette()).theme === theme);
    const contrast = await lockupContrast();
    assert.ok(contrast >= 4.5, `${label}: the wordmark's contrast with the header is ${contrast.toFixed(2)}`);
  }
});

test('the next start shows the last choice, derived from the saved colour', async () => {
  await chooseCard('青蓝');
  await chooseCard('自定义');
  await waitFor('settings.json holding the custom theme', () => savedSettings().theme === 'custom');
  const dir = session.temp;
  await stopSession(session, { keepDir: true });
  session = await startSession({ dir });
  await openPage();
  assert.deepEqual(await palette(), {
    theme: 'custom',
    inline: YELLOW,
    button: 'rgb(245, 197, 24) on rgb(36, 26, 16)',
    scheme: 'light',
  });
});
