// The host's word that an account is stored under another name, in each situation it sends it:
// a rename it writes down at once or later, and a sign-out or another sign-in that takes a
// departing account's things to its new name. Whatever the new name held is somebody else's: the
// host sets its cache file aside, and the page its lists. The real feed store and account centre
// run against a host scripted as its disk behaves.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../testing/deferred.js';
import { createAccountCentre } from '../lib/account/accountCentre.js';
import { READING_TICK_MS, createFeedStore } from './feedStore.js';
import { memoryStorage } from '../../testing/memoryStorage.js';
import { ASIDE_PREFIX } from '../lib/account/readingLists.js';
import { KINDS, SERVICE, SIGNED_OUT, keyOf, sessionOf, storedUnder } from '../../testing/accountSessions.js';

const WEEK = '2026-3-9';

/** One name's lists as stored. */
const listsOf = (name, lists) =>
  Object.fromEntries(KINDS.map((kind) => [keyOf(kind, name), JSON.stringify(lists[kind])]));
const stats = (readCount, seconds) => ({ week: WEEK, readCount, seconds });
const DEMO = { later: [1059], saved: [1060], read: [3], stats: stats(4, 120) };
// What a former holder of demo2 left under that name.
const LEFT_AT_DEMO2 = { [keyOf('saved', 'demo2')]: '[99]' };
// The messages each name's cache file holds on the host's disk.
const CACHES = { demo: [1050], demo2: [1070] };
const NO_SPACE = 'No space left on device (os error 28)';

/** What was set aside, by kind, as JSON values. */
function setAside(storage) {
  const found = {};
  for (const [key, text] of storage.items) {
    if (key.startsWith(ASIDE_PREFIX)) found[key.slice(ASIDE_PREFIX.length).split(':')[1]] = JSON.parse(text);
  }
  return found;
}

/**
 * The host's side. Each account signed in here holds the name the host runs it under and the
 * name its things are under on disk (`stored`), which its next start runs it as. When the disk
 * takes the new name, the file under that name is set aside, the account's cache file takes its
 * place, and the page is told (`app:account-renamed`) before the answer of the command that did it.
 */
function scriptedHost() {
  const host = {
    signedIn: null,
    diskFull: false,
    caches: new Map(Object.entries(CACHES)),
    // What the service's answer to a change waits for; a row holds it to act meanwhile.
    serviceAnswer: () => Promise.resolve(),
    emit: () => {},
    /** The account's things go to the name it runs under when the disk lets them; `from` is announced. */
    settle(account, from = account.stored) {
      if (host.diskFull || account.stored === account.running) return;
      host.caches.set(account.running, host.caches.get(account.stored) ?? []);
      host.caches.delete(account.stored);
      account.stored = account.running;
      host.emit({ server_url: SERVICE, from, to: account.running });
    },
    /** A sign-out or another sign-in: the departing account's things go home first. */
    leave() {
      if (host.signedIn !== null) host.settle(host.signedIn);
      host.signedIn = null;
    },
  };
  return host;
}

function setup(stored) {
  const storage = memoryStorage(stored);
  const host = scriptedHost();
  const answer = (value) => vi.fn(async () => value);
  const message = (id) => ({ id, title: `消息${id}`, channel_id: 1 });
  const hostApi = {
    getSession: vi.fn(async () => (host.signedIn ? sessionOf(host.signedIn.running) : SIGNED_OUT)),
    login: vi.fn(async (_server, username) => {
      host.leave();
      host.signedIn = { running: username, stored: username };
      return sessionOf(username);
    }),
    logout: vi.fn(async () => {
      host.leave();
      return SIGNED_OUT;
    }),
    channels: answer([]),
    localHistory: vi.fn(async () => (host.caches.get(host.signedIn?.stored) ?? []).map(message)),
    history: answer([]),
    startStream: answer(null),
    stopStream: answer(null),
    enterWorkspace: answer(null),
    leaveWorkspace: answer(null),
    getMe: vi.fn(async () => ({ username: host.signedIn?.running, has_password: true })),
    // The service renames the account it was asked for, also when it has left meanwhile; the
    // name announced is the one the host ran it under until then.
    changePassword: vi.fn(async (_old, _new, username) => {
      const account = host.signedIn;
      await host.serviceAnswer();
      if (username === null) return null;
      const before = account.running;
      account.running = username;
      host.settle(account, before);
      if (host.diskFull) throw NO_SPACE;
      return null;
    }),
  };
  const store = createFeedStore({
    hostApi,
    listeners: { listenStreamEvent: vi.fn(async () => {}), listenStreamState: vi.fn(async () => {}) },
    storage,
    reportBadge: false,
  });
  // The lists shown are loaded again after the event; a row waits for that before it looks.
  const reloads = [];
  host.emit = (payload) => reloads.push(store.accountRenamed(payload));
  host.signedIn = { running: 'demo', stored: 'demo' };
  const centre = createAccountCentre({ hostApi, store });
  return { store, centre, host, hostApi, storage, reloads };
}

