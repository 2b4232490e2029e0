// The open message's whole body, for the reader. A message listed without its body (a long one
// stays with the host until it is opened) shows it once it is here; only the open one's is kept.
// A new copy of the same message (a list that brought it again) keeps showing the body it had
// until its own is in.
import { computed, shallowRef, watch } from 'vue';
import { isBrief } from '../common/messageText.js';

/**
 * @param {import('vue').Ref<object | null>} message the open message, or null
 * @param {(message: object) => Promise<string>} bodyOf the whole body of a listed message
 * @param {(error: unknown) => string} describe the text shown when a body cannot be had
 * @returns {{body: import('vue').ComputedRef<string | null>, bodyError: import('vue').ComputedRef<string>,
 *   posterMessage: import('vue').ComputedRef<object | null>}} the body (null until it is known),
 *   why it could not be had, and the message with its body for the poster (null until known)
 */
export function openedBody(message, bodyOf, describe) {
  const fetched = shallowRef({ message: null, body: null, error: '' });
  const body = computed(() => {
    const current = message.value;
    if (!current) return null;
    if (!isBrief(current)) return current.body ?? '';
    return fetched.value.message?.id === current.id ? fetched.value.body : null;
  });
  const bodyError = computed(() => (fetched.value.message === message.value ? fetched.value.error : ''));
  const posterMessage = computed(() => {
    if (body.value === null) return null;
    return isBrief(message.value) ? { ...message.value, body: body.value } : message.value;
  });

  watch(
    message,
    (current) => {
      if (!current || !isBrief(current)) {
        fetched.value = { message: null, body: null, error: '' };
        return;
      }
      if (fetched.value.message === current) return;
      const settle = (text, error) => {
        if (message.value !== current) return;
        // A failure to read a new copy keeps the body already shown.
        if (error && fetched.value.message?.id === current.id && fetched.value.body !== null) return;
        fetched.value = { message: current, body: text, error };
      };
      bodyOf(current).then(
        (text) => settle(text, ''),
        (error) => settle(null, describe(error)),
      );
    },
    { immediate: true },
  );

  return { body, bodyError, posterMessage };
}
