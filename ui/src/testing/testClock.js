/**
 * Timers that wait for the test, shaped as the renderer's `timers` option: `reach(ms)` fires those
 * due by then, as if that much had passed since they were set.
 */
export function testClock() {
  const waiting = new Map();
  let nextId = 1;
  return {
    timers: {
      setTimeout: (callback, delay) => {
        waiting.set(nextId, { callback, delay });
        return nextId++;
      },
      clearTimeout: (id) => waiting.delete(id),
    },
    reach(ms) {
      for (const [id, { callback, delay }] of waiting)
        if (delay <= ms) {
          waiting.delete(id);
          callback();
        }
    },
  };
}
