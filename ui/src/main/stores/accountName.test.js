// One account, one name: what the page keeps for an account follows the name the host holds for
// it, through a rename in the account centre and through a sign-in the host applied on its own.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../testing/deferred.js';
import { createAccountCentre } from '../lib/account/accountCentre.js';
import { ASIDE_PREFIX, OWNERS_KEY } from '../lib/account/readingLists.js';
import { READING_TICK_MS, SIGN_IN_OVERTAKEN, createFeedStore } from './feedStore.js';
import { memoryStorage } from '../../testing/memoryStorage.js';
import { KINDS, SERVICE, SIGNED_OUT, keyOf, sessionOf, storedUnder } from '../../testing/accountSessions.js';

const profileOf = (username) => ({ username, display_name: null, avatar_url: null, role: 'user', has_password: true });
const NO_SPACE = 'No space left on device (os error 28)';

/**
 * The host's side of a rename. Each account it signed in holds the name the host runs it under
 * and the one on its disk, which its next start runs it as; `app:account-renamed` tells the page
 * when the one on disk changes, before the answer that wrote it.
 */
function fakeHost(session) {
  const host = {
    accounts: [],
    signedIn: null,
    diskFull: false,
    // What the service's answer to a change waits for; a test holds it to act meanwhile.
    serviceAnswer: () => Promise.resolve(),
    renamed: () => {},
    signIn(username) {
      host.signedIn = { running: username, stored: username };
      host.accounts.push(host.signedIn);
    },
    /** A settings save: every name the disk could not take before is written down now. */
    writeSettings() {
      if (host.diskFull) return false;
      for (const account of host.accounts) {
        if (account.stored === account.running) continue;
        const from = account.stored;
        account.stored = account.running;
        host.renamed({ server_url: SERVICE, from, to: account.running });
      }
      return true;
    },
  };
  if (session.logged_in) host.signIn(session.username);
  return host;
}

function setup({ session = sessionOf('demo'), stored = {} } = {}) {
  const storage = memoryStorage(stored);
  const host = fakeHost(session);
  const answer = (value) => vi.fn(async () => value);
  const hostApi = {
    getSession: vi.fn(async () => (host.signedIn ? sessionOf(host.signedIn.running) : SIGNED_OUT)),
    login: vi.fn(async (_server, username) => {
      host.signIn(username);
      return sessionOf(username);
    }),
    logout: vi.fn(async () => {
      host.signedIn = null;
      return SIGNED_OUT;
    }),
    channels: answer([]),
    localHistory: answer([]),
    history: answer([]),
    startStream: answer(null),
    stopStream: answer(null),
    enterWorkspace: answer(null),
    leaveWorkspace: answer(null),
    setBubbleBadge: answer(null),
    getMe: vi.fn(async () => profileOf(store.session.username)),
    // The service renames the account it was asked for, also when it signed out meanwhile.
    changePassword: vi.fn(async (_old, _new, username) => {
      const account = host.signedIn;
      await host.serviceAnswer();
      if (username === null) return null;
      account.running = username;
      if (!host.writeSettings()) throw NO_SPACE;
      return null;
    }),
  };
  const listeners = {
    listenStreamEvent: vi.fn(async () => {}),
    listenStreamState: vi.fn(async () => {}),
    listenAccountRenamed: vi.fn(async (handler) => {
      host.renamed = handler;
    }),
  };
  const notify = vi.fn();
  const store = createFeedStore({ hostApi, listeners, storage, reportBadge: false, makeNotifier: () => notify });
  // In force for the page life, as the root registers it.
  listeners.listenAccountRenamed((payload) => store.accountRenamed(payload));
  const centre = createAccountCentre({ hostApi, store });
  return { store, centre, host, hostApi, storage, notify };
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

// demo's lists as storedUnder reads them, and as they are stored.
const DEMO = { later: [1], saved: [2], read: [3], stats: { week: '2026-3-9', readCount: 4, seconds: 120 } };
const DEMO_LISTS = Object.fromEntries(KINDS.map((kind) => [keyOf(kind, 'demo'), JSON.stringify(DEMO[kind])]));
const owners = (storage) => JSON.parse(storage.items.get(OWNERS_KEY));

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 11, 10, 0)); // the week began on 2026-3-9
});
afterEach(() => vi.useRealTimers());

