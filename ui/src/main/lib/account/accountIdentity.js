// Which account a session is: its service and its whole user name. The page must count the same
// pair as one account wherever it keys something by account (the ids already alerted, the reading
// lists), or one account typed two ways gets alerts and unread marks twice. The service follows the
// host's own rule for naming the cache file (the address with what does not change the service
// folded away); the name does not: the file name's cleaned and cut copy of it is shared by
// look-alike names, and is kept here only to find what earlier versions stored under it.
import { DEFAULT_SERVER_URL } from '../signin/loginScreen.js';

const SCHEME_SEPARATOR = '://';
const HTTP = 'http://';
const HTTPS = 'https://';
// The ports the schemes imply when an address names none.
const IMPLIED_PORT = { http: '80', https: '443' };
const GUEST = 'guest';
const MAX_NAME_CHARACTERS = 48;

// Unicode white space, as the host trims it (not String.prototype.trim, which also takes U+FEFF).
const EDGE_WHITE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;
// Kept in a file name: alphabetic or numeric characters, "-", "." and "_".
const KEPT_IN_NAME = /^[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}._-]$/u;

const lowerAscii = (text) => text.replace(/[A-Z]+/g, (letters) => letters.toLowerCase());

/**
 * The address as the host stores it: trimmed, without trailing "/", the default when empty, and
 * "http://" in front unless it names http or https (in any case, stored lower-case).
 */
export function normalizedServerUrl(text) {
  const address = String(text ?? '')
    .replace(EDGE_WHITE_SPACE, '')
    .replace(/\/+$/, '');
  if (address === '') return DEFAULT_SERVER_URL;
  for (const scheme of [HTTP, HTTPS]) {
    if (lowerAscii(address.slice(0, scheme.length)) === scheme) return scheme + address.slice(scheme.length);
  }
  return HTTP + address;
}

/**
 * The service an address names: scheme and host name in lower case, the port the scheme implies
 * left out, leading zeros of a port dropped. The user part and the path stay as typed, since
 * only the service can say whether their case matters.
 */
export function serviceOf(serverUrl) {
  const address = normalizedServerUrl(serverUrl);
  const schemeEnd = address.indexOf(SCHEME_SEPARATOR);
  if (schemeEnd < 0) return address;
  const scheme = address.slice(0, schemeEnd);
  const rest = address.slice(schemeEnd + SCHEME_SEPARATOR.length);
  const pathStart = rest.search(/[/?#]/);
  const authorityEnd = pathStart < 0 ? rest.length : pathStart;
  const authority = rest.slice(0, authorityEnd);
  const at = authority.lastIndexOf('@');
  const user = at < 0 ? '' : authority.slice(0, at + 1);
  const hostAndPort = authority.slice(user.length);
  // The colons of an IPv6 literal are inside its brackets.
  const literalEnd = hostAndPort.startsWith('[') ? hostAndPort.indexOf(']') : 0;
  const colon = hostAndPort.indexOf(':', Math.max(literalEnd, 0));
  const host = colon < 0 ? hostAndPort : hostAndPort.slice(0, colon);
  let port = colon < 0 ? '' : hostAndPort.slice(colon + 1);
  while (port.length > 1 && port.startsWith('0')) port = port.slice(1);
  const implied = scheme === 'https' ? IMPLIED_PORT.https : IMPLIED_PORT.http;
  const shownPort = port !== '' && port !== implied ? `:${port}` : '';
  return `${scheme}${SCHEME_SEPARATOR}${user}${lowerAscii(host)}${shownPort}${rest.slice(authorityEnd)}`;
}

/**
 * The user name as the cache file's name holds it: every character a file system could take
 * amiss becomes "_", "_" at both ends goes, at most 48 characters stay, and nothing left is
 * "guest".
 */
export function accountNameOf(username) {
  const pieces = [];
  for (const character of String(username ?? '')) pieces.push(KEPT_IN_NAME.test(character) ? character : '_');
  let first = 0;
  let end = pieces.length;
  while (first < end && pieces[first] === '_') first += 1;
  while (end > first && pieces[end - 1] === '_') end -= 1;
  if (first === end) return GUEST;
  // The cut comes after the trim and is not trimmed again: a cut that ends on "_" keeps it.
  return pieces.slice(first, Math.min(end, first + MAX_NAME_CHARACTERS)).join('');
}

// In a key the name comes first and the first "@" ends it; "%" and "@" in a name are written as
// "%25" and "%40" so that a name holding them cannot pass for another name and service. A name
// without them is written as it is, as the keys already stored hold it.
const KEY_ESCAPES = { '%': '%25', '@': '%40' };

/** The whole user name as a key holds it: nothing cleaned, trimmed or cut. */
export function keyNameOf(username) {
  return String(username ?? '').replace(/[%@]/g, (character) => KEY_ESCAPES[character]);
}

/**
 * One text per account: its whole user name, "@", and the service. Two names that differ only
 * where a file name would clean them (zed and zed_) are two accounts, and one account is one
 * text however its service's address was typed.
 */
export function accountIdOf(session) {
  return `${keyNameOf(session?.username)}@${serviceOf(session?.server_url)}`;
}

/**
 * What the host's `app:account-renamed` says: the account stored as `from` on `server_url` (as a
 * session names it) is stored as `to` from now on. Null for anything else: a field that is not
 * text, or no new name.
 */
export function accountRenameOf(payload) {
  const { server_url: serverUrl, from, to } = payload ?? {};
  if (typeof serverUrl !== 'string' || typeof from !== 'string' || typeof to !== 'string' || to === '') return null;
  return { stored: { server_url: serverUrl, username: from }, to };
}
