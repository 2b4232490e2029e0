import { describe, expect, it } from 'vitest';
import { OWNERS_KEY, createReadingLists, joinStats, listKey } from './readingLists.js';
import { memoryStorage } from '../../../testing/memoryStorage.js';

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

describe('rename', () => {
  const keysOf = (storage) => [...storage.items.keys()].filter((key) => key !== OWNERS_KEY).sort();
  const demoKeys = (name) =>
    ['later', 'read', 'saved', 'stats'].map((kind) => `lorvex:${kind}:${name}@http://feed.test`);

  it('every list moves to a free name, the old name keeps nothing', () => {
    const { storage, readingLists } = setup();
    const demo = readingLists.accountOf(session('demo'));
    readingLists.save(demo, lists([1], [2], [3]));
    expect(readingLists.rename(demo, 'demo2')).toEqual({ from: 'demo@http://feed.test', to: 'demo2@http://feed.test' });
    expect(keysOf(storage)).toEqual(demoKeys('demo2').sort());
    expect(readingLists.load(readingLists.accountOf(session('demo2')))).toEqual(lists([1], [2], [3]));
    expect(readingLists.accountOf(session('demo2'))).toBe(demo);
    expect(JSON.parse(storage.items.get(OWNERS_KEY))).toEqual(['demo2@http://feed.test']);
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

  it('a list that cannot be written under the new name stays where it was, and so does the new name’s', () => {
    const { storage, readingLists } = setup({ 'lorvex:saved:demo2@http://feed.test': '[99]' });
    const demo = readingLists.accountOf(session('demo'));
    readingLists.save(demo, lists([1], [2], [3]));
    const setItem = storage.setItem.bind(storage);
    storage.setItem = (key, value) => {
      if (key.includes('demo2@')) throw new Error('QuotaExceededError');
      setItem(key, value);
    };
    readingLists.rename(demo, 'demo2');
    expect(keysOf(storage)).toEqual([...demoKeys('demo'), 'lorvex:saved:demo2@http://feed.test'].sort());
    expect(storage.items.get('lorvex:saved:demo@http://feed.test')).toBe('[2]');
    expect(storage.items.get('lorvex:saved:demo2@http://feed.test')).toBe('[99]');
    // What stays under the old name is still owned: no look-alike takes it as its old key.
    expect(JSON.parse(storage.items.get(OWNERS_KEY)).sort()).toEqual([
      'demo2@http://feed.test',
      'demo@http://feed.test',
    ]);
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

describe('a rename onto lists the new name holds', () => {
  const DEMO = 'demo@http://feed.test';
  const DEMO2 = 'demo2@http://feed.test';
  const week = (key, readCount, seconds) => ({ week: key, readCount, seconds });
  /** Each side's stored texts by kind, as JSON values; a kind left out is absent. */
  const stored = (id, kinds) =>
    Object.fromEntries(Object.entries(kinds).map(([kind, value]) => [listKey(kind, id), JSON.stringify(value)]));
  const listsUnder = (storage, id) => {
    const found = {};
    for (const kind of ['later', 'saved', 'read', 'stats']) {
      const text = storage.items.get(listKey(kind, id));
      if (text !== undefined) found[kind] = JSON.parse(text);
    }
    return found;
  };

  it.each([
    [
      'ids: the source’s in their order, then the target’s it lacks, none twice',
      { later: [3, 1, 2], saved: [7, 7, 8], read: [5] },
      { later: [2, 4, 3, 6], saved: [9, 8, 9], read: [5] },
      { later: [3, 1, 2, 4, 6], saved: [7, 8, 9], read: [5] },
    ],
    [
      'statistics of one week add up',
      { stats: week('2026-3-9', 2, 60) },
      { stats: week('2026-3-9', 3, 30) },
      { stats: week('2026-3-9', 5, 90) },
    ],
    [
      'of two weeks the target’s later one is kept (not the later text: "2026-3-16" < "2026-3-9")',
      { stats: week('2026-3-9', 2, 60) },
      { stats: week('2026-3-16', 1, 10) },
      { stats: week('2026-3-16', 1, 10) },
    ],
    [
      'of two weeks the source’s later one is kept',
      { stats: week('2026-3-16', 2, 60) },
      { stats: week('2026-3-9', 1, 10) },
      { stats: week('2026-3-16', 2, 60) },
    ],
    [
      'kinds only the source holds move as they are',
      { later: [1], stats: week('2026-3-9', 2, 60) },
      { saved: [9] },
      { later: [1], saved: [9], stats: week('2026-3-9', 2, 60) },
    ],
    [
      'kinds only the target holds stay as they are',
      { saved: [1] },
      { later: [9], read: [8], stats: week('2026-3-9', 3, 30) },
      { later: [9], saved: [1], read: [8], stats: week('2026-3-9', 3, 30) },
    ],
    ['nothing on either side stays nothing', {}, {}, {}],
  ])('%s', (_, source, target, joined) => {
    const { storage, readingLists } = setup({ ...stored(DEMO, source), ...stored(DEMO2, target) });
    readingLists.rename(readingLists.accountOf(session('demo')), 'demo2');
    expect(listsUnder(storage, DEMO2)).toEqual(joined);
    expect(listsUnder(storage, DEMO)).toEqual({});
  });

  const THIS_WEEK = { week: '2026-3-9', readCount: 1, seconds: 5 };
  const NO_WEEK = { readCount: 9 };
  const MARCH = { week: '2026-3-30' };
  const APRIL = { week: '2026-4-6' };
  it.each([
    ['an unreadable record gives way', THIS_WEEK, null, THIS_WEEK],
    ['a record without a week gives way', NO_WEEK, THIS_WEEK, THIS_WEEK],
    ['a week of another month is ordered by its date', APRIL, MARCH, APRIL],
    [
      'numbers that are none count as 0',
      { week: '2026-3-9', readCount: 'x', seconds: 5 },
      { week: '2026-3-9', readCount: 2, seconds: null },
      { week: '2026-3-9', readCount: 2, seconds: 5 },
    ],
  ])('statistics: %s', (_, source, target, joined) => {
    expect(joinStats(source, target)).toEqual(joined);
  });

  it('the record known under the new name and the renamed one write to one place, also after the next rename', () => {
    const { storage, readingLists } = setup();
    const demo = readingLists.accountOf(session('demo'));
    readingLists.save(demo, lists([1]));
    const demo2 = readingLists.accountOf(session('demo2'));
    readingLists.save(demo2, lists([2]));
    readingLists.rename(demo, 'demo2');
    expect(readingLists.accountOf(session('demo2'))).toBe(demo2);
    expect(readingLists.sameAccount(demo, demo2)).toBe(true);
    expect(readingLists.load(demo).later).toEqual([1, 2]);
    readingLists.rename(demo2, 'demo3');
    // Work that held the record renamed first writes under the name both are stored as now.
    readingLists.save(demo, lists([1, 2, 3]));
    expect(listsUnder(storage, 'demo3@http://feed.test').later).toEqual([1, 2, 3]);
    expect(listsUnder(storage, DEMO2)).toEqual({});
    expect(readingLists.load(readingLists.accountOf(session('demo2'))).later).toEqual([]);
  });

  // [the page shows, its part in demo's rename to demo2, the id whose alert record follows]
  it.each([
    ['the account renamed', 'demo', 'renamed', DEMO],
    ['the account stored under the new name', 'demo2', 'joined', null],
    ['another account', 'alice', null, DEMO],
    ['nothing', null, null, DEMO],
  ])('the page shows %s', (_, shownName, part, recordFrom) => {
    const { readingLists } = setup();
    const shownSession = shownName === null ? null : session(shownName);
    if (shownSession !== null) readingLists.accountOf(shownSession);
    const move = readingLists.renameOf(session('demo'), 'demo2', shownSession);
    expect(move.account).toBe(readingLists.accountOf(session('demo')));
    expect({ part: move.shownPart, recordFrom: move.recordFrom }).toEqual({ part, recordFrom });
  });

  it('a name the host ran the account under reaches it too, and its lists move from the name on disk', () => {
    const { storage, readingLists } = setup();
    const demo = readingLists.accountOf(session('demo'));
    readingLists.save(demo, lists([1]));
    readingLists.alias(demo, 'demo2');
    const move = readingLists.renameOf(session('demo2'), 'demo3', session('demo2'));
    expect(move).toMatchObject({ account: demo, shown: demo, shownPart: 'renamed', recordFrom: DEMO2 });
    readingLists.rename(move.account, 'demo3');
    expect(listsUnder(storage, 'demo3@http://feed.test').later).toEqual([1]);
    expect([DEMO, DEMO2].map((id) => listsUnder(storage, id))).toEqual([{}, {}]);
  });

  it('an account the page runs under the new name already has its alert record there', () => {
    const { readingLists } = setup();
    readingLists.alias(readingLists.accountOf(session('demo')), 'demo2');
    expect(readingLists.renameOf(session('demo'), 'demo2', null).recordFrom).toBe(null);
    expect(readingLists.renameOf(session('demo'), 'demo2', session('demo2')).shownPart).toBe('renamed');
  });
});