/** Steps of a row, each given the setup; a step may leave a promise in `context.waiting`. */
const step = {
  holdService: (context) => {
    context.service = deferred();
    context.host.serviceAnswer = () => context.service.promise;
  },
  answerService: (context) => context.service.resolve(),
  diskFull: (full) => (context) => {
    context.host.diskFull = full;
  },
  /** A login-name change saved in the account centre, not awaited: its answer may come much later. */
  renameTo: (name) => async (context) => {
    const { centre, store } = context;
    await centre.loadProfile();
    Object.assign(centre.state, {
      loginNameDraft: name,
      currentPasswordDraft: 'old-secret',
      newPasswordDraft: 'new-secret',
      confirmPasswordDraft: 'new-secret',
    });
    context.waiting.push(centre.saveAccount());
    await vi.waitFor(() => expect(context.hostApi.changePassword).toHaveBeenCalledTimes(++context.renames));
    // A rename refused after the service took it goes on under the new name (see accountCentre.js).
    if (context.host.diskFull) await vi.waitFor(() => expect(store.session.username).toBe(name));
  },
  signOut: (context) => context.store.signOut(),
  signIn: (name) => (context) => context.store.signIn(SERVICE, name, 'pw'),
  save: (id) => (context) => context.store.toggleSaved(id),
  later: (id) => (context) => context.store.toggleLater(id),
  /** Message `id` opened and read for 20 s. */
  read: (id) => (context) => {
    context.store.openMessage(id);
    vi.advanceTimersByTime(2 * READING_TICK_MS);
  },
  /** A settings save that finds room on the disk. */
  writeSettings: (context) => {
    context.host.diskFull = false;
    context.host.settle(context.host.signedIn);
  },
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 11, 10, 0)); // the week began on 2026-3-9
});
afterEach(() => vi.useRealTimers());

describe('app:account-renamed', () => {
  // [what happens, lists stored at the start, steps, lists stored afterwards by name, what is
  // shown, what was set aside]. `shown.listed` is the list of messages: the account's own cache.
  it.each([
    [
      'while the account is shown: what the new name held goes aside, the account’s lists move alone',
      { ...listsOf('demo', DEMO), ...LEFT_AT_DEMO2 },
      [step.renameTo('demo2')],
      { demo: {}, demo2: DEMO },
      { name: 'demo2', later: [1059], saved: [1060], read: [3], stats: DEMO.stats, listed: [1050] },
      { saved: [99] },
    ],
    [
      'a held rename written down at a later save while the account is shown',
      { ...listsOf('demo', DEMO), ...LEFT_AT_DEMO2 },
      [step.diskFull(true), step.renameTo('demo2'), step.save(8), step.writeSettings],
      { demo: {}, demo2: { ...DEMO, saved: [1060, 8] } },
      { name: 'demo2', later: [1059], saved: [1060, 8], read: [3], stats: DEMO.stats, listed: [1050] },
      { saved: [99] },
    ],
    [
      'a second rename from a held name: found through the name the host ran it under',
      listsOf('demo', DEMO),
      [step.diskFull(true), step.renameTo('demo2'), step.later(9), step.diskFull(false), step.renameTo('demo3')],
      { demo: {}, demo2: {}, demo3: { ...DEMO, later: [1059, 9] } },
      { name: 'demo3', later: [1059, 9], saved: [1060], read: [3], stats: DEMO.stats, listed: [1050] },
      {},
    ],
    [
      'a held rename taken home by the sign-out, then a sign-in under the new name',
      { ...listsOf('demo', DEMO), ...LEFT_AT_DEMO2 },
      [
        step.diskFull(true),
        step.renameTo('demo2'),
        step.read(5),
        step.diskFull(false),
        step.signOut,
        step.signIn('demo2'),
      ],
      { demo: {}, demo2: { ...DEMO, read: [3, 5], stats: stats(5, 140) } },
      { name: 'demo2', later: [1059], saved: [1060], read: [3, 5], stats: stats(5, 140), listed: [1050] },
      { saved: [99] },
    ],
    [
      'a held rename taken home by the sign-out, then the freed name’s next holder signs in',
      listsOf('demo', DEMO),
      [
        step.diskFull(true),
        step.renameTo('demo2'),
        step.read(5),
        step.diskFull(false),
        step.signOut,
        step.signIn('demo'),
      ],
      { demo: {}, demo2: { ...DEMO, read: [3, 5], stats: stats(5, 140) } },
      { name: 'demo', later: [], saved: [], read: [], stats: stats(0, 0), listed: [] },
      {},
    ],
    [
      'a held rename taken home by another account’s sign-in, before its answer',
      { ...listsOf('demo', DEMO), [keyOf('stats', 'alice')]: JSON.stringify(stats(1, 10)) },
      [step.diskFull(true), step.renameTo('demo2'), step.read(5), step.diskFull(false), step.signIn('alice')],
      { demo: {}, demo2: { ...DEMO, read: [3, 5], stats: stats(5, 140) }, alice: { stats: stats(1, 10) } },
      { name: 'alice', later: [], saved: [], read: [], stats: stats(1, 10), listed: [] },
      {},
    ],
  ])('%s', async (_, stored, steps, storedAfter, shown, aside) => {
    const context = { ...setup(stored), waiting: [], renames: 0 };
    const { store, storage, reloads } = context;
    await store.loadSession();
    for (const run of steps) await run(context);
    await Promise.allSettled(context.waiting);
    await Promise.all(reloads);
    expect(reloads.length).toBeGreaterThan(0);
    const storedNames = Object.fromEntries(Object.keys(storedAfter).map((name) => [name, storedUnder(storage, name)]));
    expect(storedNames).toEqual(storedAfter);
    expect(setAside(storage)).toEqual(aside);
    expect(shownOf(store)).toEqual(shown);
  });
});

