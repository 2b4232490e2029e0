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
// When the host says an account is stored under another name, the lists already under that name
// are the same account's (the host joins its cache file there too): the two are joined, and
// neither side loses anything.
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

// Parts of the week's key (`weekStartKey`: year, month and day, not zero-padded) in order.
const WEEK_KEY = /^(\d+)-(\d+)-(\d+)$/;

/** A week's key as a number that orders weeks, or null for a key that is none. */
function weekOrderOf(week) {
  const parts = WEEK_KEY.exec(String(week ?? ''));
  if (parts === null) return null;
  const [year, month, day] = parts.slice(1).map(Number);
  return (year * 100 + month) * 100 + day;
}

/** A stored statistics count as a number; anything unreadable counts 0. */
export function countOf(value) {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

/**
 * Two id lists of one account as one: the source's ids, then those of the target it lacks. The
 * source is what the account gathered under its old name, before the new name was its own, so
 * its ids come first, as they were added first; an id twice in either stays once.
 */
export function joinIdLists(source, target) {
  return [...new Set([...source, ...target])];
}

/**
 * Two statistics records of one account as one: the counts of the same week add up; of two
 * weeks, the later one's record is the account's week now. A record without a readable week
 * gives way to one with.
 */
export function joinStats(source, target) {
  if (source === null) return target;
  if (target === null) return source;
  const sourceWeek = weekOrderOf(source.week);
  const targetWeek = weekOrderOf(target.week);
  if (sourceWeek === targetWeek && sourceWeek !== null) {
    return {
      week: source.week,
      readCount: countOf(source.readCount) + countOf(target.readCount),
      seconds: countOf(source.seconds) + countOf(target.seconds),
    };
  }
  if (targetWeek === null) return source;
  return sourceWeek !== null && sourceWeek > targetWeek ? source : target;
}

/** The stored text of one list kind once the source's text joins the target's (either may be null). */
export function joinedText(kind, sourceText, targetText) {
  if (sourceText === null) return targetText;
  if (targetText === null) return sourceText;
  if (kind === 'stats') {
    const joined = joinStats(statsOf(sourceText), statsOf(targetText));
    return joined === null ? targetText : JSON.stringify(joined);
  }
  return JSON.stringify(joinIdLists(idListOf(sourceText), idListOf(targetText)));
}

/**
 * @param {{storage: Storage | null}} deps the page's web storage
 */
export function createReadingLists({ storage }) {
  // One record per account seen in this page life, filed under the id its lists are stored
  // under. Work that outlives a rename (a save when signing out, a timer's tick) holds the record,
  // not a name, and so writes wherever the account's lists are stored by then. A record joined
  // into another is no longer filed and names the one it joined (`joinedInto`), which it stands for.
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

  /** The record that stands for `account` now: itself, or the one it was joined into. */
  function current(account) {
    let record = account;
    while (record?.joinedInto) record = record.joinedInto;
    return record;
  }

  /** Whether two records (either may be null) stand for one account. */
  function sameAccount(one, other) {
    return one != null && current(one) === current(other);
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
    const record = current(account);
    dropAliases(record);
    const id = accountIdOf({ username, server_url: record.serverUrl });
    if (id !== record.id) aliases.set(id, record);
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
    const record = current(account);
    const lists = {
      later: idListOf(readText(record, 'later')),
      saved: idListOf(readText(record, 'saved')),
      read: idListOf(readText(record, 'read')),
      stats: statsOf(readText(record, 'stats')),
    };
    setOwner(record.id, true);
    return lists;
  }

  /** Writes all four lists of the account; ids in the order they were added. */
  function save(account, { later, saved, read, stats }) {
    const { id } = current(account);
    setOwner(id, true);
    writeItem(storage, listKey('later', id), JSON.stringify([...later]));
    writeItem(storage, listKey('saved', id), JSON.stringify([...saved]));
    writeItem(storage, listKey('read', id), JSON.stringify([...read]));
    const { week, readCount, seconds } = stats;
    writeItem(storage, listKey('stats', id), JSON.stringify({ week, readCount, seconds }));
  }

  /**
   * What the host's word that the account it calls `stored` is stored as `username` from now on
   * touches, asked before anything moves. `stored` may be a name the host ran the account under
   * while its lists stayed under the name on disk, so the account is found through its alias too.
   * Answers the account; the part in it of the account `shownSession` shows (null when signed
   * out): "renamed", "joined" (the account's lists join the shown one's) or null; and the id whose
   * alert record goes to the new name, or null. The alert record goes by the name the page shows
   * an account under: it has followed already when the page runs the account under the new name,
   * and a shown account's record under the new name goes on as it is, since taking the other
   * one's in its place would alert and count again what the shown one already had.
   */
  function renameOf(stored, username, shownSession = null) {
    const account = accountOf(stored);
    const to = accountIdOf({ username, server_url: stored?.server_url });
    const shown = shownSession === null ? null : accountOf(shownSession);
    let shownPart = null;
    if (shown === account) shownPart = 'renamed';
    else if (shown !== null && (shown.id === to || aliases.get(to) === shown)) shownPart = 'joined';
    let recordFrom = null;
    if (shownPart === 'renamed') recordFrom = accountIdOf(shownSession);
    else if (shownPart === null && aliases.get(to) !== account) recordFrom = accountIdOf(stored);
    return { account, shown, shownPart, recordFrom };
  }

  /**
   * The account is stored as `username` from now on: its lists join what is stored under the new
   * name (joinedText), and nothing of it stays under the old name. Only the new name reaches the
   * account afterwards: a session under a name it was run under in between is another account's.
   * Answers the account's ids before and after.
   */
  function rename(account, username) {
    const source = current(account);
    const from = source.id;
    const to = accountIdOf({ username, server_url: source.serverUrl });
    if (to === from) return { from, to };
    const target = { id: to, username: String(username ?? ''), serverUrl: source.serverUrl };
    let left = false;
    for (const kind of LIST_KINDS) {
      const text = readText(source, kind);
      if (text === null) continue;
      const joined = joinedText(kind, text, readText(target, kind));
      // The old key goes first, so that a full storage has its room for the joined list.
      removeItem(storage, listKey(kind, from));
      if (writeItem(storage, listKey(kind, to), joined)) continue;
      // A list that cannot be written under the new name stays where it was rather than being
      // lost, and what the new name held stays there too.
      writeItem(storage, listKey(kind, from), text);
      left = true;
    }
    // Keys left under the old name are still owned, so that no look-alike takes them as its old ones.
    setOwner(from, left);
    setOwner(to, true);
    accounts.delete(from);
    dropAliases(source);
    // The name on disk is this account's now, whatever the host ran under it before.
    aliases.delete(to);
    const filed = accounts.get(to);
    source.id = to;
    source.username = target.username;
    if (filed === undefined) accounts.set(to, source);
    // Whoever the page knew under the new name is this account: both records write where the
    // joined lists are, and the filed one stays filed, since the page may show it.
    else source.joinedInto = filed;
    return { from, to };
  }

  return { accountOf, storedAs, sameAccount, alias, load, save, renameOf, rename };
}