describe('a rename in the account centre', () => {
  it.each([
    ['to a free name', {}, DEMO],
    [
      'to a name that holds another person’s lists, which go aside',
      { [keyOf('saved', 'demo2')]: '[99]', [keyOf('read', 'demo2')]: '[98]' },
      DEMO,
    ],
  ])('%s: lists, stats and alert record move before anything else runs', async (_, left, joined) => {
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
    expect(storedUnder(storage, 'demo2')).toEqual(joined);
    expect([...store.savedIds]).toEqual(joined.saved);
    expect(storedUnder(storage, 'demo')).toEqual({});
    expect(owners(storage)).toEqual([`demo2@${SERVICE}`]);
    const asideTexts = [...storage.items].filter(([key]) => key.startsWith(ASIDE_PREFIX)).map(([, text]) => text);
    expect(asideTexts.sort()).toEqual(Object.values(left).sort());
    // A profile never renames the session: the host's name keys the lists.
    profile.resolve(profileOf('someone-else'));
    await saving;
    expect(store.session.username).toBe('demo2');
    store.handleStreamEvent(fresh(5));
    expect(notify).toHaveBeenCalledTimes(1);
  });

  it('a save while the change is on its way, and one after it, both end under the new name', async () => {
    const { store, centre, host, hostApi, storage } = setup({ stored: DEMO_LISTS });
    await store.loadSession();
    const changed = deferred();
    host.serviceAnswer = () => changed.promise;
    const saving = renameTo(centre, 'demo2');
    await vi.waitFor(() => expect(hostApi.changePassword).toHaveBeenCalled());
    store.toggleSaved(8);
    changed.resolve();
    await saving;
    store.toggleLater(9);
    expect(storedUnder(storage, 'demo2')).toMatchObject({ later: [1, 9], saved: [2, 8] });
    expect(storedUnder(storage, 'demo')).toEqual({});
  });

  it('the reading time saved by a sign-out the rename overtook goes under the new name', async () => {
    const { store, host, hostApi, storage } = setup();
    await store.loadSession();
    store.messageList = [{ id: 1 }];
    store.openMessage(1);
    vi.advanceTimersByTime(2 * READING_TICK_MS);
    const loggedOut = deferred();
    hostApi.logout.mockImplementationOnce(() => loggedOut.promise);
    const signingOut = store.signOut();
    await vi.waitFor(() => expect(hostApi.logout).toHaveBeenCalled());
    host.renamed({ server_url: SERVICE, from: 'demo', to: 'demo2' });
    loggedOut.resolve(SIGNED_OUT);
    await signingOut;
    expect(storedUnder(storage, 'demo2')).toMatchObject({ read: [1], stats: { readCount: 1, seconds: 20 } });
    expect(storedUnder(storage, 'demo')).toEqual({});
  });

  // A sign-out from the user menu and one from the tray, asked while the change is on its way.
  it.each([
    ['answered', (changed) => changed.resolve(), 'demo2', ''],
    ['refused', (changed) => changed.reject('当前密码错误'), 'demo', '当前密码错误'],
  ])('a sign-out waits for the change’s answer (%s) and then signs out once', async (_, answer, storedAs, error) => {
    const { store, centre, host, hostApi, storage } = setup({ stored: DEMO_LISTS });
    await store.loadSession();
    const changed = deferred();
    host.serviceAnswer = () => changed.promise;
    const saving = renameTo(centre, 'demo2');
    await vi.waitFor(() => expect(hostApi.changePassword).toHaveBeenCalled());
    const signingOut = store.signOut();
    const fromTray = store.signOut();
    await Promise.resolve();
    // Still signed in, stream and workspace as they were, and the menu says why.
    expect(store.signOutWaiting).toBe(true);
    expect(hostApi.stopStream).not.toHaveBeenCalled();
    expect(hostApi.logout).not.toHaveBeenCalled();
    expect(store.session.logged_in).toBe(true);
    answer(changed);
    await Promise.all([saving, signingOut, fromTray]);
    expect(store.signOutWaiting).toBe(false);
    expect(hostApi.logout).toHaveBeenCalledTimes(1);
    expect(store.session).toEqual(SIGNED_OUT);
    expect(centre.state.accountError).toBe(error);
    expect(storedUnder(storage, storedAs)).toMatchObject({ later: [1], saved: [2] });
    expect(Object.keys(storedUnder(storage, storedAs === 'demo' ? 'demo2' : 'demo'))).toEqual([]);
  });

  it('the next holder of the freed name sees its own lists, never the former holder’s', async () => {
    const { store, centre, storage } = setup({ stored: DEMO_LISTS });
    await store.loadSession();
    await renameTo(centre, 'demo2');
    await store.signOut();
    await store.signIn(SERVICE, 'alice', 'pw');
    store.toggleSaved(70);
    await renameTo(centre, 'demo');
    expect([...store.savedIds]).toEqual([70]);
    expect(storedUnder(storage, 'demo')).toMatchObject({ later: [], saved: [70] });
    expect(storedUnder(storage, 'demo2')).toMatchObject({ later: [1], saved: [2] });
    expect(storedUnder(storage, 'alice')).toEqual({});
    // A start as the renamed account reads its own.
    await store.signOut();
    await store.signIn(SERVICE, 'demo2', 'pw');
    expect([...store.savedIds]).toEqual([2]);
  });

  // Either way the host's next start runs the account as demo, and finds its lists there.
  it.each([
    [
      'the service renamed it, only the host’s disk could not take the name',
      NO_SPACE,
      (host) => (host.diskFull = true),
      'demo2',
    ],
    [
      'the service refused the change',
      '当前密码错误',
      (host, hostApi) => hostApi.changePassword.mockRejectedValueOnce('当前密码错误'),
      'demo',
    ],
  ])('a refused rename follows the name the host holds: %s', async (_, error, refuse, shown) => {
    const { store, centre, host, hostApi, storage } = setup({ stored: DEMO_LISTS });
    await store.loadSession();
    refuse(host, hostApi);
    await renameTo(centre, 'demo2');
    await vi.waitFor(() => expect(hostApi.getSession).toHaveBeenCalledTimes(2));
    await Promise.resolve();
    expect(centre.state.accountError).toBe(error);
    expect(store.session.username).toBe(shown);
    expect(storedUnder(storage, 'demo')).toEqual(DEMO);
    expect(storedUnder(storage, 'demo2')).toEqual({});
  });

  it('a password change without a new name renames nothing', async () => {
    const { store, centre, storage } = setup({ stored: DEMO_LISTS });
    await store.loadSession();
    await renameTo(centre, 'demo');
    expect(store.session.username).toBe('demo');
    expect(storedUnder(storage, 'demo')).toMatchObject({ later: [1], saved: [2] });
  });
});

