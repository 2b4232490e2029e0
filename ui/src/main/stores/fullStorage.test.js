// A person's lists in a web storage with no room left: the oldest read marks make room, the
// other lists are never cut, and a save that still cannot be stored says so once. The real store
// over a storage that holds only so many characters, as the page engine's does.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LISTS_NOT_STORED, createFeedStore } from './feedStore.js';
import { memoryStorage, quotaStorage, usedCharacters } from '../../testing/memoryStorage.js';
import { SERVICE, SIGNED_OUT, keyOf, sessionOf, storedUnder } from '../../testing/accountSessions.js';

const WEEK = '2026-3-9';
const STATS = { week: WEEK, readCount: 4, seconds: 120 };
// Seven-digit ids, oldest first, as years of "mark all read" leave them.
const READ = Array.from({ length: 20_000 }, (_, index) => 1_000_000 + index);
const KEPT = { later: [1059], saved: [1060], read: READ, stats: STATS };
const listsOf = (lists, name = 'demo') =>
  Object.fromEntries(Object.entries(lists).map(([kind, value]) => [keyOf(kind, name), JSON.stringify(value)]));
// Room for what is stored and this many characters more: less than a saved id takes.
const SLACK = 3;
const OTHER_KEY = 'other-page-data';

/** A storage holding `initial` and a few characters more, the lists under demo. */
function fullOf(initial) {
  return quotaStorage(usedCharacters(Object.entries(initial)) + SLACK, initial);
}

function setup(storage) {
  const answer = (value) => vi.fn(async () => value);
  const message = (id) => ({ id, title: `消息${id}`, channel_id: 1 });
  const hostApi = {
    getSession: answer(sessionOf('demo')),
    logout: answer(SIGNED_OUT),
    channels: answer([]),
    localHistory: answer([]),
    history: answer([message(2001), message(2002), message(2003)]),
    startStream: answer(null),
    stopStream: answer(null),
    enterWorkspace: answer(null),
    leaveWorkspace: answer(null),
  };
  const store = createFeedStore({
    hostApi,
    listeners: { listenStreamEvent: vi.fn(async () => {}), listenStreamState: vi.fn(async () => {}) },
    storage,
    reportBadge: false,
  });
  return { store, hostApi, storage };
}

/** The oldest marks cut, as a count, after checking that only they went. */
function oldestCut(before, after) {
  const cut = before.length - after.length;
  expect(after).toEqual(before.slice(cut));
  return cut;
}

const toastTexts = (store) => store.toasts.map((toast) => toast.text);

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 2, 11, 10, 0)); // the week began on 2026-3-9
});
afterEach(() => vi.useRealTimers());

describe('a read list that fills web storage', () => {
  // [what happens, the action, what the saved and for-later lists hold afterwards, the newest read marks]
  it.each([
    ['a message saved', (store) => store.toggleSaved(1061), { later: [1059], saved: [1060, 1061] }, READ.slice(-1)],
    [
      'a message read later',
      (store) => store.toggleLater(1062),
      { later: [1059, 1062], saved: [1060] },
      READ.slice(-1),
    ],
    ['a message marked read', (store) => store.markRead(2001), KEPT, [...READ.slice(-1), 2001]],
    ['every message listed marked read', (store) => store.markAllRead(), KEPT, [...READ.slice(-1), 2001, 2002, 2003]],
  ])('%s: the oldest read marks make room, nothing else is cut', async (_, act, kept, newest) => {
    const storage = fullOf(listsOf(KEPT));
    const { store } = setup(storage);
    await store.loadSession();
    await act(store);
    const stored = storedUnder(storage, 'demo');
    expect({ later: stored.later, saved: stored.saved }).toEqual({ later: kept.later, saved: kept.saved });
    expect(stored.read.slice(-newest.length)).toEqual(newest);
    // As many as the save needs and a margin, far from all of them.
    const cut = oldestCut(READ, stored.read.slice(0, stored.read.length - newest.length + 1));
    expect(cut).toBeGreaterThan(0);
    expect(cut).toBeLessThan(READ.length / 2);
    expect(stored.stats.week).toBe(WEEK);
    // What is held is what is stored, and nothing was said.
    expect([...store.readIds]).toEqual(stored.read);
    expect(toastTexts(store).filter((text) => text === LISTS_NOT_STORED)).toEqual([]);
  });

  it('with room in the storage, nothing is cut', async () => {
    const storage = quotaStorage(usedCharacters(Object.entries(listsOf(KEPT))) + 100, listsOf(KEPT));
    const { store } = setup(storage);
    await store.loadSession();
    store.toggleSaved(1061);
    store.markRead(2001);
    expect(storedUnder(storage, 'demo')).toEqual({
      later: [1059],
      saved: [1060, 1061],
      read: [...READ, 2001],
      stats: { ...STATS, readCount: 5 },
    });
  });

  it('a save after a cut finds room without another one', async () => {
    const storage = fullOf(listsOf(KEPT));
    const { store } = setup(storage);
    await store.loadSession();
    store.toggleSaved(1061);
    const afterFirst = storedUnder(storage, 'demo').read;
    store.markRead(2001);
    expect(storedUnder(storage, 'demo').read).toEqual([...afterFirst, 2001]);
  });

  it('a restart finds what was kept: the saved lists whole, the newest read marks', async () => {
    const storage = fullOf(listsOf(KEPT));
    const first = setup(storage);
    await first.store.loadSession();
    first.store.toggleSaved(1061);
    first.store.markRead(2001);
    const { store } = setup(storage);
    await store.loadSession();
    expect([...store.savedIds]).toEqual([1060, 1061]);
    expect([...store.laterIds]).toEqual([1059]);
    expect([...store.readIds].slice(-2)).toEqual([READ.at(-1), 2001]);
  });
});

