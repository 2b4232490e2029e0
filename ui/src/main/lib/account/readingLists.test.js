import { describe, expect, it } from 'vitest';
import { ASIDE_PREFIX, OWNERS_KEY, createReadingLists, listKey } from './readingLists.js';
import { memoryStorage, quotaStorage, usedCharacters } from '../../../testing/memoryStorage.js';

const SERVICE = 'http://feed.test';
const session = (username, server_url = SERVICE) => ({ server_url, logged_in: true, username });

const STATS = { week: '2026-3-9', readCount: 2, seconds: 60 };
const lists = (later, saved = [], read = [], stats = STATS) => ({ later, saved, read, stats });

function setup(initial) {
  const storage = memoryStorage(initial);
  return { storage, readingLists: createReadingLists({ storage }) };
}

describe('keys', () => {
  const long = 'n'.repeat(48);
  it.each([
    ['a plain name keeps the key already written', session('demo'), 'lorvex:saved:demo@http://feed.test'],
    ['a name with "@"', session('a@b'), 'lorvex:saved:a%40b@http://feed.test'],
    ['a name with "%"', session('a%40b'), 'lorvex:saved:a%2540b@http://feed.test'],
    ['the service typed another way', session('demo', 'HTTP://Feed.Test:80/'), 'lorvex:saved:demo@http://feed.test'],
    ['no name', session(''), 'lorvex:saved:@http://feed.test'],
  ])('%s', (_, who, key) => {
    const { storage, readingLists } = setup();
    readingLists.save(readingLists.accountOf(who), lists([], [7]));
    expect(storage.items.get(key)).toBe('[7]');
  });

  it.each([
    ['zed', 'zed_'],
    ['zed', '__zed'],
    [`${long}1`, `${long}2`],
    ['a@b', 'a%40b'],
  ])('%j and %j keep lists of their own', (one, other) => {
    const { readingLists } = setup();
    readingLists.save(readingLists.accountOf(session(one)), lists([1]));
    expect(readingLists.load(readingLists.accountOf(session(other))).later).toEqual([]);
    expect(readingLists.load(readingLists.accountOf(session(one))).later).toEqual([1]);
  });

  it('reads a stored list as its integers and unreadable statistics as none', () => {
    const { readingLists } = setup({
      [listKey('read', 'demo@http://feed.test')]: '[3, "4", 5.5, null, 6]',
      [listKey('stats', 'demo@http://feed.test')]: '{week',
    });
    const { read, stats } = readingLists.load(readingLists.accountOf(session('demo')));
    expect({ read, stats }).toEqual({ read: [3, 6], stats: null });
  });
});

describe('keys of earlier versions', () => {
  const cut = 'x'.repeat(48);
  // Where earlier versions left a list, and who else could read it there.
  it.each([
    ['the name alone', 'zed_', 'lorvex:saved:zed_', session('zed_', 'http://other.test')],
    ['the cache file name', 'zed_', 'lorvex:saved:zed@http://feed.test', session('__zed')],
    [
      'the cache file name of a cut name',
      `${cut}_tail`,
      `lorvex:saved:${cut}@http://feed.test`,
      session(`${cut}_other`),
    ],
  ])('a list under %s is taken once, by the first account that reads it', (_, name, oldKey, other) => {
    const { storage, readingLists } = setup({ [oldKey]: '[4]' });
    const first = readingLists.accountOf(session(name));
    expect(readingLists.load(first).saved).toEqual([4]);
    expect(storage.items.has(oldKey)).toBe(false);
    expect(storage.items.get(listKey('saved', first.id))).toBe('[4]');
    expect(readingLists.load(readingLists.accountOf(other)).saved).toEqual([]);
    expect(readingLists.load(first).saved).toEqual([4]);
  });

  it('an account with a key of its own never reads an old one, and leaves it', () => {
    const { storage, readingLists } = setup({
      'lorvex:later:zed_': '[1]',
      'lorvex:later:zed@http://feed.test': '[2]',
      'lorvex:later:zed_@http://feed.test': '[3]',
    });
    expect(readingLists.load(readingLists.accountOf(session('zed_'))).later).toEqual([3]);
    expect(storage.items.get('lorvex:later:zed_')).toBe('[1]');
    expect(storage.items.get('lorvex:later:zed@http://feed.test')).toBe('[2]');
  });

  it('the key of an account that owns it is never taken as a look-alike’s old key', () => {
    const { storage, readingLists } = setup({ 'lorvex:later:zed@http://feed.test': '[2]' });
    expect(readingLists.load(readingLists.accountOf(session('zed'))).later).toEqual([2]);
    // In this page life and the next, which knows the owners from storage alone.
    for (const lists of [readingLists, createReadingLists({ storage })]) {
      expect(lists.load(lists.accountOf(session('zed_'))).later).toEqual([]);
      expect(lists.load(lists.accountOf(session('zed'))).later).toEqual([2]);
    }
  });

  it('the more recent old key wins; the other stays for whoever reads it first', () => {
    const { storage, readingLists } = setup({
      'lorvex:later:zed_': '[1]',
      'lorvex:later:zed@http://feed.test': '[2]',
    });
    expect(readingLists.load(readingLists.accountOf(session('zed_'))).later).toEqual([2]);
    expect(storage.items.get('lorvex:later:zed_')).toBe('[1]');
  });
});

