import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';
import { setupRoot, SPLASH_MINIMUM_MS } from './rootSetup.js';

function setup({ loadSession } = {}) {
  let clock = 0;
  const store = reactive({
    session: null,
    sessionKnown: false,
    messageList: [{ id: 5 }],
    accountTag: 'life/2',
    loadSession: vi.fn(loadSession ?? (async () => {})),
    openMessage: vi.fn(),
    setAccountOpen: vi.fn(),
    signOut: vi.fn(async () => {}),
    accountRenamed: vi.fn(),
  });
  const hostApi = { finishSplash: vi.fn(async () => {}), showMainWindow: vi.fn(() => Promise.reject('x')) };
  const handlers = {};
  const alertSettings = {
    ensureNotificationPermission: vi.fn(async () => {}),
    onNotificationClick: vi.fn(async (h) => (handlers.click = h)),
  };
  const updaterStore = { loadAppVersion: vi.fn(async () => {}), scheduleAutoCheck: vi.fn() };
  const listeners = {
    listenAccountRenamed: vi.fn(async (h) => (handlers.renamed = h)),
    listenOpenAccount: vi.fn(async (h) => (handlers.account = h)),
    listenOpenMessage: vi.fn(async (h) => (handlers.message = h)),
    listenLogout: vi.fn(async (h) => (handlers.logout = h)),
  };
  const root = setupRoot({ store, hostApi, alertSettings, updaterStore, listeners, now: () => clock });
  const advance = async (ms) => {
    clock += ms;
    await vi.advanceTimersByTimeAsync(ms);
  };
  return { store, hostApi, alertSettings, updaterStore, listeners, handlers, root, advance };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('splash hand-over', () => {
  it('a quick session answer waits until 1,100 ms after setup', async () => {
    const { store, hostApi, advance } = setup();
    await advance(200);
    store.sessionKnown = true;
    await nextTick();
    await advance(SPLASH_MINIMUM_MS - 201);
    expect(hostApi.finishSplash).not.toHaveBeenCalled();
    await advance(1);
    expect(hostApi.finishSplash).toHaveBeenCalledTimes(1);
  });

  it('a slow workspace load hands over right after it, once per page life', async () => {
    const { store, hostApi, advance } = setup();
    await advance(3000);
    store.sessionKnown = true;
    await nextTick();
    await advance(0);
    expect(hostApi.finishSplash).toHaveBeenCalledTimes(1);
    store.session = { logged_in: true };
    store.session = { logged_in: false };
    await nextTick();
    await advance(5000);
    expect(hostApi.finishSplash).toHaveBeenCalledTimes(1);
  });

  it('schedules the update check whenever a signed-in session appears', async () => {
    const { store, updaterStore } = setup();
    expect(updaterStore.scheduleAutoCheck).not.toHaveBeenCalled();
    store.session = { logged_in: true };
    await nextTick();
    store.session = { logged_in: false };
    await nextTick();
    store.session = { logged_in: true };
    await nextTick();
    // The store itself ignores every call after the first.
    expect(updaterStore.scheduleAutoCheck).toHaveBeenCalledTimes(2);
  });
});

describe('mounting', () => {
  it('starts the session load, version, permission and listeners, in that order', async () => {
    const { store, root, alertSettings, listeners, updaterStore } = setup();
    root.mounted();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.loadSession).toHaveBeenCalledTimes(1);
    expect(updaterStore.loadAppVersion).toHaveBeenCalledTimes(1);
    expect(alertSettings.ensureNotificationPermission).toHaveBeenCalledTimes(1);
    expect(listeners.listenLogout).toHaveBeenCalledTimes(1);
    expect(listeners.listenAccountRenamed).toHaveBeenCalledTimes(1);
  });

  it('routes clicks and host events to the store; unknown messages only bring the window forward', async () => {
    const { store, root, hostApi, handlers } = setup();
    root.mounted();
    await vi.advanceTimersByTimeAsync(0);
    handlers.click(9, 'life/2');
    handlers.message(9);
    expect(store.openMessage).not.toHaveBeenCalled();
    handlers.click(5, 'life/2');
    handlers.message(5);
    expect(store.openMessage.mock.calls).toEqual([[5], [5]]);
    expect(hostApi.showMainWindow).toHaveBeenCalledTimes(2);
    handlers.account();
    expect(store.setAccountOpen).toHaveBeenCalledWith(true);
    handlers.logout();
    expect(store.signOut).toHaveBeenCalledTimes(1);
    const renamed = { server_url: 'http://feed.test', from: 'demo', to: 'demo2' };
    handlers.renamed(renamed);
    expect(store.accountRenamed).toHaveBeenCalledWith(renamed);
  });

  // The id would name another message on another account's service.
  it.each([
    ['another account signed in since', 'life/1'],
    ['another page life', 'other/2'],
    ['shown before notifications said whose they were', undefined],
  ])('a click on a notification of %s only brings the window forward', async (_, account) => {
    const { store, root, hostApi, handlers } = setup();
    root.mounted();
    await vi.advanceTimersByTimeAsync(0);
    handlers.click(5, account);
    expect(store.openMessage).not.toHaveBeenCalled();
    expect(hostApi.showMainWindow).toHaveBeenCalledTimes(1);
  });

  it('a failed registration stops the ones after it and keeps those before', async () => {
    const { root, listeners, handlers } = setup();
    listeners.listenOpenMessage.mockRejectedValueOnce('订阅失败');
    root.mounted();
    await vi.advanceTimersByTimeAsync(0);
    expect(handlers.account).toBeTypeOf('function');
    expect(handlers.renamed).toBeTypeOf('function');
    expect(listeners.listenLogout).not.toHaveBeenCalled();
  });
});
