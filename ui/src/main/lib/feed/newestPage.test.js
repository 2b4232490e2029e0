import { describe, expect, it } from 'vitest';
import { mergeNewestPage, newestIdOf } from './newestPage.js';

const run = (from, to, title = '缓存') => {
  const list = [];
  for (let id = from; id <= to; id++) list.push({ id, title });
  return list;
};
const ids = (list) => list.map((m) => m.id);
const range = (from, to) => ids(run(from, to));

describe('merging the newest page over the cached list', () => {
  it.each([
    [
      'a full page above the newest cached id drops the cached ones',
      run(1, 60),
      run(200, 249),
      60,
      true,
      range(200, 249),
    ],
    ['a full page that meets the cache keeps them', run(1, 60), run(60, 109), 60, true, range(1, 109)],
    ['a full page that overlaps the cache keeps them', run(1, 60), run(31, 80), 60, true, range(1, 80)],
    ['a page that is not full keeps them', run(1, 60), run(200, 248), 60, false, [...range(1, 60), ...range(200, 248)]],
    [
      'an empty local history has nothing to drop',
      run(300, 301),
      run(200, 249),
      null,
      true,
      [...range(200, 249), 300, 301],
    ],
    ['an empty page keeps the list', run(1, 3), [], 3, true, range(1, 3)],
  ])('%s', (_, list, page, cachedNewestId, full, expected) => {
    expect(ids(mergeNewestPage(list, page, { cachedNewestId, full }))).toEqual(expected);
  });

  it('keeps what arrived live above the hole, and the page copy of a loaded message wins', () => {
    const list = [...run(1, 60), { id: 230, title: '直播' }, { id: 300, title: '直播' }];
    const merged = mergeNewestPage(list, [...run(200, 249, '服务')].reverse(), { cachedNewestId: 60, full: true });
    expect(ids(merged)).toEqual([...range(200, 249), 300]);
    expect(merged.find((m) => m.id === 230).title).toBe('服务');
  });

  it.each([
    [[], null],
    [[{ id: 3 }, { id: 9 }, { id: 4 }], 9],
  ])('the newest id of %j is %j', (list, newest) => {
    expect(newestIdOf(list)).toBe(newest);
  });
});
