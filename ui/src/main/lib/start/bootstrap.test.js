import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bootstrap, detectPlatform, PREFERENCES_WAIT_MS } from './bootstrap.js';

describe('detectPlatform', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/102', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'macos'],
    ['something mac os x', 'macos'],
    ['Mozilla/5.0 (Macintosh; Linux) both', 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64) QtWebEngine/6.4.2 Chrome/102', 'linux'],
    ['X11; FreeBSD', 'linux'],
    ['', 'other'],
    [undefined, 'other'],
  ])('%j → %s', (ua, platform) => {
    expect(detectPlatform(ua)).toBe(platform);
  });
});

describe('bootstrap', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(answer) {
    const steps = [];
    const root = { dataset: {} };
    const themeStore = {
      currentTheme: 'red',
      applyTheme: vi.fn((t) => steps.push(['applyTheme', t])),
      loadCustomColor: vi.fn((c) => steps.push(['loadCustomColor', c])),
    };
    const alertSettings = { applySoundChoice: vi.fn((c) => steps.push(['applySoundChoice', c])) };
    const feedStore = { applyChannelOrder: vi.fn((o) => steps.push(['applyChannelOrder', o])) };
    const invoke = vi.fn(() => answer);
    const mount = vi.fn(() => steps.push(['mount']));
    const started = bootstrap({
      root,
      userAgent: 'Mozilla/5.0 (X11; Linux x86_64)',
      invoke,
      themeStore,
      alertSettings,
      feedStore,
      mount,
    });
    return { steps, root, started, invoke, mount };
  }

  const PREFS = { theme: 'custom', sound_choice: 'boy', channel_order: [3, 1], custom_color: '#123abc' };

  it('marks the platform, applies the default palette, then the preferences in order, then mounts', async () => {
    const { steps, root, started, invoke } = setup(Promise.resolve(PREFS));
    await started;
    expect(root.dataset.platform).toBe('linux');
    expect(invoke).toHaveBeenCalledWith('get_preferences', {});
    expect(steps).toEqual([
      ['applyTheme', 'red'],
      ['loadCustomColor', '#123abc'],
      ['applyTheme', 'custom'],
      ['applySoundChoice', 'boy'],
      ['applyChannelOrder', [3, 1]],
      ['mount'],
    ]);
  });

  it.each([
    ['after the wait', () => new Promise((resolve) => setTimeout(() => resolve(PREFS), 2000))],
    ['failing', () => Promise.reject('未知命令')],
  ])('preferences answering %s leave the defaults and still mount', async (_, answer) => {
    const { steps, started, mount } = setup(answer());
    await vi.advanceTimersByTimeAsync(PREFERENCES_WAIT_MS);
    await started;
    expect(mount).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(steps).toEqual([['applyTheme', 'red'], ['mount']]);
  });

  it('mounts no later than the wait when the host never answers', async () => {
    const { started, mount } = setup(new Promise(() => {}));
    await vi.advanceTimersByTimeAsync(PREFERENCES_WAIT_MS - 1);
    expect(mount).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await started;
    expect(mount).toHaveBeenCalledTimes(1);
  });

  it('an absent channel order applies as an empty list', async () => {
    const { steps, started } = setup(
      Promise.resolve({ theme: 'gold', sound_choice: 'system', custom_color: '#c8102e' }),
    );
    await started;
    expect(steps).toContainEqual(['applyChannelOrder', []]);
  });
});
