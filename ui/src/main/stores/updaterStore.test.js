import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../../testing/deferred.js';
import { createUpdaterStore, UPDATE_CHECK_TIMEOUT_MS } from './updaterStore.js';

// A stand-in for the shell's updater facility whose answers the test controls.
function fakeUpdater({ version = '0.9.0', found = null } = {}) {
  const handle = (offer) => {
    const install = { onEvent: null, ...deferred() };
    return {
      ...offer,
      install,
      downloadAndInstall: vi.fn((onEvent) => {
        install.onEvent = onEvent;
        return install.promise;
      }),
      close: vi.fn(() => Promise.resolve()),
    };
  };
  const updater = {
    getVersion: vi.fn(() => (version instanceof Error ? Promise.reject(version) : Promise.resolve(version))),
    checkUpdate: vi.fn(() => Promise.resolve(found ? handle(found) : null)),
    handle,
  };
  return updater;
}

function makeStore(updater) {
  const toasts = [];
  const timers = [];
  const store = createUpdaterStore({
    updater,
    showToast: (text) => toasts.push(text),
    setTimer: (fn, ms) => timers.push({ fn, ms }),
  });
  return { store, toasts, timers };
}

const OFFER = { version: '0.9.1', body: '- 修复', date: '2026-12-01T08:00:00Z' };

describe('version', () => {
  it('is read once', async () => {
    const updater = fakeUpdater();
    const { store } = makeStore(updater);
    await store.loadAppVersion();
    await store.loadAppVersion();
    expect(store.appVersion).toBe('0.9.0');
    expect(updater.getVersion).toHaveBeenCalledTimes(1);
  });

  it('a failed read leaves it empty and the up-to-date toast without a version', async () => {
    const { store, toasts } = makeStore(fakeUpdater({ version: new Error('no version') }));
    await store.loadAppVersion();
    expect(store.appVersion).toBe('');
    await store.checkForUpdate(true);
    expect(toasts).toEqual(['已是最新版本']);
  });
});

describe('checkForUpdate', () => {
  // [manual?, facility answer, toast, updateError]
  it.each([
    [true, 'none', ['已是最新版本 v0.9.0'], ''],
    [false, 'none', [], ''],
    [true, 'fail', ['检查更新失败：连接更新服务器超时'], '连接更新服务器超时'],
    [false, 'fail', [], '连接更新服务器超时'],
    [true, 'offer', [], ''],
  ])('manual %s, %s', async (manual, answer, toasts, error) => {
    const updater = fakeUpdater();
    if (answer === 'fail') updater.checkUpdate.mockImplementation(() => Promise.reject('连接更新服务器超时'));
    if (answer === 'offer') updater.checkUpdate.mockImplementation(() => Promise.resolve(updater.handle(OFFER)));
    const made = makeStore(updater);
    await made.store.loadAppVersion();
    await made.store.checkForUpdate(manual);
    expect(updater.checkUpdate).toHaveBeenCalledWith({ timeout: UPDATE_CHECK_TIMEOUT_MS });
    expect(made.toasts).toEqual(toasts);
    expect(made.store.updateError).toBe(error);
    expect(made.store.checkingUpdate).toBe(false);
    expect(made.store.updateOffer).toEqual(answer === 'offer' ? OFFER : null);
  });

  it('an offer without notes or date has empty texts', async () => {
    const updater = fakeUpdater({ found: { version: '1.0.0' } });
    const { store } = makeStore(updater);
    await store.checkForUpdate(true);
    expect(store.updateOffer).toEqual({ version: '1.0.0', body: '', date: '' });
    expect(store.pendingUpdate.version).toBe('1.0.0');
  });

  it('a newer offer replaces the earlier one and releases its handle', async () => {
    const updater = fakeUpdater();
    const earlier = updater.handle(OFFER);
    const newer = updater.handle({ version: '0.9.2' });
    updater.checkUpdate.mockImplementationOnce(() => Promise.resolve(earlier));
    updater.checkUpdate.mockImplementationOnce(() => Promise.resolve(newer));
    const { store } = makeStore(updater);
    await store.checkForUpdate(false);
    await store.checkForUpdate(true);
    await Promise.resolve();
    expect(store.pendingUpdate.version).toBe('0.9.2');
    expect(store.updateOffer.version).toBe('0.9.2');
    expect(earlier.close).toHaveBeenCalledTimes(1);
    expect(newer.close).not.toHaveBeenCalled();
  });

  it('an offer already present stays when a later check finds nothing', async () => {
    const updater = fakeUpdater({ found: OFFER });
    const { store } = makeStore(updater);
    await store.checkForUpdate(false);
    updater.checkUpdate.mockImplementation(() => Promise.resolve(null));
    await store.checkForUpdate(true);
    expect(store.updateOffer).toEqual(OFFER);
  });

  it('a request while a check runs, or while installing, does nothing and shows no toast', async () => {
    const updater = fakeUpdater();
    const pending = deferred();
    updater.checkUpdate.mockImplementation(() => pending.promise);
    const { store, toasts } = makeStore(updater);
    const first = store.checkForUpdate(false);
    expect(store.checkingUpdate).toBe(true);
    await store.checkForUpdate(true);
    expect(updater.checkUpdate).toHaveBeenCalledTimes(1);
    pending.resolve(updater.handle(OFFER));
    await first;
    store.installUpdate(); // stays running
    await store.checkForUpdate(true);
    expect(updater.checkUpdate).toHaveBeenCalledTimes(1);
    expect(toasts).toEqual([]);
  });
});

