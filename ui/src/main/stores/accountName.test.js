// One account, one name: what the page keeps for an account follows the name the host holds for
// it, through a rename in the account centre and through a sign-in the host applied on its own.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../testing/deferred.js';
import { createAccountCentre } from '../lib/account/accountCentre.js';
import { OWNERS_KEY } from '../lib/account/readingLists.js';
import { READING_TICK_MS, SIGN_IN_OVERTAKEN, createFeedStore } from './feedStore.js';
import { memoryStorage } from '../../testing/memoryStorage.js';

const SERVICE = 'http://feed.test';
const sessionOf = (username, logged_in = true) => ({
  server_url: SERVICE,
  logged_in,
  username,
  display_name: null,
  avatar_url: null,
  role: 'user',
});
const SIGNED_OUT = sessionOf('', false);
const KINDS = ['later', 'saved', 'read', 'stats'];
const keyOf = (kind, name) => `lorvex:${kind}:${name}@${SERVICE}`;

/** The stored lists of one name, parsed; absent keys left out. */
function storedUnder(storage, name) {
  const found = {};
  for (const kind of KINDS) {
    const text = storage.items.get(keyOf(kind, name));
    if (text !== undefined) found[kind] = JSON.parse(text);
  }
  return found;
}

const profileOf = (username) => ({ username, display_name: null, avatar_url: null, role: 'user', has_password: true });

function setup({ session = sessionOf('demo'), stored = {} } = {}) {
  const storage = memoryStorage(stored);
  const answer = (value) => vi.fn(async () => value);
  const hostApi = {
    getSession: answer(session),
    login: answer(session),
    logout: answer(SIGNED_OUT),
    channels: answer([]),
    localHistory: answer([]),
    history: answer([]),
    startStream: answer(null),
    stopStream: answer(null),
    enterWorkspace: answer(null),
    leaveWorkspace: answer(null),
    setBubbleBadge: answer(null),
    getMe: vi.fn(async () => profileOf(store.session.username)),
    changePassword: answer(null),
  };
  const listeners = { listenStreamEvent: vi.fn(async () => {}), listenStreamState: vi.fn(async () => {}) };
  const notify = vi.fn();
  const store = createFeedStore({ hostApi, listeners, storage, reportBadge: false, makeNotifier: () => notify });
  const centre = createAccountCentre({ hostApi, store });
  return { store, centre, hostApi, storage, notify };
}

/** Opens the account centre (unless it is open) and saves a login-name change to `name`. */
async function renameTo(centre, name, { open = true } = {}) {
  if (open) await centre.loadProfile();
  Object.assign(centre.state, {
    loginNameDraft: ` ${name} `,
    currentPasswordDraft: 'old-secret',
    newPasswordDraft: 'new-secret',
    confirmPasswordDraft: 'new-secret',
  });
  return centre.saveAccount();
}

const fresh = (id) => ({ id, title: `消息${id}`, created_at: new Date().toISOString() });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 11, 10, 0)); // the week began on 2026-3-9
});
afterEach(() => vi.useRealTimers());

