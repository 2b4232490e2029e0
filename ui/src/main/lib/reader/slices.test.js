import { describe, expect, it } from 'vitest';
import { ABORTED, runInSlices } from './slices.js';
import { deferred } from '../../../testing/deferred.js';

/**
 * A run of steps that put the named nodes of `script` (`[name, weight]`; a number is a step that
 * puts nothing), noting in `log` each step, task and put; frames come when the test says.
 */
function scriptedRun(script, options = {}) {
  const log = [];
  const frames = [];
  let reads = 0;
  function* steps(put) {
    for (const entry of script) {
      if (typeof entry === 'number') log.push('work');
      else put(...entry);
      yield typeof entry === 'number' ? 0 : entry[1];
    }
    return 'done';
  }
  let ended = false;
  const run = runInSlices(steps, (node) => log.push(`put ${node}`), {
    sliceMs: 10,
    frameWeight: 5,
    firstFrameWeight: 2,
    wideWeight: 50,
    now: () => (options.clock ?? (() => 0))(reads++),
    nextTask: async () => log.push('task'),
    nextFrame: () => {
      const frame = deferred();
      frames.push(frame);
      return frame.promise;
    },
    ...options,
  }).finally(() => (ended = true));
  return {
    log,
    run,
    ended: () => ended,
    framesAsked: () => frames.length,
    /** Lets the frame asked for come, and what it sets going run. */
    async frame() {
      log.push('frame');
      frames.shift().resolve();
      for (let k = 0; k < 10; k++) await null;
    },
    async settle() {
      for (let k = 0; k < 20; k++) await null;
    },
  };
}

const puts = (log) => log.filter((entry) => entry.startsWith('put')).map((entry) => entry.slice(4));

