import { describe, expect, it } from 'vitest';
import { computed } from 'vue';
import { readingMinutes } from './helpers.js';
import { READ_AT_ONCE_LENGTH, createReadingTimes } from './readingTime.js';

function stepped({ budgetMs = 16, costMs = 0 } = {}) {
  const tasks = [];
  let now = 0;
  const times = createReadingTimes({
    schedule: (run) => tasks.push(run),
    // Each reading of the clock after a body costs `costMs`.
    clock: () => (now += costMs),
    budgetMs,
  });
  const runTask = () => tasks.shift()();
  return { times, tasks, runTask };
}

const longBody = (n) => `![图](data:image/png;base64,${'QUJD'.repeat(READ_AT_ONCE_LENGTH)}) ${'字'.repeat(1200 * n)}`;

describe('reading time of a card', () => {
  it.each([
    ['an empty body', ''],
    ['a short body', '# 标题\n\n正文'.repeat(50)],
    ['a body just at the length read at once', 'a'.repeat(READ_AT_ONCE_LENGTH)],
    ['no body', undefined],
  ])('%s is worked out at once', (_, body) => {
    const { times, tasks } = stepped();
    expect(times.minutesOf({ id: 1, body })).toBe(readingMinutes(body));
    expect(tasks).toHaveLength(0);
  });

  it('a long body is worked out in a later task, and whatever shows it follows', () => {
    const { times, tasks, runTask } = stepped();
    const message = { id: 1, body: longBody(2) };
    const shown = computed(() => times.minutesOf(message));
    expect(shown.value).toBeNull();
    expect(times.minutesOf(message)).toBeNull();
    expect(tasks).toHaveLength(1);
    runTask();
    expect(shown.value).toBe(readingMinutes(message.body));
    expect(shown.value).toBe(6);
    expect(tasks).toHaveLength(0);
  });

  it('many long bodies are spread over tasks by the budget, each worked out once', () => {
    const { times, tasks, runTask } = stepped({ budgetMs: 16, costMs: 5 });
    const messages = Array.from({ length: 10 }, (_, n) => ({ id: n, body: longBody(n + 1) }));
    for (const message of messages) times.minutesOf(message);
    for (const message of messages) times.minutesOf(message);
    let rounds = 0;
    while (tasks.length > 0) {
      runTask();
      rounds++;
    }
    expect(rounds).toBeGreaterThan(1);
    expect(messages.map((m) => times.minutesOf(m))).toEqual(messages.map((m) => readingMinutes(m.body)));
  });
});