describe('a rename the host could not write down', () => {
  /** Signed in as demo and renamed to demo2 in the account centre while the host's disk is full. */
  async function renamedUnwritten(stored = DEMO_LISTS) {
    const context = setup({ stored });
    await context.store.loadSession();
    context.host.diskFull = true;
    await renameTo(context.centre, 'demo2');
    await vi.waitFor(() => expect(context.store.session.username).toBe('demo2'));
    return context;
  }

  it('keeps the lists under the name the host’s next start runs as, until the host writes the new one down', async () => {
    const { store, centre, host, storage } = await renamedUnwritten();
    expect(centre.state.accountError).toBe(NO_SPACE);
    // Reading meanwhile: a toggle, a read mark and a minute of reading time.
    store.toggleSaved(8);
    store.messageList = [{ id: 5 }];
    store.openMessage(5);
    vi.advanceTimersByTime(6 * READING_TICK_MS);
    const meanwhile = { ...DEMO, saved: [2, 8], read: [3, 5], stats: { week: '2026-3-9', readCount: 5, seconds: 180 } };
    expect(storedUnder(storage, 'demo')).toEqual(meanwhile);
    expect(storedUnder(storage, 'demo2')).toEqual({});
    expect(owners(storage)).toEqual([`demo@${SERVICE}`]);
    // A later settings save finds room on the disk.
    host.diskFull = false;
    host.writeSettings();
    expect(store.session.username).toBe('demo2');
    expect(storedUnder(storage, 'demo2')).toEqual(meanwhile);
    expect(storedUnder(storage, 'demo')).toEqual({});
    expect(owners(storage)).toEqual([`demo2@${SERVICE}`]);
    store.toggleLater(9);
    expect(storedUnder(storage, 'demo2').later).toEqual([1, 9]);
  });

  it('alerts once for a message, under the name shown, before and after the host writes the name down', async () => {
    const context = setup({ stored: DEMO_LISTS });
    const { store, centre, host, notify } = context;
    await store.loadSession();
    store.handleStreamEvent(fresh(5));
    expect(notify).toHaveBeenCalledTimes(1);
    host.diskFull = true;
    await renameTo(centre, 'demo2');
    await vi.waitFor(() => expect(store.session.username).toBe('demo2'));
    // Sent again, as after a reconnect, into a list loaded afresh (it is not listed to tell).
    store.messageList = [];
    store.handleStreamEvent(fresh(5));
    host.diskFull = false;
    host.writeSettings();
    store.messageList = [];
    store.handleStreamEvent(fresh(5));
    expect(notify).toHaveBeenCalledTimes(1);
    store.handleStreamEvent(fresh(6));
    expect(notify).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['nobody is signed in', async () => {}],
    ['another account is signed in', (store) => store.signIn(SERVICE, 'alice', 'pw')],
  ])('written down after the account signed out while %s, it moves its lists and nothing shown', async (_, next) => {
    const { store, host, storage } = await renamedUnwritten({ ...DEMO_LISTS, [keyOf('saved', 'alice')]: '[70]' });
    store.messageList = [{ id: 5 }];
    store.openMessage(5);
    vi.advanceTimersByTime(2 * READING_TICK_MS);
    await store.signOut();
    await next(store);
    const left = { ...DEMO, read: [3, 5], stats: { week: '2026-3-9', readCount: 5, seconds: 140 } };
    expect(storedUnder(storage, 'demo')).toEqual(left);
    const shown = () => ({ session: store.session, saved: [...store.savedIds], read: [...store.readIds] });
    const before = { shown: shown(), alice: storedUnder(storage, 'alice') };
    host.diskFull = false;
    host.writeSettings();
    expect(storedUnder(storage, 'demo2')).toEqual(left);
    expect(storedUnder(storage, 'demo')).toEqual({});
    expect({ shown: shown(), alice: storedUnder(storage, 'alice') }).toEqual(before);
  });

  it('a second rename the host writes down takes the lists from its disk’s name, and frees the name between', async () => {
    const { store, centre, host, storage } = await renamedUnwritten();
    store.toggleLater(9);
    expect(storedUnder(storage, 'demo')).toEqual({ ...DEMO, later: [1, 9] });
    host.diskFull = false;
    await renameTo(centre, 'demo3');
    expect(centre.state.accountError).toBe('');
    expect(store.session.username).toBe('demo3');
    expect(storedUnder(storage, 'demo3')).toEqual({ ...DEMO, later: [1, 9] });
    expect(storedUnder(storage, 'demo')).toEqual({});
    expect(storedUnder(storage, 'demo2')).toEqual({});
    // The service may give the name between to another account.
    await store.signOut();
    await store.signIn(SERVICE, 'demo2', 'pw');
    expect([store.laterIds, store.savedIds, store.readIds].map((ids) => [...ids])).toEqual([[], [], []]);
    expect(storedUnder(storage, 'demo3')).toEqual({ ...DEMO, later: [1, 9] });
  });
});