describe('runInSlices', () => {
  it('gives the page a task once a slice has run its time, and waits for no frame when nothing goes on screen', async () => {
    const { log, run, framesAsked } = scriptedRun([0, 0, 0, 0], { clock: (calls) => calls * 4 });
    expect(await run).toBe('done');
    expect(log.slice(0, 4)).toEqual(['work', 'work', 'work', 'task']);
    expect(framesAsked()).toBe(0);
  });

  it('ends the first slice sliceMs after its task began working, when that was before the run', async () => {
    const fresh = scriptedRun([0, 0, 0]);
    const late = scriptedRun([0, 0, 0], { begun: -10 });
    await Promise.all([fresh.run, late.run]);
    expect(fresh.log).toEqual(['work', 'work', 'work']);
    expect(late.log).toEqual(['work', 'task', 'work', 'work']);
  });

  it('ends as soon as all is on screen, when the coming frame had room for it', async () => {
    const { log, run } = scriptedRun([['a', 1], 0, ['b', 0.5]]);
    // Nobody lets a frame come: the run does not wait for one.
    expect(await run).toBe('done');
    expect(puts(log)).toEqual(['a', 'b']);
  });

  it('puts what a frame has no room for at the start of later ones, in order, while the steps go on', async () => {
    const screen = scriptedRun([['a', 1], ['b', 1], ['c', 3], 0, ['d', 3], ['e', 3], 0]);
    await screen.settle();
    // The first frame's room (2) is taken: the page is given a task so that it can draw it, and
    // the steps go on to the end while c, d and e wait.
    expect(screen.log).toEqual(['put a', 'put b', 'task', 'work', 'work']);
    expect(screen.ended()).toBe(false);
    // The first frame lays out a and b; c and d go in at the start of the next, e of the one after.
    await screen.frame();
    expect(puts(screen.log)).toEqual(['a', 'b']);
    await screen.frame();
    expect(puts(screen.log)).toEqual(['a', 'b', 'c', 'd']);
    expect(screen.ended()).toBe(false);
    await screen.frame();
    expect(puts(screen.log)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(await screen.run).toBe('done');
  });

  it('gives a wide node a frame of its own, after one that shows what came before it, and what follows it its room', async () => {
    const screen = scriptedRun([
      ['a', 1],
      ['wide', 100],
      ['b', 1],
      ['wider', 100],
      ['c', 1],
    ]);
    await screen.settle();
    expect(puts(screen.log)).toEqual(['a']);
    await screen.frame();
    expect(puts(screen.log)).toEqual(['a']);
    // The wide node has a frame without what came before it; what follows goes with it while
    // there is room, but never a second wide node.
    await screen.frame();
    expect(puts(screen.log)).toEqual(['a', 'wide', 'b']);
    await screen.frame();
    expect(puts(screen.log)).toEqual(['a', 'wide', 'b', 'wider', 'c']);
    expect(await screen.run).toBe('done');
  });

  it('lets something else go on screen and be drawn before a wide node that would be the first', async () => {
    const meanwhile = deferred();
    const asked = [];
    const screen = scriptedRun(
      [
        ['wide', 100],
        ['b', 1],
      ],
      {
        beforeWide: () => {
          asked.push('before wide');
          return meanwhile.promise;
        },
      },
    );
    await screen.settle();
    expect(asked).toEqual(['before wide']);
    await screen.frame();
    expect(puts(screen.log)).toEqual([]);
    // What went on screen meanwhile is drawn: the wide node goes on at once, and what follows it
    // with it.
    meanwhile.resolve();
    await screen.settle();
    expect(puts(screen.log)).toEqual(['wide', 'b']);
    expect(await screen.run).toBe('done');
    expect(asked).toEqual(['before wide']);
  });

  it('runs the slice on after a step that put a wide node, so that what little follows goes with it', async () => {
    const { log, run } = scriptedRun([0, 0, ['wide', 100], 0, 0], { clock: (calls) => calls * 4 });
    expect(await run).toBe('done');
    expect(log).toEqual(['work', 'work', 'put wide', 'work', 'work', 'task']);
  });

  it('puts a wide first node at once when nothing is to be drawn before it', async () => {
    const screen = scriptedRun([['wide', 100]], { beforeWide: () => undefined });
    expect(await screen.run).toBe('done');
    expect(puts(screen.log)).toEqual(['wide']);
  });

  describe('with frames that grow with what is on screen', () => {
    /** A run whose every step ends its slice, and whose tasks come when the test says. */
    function grownRun(script, options = {}) {
      const tasks = [];
      const screen = scriptedRun(script, {
        frameGrowth: 1,
        frameWeight: 3,
        clock: (calls) => calls * 10,
        nextTask: () => {
          const task = deferred();
          tasks.push(task);
          return task.promise;
        },
        ...options,
      });
      /** Lets the task asked for come, and the step after it run. */
      screen.step = async () => {
        tasks.shift().resolve();
        await screen.settle();
      };
      return screen;
    }

    it('holds back what comes after the first frame until it weighs what is on screen, then puts it at once', async () => {
      const screen = grownRun([
        ['a', 2],
        ['b', 1],
        ['c', 1],
        ['d', 1],
        ['e', 1],
        ['f', 1],
        ['g', 1],
      ]);
      await screen.settle();
      await screen.frame();
      await screen.step();
      expect(puts(screen.log)).toEqual(['a']);
      // b and c weigh what is on screen: both go into the coming frame.
      await screen.step();
      expect(puts(screen.log)).toEqual(['a', 'b', 'c']);
      await screen.frame();
      // Four are on screen now: d, e and f wait for g.
      await screen.step();
      await screen.step();
      await screen.step();
      expect(puts(screen.log)).toEqual(['a', 'b', 'c']);
      expect(screen.framesAsked()).toBe(0);
      await screen.step();
      expect(puts(screen.log)).toEqual(['a', 'b', 'c', 'd', 'e', 'f', 'g']);
      await screen.step();
      expect(await screen.run).toBe('done');
    });

    it('puts what it held back once the steps are done, without waiting for a frame', async () => {
      const screen = grownRun([['a', 2], ['b', 1], 0]);
      await screen.settle();
      await screen.frame();
      await screen.step();
      await screen.step();
      expect(puts(screen.log)).toEqual(['a']);
      await screen.step();
      expect(puts(screen.log)).toEqual(['a', 'b']);
      expect(await screen.run).toBe('done');
    });

    it('lets a node heavier than wideWeight share a frame whose room has grown past it', async () => {
      const screen = grownRun(
        [
          ['a', 2],
          ['b', 2],
          ['c', 2],
          ['w', 4],
          ['v', 4],
        ],
        { wideWeight: 3 },
      );
      await screen.settle();
      await screen.frame();
      await screen.step();
      await screen.step();
      expect(puts(screen.log)).toEqual(['a', 'b', 'c']);
      await screen.frame();
      // Six are on screen: a frame has room for six, and w and v go into it together.
      await screen.step();
      expect(puts(screen.log)).toEqual(['a', 'b', 'c']);
      await screen.step();
      expect(puts(screen.log)).toEqual(['a', 'b', 'c', 'w', 'v']);
      await screen.step();
      expect(await screen.run).toBe('done');
    });
  });

  it('stops once nobody waits, and drops what waited for a frame', async () => {
    const controller = new AbortController();
    const screen = scriptedRun([['a', 2], ['b', 2], 0], { signal: controller.signal });
    await screen.settle();
    expect(screen.ended()).toBe(false);
    controller.abort();
    expect(await screen.run).toBe(ABORTED);
    await screen.frame();
    expect(puts(screen.log)).toEqual(['a']);
  });

  it('rejects when a node put at the start of a frame cannot go on screen', async () => {
    function* steps(put) {
      put('a', 2);
      yield 2;
      put('b', 2);
      yield 2;
    }
    const put = (node) => {
      if (node === 'b') throw new Error('no room');
    };
    const run = runInSlices(steps, put, {
      sliceMs: 10,
      firstFrameWeight: 2,
      frameWeight: 5,
      now: () => 0,
      nextTask: async () => {},
      nextFrame: async () => {},
    });
    await expect(run).rejects.toThrow('no room');
  });
});
