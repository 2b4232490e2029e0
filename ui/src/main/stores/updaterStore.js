// The running version, the update check and the installation of an offered update.
// Everything behind a check and an installation (manifest, signature, unpacking) is the host's;
// this store decides when to ask, what the user sees, and keeps the offer across sign-outs.
import { reactive } from 'vue';
import { checkUpdate, getVersion } from '../../bridge/host.js';
import { feedStore } from './feedStore.js';

export const UPDATE_CHECK_TIMEOUT_MS = 15000;
export const AUTO_CHECK_DELAY_MS = 5000;
// Until the finish event arrives the bar stops short of full, even when every byte is in.
const LAST_PERCENT_BEFORE_FINISH = 99;

/** The text of a failure as the host gave it. */
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

/**
 * @param {object} deps
 * @param {{getVersion: Function, checkUpdate: Function}} deps.updater the shell's updater facility
 * @param {(text: string) => void} deps.showToast
 * @param {(fn: Function, ms: number) => unknown} [deps.setTimer]
 */
export function createUpdaterStore({ updater, showToast, setTimer = setTimeout }) {
  // The facility's handle and the once-per-page flag are bookkeeping, not display state.
  let pendingUpdate = null;
  let autoCheckScheduled = false;
  // Each installation gets a new number; a dismissed one no longer moves the bar.
  let installation = 0;

  const store = reactive({
    appVersion: '',
    checkingUpdate: false,
    installingUpdate: false,
    installProgress: null,
    updateError: '',
    updateOffer: null,
    get pendingUpdate() {
      return pendingUpdate;
    },
    get autoCheckScheduled() {
      return autoCheckScheduled;
    },
    loadAppVersion,
    checkForUpdate,
    scheduleAutoCheck,
    installUpdate,
    dismissUpdate,
  });

  async function loadAppVersion() {
    if (store.appVersion) return;
    try {
      const version = await updater.getVersion();
      if (typeof version === 'string') store.appVersion = version;
    } catch {
      // The header then shows no version and the dialog shows "-".
    }
  }

  async function checkForUpdate(manual = false) {
    if (store.checkingUpdate || store.installingUpdate) return;
    store.checkingUpdate = true;
    store.updateError = '';
    try {
      const update = await updater.checkUpdate({ timeout: UPDATE_CHECK_TIMEOUT_MS });
      if (!update) {
        if (manual) showToast(store.appVersion ? `已是最新版本 v${store.appVersion}` : '已是最新版本');
      } else {
        // A newer offer replaces the one shown; the host would otherwise keep the earlier one.
        const earlier = pendingUpdate;
        pendingUpdate = update;
        store.updateOffer = { version: update.version, body: update.body ?? '', date: update.date ?? '' };
        if (earlier && earlier !== update) releaseHandle(earlier);
      }
    } catch (error) {
      store.updateError = errorText(error);
      if (manual) showToast(`检查更新失败：${store.updateError}`);
    } finally {
      store.checkingUpdate = false;
    }
  }

  function scheduleAutoCheck(delay = AUTO_CHECK_DELAY_MS) {
    if (autoCheckScheduled) return;
    autoCheckScheduled = true;
    setTimer(() => checkForUpdate(false), delay);
  }

  async function installUpdate() {
    if (!pendingUpdate || store.installingUpdate) return;
    store.installingUpdate = true;
    store.updateError = '';
    store.installProgress = null;
    const current = ++installation;
    const isCurrent = () => current === installation;
    let total = 0;
    let received = 0;
    const onEvent = (event) => {
      if (!isCurrent()) return;
      switch (event?.event) {
        case 'Started':
          total = event.data?.contentLength ?? 0;
          store.installProgress = total > 0 ? 0 : null;
          break;
        case 'Progress':
          received += event.data?.chunkLength ?? 0;
          store.installProgress =
            total > 0 ? Math.min(LAST_PERCENT_BEFORE_FINISH, Math.round((received / total) * 100)) : null;
          break;
        case 'Finished':
          store.installProgress = 100;
          break;
      }
    };
    try {
      await pendingUpdate.downloadAndInstall(onEvent);
      // Installed: the dialog keeps its full bar; the new version starts with the next run.
    } catch (error) {
      const text = errorText(error);
      if (isCurrent()) {
        store.installingUpdate = false;
        store.installProgress = null;
        store.updateError = text;
      }
      showToast(`更新失败：${text}`);
    }
  }

  function dismissUpdate() {
    installation += 1;
    store.updateOffer = null;
    store.updateError = '';
    store.installingUpdate = false;
    store.installProgress = null;
    const handle = pendingUpdate;
    pendingUpdate = null;
    if (handle) releaseHandle(handle);
  }

  /** Frees the host side of a handle; a failed release changes nothing for the user. */
  function releaseHandle(handle) {
    Promise.resolve()
      .then(() => handle.close())
      .catch(() => {});
  }

  return store;
}

export const updaterStore = createUpdaterStore({
  updater: { getVersion, checkUpdate },
  showToast: (text) => feedStore.showToast(text),
});
