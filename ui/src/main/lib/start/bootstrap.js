// How the main page starts: platform mark and default palette first, then the saved preferences
// (waited for only briefly), then the root component.

export const PREFERENCES_WAIT_MS = 1500;

export function detectPlatform(userAgent) {
  const text = String(userAgent ?? '').toLowerCase();
  if (text.includes('windows')) return 'windows';
  if (text.includes('mac os x') || text.includes('macintosh')) return 'macos';
  if (text.includes('linux') || text.includes('x11')) return 'linux';
  return 'other';
}

/** The preferences, or null when the host fails or takes longer than `waitMs`; a late answer is ignored. */
export function readPreferences(invoke, waitMs = PREFERENCES_WAIT_MS) {
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), waitMs);
  });
  const answer = Promise.resolve()
    .then(() => invoke('get_preferences', {}))
    .catch(() => null);
  return Promise.race([answer, timeout]).finally(() => clearTimeout(timer));
}

/**
 * Applies the preferences in the order that lets a saved custom theme derive from the saved colour.
 * Nothing is written back; a value that cannot be applied leaves the defaults.
 */
export function applyPreferences(preferences, { themeStore, alertSettings, feedStore }) {
  if (!preferences || typeof preferences !== 'object') return;
  try {
    themeStore.loadCustomColor(preferences.custom_color);
    themeStore.applyTheme(preferences.theme);
    alertSettings.applySoundChoice(preferences.sound_choice);
    feedStore.applyChannelOrder(preferences.channel_order ?? []);
  } catch {
    /* the defaults stay */
  }
}

/** The whole start sequence; `mount` creates and mounts the root component. */
export async function bootstrap({ root, userAgent, invoke, themeStore, alertSettings, feedStore, mount }) {
  root.dataset.platform = detectPlatform(userAgent);
  themeStore.applyTheme(themeStore.currentTheme);
  try {
    applyPreferences(await readPreferences(invoke), { themeStore, alertSettings, feedStore });
  } catch {
    /* the defaults stay */
  }
  mount();
}
