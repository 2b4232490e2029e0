// Gathers the stream events that arrive together and hands them on as one batch, so a reconnect
// backlog costs one merge, one recount and one drawing per batch instead of per event. Each event
// of a burst comes from the host as a task of its own; the batch closes in the next task, after
// the events already queued. A very large batch is applied in slices, yielding between them, so
// the page stays responsive while it catches up.
import { nextTask } from '../../../shared/nextTask.js';

export const SLICE_EVENTS = 200;
export const SLICE_BUDGET_MS = 30;

/**
 * @param {(events: Array) => void} applyBatch applies events in order
 * @param {{schedule?: Function, clock?: () => number, sliceEvents?: number, budgetMs?: number}} options
 */
export function createEventIntake(
  applyBatch,
  { schedule = nextTask, clock = () => performance.now(), sliceEvents = SLICE_EVENTS, budgetMs = SLICE_BUDGET_MS } = {},
) {
  let queue = [];
  let scheduled = false;

  function take(event) {
    queue.push(event);
    if (!scheduled) {
      scheduled = true;
      schedule(flush);
    }
  }

  function flush() {
    scheduled = false;
    const started = clock();
    let taken = 0;
    while (taken < queue.length) {
      const slice = queue.slice(taken, taken + sliceEvents);
      taken += slice.length;
      try {
        applyBatch(slice);
      } catch (error) {
        console.error('[feed] stream events', error);
      }
      if (clock() - started >= budgetMs) break;
    }
    queue = queue.slice(taken);
    if (queue.length > 0 && !scheduled) {
      scheduled = true;
      schedule(flush);
    }
  }

  return {
    take,
    /** Forgets the events taken and not yet applied. */
    clear() {
      queue = [];
    },
    /** Events taken and not yet applied. */
    get pending() {
      return queue.length;
    },
  };
}