describe('a rename in the account centre', () => {
  const DEMO_LISTS = {
    [keyOf('later', 'demo')]: '[1]',
    [keyOf('saved', 'demo')]: '[2]',
    [keyOf('read', 'demo')]: '[3]',
    [keyOf('stats', 'demo')]: JSON.stringify({ week: '2026-3-9', readCount: 4, seconds: 120 }),
  };

  it.each([
    ['to a free name', {}],
    [
      'to a name a former holder left lists under',
      { [keyOf('saved', 'demo2')]: '[99]', [keyOf('read', 'demo2')]: '[98]' },
    ],
  ])('%s: lists, stats and alert record move before anything else runs', async (_, left) => {
    const { store, centre, hostApi, storage, notify } = setup({ stored: { ...DEMO_LISTS, ...left } });
    await store.loadSession();
    store.handleStreamEvent(fresh(5));
    expect(notify).toHaveBeenCalledTimes(1);
    await centre.loadProfile();
    const profile = deferred();
    hostApi.getMe.mockImplementationOnce(() => profile.promise);
    const saving = renameTo(centre, 'demo2', { open: false });
    await vi.waitFor(() => expect(hostApi.getMe).toHaveBeenCalledTimes(2));
    // The host renamed the account: the page shows it and keys by it before the profile is back.
    expect(hostApi.changePassword).toHaveBeenCalledWith('old-secret', 'new-secret', 'demo2');
    expect(store.session.username).toBe('demo2');
    expect(storedUnder(storage, 'demo2')).toEqual({
      later: [1],
      saved: [2],
      read: [3],
      stats: { week: '2026-3-9', readCount: 4, seconds: 120 },
    });
    expect(storedUnder(storage, 'demo')).toEqual({});
    expect(JSON.parse(storage.items.get(OWNERS_KEY))).toEqual([`demo2@${SERVICE}`]);
    // A profile never renames the session: the host's name keys the lists.
    profile.resolve(profileOf('someone-else'));
    await saving;
    expect(store.session.username).toBe('demo2');
    store.handleStreamEvent(fresh(5));
    expect(notify).toHaveBeenCalledTimes(1);
  });

  it('a save while the change is on its way, and one after it, both end under the new name', async () => {
    const { store, centre, hostApi, storage } = setup({ stored: DEMO_LISTS });
    await store.loadSession();
    const changed = deferred();
    hostApi.changePassword.mockImplementationOnce(() => changed.promise);
    const saving = renameTo(centre, 'demo2');
    await vi.waitFor(() => expect(hostApi.changePassword).toHaveBeenCalled());
    store.toggleSaved(8);
    changed.resolve(null);
    await saving;
    store.toggleLater(9);
    expect(storedUnder(storage, 'demo2')).toMatchObject({ later: [1, 9], saved: [2, 8] });
    expect(storedUnder(storage, 'demo')).toEqual({});
  });

  it('the reading time saved by a sign-out the rename overtook goes under the new name', async () => {
    const { store, hostApi, storage } = setup();
    await store.loadSession();
    store.messageList = [{ id: 1 }];
    store.openMessage(1);
    vi.advanceTimersByTime(2 * READING_TICK_MS);
    const owner = store.listAccount();
    const loggedOut = deferred();
    hostApi.logout.mockImplementationOnce(() => loggedOut.promise);
    const signingOut = store.signOut();
    await vi.waitFor(() => expect(hostApi.logout).toHaveBeenCalled());
    store.renameAccount(owner, 'demo2');
    loggedOut.resolve(SIGNED_OUT);
    await signingOut;
    expect(storedUnder(storage, 'demo2')).toMatchObject({ read: [1], stats: { readCount: 1, seconds: 20 } });
    expect(storedUnder(storage, 'demo')).toEqual({});
  });

  it('answered after the page signed out, it still moves the account’s lists and shows nothing', async () => {
    const { store, centre, hostApi, storage } = setup({ stored: DEMO_LISTS });
    await store.loadSession();
    const changed = deferred();
    hostApi.changePassword.mockImplementationOnce(() => changed.promise);
    const saving = renameTo(centre, 'demo2');
    await vi.waitFor(() => expect(hostApi.changePassword).toHaveBeenCalled());
    await store.signOut();
    changed.resolve(null);
    await saving;
    expect(store.session).toEqual(SIGNED_OUT);
    expect(storedUnder(storage, 'demo2')).toMatchObject({ later: [1], saved: [2] });
    expect(storedUnder(storage, 'demo')).toEqual({});
    expect(store.toasts).toEqual([]);
  });

  it('the next holder of the freed name sees its own lists, never the former holder’s', async () => {
    const { store, centre, hostApi, storage } = setup({ stored: DEMO_LISTS });
    await store.loadSession();
    await renameTo(centre, 'demo2');
    await store.signOut();
    hostApi.login.mockResolvedValueOnce(sessionOf('alice'));
    await store.signIn(SERVICE, 'alice', 'pw');
    store.toggleSaved(70);
    await renameTo(centre, 'demo');
    expect([...store.savedIds]).toEqual([70]);
    expect(storedUnder(storage, 'demo')).toMatchObject({ later: [], saved: [70] });
    expect(storedUnder(storage, 'demo2')).toMatchObject({ later: [1], saved: [2] });
    expect(storedUnder(storage, 'alice')).toEqual({});
    // A start as the renamed account reads its own.
    await store.signOut();
    hostApi.login.mockResolvedValueOnce(sessionOf('demo2'));
    await store.signIn(SERVICE, 'demo2', 'pw');
    expect([...store.savedIds]).toEqual([2]);
  });

  it.each([
    ['the service renamed it, only the settings file could not be written', 'demo2', 'demo2'],
    ['the service refused the change', 'demo', 'demo'],
  ])('a refused rename follows the name the host holds: %s', async (_, held, shown) => {
    const { store, centre, hostApi, storage } = setup({ stored: DEMO_LISTS });
    await store.loadSession();
    hostApi.changePassword.mockRejectedValueOnce(new Error('无法写入设置文件'));
    hostApi.getSession.mockResolvedValue(sessionOf(held));
    await renameTo(centre, 'demo2');
    await vi.waitFor(() => expect(hostApi.getSession).toHaveBeenCalledTimes(2));
    await Promise.resolve();
    expect(centre.state.accountError).toBe('无法写入设置文件');
    expect(store.session.username).toBe(shown);
    expect(storedUnder(storage, shown)).toMatchObject({ later: [1], saved: [2] });
  });

  it('a password change without a new name renames nothing', async () => {
    const { store, centre, storage } = setup({ stored: DEMO_LISTS });
    await store.loadSession();
    await renameTo(centre, 'demo');
    expect(store.session.username).toBe('demo');
    expect(storedUnder(storage, 'demo')).toMatchObject({ later: [1], saved: [2] });
  });
});

