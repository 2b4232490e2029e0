// The open message's whole body, for the reader. A message listed without its body (a long one
// stays with the host until it is opened) shows it once it is here; only the open one's is kept,
// and nothing of it once the reader closes. A new copy of the same message (a list that brought it
// again) keeps showing the body it had until its own is in.
//
// The three values are refs set when the message changes or its body comes, not computed values:
// a computed value keeps its last result until it is read again, and a closed reader reads none of
// them, so a megabyte body would stay behind every reader that was ever closed.
import { shallowRef, watch } from 'vue';
import { isBrief } from '../common/messageText.js';

/**
 * @param {import('vue').Ref<object | null>} message the open message, or null
 * @param {(message: object) => Promise<string>} bodyOf the whole body of a listed message
 * @param {(error: unknown) => string} describe the text shown when a body cannot be had
 * @returns {{body: import('vue').ShallowRef<string | null>, bodyError: import('vue').ShallowRef<string>,
 *   posterMessage: import('vue').ShallowRef<object | null>}} the body (null until it is known),
 *   why it could not be had, and the message with its body for the poster (null until known)
 */
export function openedBody(message, bodyOf, describe) {
  const body = shallowRef(null);
  const bodyError = shallowRef('');
  const posterMessage = shallowRef(null);
  // The brief message whose body was asked for last, and the body that came for it (null until then).
  let fetched = { message: null, body: null };

  function show(current, text, error) {
    body.value = text;
    bodyError.value = error;
    posterMessage.value = text === null ? null : isBrief(current) ? { ...current, body: text } : current;
  }

  function settle(current, text, error) {
    if (message.value !== current) return;
    // A failure to read a new copy keeps the body already shown.
    if (error && fetched.message?.id === current.id && fetched.body !== null) return;
    fetched = { message: current, body: text };
    show(current, text, error);
  }

  watch(
    message,
    (current) => {
      if (!current || !isBrief(current)) {
        fetched = { message: null, body: null };
        show(current, current ? (current.body ?? '') : null, '');
        return;
      }
      if (fetched.message === current) return;
      // Another message's body is not shown any more: it goes now, not when this one's comes.
      if (fetched.message?.id !== current.id) fetched = { message: null, body: null };
      show(current, fetched.body, '');
      bodyOf(current).then(
        (text) => settle(current, text, ''),
        (error) => settle(current, null, describe(error)),
      );
    },
    // At once, as a computed value would answer: the reader's render that follows a change of
    // message already shows what belongs to it.
    { immediate: true, flush: 'sync' },
  );

  return { body, bodyError, posterMessage };
}
