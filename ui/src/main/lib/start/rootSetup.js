// The root component's wiring, kept out of the component so it can be exercised with fakes:
// the splash hand-over, the host's application events, notification clicks and the update check.
import { watch } from 'vue';
import { markStartStep } from './startMarks.js';

// The splash stays at least this long after the root is set up, so it never merely flashes.
export const SPLASH_MINIMUM_MS = 1100;

/**
 * Call during the root component's setup; run the answer's `mounted` from its mount hook.
 * @param {object} deps store, hostApi, alertSettings, updaterStore, listeners ({listenAccountRenamed,
 *   listenOpenAccount, listenOpenMessage, listenLogout}), now (monotonic ms)
 */
export function setupRoot({ store, hostApi, alertSettings, updaterStore, listeners, now = () => performance.now() }) {
  const isLoaded = (id) => store.messageList.some((message) => message.id === id);

  async function registerListeners() {
    try {
      // First: where an account's lists are stored follows this event signed in or not, and a
      // registration that fails keeps the ones after it from being made.
      await listeners.listenAccountRenamed((payload) => store.accountRenamed(payload));
      await alertSettings.onNotificationClick((id, account) => {
        // Every click brings the window forward. Ids are per service, and a notification outlives
        // its account's session: one shown for another account (or before notifications said whose
        // they were) opens no message.
        hostApi.showMainWindow().catch(() => {});
        if (account !== undefined && account === store.accountTag && isLoaded(id)) store.openMessage(id);
      });
      await listeners.listenOpenAccount(() => store.setAccountOpen(true));
      await listeners.listenOpenMessage((id) => {
        if (isLoaded(id)) store.openMessage(id);
      });
      await listeners.listenLogout(() => {
        store.signOut().catch(() => {});
      });
    } catch {
      /* the registrations made so far stay in force */
    }
  }

  function mounted() {
    store.loadSession();
    Promise.resolve()
      .then(() => updaterStore?.loadAppVersion?.())
      .catch(() => {});
    alertSettings.ensureNotificationPermission();
    registerListeners();
  }

  watch(
    () => store.session?.logged_in,
    (loggedIn) => {
      if (loggedIn === true) updaterStore?.scheduleAutoCheck?.();
    },
    { immediate: true },
  );

  const setupAt = now();
  watch(
    () => store.sessionKnown,
    (known) => {
      if (!known) return;
      markStartStep('session known');
      const wait = Math.max(0, SPLASH_MINIMUM_MS - (now() - setupAt));
      setTimeout(() => {
        hostApi.finishSplash().catch(() => {});
      }, wait);
    },
  );

  return { mounted, setupAt };
}