describe('a sign-in the host let go for another', () => {
  const QR = sessionOf('wx_user');

  it('shows the account the host signed in meanwhile, and no error', async () => {
    const { store, hostApi } = setup({ session: SIGNED_OUT });
    await store.loadSession();
    hostApi.login.mockRejectedValueOnce(SIGN_IN_OVERTAKEN);
    hostApi.getSession.mockResolvedValueOnce(QR);
    await expect(store.signIn(SERVICE, 'demo', 'pw')).resolves.toBeUndefined();
    expect(store.session).toEqual(QR);
    expect(hostApi.channels).toHaveBeenCalledTimes(1);
    expect(hostApi.enterWorkspace).toHaveBeenCalledTimes(1);
  });

  it('stays on the sign-in screen, quietly, when the host was signed out meanwhile', async () => {
    const { store, hostApi } = setup({ session: SIGNED_OUT });
    await store.loadSession();
    hostApi.login.mockRejectedValueOnce(SIGN_IN_OVERTAKEN);
    await expect(store.signIn(SERVICE, 'demo', 'pw')).resolves.toBeUndefined();
    expect(store.session).toEqual(SIGNED_OUT);
    expect(hostApi.channels).not.toHaveBeenCalled();
  });

  it('a QR session handed over while the sign-in waits is kept when the sign-in is let go', async () => {
    const { store, hostApi } = setup({ session: SIGNED_OUT });
    await store.loadSession();
    const login = deferred();
    hostApi.login.mockImplementationOnce(() => login.promise);
    const signingIn = store.signIn(SERVICE, 'demo', 'pw');
    await store.signInWithSession(QR);
    login.reject(SIGN_IN_OVERTAKEN);
    await expect(signingIn).resolves.toBeUndefined();
    expect(store.session).toEqual(QR);
    expect(hostApi.getSession).toHaveBeenCalledTimes(1); // the start's own
  });

  it('any other refusal still reaches the screen', async () => {
    const { store, hostApi } = setup({ session: SIGNED_OUT });
    await store.loadSession();
    hostApi.login.mockRejectedValueOnce('用户名或密码错误');
    await expect(store.signIn(SERVICE, 'demo', 'pw')).rejects.toBe('用户名或密码错误');
  });
});
