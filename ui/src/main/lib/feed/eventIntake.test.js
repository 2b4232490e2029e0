import { describe, expect, it, vi } from 'vitest';
import { createEventIntake } from './eventIntake.js';

function stepped({ sliceEvents = 3, budgetMs = 100, cost = 0 } = {}) {
  const tasks = [];
  let time = 0;
  const batches = [];
  const intake = createEventIntake(
    (events) => {
      batches.push(events);
      time += cost * events.length;
    },
    { schedule: (task) => tasks.push(task), clock: () => time, sliceEvents, budgetMs },
  );
  const runTask = () => tasks.shift()();
  return { intake, batches, tasks, runTask };
}

describe('stream event intake', () => {
  it('events that arrive before the next task are applied as one batch, in order', () => {
    const { intake, batches, tasks, runTask } = stepped({ sliceEvents: 10 });
    intake.take(1);
    intake.take(2);
    intake.take(3);
    expect(tasks).toHaveLength(1);
    expect(batches).toEqual([]);
    runTask();
    expect(batches).toEqual([[1, 2, 3]]);
    intake.take(4);
    runTask();
    expect(batches).toEqual([[1, 2, 3], [4]]);
    expect(intake.pending).toBe(0);
  });

  it('a large batch goes in slices; past the time budget it yields and goes on in a later task', () => {
    const { intake, batches, tasks, runTask } = stepped({ sliceEvents: 3, budgetMs: 10, cost: 2 });
    for (let n = 1; n <= 10; n++) intake.take(n);
    runTask();
    // 3 events cost 6 ms, 6 events 12 ms: over the budget after the second slice.
    expect(batches).toEqual([
      [1, 2, 3],
      [4, 5, 6],
    ]);
    expect(intake.pending).toBe(4);
    expect(tasks).toHaveLength(1);
    intake.take(11);
    expect(tasks).toHaveLength(1);
    runTask();
    expect(batches.slice(2)).toEqual([
      [7, 8, 9],
      [10, 11],
    ]);
    expect(batches.flat()).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);
    expect(tasks).toHaveLength(0);
  });

  it('cleared, the events not yet applied are forgotten and later ones are taken as usual', () => {
    const { intake, batches, tasks, runTask } = stepped({ sliceEvents: 3, budgetMs: 10, cost: 2 });
    for (let n = 1; n <= 10; n++) intake.take(n);
    runTask();
    intake.clear();
    expect(intake.pending).toBe(0);
    while (tasks.length) runTask();
    expect(batches.flat()).toEqual([1, 2, 3, 4, 5, 6]);
    intake.take(20);
    while (tasks.length) runTask();
    expect(batches.flat()).toEqual([1, 2, 3, 4, 5, 6, 20]);
  });

  it('a batch that throws does not stop the events after it', () => {
    const applied = [];
    const tasks = [];
    const intake = createEventIntake(
      (events) => {
        if (events.includes('bad')) throw new Error('x');
        applied.push(...events);
      },
      { schedule: (task) => tasks.push(task), sliceEvents: 1 },
    );
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    ['a', 'bad', 'b'].forEach((event) => intake.take(event));
    while (tasks.length) tasks.shift()();
    spy.mockRestore();
    expect(applied).toEqual(['a', 'b']);
  });

  it('without a stand-in scheduler the batch is applied in a later task', async () => {
    const apply = vi.fn();
    const intake = createEventIntake(apply);
    intake.take(1);
    intake.take(2);
    await Promise.resolve();
    expect(apply).not.toHaveBeenCalled();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(apply.mock.calls).toEqual([[[1, 2]]]);
  });
});
