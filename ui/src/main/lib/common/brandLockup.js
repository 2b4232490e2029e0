// The brand lock-up in the variant that reads on the current palette: the dark wordmark on the light
// palettes (the custom one included, which keeps the light grounds), the light wordmark on the dark
// palette. The start-up applies the saved theme before the first mount, so the first frame already
// shows the right variant.
import { computed } from 'vue';
import { themeStore } from '../../stores/themeStore.js';
import darkWordmark from '../../../assets/generated/brand-lockup.png';
import lightWordmark from '../../../assets/generated/brand-lockup-light.png';

const DARK_PALETTES = new Set(['dark']);

export function lockupFor(theme) {
  return DARK_PALETTES.has(theme) ? lightWordmark : darkWordmark;
}

export const brandLockup = computed(() => lockupFor(themeStore.currentTheme));
