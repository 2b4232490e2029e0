// How far the search over the loaded list has got. A brief message (common/messageText.js) is
// searched in its body's plain text, which arrives after the message is listed: until every such
// text is in, "no match" would be a guess, and a count or a "mark all read" would cover part of
// the result only.
import { watch } from 'vue';
import { isBrief } from '../common/messageText.js';
import { PLAIN_TEXT_FAILED, PLAIN_TEXT_READ } from './longBodies.js';

export const SEARCH_IDLE = 'idle'; // no search text
export const SEARCH_READING = 'reading'; // some texts the search needs are still on their way
export const SEARCH_FAILED = 'failed'; // some texts could not be had: the result is incomplete
export const SEARCH_DONE = 'done'; // every text was read: the result is complete

const IDLE = Object.freeze({ phase: SEARCH_IDLE, errorText: '' });
const DONE = Object.freeze({ phase: SEARCH_DONE, errorText: '' });
const READING = Object.freeze({ phase: SEARCH_READING, errorText: '' });

/**
 * The progress of a search for `needle` (trimmed, lower-cased) over `list` (the loaded messages
 * the other filters let through). `bodies` answers `plainTextState` and `plainTextFailure` of a
 * brief message. A brief message whose title holds the needle matches whatever its body says,
 * so only the others wait for their text. While some text is still reading, the search is
 * reading, even where another could not be had: that one's failure is told when the wait ends.
 */
export function searchProgressOf(list, needle, bodies) {
  if (!needle) return IDLE;
  let failure = null;
  for (const message of list) {
    if (!isBrief(message)) continue;
    const state = bodies.plainTextState(message);
    if (state === PLAIN_TEXT_READ) continue;
    if (
      String(message.title ?? '')
        .toLowerCase()
        .includes(needle)
    )
      continue;
    if (state !== PLAIN_TEXT_FAILED) return READING;
    failure ??= bodies.plainTextFailure(message);
  }
  return failure === null ? DONE : { phase: SEARCH_FAILED, errorText: failure };
}

/**
 * Resolves with the search's progress once it is no longer reading, or with null when the view it
 * was asked for (`readView()` at the call) has been left first. `readProgress` and `readView` are
 * read inside a watcher: they must follow reactive state. A view left while the search still reads
 * resolves at once, so no wait outlives the list it was for.
 */
export function searchSettled(readProgress, readView) {
  const view = readView();
  return new Promise((resolve) => {
    let stop = null;
    let done = false;
    const check = ([progress, current]) => {
      if (done) return;
      if (current !== view) resolve(null);
      else if (progress.phase !== SEARCH_READING) resolve(progress);
      else return;
      done = true;
      stop?.();
    };
    stop = watch(() => [readProgress(), readView()], check, { immediate: true });
    if (done) stop();
  });
}
