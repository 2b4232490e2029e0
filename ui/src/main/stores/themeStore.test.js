// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import {
  ACCENT_VARIABLES,
  createThemeStore,
  deriveCustomPalette,
  normalizeHexColor,
  normalizeThemeKey,
  themePresets,
} from './themeStore.js';

function inlineVariables(root) {
  return ACCENT_VARIABLES.map((name) => [name, root.style.getPropertyValue(name)]).filter(([, value]) => value !== '');
}

function freshStore({ invoke } = {}) {
  const root = document.createElement('html');
  const calls = [];
  const store = createThemeStore({
    root,
    invoke:
      invoke ??
      ((command, args) => {
        calls.push([command, args]);
        return Promise.resolve({ theme: 'ignored' });
      }),
  });
  return { root, store, calls };
}

describe('custom palette derivation', () => {
  it.each([
    [
      'the red accent',
      '#c8102e',
      {
        '--accent': '#c8102e',
        '--accent-ink': 'hsl(350 85% 26%)',
        '--accent-soft': 'hsl(350 85% 96%)',
        '--accent-line': 'hsl(350 85% 87%)',
        '--accent-soft-2': 'hsl(350 85% 90%)',
        '--on-accent': '#ffffff',
        '--accent-ring': 'hsl(350 85% 50% / 0.12)',
        '--accent-ring-strong': 'hsl(350 85% 50% / 0.16)',
        '--accent-ring-soft': 'hsl(350 85% 50% / 0.2)',
      },
    ],
    [
      'a light, over-saturated yellow',
      '#f5c518',
      {
        '--accent': '#f5c518',
        '--accent-ink': 'hsl(47 88% 37%)',
        '--accent-soft': 'hsl(47 88% 96%)',
        '--accent-line': 'hsl(47 88% 87%)',
        '--accent-soft-2': 'hsl(47 88% 90%)',
        '--on-accent': '#241a10',
        '--accent-ring': 'hsl(47 88% 50% / 0.12)',
        '--accent-ring-strong': 'hsl(47 88% 50% / 0.16)',
        '--accent-ring-soft': 'hsl(47 88% 50% / 0.2)',
      },
    ],
  ])('%s gives the nine accent variables in order', (_, color, expected) => {
    const palette = deriveCustomPalette(color);
    expect(palette.map(([name]) => name)).toEqual([
      '--accent',
      '--accent-ink',
      '--accent-soft',
      '--accent-line',
      '--accent-soft-2',
      '--on-accent',
      '--accent-ring',
      '--accent-ring-strong',
      '--accent-ring-soft',
    ]);
    expect(Object.fromEntries(palette)).toEqual(expected);
  });

  // [colour, ink, on-accent, soft]
  it.each([
    ['#808080', 'hsl(0 0% 34%)', '#ffffff', 'hsl(0 0% 96%)'],
    ['#000000', 'hsl(0 0% 24%)', '#ffffff', 'hsl(0 0% 96%)'],
    ['#ffffff', 'hsl(0 0% 39%)', '#241a10', 'hsl(0 0% 96%)'],
    // Green and blue sectors; a dark pick is lifted into the ink band, a pale one capped by it.
    // Pure green is bright to the eye yet below the luma threshold (0.587); yellow is above it.
    ['#00ff00', 'hsl(120 88% 34%)', '#ffffff', 'hsl(120 88% 96%)'],
    ['#ffff00', 'hsl(60 88% 34%)', '#241a10', 'hsl(60 88% 96%)'],
    ['#0a1e5a', 'hsl(225 80% 24%)', '#ffffff', 'hsl(225 80% 96%)'],
    // Red is the channel at max, and the hue wraps below zero into the upper degrees.
    ['#ff0080', 'hsl(330 88% 34%)', '#ffffff', 'hsl(330 88% 96%)'],
  ])('%s: ink %s, text on accent %s', (color, ink, onAccent, soft) => {
    const palette = Object.fromEntries(deriveCustomPalette(color));
    expect(palette['--accent-ink']).toBe(ink);
    expect(palette['--on-accent']).toBe(onAccent);
    expect(palette['--accent-soft']).toBe(soft);
  });
});