describe('a storage full of something else', () => {
  // No read marks to give: a person who never marks anything read.
  function fullOfOther() {
    const lists = listsOf({ ...KEPT, read: [] });
    const other = { [OTHER_KEY]: 'x'.repeat(50_000) };
    return fullOf({ ...lists, ...other });
  }

  it('keeps everything in hand and what was stored, says so once, and tries again at the next save', async () => {
    const storage = fullOfOther();
    const { store } = setup(storage);
    await store.loadSession();
    const before = storedUnder(storage, 'demo');
    store.toggleSaved(1061);
    store.markRead(2001);
    store.toggleLater(1062);
    expect(toastTexts(store).filter((text) => text === LISTS_NOT_STORED)).toEqual([LISTS_NOT_STORED]);
    expect(storedUnder(storage, 'demo').read).toEqual(before.read);
    expect(storedUnder(storage, 'demo').saved).toEqual([1060]);
    expect({ saved: [...store.savedIds], later: [...store.laterIds], read: [...store.readIds] }).toEqual({
      saved: [1060, 1061],
      later: [1059, 1062],
      read: [2001],
    });
    // Room again (the other data is gone): the next save stores all that is in hand.
    storage.removeItem(OTHER_KEY);
    store.markRead(2002);
    expect(storedUnder(storage, 'demo')).toEqual({
      later: [1059, 1062],
      saved: [1060, 1061],
      read: [2001, 2002],
      stats: { ...STATS, readCount: 6 },
    });
    expect(toastTexts(store).filter((text) => text === LISTS_NOT_STORED)).toHaveLength(1);
  });

  it('a storage that refuses every write says so once too', async () => {
    const storage = memoryStorage(listsOf(KEPT));
    const { store } = setup(storage);
    await store.loadSession();
    storage.setItem = () => {
      throw new Error('SecurityError');
    };
    store.toggleSaved(1061);
    store.toggleSaved(1062);
    expect(toastTexts(store).filter((text) => text === LISTS_NOT_STORED)).toHaveLength(1);
    expect([...store.savedIds]).toEqual([1060, 1061, 1062]);
    expect([...store.readIds]).toEqual(READ);
  });
});

describe('a rename into a full storage', () => {
  it('moves the lists with the oldest read marks cut to make room, the old keys gone only after', async () => {
    const storage = fullOf(listsOf(KEPT));
    const { store } = setup(storage);
    await store.loadSession();
    // A longer name: the new keys take more room than the old, and both are stored for a moment.
    await store.accountRenamed({ server_url: SERVICE, from: 'demo', to: 'demo-renamed' });
    expect(store.session.username).toBe('demo-renamed');
    const moved = storedUnder(storage, 'demo-renamed');
    expect({ later: moved.later, saved: moved.saved, stats: moved.stats }).toEqual({
      later: [1059],
      saved: [1060],
      stats: STATS,
    });
    const cut = oldestCut(READ, moved.read);
    expect(cut).toBeGreaterThan(0);
    expect(cut).toBeLessThan(READ.length / 10);
    expect(storedUnder(storage, 'demo')).toEqual({});
    expect([...store.readIds]).toEqual(moved.read);
    store.toggleSaved(1061);
    expect(storedUnder(storage, 'demo-renamed').saved).toEqual([1060, 1061]);
  });

  it('marks in hand that the storage could not take stay in hand through the move, and are stored after it', async () => {
    const storage = fullOf({ ...listsOf({ ...KEPT, read: [] }), [OTHER_KEY]: 'x'.repeat(50_000) });
    const { store } = setup(storage);
    await store.loadSession();
    store.markRead(2001);
    store.toggleSaved(1061);
    await store.accountRenamed({ server_url: SERVICE, from: 'demo', to: 'demo2' });
    const inHand = { saved: [1060, 1061], read: [2001] };
    expect({ saved: [...store.savedIds], read: [...store.readIds] }).toEqual(inHand);
    // Nothing lost on the way: what was stored is still stored, under one name or the other.
    const stored = { ...storedUnder(storage, 'demo'), ...storedUnder(storage, 'demo2') };
    expect(stored).toMatchObject({ later: [1059], saved: [1060], read: [] });
    storage.removeItem(OTHER_KEY);
    store.markRead(2002);
    expect(storedUnder(storage, 'demo2')).toMatchObject({ saved: inHand.saved, read: [...inHand.read, 2002] });
    expect(storedUnder(storage, 'demo')).toEqual({});
  });
});
