// Sessions of one service and the reading lists the page stores for their accounts, as the tests
// of renamed and switched accounts look at them.
import { LIST_KINDS } from '../main/lib/account/readingLists.js';

export const SERVICE = 'http://feed.test';
export const sessionOf = (username, logged_in = true) => ({
  server_url: SERVICE,
  logged_in,
  username,
  display_name: null,
  avatar_url: null,
  role: 'user',
});
export const SIGNED_OUT = sessionOf('', false);
export const KINDS = LIST_KINDS;
export const keyOf = (kind, name) => `lorvex:${kind}:${name}@${SERVICE}`;

/** The stored lists of one name, parsed; absent keys left out. */
export function storedUnder(storage, name) {
  const found = {};
  for (const kind of KINDS) {
    const text = storage.items.get(keyOf(kind, name));
    if (text !== undefined) found[kind] = JSON.parse(text);
  }
  return found;
}
