import { describe, expect, it } from 'vitest';
import { lockupFor } from './brandLockup.js';
import { CUSTOM_THEME, themePresets } from '../../stores/themeStore.js';

describe('lockupFor', () => {
  it.each([...themePresets.map((preset) => preset.key), CUSTOM_THEME])('palette %s', (theme) => {
    const light = lockupFor(theme).includes('brand-lockup-light');
    expect(light).toBe(theme === 'dark');
  });
});