describe('the host’s word that an account was renamed', () => {
  it('moves the account shown to the new name and shows it', async () => {
    const { store, host, storage } = setup({ stored: DEMO_LISTS });
    await store.loadSession();
    host.renamed({ server_url: SERVICE, from: 'demo', to: 'demo2' });
    expect(store.session).toEqual(sessionOf('demo2'));
    store.toggleSaved(8);
    expect(storedUnder(storage, 'demo2')).toEqual({ ...DEMO, saved: [2, 8] });
    expect(storedUnder(storage, 'demo')).toEqual({});
  });

  it.each([
    ['no payload', null],
    ['no new name', { server_url: SERVICE, from: 'demo' }],
    ['an empty new name', { server_url: SERVICE, from: 'demo', to: '' }],
    ['a new name that is no text', { server_url: SERVICE, from: 'demo', to: 7 }],
    ['an old name that is no text', { server_url: SERVICE, from: null, to: 'demo2' }],
    ['an address that is no text', { server_url: 5, from: 'demo', to: 'demo2' }],
  ])('with %s changes nothing', async (_, payload) => {
    const { store, host, storage } = setup({ stored: DEMO_LISTS });
    await store.loadSession();
    const before = new Map(storage.items);
    host.renamed(payload);
    expect(storage.items).toEqual(before);
    expect(store.session).toEqual(sessionOf('demo'));
    store.toggleSaved(8);
    expect(storedUnder(storage, 'demo').saved).toEqual([2, 8]);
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
