import { describe, expect, it, vi } from 'vitest';
import {
  createHoleFill,
  fillHole,
  holeBelow,
  mergeNewestPage,
  newestIdOf,
  oldestIdOf,
  setAsideBelow,
} from './newestPage.js';

const run = (from, to, title = '缓存') => {
  const list = [];
  for (let id = from; id <= to; id++) list.push({ id, title });
  return list;
};
const ids = (list) => list.map((m) => m.id);
const range = (from, to) => ids(run(from, to));

describe('merging the newest page over the cached list', () => {
  it('keeps every cached card, also below a gap in the ids, and the page copy of a loaded message wins', () => {
    const list = [...run(1, 60), { id: 230, title: '直播' }, { id: 300, title: '直播' }];
    const merged = mergeNewestPage(list, [...run(200, 249, '服务')].reverse());
    expect(ids(merged)).toEqual([...range(1, 60), ...range(200, 249), 300]);
    expect(merged.find((m) => m.id === 230).title).toBe('服务');
  });

  it.each([
    ['a full page above the newest cached id', run(200, 249), 60, true, 200],
    ['a full page right above it: no id lies between', run(61, 110), 60, true, null],
    ['a full page that meets the cache', run(60, 109), 60, true, null],
    ['a full page that overlaps the cache', run(31, 80), 60, true, null],
    ['a page that is not full: the service has nothing more', run(200, 248), 60, false, null],
    ['an empty local history', run(200, 249), null, true, null],
    ['an empty page', [], 60, true, null],
  ])('%s: the hole lies below %j', (_, page, cachedNewestId, full, below) => {
    expect(holeBelow([...page].reverse(), { cachedNewestId, full })).toBe(below);
  });

  it.each([
    [[], null, null],
    [[{ id: 3 }, { id: 9 }, { id: 4 }], 9, 3],
  ])('the newest and oldest ids of %j are %j and %j', (list, newest, oldest) => {
    expect(newestIdOf(list)).toBe(newest);
    expect(oldestIdOf(list)).toBe(oldest);
  });
});

describe('filling the hole between the newest page and the cache', () => {
  const PAGE = 50;
  const CACHED_NEWEST = 60;
  const NEWEST_PAGE_OLDEST = 200;

  // A service holding `held` ids; a page is the newest PAGE of them below an id, newest first.
  function service(held, { failAt = -1 } = {}) {
    const asked = [];
    const askOlder = vi.fn(async (before) => {
      asked.push(before);
      if (asked.length - 1 === failAt) throw '请求失败（HTTP 502）';
      return held
        .filter((id) => id < before)
        .slice(-PAGE)
        .reverse()
        .map((id) => ({ id }));
    });
    return { asked, askOlder };
  }

  async function fill(held, { failAt, maxPages, movesOnAfter = Infinity } = {}) {
    const { asked, askOlder } = service(held, { failAt });
    const listed = [];
    const report = vi.fn();
    const hole = createHoleFill({
      before: NEWEST_PAGE_OLDEST,
      cachedNewestId: CACHED_NEWEST,
      pageSize: PAGE,
      askOlder,
      merge: (page) => {
        if (asked.length > movesOnAfter) return false;
        listed.push(...ids(page));
        return true;
      },
      report,
    });
    const edge = await fillHole(hole, { maxPages });
    return { edge, asked, listed: listed.sort((a, b) => a - b), reported: report.mock.calls.map(([e]) => e) };
  }

  it.each([
    [
      'every id between is held: the pages down to the cache',
      range(1, 249),
      {},
      { edge: null, asked: [200, 150, 100], listed: range(50, 199) },
    ],
    [
      'deleted messages: nothing between, one question tells',
      [...range(1, 60), ...range(200, 249)],
      {},
      { edge: null, asked: [200], listed: range(11, 60) },
    ],
    [
      'sparse ids: every tenth id between',
      [...range(1, 60), ...range(61, 199).filter((id) => id % 10 === 0), ...range(200, 249)],
      {},
      { edge: null, asked: [200], listed: [...range(24, 60), ...range(70, 190).filter((id) => id % 10 === 0)] },
    ],
    [
      'the service holds nothing below the hole',
      range(100, 249),
      {},
      { edge: null, asked: [200, 150, 100], listed: range(100, 199) },
    ],
    [
      'a hole larger than the bound: what is whole from the top down',
      range(1, 249),
      { maxPages: 2 },
      { edge: 100, asked: [200, 150], listed: range(100, 199) },
    ],
    [
      'a request that fails ends it where the list is whole',
      range(1, 249),
      { failAt: 1 },
      { edge: 150, asked: [200, 150], listed: range(150, 199), reported: ['请求失败（HTTP 502）'] },
    ],
    [
      'a list that has moved on takes nothing more',
      range(1, 249),
      { movesOnAfter: 1 },
      { edge: null, asked: [200, 150], listed: range(150, 199) },
    ],
  ])('%s', async (_, held, options, expected) => {
    const outcome = await fill(held, options);
    expect(outcome).toEqual({ reported: [], ...expected });
  });

  it('a scroll while a page is on its way shares that request, and the next one goes below it', async () => {
    const answers = [];
    const askOlder = vi.fn(
      (before) =>
        new Promise((resolve) =>
          answers.push(() =>
            resolve(
              range(before - PAGE, before - 1)
                .reverse()
                .map((id) => ({ id })),
            ),
          ),
        ),
    );
    const hole = createHoleFill({
      before: NEWEST_PAGE_OLDEST,
      cachedNewestId: CACHED_NEWEST,
      pageSize: PAGE,
      askOlder,
      merge: () => true,
      report: vi.fn(),
    });
    const fill = hole.next();
    const scroll = hole.next();
    expect(scroll).toBe(fill);
    answers.shift()();
    await expect(scroll).resolves.toBe(true);
    expect(hole.edge).toBe(150);
    const next = hole.next();
    answers.shift()();
    await next;
    expect(askOlder.mock.calls).toEqual([[200], [150]]);
    expect(hole.open).toBe(true);
  });

  it('what is set aside below an edge that could not be reached is the part under the hole', () => {
    const list = [...run(1, 60), ...run(100, 249)];
    expect(ids(setAsideBelow(list, 100))).toEqual(range(100, 249));
  });
});
