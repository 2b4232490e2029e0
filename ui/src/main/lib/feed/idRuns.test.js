import { describe, expect, it } from 'vitest';
import { createIdRuns } from './idRuns.js';

const filled = (ids) => {
  const runs = createIdRuns();
  for (const id of ids) runs.add(id);
  return runs;
};

describe('a set of ids kept as runs', () => {
  it.each([
    ['in order', [1, 2, 3, 4], [[1, 4]]],
    ['backwards', [4, 3, 2, 1], [[1, 4]]],
    [
      'a gap, then the id that closes it',
      [1, 2, 4, 5],
      [
        [1, 2],
        [4, 5],
      ],
    ],
    ['the id between two runs joins them', [1, 2, 4, 5, 3], [[1, 5]]],
    [
      'sparse ids stay apart',
      [10, 30, 20],
      [
        [10, 10],
        [20, 20],
        [30, 30],
      ],
    ],
    ['repeats change nothing', [7, 7, 8, 7, 8], [[7, 8]]],
    [
      'negative ids and zero',
      [-2, 0, -1, 5],
      [
        [-2, 0],
        [5, 5],
      ],
    ],
    [
      'a fraction and an id past exact doubles are kept by themselves',
      [1, 1.5, 2, 2 ** 53, 2 ** 53],
      [
        [1, 2],
        [1.5, 1.5],
        [2 ** 53, 2 ** 53],
      ],
    ],
  ])('%s', (_, ids, runs) => {
    expect(filled(ids).runs()).toEqual(runs);
  });

  it.each([
    [5, false],
    [1, true],
    [2, true],
    [1.5, false],
    [3, false],
    [9, true],
    [10, false],
  ])('with 1–2 and 6–9 held, %j is held: %s', (id, held) => {
    expect(filled([1, 2, 6, 7, 8, 9]).has(id)).toBe(held);
  });

  it('answers whether an id was new, as a Set would, over a long mixed sequence', () => {
    const runs = createIdRuns();
    const reference = new Set();
    let seed = 7;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31);
    const added = [];
    const expected = [];
    for (let n = 0; n < 20_000; n++) {
      // Mostly ascending ids with re-sends and stragglers, as a service's stream and pages give them.
      const id = n % 5 === 0 ? next() % (n + 1) : n;
      added.push(runs.add(id));
      expected.push(!reference.has(id));
      reference.add(id);
    }
    expect(added).toEqual(expected);
    const probes = Array.from({ length: 20_100 }, (_, id) => id);
    expect(probes.filter(runs.has)).toEqual(probes.filter((id) => reference.has(id)));
  });

  it('a page life of ids taken in mostly in order, with re-sends, costs one run', () => {
    const runs = createIdRuns();
    for (let id = 1; id <= 100_000; id++) {
      runs.add(id);
      // A resync sends the last stretch again; a history page fills in a little below.
      if (id % 1000 === 0) for (let again = id - 900; again <= id; again++) runs.add(again);
    }
    expect(runs.pieces).toBe(1);
    expect(runs.runs()).toEqual([[1, 100_000]]);
  });
});
