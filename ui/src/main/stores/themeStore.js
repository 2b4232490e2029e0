// Palette selection: the html element's data-theme attribute picks the palette of the style sheet.
import { reactive } from 'vue';

export const themeStore = reactive({
  currentTheme: 'red',
  customColor: '#c8102e',
  applyTheme(theme) {
    themeStore.currentTheme = theme || 'red';
    document.documentElement.dataset.theme = themeStore.currentTheme;
  },
  loadCustomColor(color) {
    if (typeof color === 'string' && /^#[0-9a-f]{6}$/i.test(color)) themeStore.customColor = color.toLowerCase();
  },
});