const DEMO = 'demo@http://feed.test';
const DEMO2 = 'demo2@http://feed.test';
const keysOf = (storage) => [...storage.items.keys()].filter((key) => key !== OWNERS_KEY).sort();
const demoKeys = (name) => ['later', 'read', 'saved', 'stats'].map((kind) => `lorvex:${kind}:${name}@http://feed.test`);
/** Each side's stored texts by kind, as JSON values; a kind left out is absent. */
const stored = (id, kinds) =>
  Object.fromEntries(Object.entries(kinds).map(([kind, value]) => [listKey(kind, id), JSON.stringify(value)]));
function listsUnder(storage, id) {
  const found = {};
  for (const kind of ['later', 'saved', 'read', 'stats']) {
    const text = storage.items.get(listKey(kind, id));
    if (text !== undefined) found[kind] = JSON.parse(text);
  }
  return found;
}
/** What was set aside, by kind, as JSON values (one set-aside place expected). */
function setAside(storage) {
  const found = {};
  for (const [key, text] of storage.items) {
    if (!key.startsWith(ASIDE_PREFIX)) continue;
    const [, kind] = key.slice(ASIDE_PREFIX.length).split(':');
    found[kind] = JSON.parse(text);
  }
  return found;
}

describe('rename', () => {
  it('every list moves to a free name, the old name keeps nothing', () => {
    const { storage, readingLists } = setup();
    const demo = readingLists.accountOf(session('demo'));
    readingLists.save(demo, lists([1], [2], [3]));
    expect(readingLists.rename(demo, 'demo2')).toEqual({ from: DEMO, to: DEMO2, stored: true, cut: [] });
    expect(keysOf(storage)).toEqual(demoKeys('demo2').sort());
    expect(readingLists.load(readingLists.accountOf(session('demo2')))).toEqual(lists([1], [2], [3]));
    expect(readingLists.accountOf(session('demo2'))).toBe(demo);
    expect(JSON.parse(storage.items.get(OWNERS_KEY))).toEqual([DEMO2]);
  });

  it('old keys of the renamed account go with it', () => {
    const { storage, readingLists } = setup({ 'lorvex:saved:zed_': '[5]' });
    readingLists.rename(readingLists.accountOf(session('zed_')), 'zed2');
    expect(keysOf(storage)).toEqual(['lorvex:saved:zed2@http://feed.test']);
  });

  it('a freed name taken by another account gets that account’s lists, and the first holder keeps its own', () => {
    const { readingLists } = setup();
    const demo = readingLists.accountOf(session('demo'));
    readingLists.save(demo, lists([1]));
    readingLists.rename(demo, 'demo2');
    const alice = readingLists.accountOf(session('alice'));
    readingLists.save(alice, lists([7]));
    readingLists.rename(alice, 'demo');
    // Work that held demo's record from before writes under its new name, never under alice's.
    readingLists.save(demo, lists([1, 2]));
    expect(readingLists.load(readingLists.accountOf(session('demo'))).later).toEqual([7]);
    expect(readingLists.load(readingLists.accountOf(session('demo2'))).later).toEqual([1, 2]);
  });

  it('the name the host runs an account under before its disk holds it reaches the lists where they stay', () => {
    const { storage, readingLists } = setup();
    const demo = readingLists.accountOf(session('demo'));
    readingLists.save(demo, lists([1]));
    readingLists.alias(demo, 'demo2');
    const running = readingLists.accountOf(session('demo2'));
    expect(running).toBe(demo);
    readingLists.save(running, lists([1, 2]));
    expect(keysOf(storage)).toEqual(demoKeys('demo').sort());
    expect(readingLists.load(running).later).toEqual([1, 2]);
    expect(readingLists.storedAs(session('demo'))).toBe(demo);
  });

  it.each([
    ['a later alias', (readingLists, demo) => readingLists.alias(demo, 'demo3')],
    ['the rename its disk holds', (readingLists, demo) => readingLists.rename(demo, 'demo3')],
  ])('%s leaves a name the account ran under in between to whoever holds it next', (_, next) => {
    const { readingLists } = setup();
    const demo = readingLists.accountOf(session('demo'));
    readingLists.save(demo, lists([1]));
    readingLists.alias(demo, 'demo2');
    next(readingLists, demo);
    const between = readingLists.accountOf(session('demo2'));
    expect(between).not.toBe(demo);
    expect(readingLists.load(between).later).toEqual([]);
    expect(readingLists.accountOf(session('demo3'))).toBe(demo);
    expect(readingLists.load(demo).later).toEqual([1]);
  });

  it('an account stored as a name another ran under before is the one that name reaches', () => {
    const { readingLists } = setup();
    const demo = readingLists.accountOf(session('demo'));
    readingLists.alias(demo, 'shared');
    const alice = readingLists.accountOf(session('alice'));
    readingLists.save(alice, lists([7]));
    readingLists.rename(alice, 'shared');
    expect(readingLists.accountOf(session('shared'))).toBe(alice);
    expect(readingLists.load(readingLists.accountOf(session('shared'))).later).toEqual([7]);
  });

  it('a name with "@" moves to a name with "%", and back, without mixing them up', () => {
    const { storage, readingLists } = setup();
    const account = readingLists.accountOf(session('a@b'));
    readingLists.save(account, lists([1]));
    readingLists.rename(account, 'a%40b');
    expect(keysOf(storage)).toEqual(demoKeys('a%2540b').sort());
    readingLists.rename(account, 'a@b');
    expect(keysOf(storage)).toEqual(demoKeys('a%40b').sort());
  });
});