describe('normalisation', () => {
  it.each([
    ['red', 'red'],
    ['gold', 'gold'],
    ['ocean', 'ocean'],
    ['dark', 'dark'],
    ['custom', 'custom'],
    ['blue', 'red'],
    ['', 'red'],
    [undefined, 'red'],
    [null, 'red'],
    ['Dark', 'red'],
  ])('theme %j becomes %j', (input, expected) => {
    expect(normalizeThemeKey(input)).toBe(expected);
  });

  it.each([
    ['#1A2B3C', '#1a2b3c'],
    ['#c8102e', '#c8102e'],
    ['abc', '#c8102e'],
    ['#abc', '#c8102e'],
    [' #1a2b3c', '#c8102e'],
    ['red', '#c8102e'],
    ['#1a2b3g', '#c8102e'],
    [undefined, '#c8102e'],
    [0x1a2b3c, '#c8102e'],
  ])('colour %j becomes %j', (input, expected) => {
    expect(normalizeHexColor(input)).toBe(expected);
  });

  it('lists the four presets in order with their cards', () => {
    expect(themePresets.map((p) => [p.key, p.label, p.hint, ...p.swatch])).toEqual([
      ['red', '中国红', '默认 · 喜庆稳重', '#c8102e', '#fff8f7'],
      ['gold', '暖金', '纸感暖白', '#d9a02f', '#fdfbf6'],
      ['ocean', '青蓝', '清爽冷静', '#2f7fb5', '#f7fafc'],
      ['dark', '暗夜', '深色低亮度', '#e0b25a', '#1b1a18'],
    ]);
  });
});

describe('themeStore', () => {
  it('marks the red palette as soon as it exists, without saving', () => {
    const { root, store, calls } = freshStore();
    expect(root.getAttribute('data-theme')).toBe('red');
    expect([store.currentTheme, store.customColor]).toEqual(['red', '#c8102e']);
    expect(inlineVariables(root)).toEqual([]);
    expect(calls).toEqual([]);
  });

  it('a custom colour sets the derived variables inline and saves the normalised colour', () => {
    const { root, store, calls } = freshStore();
    store.chooseCustomColor('#F5C518');
    expect(store.customColor).toBe('#f5c518');
    expect(store.currentTheme).toBe('custom');
    expect(root.getAttribute('data-theme')).toBe('custom');
    expect(inlineVariables(root)).toEqual(
      deriveCustomPalette('#f5c518').sort(([a], [b]) => ACCENT_VARIABLES.indexOf(a) - ACCENT_VARIABLES.indexOf(b)),
    );
    expect(calls).toEqual([['set_custom_color', { color: '#f5c518' }]]);
  });

  it.each(['red', 'gold', 'ocean', 'dark'])('switching from custom to %s clears every inline variable', (preset) => {
    const { root, store, calls } = freshStore();
    store.chooseCustomColor('#2266aa');
    store.chooseTheme(preset);
    expect(root.getAttribute('data-theme')).toBe(preset);
    expect(inlineVariables(root)).toEqual([]);
    expect(root.getAttribute('style') ?? '').toBe('');
    expect(calls.at(-1)).toEqual(['set_theme', { theme: preset }]);
  });

  it('choosing the custom card again re-derives from the kept colour', () => {
    const { root, store } = freshStore();
    store.chooseCustomColor('#2266aa');
    store.chooseTheme('dark');
    store.chooseTheme('custom');
    expect(root.style.getPropertyValue('--accent')).toBe('#2266aa');
    expect(inlineVariables(root)).toHaveLength(9);
  });

  it('choosing custom without ever picking a colour derives from the default colour', () => {
    const { root, store } = freshStore();
    store.chooseTheme('custom');
    expect(root.style.getPropertyValue('--accent-ink')).toBe('hsl(350 85% 26%)');
  });

  it('start-up order: the colour is loaded before the theme is applied, and nothing is saved', () => {
    const { root, store, calls } = freshStore();
    store.loadCustomColor('#0A1E5A');
    expect(root.getAttribute('data-theme')).toBe('red');
    expect(inlineVariables(root)).toEqual([]);
    store.applyTheme('custom');
    expect(root.style.getPropertyValue('--accent')).toBe('#0a1e5a');
    expect(root.style.getPropertyValue('--accent-ink')).toBe('hsl(225 80% 24%)');
    expect(calls).toEqual([]);
  });

  it.each([
    ['blue', 'red'],
    [undefined, 'red'],
    ['ocean', 'ocean'],
  ])('a saved theme %j is applied as %j', (saved, applied) => {
    const { root, store } = freshStore();
    store.applyTheme(saved);
    expect(store.currentTheme).toBe(applied);
    expect(root.getAttribute('data-theme')).toBe(applied);
  });

  it.each([
    ['rejects', () => Promise.reject('写入设置失败')],
    [
      'throws',
      () => {
        throw new Error('宿主桥接不可用');
      },
    ],
  ])('a save that %s leaves the chosen theme applied', async (_, invoke) => {
    const { root, store } = freshStore({ invoke });
    store.chooseTheme('gold');
    store.chooseCustomColor('#123456');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(root.getAttribute('data-theme')).toBe('custom');
    expect(root.style.getPropertyValue('--accent')).toBe('#123456');
  });
});
