// Reading time needs the whole plain text of a body. That is quick for an ordinary message, but a
// body of a megabyte takes milliseconds to clean, and a page of fifty such cards drawn at once
// would hold the page for as long as all of them together. Long bodies are therefore worked out
// after the cards are drawn, a few per task, and each card shows its figure once it is known.
import { shallowReactive } from 'vue';
import { readingMinutes } from './helpers.js';
import { readingMinutesOf } from './messageText.js';

// Bodies up to this many UTF-16 code units are worked out at once, at a fraction of a millisecond.
export const READ_AT_ONCE_LENGTH = 8 * 1024;
export const READING_TASK_BUDGET_MS = 16;

const laterTask = (run) => setTimeout(run, 0);

/**
 * @param {{schedule?: (run: Function) => void, clock?: () => number, budgetMs?: number}} options
 */
export function createReadingTimes({
  schedule = laterTask,
  clock = () => performance.now(),
  budgetMs = READING_TASK_BUDGET_MS,
} = {}) {
  // By message record: records are never changed in place, and a dropped record takes its entry with it.
  const known = shallowReactive(new WeakMap());
  const waiting = [];
  const queued = new WeakSet();
  let scheduled = false;

  function work() {
    scheduled = false;
    const started = clock();
    while (waiting.length > 0) {
      const message = waiting.shift();
      known.set(message, readingMinutes(message.body));
      if (clock() - started >= budgetMs) break;
    }
    if (waiting.length > 0) later();
  }

  function later() {
    if (scheduled) return;
    scheduled = true;
    schedule(work);
  }

  return {
    /** Whole minutes of reading of a message's body, or null while a long body waits its turn. */
    minutesOf(message) {
      const body = message?.body;
      if (typeof body !== 'string' || body.length <= READ_AT_ONCE_LENGTH) return readingMinutesOf(message);
      const minutes = known.get(message);
      if (minutes !== undefined) return minutes;
      if (!queued.has(message)) {
        queued.add(message);
        waiting.push(message);
        later();
      }
      return null;
    },
  };
}

export const readingTimes = createReadingTimes();

/** "约 {n} 分钟" of a message, with "…" for a figure still being worked out. */
export function readingTimeText(message) {
  const minutes = readingTimes.minutesOf(message);
  return `约 ${minutes ?? '…'} 分钟`;
}