describe('a rename onto a name that holds another person’s lists', () => {
  const week = (key, readCount, seconds) => ({ week: key, readCount, seconds });
  const OTHER = { later: [9], saved: [99], read: [98], stats: week('2026-3-9', 7, 70) };

  it.each([
    ['every kind on both sides', { later: [1], saved: [2], read: [3], stats: week('2026-3-9', 2, 60) }, OTHER],
    ['kinds only the other person has', { saved: [2] }, OTHER],
    ['kinds only the account has', { later: [1], read: [3], stats: week('2026-3-9', 2, 60) }, { saved: [99] }],
    ['nothing of the account', {}, { read: [98] }],
  ])('%s: theirs go aside whole, the account’s move in alone', (_, own, other) => {
    const { storage, readingLists } = setup({ ...stored(DEMO, own), ...stored(DEMO2, other) });
    readingLists.rename(readingLists.accountOf(session('demo')), 'demo2');
    expect(listsUnder(storage, DEMO2)).toEqual(own);
    expect(listsUnder(storage, DEMO)).toEqual({});
    expect(setAside(storage)).toEqual(other);
    // Nobody reads them as lists again: the renamed account, this page life and the next.
    for (const lists of [readingLists, createReadingLists({ storage })]) {
      const { later, saved, read } = lists.load(lists.accountOf(session('demo2')));
      expect({ later, saved, read }).toEqual({ later: own.later ?? [], saved: own.saved ?? [], read: own.read ?? [] });
    }
  });

  it('an old key of the new name is not taken either: the account has keys of its own there', () => {
    const { storage, readingLists } = setup({ ...stored(DEMO, { saved: [2] }), 'lorvex:later:demo2': '[9]' });
    readingLists.load(readingLists.accountOf(session('demo')));
    readingLists.rename(readingLists.accountOf(session('demo')), 'demo2');
    const next = createReadingLists({ storage });
    expect(next.load(next.accountOf(session('demo2'))).later).toEqual([]);
  });

  it('a record the page knew under the new name writes where nobody reads it, also after the next rename', () => {
    const { storage, readingLists } = setup();
    const demo = readingLists.accountOf(session('demo'));
    readingLists.save(demo, lists([1]));
    const other = readingLists.accountOf(session('demo2'));
    readingLists.save(other, lists([2]));
    readingLists.rename(demo, 'demo2');
    expect(readingLists.accountOf(session('demo2'))).toBe(demo);
    expect(readingLists.sameAccount(demo, other)).toBe(false);
    // Work that held the other record (a timer's save) reaches neither account's lists.
    readingLists.save(other, lists([2, 5]));
    expect(readingLists.load(demo).later).toEqual([1]);
    expect(setAside(storage).later).toEqual([2, 5]);
    readingLists.rename(demo, 'demo3');
    readingLists.save(demo, lists([1, 3]));
    expect(listsUnder(storage, 'demo3@http://feed.test').later).toEqual([1, 3]);
    expect(listsUnder(storage, DEMO2)).toEqual({});
  });

  // [the page shows, whether it is the account renamed, the id whose alert record follows]
  it.each([
    ['the account renamed', 'demo', true, DEMO],
    ['the account stored under the new name', 'demo2', false, DEMO],
    ['another account', 'alice', false, DEMO],
    ['nothing', null, false, DEMO],
  ])('the page shows %s', (_, shownName, shown, recordFrom) => {
    const { readingLists } = setup();
    const shownSession = shownName === null ? null : session(shownName);
    if (shownSession !== null) readingLists.accountOf(shownSession);
    const move = readingLists.renameOf(session('demo'), 'demo2', shownSession);
    expect(move.account).toBe(readingLists.accountOf(session('demo')));
    expect({ shown: move.shown, recordFrom: move.recordFrom }).toEqual({ shown, recordFrom });
  });

  it('a name the host ran the account under reaches it too, and its lists move from the name on disk', () => {
    const { storage, readingLists } = setup();
    const demo = readingLists.accountOf(session('demo'));
    readingLists.save(demo, lists([1]));
    readingLists.alias(demo, 'demo2');
    const move = readingLists.renameOf(session('demo2'), 'demo3', session('demo2'));
    expect(move).toMatchObject({ account: demo, shown: true, recordFrom: DEMO2 });
    readingLists.rename(move.account, 'demo3');
    expect(listsUnder(storage, 'demo3@http://feed.test').later).toEqual([1]);
    expect([DEMO, DEMO2].map((id) => listsUnder(storage, id))).toEqual([{}, {}]);
  });

  it('an account the page runs under the new name already has its alert record there', () => {
    const { readingLists } = setup();
    readingLists.alias(readingLists.accountOf(session('demo')), 'demo2');
    expect(readingLists.renameOf(session('demo'), 'demo2', null).recordFrom).toBe(null);
    expect(readingLists.renameOf(session('demo'), 'demo2', session('demo2')).shown).toBe(true);
  });
});