const shownOf = (store) => ({
  name: store.session.username,
  later: [...store.laterIds],
  saved: [...store.savedIds],
  read: [...store.readIds],
  stats: { ...store.weekStats },
  listed: store.messageList.map((message) => message.id),
});

describe('a rename onto a name that holds another person’s lists', () => {
  // What alice left under the name demo takes: all four kinds.
  const ALICE = { later: [2001], saved: [2002], read: [2003], stats: stats(9, 90) };
  const onlyDemo = { later: [1059], saved: [1060], read: [3] };

  it('shows the renamed account its own lists only, now and after a restart, and keeps the other’s aside', async () => {
    const context = { ...setup({ ...listsOf('demo', DEMO), ...listsOf('demo2', ALICE) }), waiting: [], renames: 0 };
    const { store, storage, reloads } = context;
    await store.loadSession();
    await step.renameTo('demo2')(context);
    await Promise.allSettled(context.waiting);
    await Promise.all(reloads);
    const lists = (shownStore) => ({
      later: [...shownStore.laterIds],
      saved: [...shownStore.savedIds],
      read: [...shownStore.readIds],
    });
    expect(store.session.username).toBe('demo2');
    expect(lists(store)).toEqual(onlyDemo);
    expect(store.weekStats).toEqual(DEMO.stats);
    store.toggleSaved(1061);
    // A restart: a new page over the same storage, signed in as demo2.
    const next = setup();
    const restarted = createFeedStore({
      hostApi: { ...next.hostApi, getSession: vi.fn(async () => sessionOf('demo2')) },
      listeners: { listenStreamEvent: vi.fn(async () => {}), listenStreamState: vi.fn(async () => {}) },
      storage,
      reportBadge: false,
    });
    await restarted.loadSession();
    expect(lists(restarted)).toEqual({ ...onlyDemo, saved: [1060, 1061] });
    expect(restarted.weekStats).toEqual(DEMO.stats);
    // alice's lists are still stored, where nobody is shown them.
    expect(setAside(storage)).toEqual(ALICE);
  });
});

describe('a rename the host writes down, then a start under the new name', () => {
  it('finds the lists under the new name before it shows them', async () => {
    const { store, storage, host } = setup(listsOf('demo', DEMO));
    await store.loadSession();
    store.toggleLater(9);
    // The host writes the record and announces the new name; the program ends before anything else.
    host.emit = (payload) => store.accountRenamed(payload);
    host.emit({ server_url: SERVICE, from: 'demo', to: 'demo2' });
    const { hostApi } = setup();
    const restarted = createFeedStore({
      hostApi: { ...hostApi, getSession: vi.fn(async () => sessionOf('demo2')) },
      listeners: { listenStreamEvent: vi.fn(async () => {}), listenStreamState: vi.fn(async () => {}) },
      storage,
      reportBadge: false,
    });
    // The start settles the record and sends no event; the first lists shown are the account's.
    await restarted.loadSession();
    expect({
      later: [...restarted.laterIds],
      saved: [...restarted.savedIds],
      stats: { ...restarted.weekStats },
    }).toEqual({ later: [1059, 9], saved: [1060], stats: DEMO.stats });
    expect(storedUnder(storage, 'demo')).toEqual({});
  });
});
