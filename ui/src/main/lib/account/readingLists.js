// Each account's reading lists in the page's web storage: read-later, favourites, read marks and
// the week's reading statistics, four keys per account. An account is its service and its whole
// user name (accountIdentity.js); its keys move with it when it is renamed, so that nothing of it
// is left for the next holder of the name.
//
// The keys hold the name the host's next start runs the account as, the one on the host's disk.
// While the host runs an account under a name its disk could not take yet, that name is an alias:
// it reaches the account's record, and the lists stay under the name on disk until the host has
// written the new one down, so that a start under the old name still finds them.
//
// Earlier versions stored the lists under keys that more than one account could read: the user
// name alone (any service), and the name as the cache file holds it (look-alike names share it).
// Such a key is taken once: the first account that finds it where its own key is missing gets
// its content under its own key, and the old key goes, so no other account reads it afterwards.
// The cache file's name of "zed_" is "zed", whose own key looks the same as that old one: the
// accounts that own their keys are listed, and a listed account's key is never taken as old.
import { readItem, removeItem, writeItem } from '../common/webStorage.js';
import { accountIdOf, accountNameOf, serviceOf } from './accountIdentity.js';

export const LIST_KINDS = Object.freeze(['later', 'saved', 'read', 'stats']);
const KEY_PREFIX = 'lorvex:';
// What the name-only keys held for a session without a user name.
const NAMELESS = 'guest';
// The accounts whose keys this version owns (a JSON list of account ids).
export const OWNERS_KEY = 'lorvex:list-owners';

/** The key of one of an account's lists. */
export function listKey(kind, accountId) {
  return `${KEY_PREFIX}${kind}:${accountId}`;
}

/** The keys earlier versions may have left this account's list under, most recent first. */
export function oldListKeys(kind, { username, serverUrl }, isOwned = () => false) {
  const name = String(username ?? '');
  const keys = [];
  const fileName = accountNameOf(name);
  const fileAccount = `${fileName}@${serviceOf(serverUrl)}`;
  if (fileName !== name && !isOwned(fileAccount)) keys.push(listKey(kind, fileAccount));
  keys.push(listKey(kind, name || NAMELESS));
  return keys;
}

/** A stored id list as its integer entries; anything unreadable is an empty list. */
export function idListOf(text) {
  if (text === null) return [];
  try {
    const value = JSON.parse(text);
    return Array.isArray(value) ? value.filter((item) => Number.isInteger(item)) : [];
  } catch {
    return [];
  }
}

/** A stored statistics record as an object, or null when it is absent or unreadable. */
export function statsOf(text) {
  if (text === null) return null;
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' ? value : null;
  } catch {
    return null;
  }
}

/**
 * @param {{storage: Storage | null}} deps the page's web storage
 */
export function createReadingLists({ storage }) {
  // One record per account seen in this page life, filed under the id its lists are stored
  // under. Work that outlives a rename (a save when signing out, a timer's tick) holds the record,
  // not a name, and so writes wherever the account's lists are stored by then.
  const accounts = new Map(); // account id -> {id, username, serverUrl}
  const aliases = new Map(); // account id the host runs an account under -> its record
  let owners = null; // Set of account ids, read at the first use

  function ownerSet() {
    if (owners === null) {
      let stored = [];
      try {
        stored = JSON.parse(readItem(storage, OWNERS_KEY) ?? '[]');
      } catch {
        /* read as none */
      }
      owners = new Set(Array.isArray(stored) ? stored.filter((id) => typeof id === 'string') : []);
    }
    return owners;
  }

  function setOwner(id, owns) {
    const set = ownerSet();
    if (set.has(id) === owns) return;
    if (owns) set.add(id);
    else set.delete(id);
    writeItem(storage, OWNERS_KEY, JSON.stringify([...set]));
  }

  /** The record of the account a session is signed in to, wherever its lists are stored. */
  function accountOf(session) {
    return aliases.get(accountIdOf(session)) ?? storedAs(session);
  }

  /** The record of the account whose lists are stored under the session's name and service. */
  function storedAs(session) {
    const id = accountIdOf(session);
    let account = accounts.get(id);
    if (account === undefined) {
      account = { id, username: String(session?.username ?? ''), serverUrl: session?.server_url ?? '' };
      accounts.set(id, account);
    }
    return account;
  }

  function dropAliases(account) {
    for (const [id, record] of aliases) if (record === account) aliases.delete(id);
  }

  /**
   * The host runs the account under `username` while its lists stay stored where they are: a
   * session under that name reaches them, and no other name the account was run under does.
   */
  function alias(account, username) {
    dropAliases(account);
    const id = accountIdOf({ username, server_url: account.serverUrl });
    if (id !== account.id) aliases.set(id, account);
  }

  /** The stored text of one list, taking it from an old key when the account has none of its own. */
  function readText(account, kind) {
    const own = listKey(kind, account.id);
    const text = readItem(storage, own);
    if (text !== null) return text;
    for (const old of oldListKeys(kind, account, (id) => ownerSet().has(id))) {
      const found = readItem(storage, old);
      if (found === null) continue;
      // Removed only once it is safely under the account's own key.
      if (writeItem(storage, own, found)) removeItem(storage, old);
      return found;
    }
    return null;
  }

  /** The account's lists: id lists of `later`, `saved` and `read`, and `stats` (or null). */
  function load(account) {
    const lists = {
      later: idListOf(readText(account, 'later')),
      saved: idListOf(readText(account, 'saved')),
      read: idListOf(readText(account, 'read')),
      stats: statsOf(readText(account, 'stats')),
    };
    setOwner(account.id, true);
    return lists;
  }

  /** Writes all four lists of the account; ids in the order they were added. */
  function save(account, { later, saved, read, stats }) {
    setOwner(account.id, true);
    writeItem(storage, listKey('later', account.id), JSON.stringify([...later]));
    writeItem(storage, listKey('saved', account.id), JSON.stringify([...saved]));
    writeItem(storage, listKey('read', account.id), JSON.stringify([...read]));
    const { week, readCount, seconds } = stats;
    writeItem(storage, listKey('stats', account.id), JSON.stringify({ week, readCount, seconds }));
  }

  /**
   * The account is stored as `username` from now on: its lists move to the new name's keys,
   * replacing whatever was stored there, and nothing stays under the old name. Only the new name
   * reaches the account afterwards: a session under a name it was run under in between is another
   * account's. Answers the account's ids before and after.
   */
  function rename(account, username) {
    const from = account.id;
    const to = accountIdOf({ username, server_url: account.serverUrl });
    if (to === from) return { from, to };
    for (const kind of LIST_KINDS) {
      const text = readText(account, kind);
      // The old key goes first, so that a full storage has its room for the new one.
      removeItem(storage, listKey(kind, from));
      if (text === null) removeItem(storage, listKey(kind, to));
      // A list that cannot be written under the new name stays where it was rather than being lost.
      else if (!writeItem(storage, listKey(kind, to), text)) writeItem(storage, listKey(kind, from), text);
    }
    setOwner(from, false);
    setOwner(to, true);
    accounts.delete(from);
    account.id = to;
    account.username = String(username ?? '');
    // A record still filed under the new name belonged to a holder the page no longer knows of.
    accounts.set(to, account);
    dropAliases(account);
    // The name on disk is this account's now, whatever the host ran under it before.
    aliases.delete(to);
    return { from, to };
  }

  return { accountOf, storedAs, alias, load, save, rename };
}
