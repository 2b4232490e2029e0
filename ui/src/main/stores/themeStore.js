// The main page's colour theme: which palette the html element shows, and the user's saved choice.
// A palette is a block of custom properties in the style sheet selected by `data-theme`; the custom
// theme keeps the red palette and overrides only the accent variables inline, derived from one colour.
import { markRaw, reactive } from 'vue';
import { invoke as bridgeInvoke } from '../../bridge/channel.js';

export const DEFAULT_THEME = 'red';
export const DEFAULT_CUSTOM_COLOR = '#c8102e';
export const CUSTOM_THEME = 'custom';

export const themePresets = Object.freeze([
  Object.freeze({
    key: 'red',
    label: '中国红',
    hint: '默认 · 喜庆稳重',
    swatch: Object.freeze(['#c8102e', '#fff8f7']),
  }),
  Object.freeze({ key: 'gold', label: '暖金', hint: '纸感暖白', swatch: Object.freeze(['#d9a02f', '#fdfbf6']) }),
  Object.freeze({ key: 'ocean', label: '青蓝', hint: '清爽冷静', swatch: Object.freeze(['#2f7fb5', '#f7fafc']) }),
  Object.freeze({ key: 'dark', label: '暗夜', hint: '深色低亮度', swatch: Object.freeze(['#e0b25a', '#1b1a18']) }),
]);

/** The variables the custom palette sets inline, in the order it sets them. */
export const ACCENT_VARIABLES = Object.freeze([
  '--accent',
  '--accent-ink',
  '--accent-soft',
  '--accent-line',
  '--on-accent',
  '--accent-soft-2',
  '--accent-ring',
  '--accent-ring-strong',
  '--accent-ring-soft',
]);

const themeKeys = new Set([...themePresets.map((preset) => preset.key), CUSTOM_THEME]);
const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

// The derived shades keep the picked hue but cap saturation, so a neon pick still gives calm grounds;
// only the ink follows the pick's lightness, within a band that stays readable on white.
const MAX_SATURATION = 88;
const INK_LIGHTNESS_BAND = [35, 55];
const INK_DARKENING = 16;
const MIN_INK_LIGHTNESS = 24;
const SOFT_LIGHTNESS = 96;
const LINE_LIGHTNESS = 87;
const SOFT_2_LIGHTNESS = 90;
const RING_LIGHTNESS = 50;
const LIGHT_ACCENT_LUMA = 0.62;
const INK_ON_LIGHT_ACCENT = '#241a10';
const INK_ON_DARK_ACCENT = '#ffffff';

export function normalizeThemeKey(theme) {
  return typeof theme === 'string' && themeKeys.has(theme) ? theme : DEFAULT_THEME;
}

export function normalizeHexColor(color) {
  return typeof color === 'string' && HEX_COLOR.test(color) ? color.toLowerCase() : DEFAULT_CUSTOM_COLOR;
}

/** Hue in degrees, saturation and lightness in percent, unrounded. */
export function hexToHsl(color) {
  const [R, G, B] = [1, 3, 5].map((at) => parseInt(color.slice(at, at + 2), 16));
  const [r, g, b] = [R / 255, G / 255, B / 255];
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const chroma = max - min;
  const lightness = (max + min) / 2;
  let hue = 0;
  let saturation = 0;
  if (chroma !== 0) {
    saturation = chroma / (1 - Math.abs(2 * lightness - 1));
    let sector;
    if (max === r) sector = ((g - b) / chroma) % 6;
    else if (max === g) sector = (b - r) / chroma + 2;
    else sector = (r - g) / chroma + 4;
    hue = (sector * 60 + 360) % 360;
  }
  return {
    hue,
    saturation: saturation * 100,
    lightness: lightness * 100,
    luma: (299 * R + 587 * G + 114 * B) / 255000,
  };
}

function hsl(hue, saturation, lightness, alpha) {
  const base = `hsl(${Math.round(hue)} ${Math.round(saturation)}% ${Math.round(lightness)}%`;
  return alpha === undefined ? `${base})` : `${base} / ${alpha})`;
}

/** The custom palette of a normalised colour, as [variable, value] pairs in the order they are set. */
export function deriveCustomPalette(color) {
  const { hue, saturation, lightness, luma } = hexToHsl(color);
  const s = Math.min(MAX_SATURATION, saturation);
  const inkBandLightness = Math.min(INK_LIGHTNESS_BAND[1], Math.max(INK_LIGHTNESS_BAND[0], lightness));
  return [
    ['--accent', color],
    ['--accent-ink', hsl(hue, s, Math.max(MIN_INK_LIGHTNESS, inkBandLightness - INK_DARKENING))],
    ['--accent-soft', hsl(hue, s, SOFT_LIGHTNESS)],
    ['--accent-line', hsl(hue, s, LINE_LIGHTNESS)],
    ['--accent-soft-2', hsl(hue, s, SOFT_2_LIGHTNESS)],
    ['--on-accent', luma > LIGHT_ACCENT_LUMA ? INK_ON_LIGHT_ACCENT : INK_ON_DARK_ACCENT],
    ['--accent-ring', hsl(hue, s, RING_LIGHTNESS, 0.12)],
    ['--accent-ring-strong', hsl(hue, s, RING_LIGHTNESS, 0.16)],
    ['--accent-ring-soft', hsl(hue, s, RING_LIGHTNESS, 0.2)],
  ];
}

/**
 * @param {{root: HTMLElement | null, invoke: (command: string, args: object) => Promise<unknown>}} deps
 *   root is the element that carries the palette (the html element); invoke reaches the host.
 */
export function createThemeStore({ root, invoke }) {
  function clearCustomPalette() {
    for (const name of ACCENT_VARIABLES) root?.style.removeProperty(name);
  }

  function applyCustomPalette(color) {
    for (const [name, value] of deriveCustomPalette(color)) root?.style.setProperty(name, value);
  }

  // The host keeps the choice in its settings file; the page goes on with what it applied even when
  // the save fails, and the next start shows whatever was last saved.
  function save(command, args) {
    try {
      Promise.resolve(invoke(command, args)).catch(() => {});
    } catch {
      // A bridge that is not there yet fails the same way as a refused save.
    }
  }

  const store = reactive({
    themePresets: markRaw(themePresets),
    currentTheme: DEFAULT_THEME,
    customColor: DEFAULT_CUSTOM_COLOR,

    applyTheme(theme) {
      store.currentTheme = normalizeThemeKey(theme);
      clearCustomPalette();
      root?.setAttribute('data-theme', store.currentTheme);
      if (store.currentTheme === CUSTOM_THEME) applyCustomPalette(store.customColor);
    },

    loadCustomColor(color) {
      store.customColor = normalizeHexColor(color);
    },

    chooseTheme(theme) {
      store.applyTheme(theme);
      save('set_theme', { theme });
    },

    chooseCustomColor(color) {
      store.customColor = normalizeHexColor(color);
      store.applyTheme(CUSTOM_THEME);
      save('set_custom_color', { color: store.customColor });
    },
  });

  // The html element carries a palette from the first paint, before any preference arrives.
  store.applyTheme(store.currentTheme);
  return store;
}

export const themeStore = createThemeStore({
  root: typeof document === 'undefined' ? null : document.documentElement,
  invoke: bridgeInvoke,
});