describe('scheduleAutoCheck', () => {
  it('schedules one silent check per page life, whatever happens to the first', async () => {
    const updater = fakeUpdater();
    updater.checkUpdate.mockImplementation(() => Promise.reject('网络错误'));
    const { store, timers, toasts } = makeStore(updater);
    store.scheduleAutoCheck();
    store.scheduleAutoCheck(10);
    expect(timers).toHaveLength(1);
    expect(timers[0].ms).toBe(5000);
    await timers[0].fn();
    store.scheduleAutoCheck(); // signed in again
    expect(timers).toHaveLength(1);
    expect(toasts).toEqual([]);
    expect(store.updateError).toBe('网络错误');
    await store.checkForUpdate(true); // a manual check is always possible
    expect(updater.checkUpdate).toHaveBeenCalledTimes(2);
  });
});

async function offeredStore() {
  const updater = fakeUpdater({ found: OFFER });
  const made = makeStore(updater);
  await made.store.checkForUpdate(true);
  return { ...made, updater, handle: made.store.pendingUpdate };
}

describe('installUpdate', () => {
  it('with a known total counts up to 99 and reaches 100 only at the finish event', async () => {
    const { store, handle } = await offeredStore();
    const running = store.installUpdate();
    expect(store.installingUpdate).toBe(true);
    expect(store.installProgress).toBe(null);
    const emit = handle.install.onEvent;
    const seen = [];
    emit({ event: 'Started', data: { contentLength: 200 } });
    seen.push(store.installProgress);
    for (const chunk of [1, 100, 98, 1]) {
      emit({ event: 'Progress', data: { chunkLength: chunk } });
      seen.push(store.installProgress);
    }
    emit({ event: 'Finished' });
    seen.push(store.installProgress);
    // 0.5 % rounds up to 1; 199 of 200 bytes is 99.5 % and all 200 bytes still show 99.
    expect(seen).toEqual([0, 1, 51, 99, 99, 100]);
    handle.install.resolve();
    await running;
    expect(store.installingUpdate).toBe(true);
    expect(store.installProgress).toBe(100);
    expect(store.updateOffer).toEqual(OFFER);
  });

  it('without a total stays indeterminate until the finish event', async () => {
    const { store, handle } = await offeredStore();
    store.installUpdate();
    handle.install.onEvent({ event: 'Started', data: {} });
    expect(store.installProgress).toBe(null);
    handle.install.onEvent({ event: 'Progress', data: { chunkLength: 4096 } });
    expect(store.installProgress).toBe(null);
    handle.install.onEvent({ event: 'Finished' });
    expect(store.installProgress).toBe(100);
  });

  it('a failure keeps the offer for another attempt and toasts the text', async () => {
    const { store, handle, toasts } = await offeredStore();
    const running = store.installUpdate();
    handle.install.onEvent({ event: 'Started', data: { contentLength: 10 } });
    handle.install.reject('更新包的签名校验失败：内容与签名不符');
    await running;
    expect(store.installingUpdate).toBe(false);
    expect(store.installProgress).toBe(null);
    expect(store.updateError).toBe('更新包的签名校验失败：内容与签名不符');
    expect(toasts.at(-1)).toBe('更新失败：更新包的签名校验失败：内容与签名不符');
    expect(store.updateOffer).toEqual(OFFER);
    expect(store.pendingUpdate).toBe(handle);
  });

  it('does nothing without an offer or while one installation runs', async () => {
    const { store, handle } = await offeredStore();
    store.installUpdate();
    store.installUpdate();
    expect(handle.downloadAndInstall).toHaveBeenCalledTimes(1);
    const empty = makeStore(fakeUpdater());
    await empty.store.installUpdate();
    expect(empty.store.installingUpdate).toBe(false);
  });
});

describe('dismissUpdate', () => {
  it('withdraws the offer and releases the handle, ignoring a failed release', async () => {
    const { store, handle } = await offeredStore();
    handle.close.mockImplementation(() => Promise.reject('gone'));
    store.dismissUpdate();
    await Promise.resolve();
    expect(store.updateOffer).toBe(null);
    expect(store.pendingUpdate).toBe(null);
    expect(handle.close).toHaveBeenCalledTimes(1);
  });

  it('while installing: no further progress is shown, a later failure still toasts', async () => {
    const { store, handle, toasts } = await offeredStore();
    const running = store.installUpdate();
    handle.install.onEvent({ event: 'Started', data: { contentLength: 10 } });
    store.dismissUpdate();
    expect(store.installingUpdate).toBe(false);
    handle.install.onEvent({ event: 'Progress', data: { chunkLength: 5 } });
    expect(store.installProgress).toBe(null);
    handle.install.reject('网络中断');
    await running;
    expect(toasts.at(-1)).toBe('更新失败：网络中断');
    expect(store.updateError).toBe('');
  });
});