describe('a move into a full storage', () => {
  const READ = Array.from({ length: 5000 }, (_, index) => 1_000_000 + index);
  const OWN = { later: [1], saved: [2], read: READ, stats: STATS };
  const withRoom = (initial, extra) => quotaStorage(usedCharacters(Object.entries(initial)) + extra, initial);

  it('to a longer name holding another person’s saved list only: the oldest marks make room, theirs go aside', () => {
    const initial = { ...stored(DEMO, OWN), ...stored('demo-renamed@http://feed.test', { saved: [99] }) };
    const storage = withRoom(initial, 0);
    const readingLists = createReadingLists({ storage });
    const demo = readingLists.accountOf(session('demo'));
    const { stored: moved, cut } = readingLists.rename(demo, 'demo-renamed');
    expect(moved).toBe(true);
    const under = listsUnder(storage, 'demo-renamed@http://feed.test');
    expect({ ...under, read: undefined }).toEqual({ later: [1], saved: [2], read: undefined, stats: STATS });
    expect(cut).toEqual(READ.slice(0, cut.length));
    expect(under.read).toEqual(READ.slice(cut.length));
    // Room for the longer keys and a margin: the copies under both names did not stay side by side.
    expect(cut.length).toBeGreaterThan(0);
    expect(cut.length).toBeLessThan(READ.length / 10);
    expect(listsUnder(storage, DEMO)).toEqual({});
    expect(setAside(storage)).toEqual({ saved: [99] });
  });

  it('with no marks that could make room, the lists stay whole where they were, and move at a save with room', () => {
    const initial = { ...stored(DEMO, { ...OWN, read: [] }), other: 'x'.repeat(1000) };
    const storage = withRoom(initial, 0);
    const readingLists = createReadingLists({ storage });
    const demo = readingLists.accountOf(session('demo'));
    expect(readingLists.rename(demo, 'demo2')).toMatchObject({ stored: false, cut: [] });
    expect(listsUnder(storage, DEMO)).toEqual({ ...OWN, read: [] });
    expect(listsUnder(storage, DEMO2)).toEqual({});
    // The new name reaches them where they are.
    expect(readingLists.accountOf(session('demo2'))).toBe(demo);
    expect(readingLists.save(demo, lists([1], [2, 3], [7]))).toEqual({ stored: false, cut: [] });
    storage.removeItem('other');
    expect(readingLists.save(demo, lists([1], [2, 3], [7]))).toEqual({ stored: true, cut: [] });
    expect(listsUnder(storage, DEMO2)).toEqual(lists([1], [2, 3], [7]));
    expect(listsUnder(storage, DEMO)).toEqual({});
  });
});
