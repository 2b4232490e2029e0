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
// When the host says an account is stored under another name, whatever that name held on this
// computer is somebody else's (the host sets that name's cache file aside): those lists are set
// aside too, kept under keys nobody reads as a person's lists, and the account's own move in.
//
// Web storage is small (some 5 M characters) and the read marks are never pruned while it has
// room. When it has none, the oldest read marks make room for the save or move that needs it; the
// other lists are never cut. A move writes the new keys before it removes the old ones, so that a
// storage with no room left loses nothing: the lists then stay where they are.
//
// Earlier versions stored the lists under keys that more than one account could read: the user
// name alone (any service), and the name as the cache file holds it (look-alike names share it).
// Such a key is taken once: the first account that finds it where its own key is missing gets
// its content under its own key, and the old key goes, so no other account reads it afterwards.
// The cache file's name of "zed_" is "zed", whose own key looks the same as that old one: the
// accounts that own their keys are listed, a listed account's key is never taken as old, and a
// listed account has taken its old keys already.
import { FULL, STORED, readItem, removeItem, storeItem, writeItem } from '../common/webStorage.js';
import { accountIdOf, accountNameOf, serviceOf } from './accountIdentity.js';

export const LIST_KINDS = Object.freeze(['later', 'saved', 'read', 'stats']);
const KEY_PREFIX = 'lorvex:';
// What the name-only keys held for a session without a user name.
const NAMELESS = 'guest';
// The accounts whose keys this version owns (a JSON list of account ids).
export const OWNERS_KEY = 'lorvex:list-owners';
// Lists set aside: another person's, left under a name an account was renamed to. Never read as
// anybody's lists ("aside" is no list kind), kept in case their owner's data is ever asked for.
export const ASIDE_PREFIX = 'lorvex:aside:';
// A cut of read marks frees what the write needs and a hundredth of the marks more, so that the
// saves after it find room too (thousands of marks for a list that fills the storage).
const MARGIN_SHARE = 100;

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

/** A stored statistics count as a number; anything unreadable counts 0. */
export function countOf(value) {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

/** How many of the oldest ids (first in the list) take `characters` in a stored list. */
function idsTaking(ids, characters) {
  let taken = 0;
  let count = 0;
  while (count < ids.length && taken < characters) {
    taken += String(ids[count]).length + 1;
    count += 1;
  }
  return count;
}

/**
 * @param {{storage: Storage | null}} deps the page's web storage
 */
export function createReadingLists({ storage }) {
  // One record per account seen in this page life, filed under the id its lists are stored
  // under. Work that outlives a rename (a save when signing out, a timer's tick) holds the record,
  // not a name, and so writes wherever the account's lists are stored by then. A record whose
  // lists were set aside (`aside`, the place they were put) writes there, where nobody reads.
  const accounts = new Map(); // account id -> {id, username, serverUrl, aside?, movingTo?}
  const aliases = new Map(); // account id the host runs an account under -> its record
  let owners = null; // Set of account ids, read at the first use
  let asideCount = 0;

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

  /** The key of one of the record's lists. */
  function keyOf(record, kind) {
    return record.aside === undefined ? listKey(kind, record.id) : `${record.aside}${kind}:${record.id}`;
  }

  /** Whether two records (either may be null) stand for one account. */
  function sameAccount(one, other) {
    return one != null && one === other;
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

  /** The stored text of one list, taking it from an old key when the account never had keys of its own. */
  function readText(account, kind) {
    const own = keyOf(account, kind);
    const text = readItem(storage, own);
    if (text !== null || account.aside !== undefined || ownerSet().has(account.id)) return text;
    for (const old of oldListKeys(kind, account, (id) => ownerSet().has(id))) {
      const found = readItem(storage, old);
      if (found === null) continue;
      // Removed only once it is safely under the account's own key.
      if (writeItem(storage, own, found)) removeItem(storage, old);
      return found;
    }
    return null;
  }

  /**
   * Writes `writes` (pairs of key and text, in order). When the storage has no room for them, the
   * oldest of `marks.ids` (the read marks at `marks.keys[0]`, oldest first; the storage may hold
   * fewer of them there, lacking the newest) are cut there
   * until the writes fit, as many as they need and a margin; a key in `marks.keys` is written
   * with what is left of the marks. Nothing but read marks is ever cut, and when cutting all of
   * them would not do, they are stored whole again (with `undo`, once the writes are taken back:
   * they were new keys). Answers whether everything was stored and the ids cut.
   */
  function writeWithRoom(writes, marks, { undo = false } = {}) {
    let needed = 0;
    let full = false;
    const failed = [];
    for (const [key, text] of writes) {
      const outcome = storeItem(storage, key, text);
      if (outcome === STORED) continue;
      if (outcome !== FULL) return { stored: false, cut: [] };
      full = true;
      // Refused, the write left the text before it in place.
      const before = readItem(storage, key);
      needed += key.length + text.length - (before === null ? 0 : key.length + before.length);
      failed.push([key, text]);
    }
    if (!full) return { stored: true, cut: [] };
    if (marks === null) return { stored: false, cut: [] };
    const { keys, ids } = marks;
    const [home] = keys;
    // Marks not stored yet make no room: only those the storage holds are cut.
    const stored = readItem(storage, home);
    const cuttable = Math.min(ids.length, idListOf(stored).length);
    /** Whether the writes fit with the `cut` oldest marks gone. */
    const fitsWith = (cut) => {
      const kept = JSON.stringify(ids.slice(cut));
      // The marks' own key first: cut, it only shrinks, and what it frees is what the rest needs.
      if (storeItem(storage, home, kept) !== STORED) return false;
      return failed.every(
        ([key, text]) => key === home || storeItem(storage, key, keys.includes(key) ? kept : text) === STORED,
      );
    };
    if (cuttable > 0) {
      // The storage's free room is unknown: what the writes grow by is the most they can need (a
      // cut shrinks the marks' other keys as much as their own) unless something else took the
      // room, and the least cut that makes them fit is searched for below it, so that the marks
      // stored are never fewer than those kept in the end. The margin comes on top.
      const shrinking = 1 + failed.filter(([key]) => key !== home && keys.includes(key)).length;
      let fails = 0;
      let fits = Math.min(cuttable, idsTaking(ids, Math.ceil(needed / shrinking)));
      let found = fitsWith(fits);
      if (!found && fits < cuttable) [fails, fits, found] = [fits, cuttable, fitsWith(cuttable)];
      while (found && fits - fails > 1) {
        const middle = Math.floor((fails + fits) / 2);
        if (fitsWith(middle)) fits = middle;
        else fails = middle;
      }
      const cut = Math.min(cuttable, fits + Math.ceil(ids.length / MARGIN_SHARE));
      if (found && fitsWith(cut)) return { stored: true, cut: ids.slice(0, cut) };
    }
    // The room is taken by something else: the marks go back whole, or as they were stored.
    if (undo) for (const [key] of writes) removeItem(storage, key);
    if (cuttable > 0 && storeItem(storage, home, JSON.stringify(ids)) !== STORED) storeItem(storage, home, stored);
    return { stored: false, cut: [] };
  }

  /** The account's read marks as the place they are stored holds them, for a cut that makes room. */
  function storedMarks(account, ...alsoAt) {
    const key = keyOf(account, 'read');
    return { keys: [key, ...alsoAt], ids: idListOf(readItem(storage, key)) };
  }

  /** The account's lists: id lists of `later`, `saved` and `read`, and `stats` (or null). */
  function load(account) {
    const lists = {
      later: idListOf(readText(account, 'later')),
      saved: idListOf(readText(account, 'saved')),
      read: idListOf(readText(account, 'read')),
      stats: statsOf(readText(account, 'stats')),
    };
    if (account.aside === undefined) setOwner(account.id, true);
    return lists;
  }

  /**
   * Writes all four lists of the account; ids in the order they were added. A move that could not
   * be stored before is tried first. Answers whether the lists are stored, and the read marks
   * (the oldest) cut to make room for them, which the caller no longer holds either.
   */
  function save(account, { later, saved, read, stats }) {
    const cut = account.movingTo === undefined ? [] : moveTo(account, account.movingTo).cut;
    const gone = new Set(cut);
    const ids = [...read].filter((id) => !gone.has(id));
    if (account.aside === undefined) setOwner(account.id, true);
    const { week, readCount, seconds } = stats;
    const readKey = keyOf(account, 'read');
    const marks = { keys: [readKey], ids };
    const result = writeWithRoom(
      [
        [keyOf(account, 'later'), JSON.stringify([...later])],
        [keyOf(account, 'saved'), JSON.stringify([...saved])],
        [keyOf(account, 'stats'), JSON.stringify({ week, readCount, seconds })],
        [readKey, JSON.stringify(ids)],
      ],
      marks,
    );
    return { stored: result.stored, cut: [...cut, ...result.cut] };
  }

  /**
   * What the host's word that the account it calls `stored` is stored as `username` from now on
   * touches, asked before anything moves. `stored` may be a name the host ran the account under
   * while its lists stayed under the name on disk, so the account is found through its alias too.
   * Answers the account; whether it is the one `shownSession` shows (null when signed out); and
   * the id whose alert record goes to the new name, or null. The alert record goes by the name
   * the page shows an account under: it has followed already when the page runs the account
   * under the new name.
   */
  function renameOf(stored, username, shownSession = null) {
    const account = accountOf(stored);
    const to = accountIdOf({ username, server_url: stored?.server_url });
    const shown = shownSession !== null && accountOf(shownSession) === account;
    let recordFrom = null;
    if (shown) recordFrom = accountIdOf(shownSession);
    else if (aliases.get(to) !== account) recordFrom = accountIdOf(stored);
    return { account, shown, recordFrom };
  }

  /**
   * Whatever is stored under `id` is not `account`'s: it goes aside, and a record the page knew
   * under that id (or ran under it) writes there from now on, so that nobody is shown it again.
   * Room is made from the account's read marks when the storage has none. Answers whether all of
   * it is aside, and the marks cut.
   */
  function setAside(id, account) {
    asideCount += 1;
    const aside = `${ASIDE_PREFIX}${Date.now().toString(36)}-${asideCount}:`;
    const texts = [];
    for (const kind of LIST_KINDS) {
      const text = readItem(storage, listKey(kind, id));
      if (text !== null) texts.push([kind, text]);
    }
    const result = writeWithRoom(
      texts.map(([kind, text]) => [`${aside}${kind}:${id}`, text]),
      storedMarks(account),
      { undo: true },
    );
    if (!result.stored) return result;
    for (const [kind] of texts) removeItem(storage, listKey(kind, id));
    setOwner(id, false);
    const filed = accounts.get(id);
    if (filed !== undefined && filed !== account) {
      accounts.delete(id);
      dropAliases(filed);
      filed.aside = aside;
    }
    if (aliases.get(id) !== account) aliases.delete(id);
    return result;
  }

  /**
   * The account is stored as `username` from now on. What the new name held is somebody else's
   * and goes aside; the account's lists are written under the new name before they leave the old
   * one. When the storage cannot take them even with room made, they stay whole under the old
   * name, the new name reaches them there, and the next save tries the move again. Only the new
   * name reaches the account afterwards: a session under a name it was run under in between is
   * another account's. Answers the account's ids before and after, whether it moved, and the read
   * marks cut to make room.
   */
  function rename(account, username) {
    const from = account.id;
    const to = accountIdOf({ username, server_url: account.serverUrl });
    if (to === from) return { from, to, stored: true, cut: [] };
    return { from, to, ...moveTo(account, username) };
  }

  function moveTo(account, username) {
    const from = account.id;
    const to = accountIdOf({ username, server_url: account.serverUrl });
    // Again at a retry: nothing is written under the new name meanwhile, so nothing more goes aside.
    const aside = setAside(to, account);
    const texts = LIST_KINDS.map((kind) => [kind, readText(account, kind)]).filter(([, text]) => text !== null);
    const moved = aside.stored
      ? writeWithRoom(
          texts.map(([kind, text]) => [listKey(kind, to), text]),
          storedMarks(account, listKey('read', to)),
          { undo: true },
        )
      : aside;
    if (!moved.stored) {
      // The host runs the account under the new name already; until the move is stored, that
      // name reaches the lists where they are, and the other person's keys stay out of reach.
      alias(account, username);
      account.movingTo = username;
      return { stored: false, cut: [...aside.cut] };
    }
    // Every key of the old name goes, also one a cut of read marks wrote there.
    const marks = moved.cut.length === 0 ? [] : idListOf(readItem(storage, listKey('read', from)));
    for (const kind of LIST_KINDS) removeItem(storage, listKey(kind, from));
    // The cut made room for both names' copies at once; with the old one gone, the marks it held
    // go back, as many as now fit.
    let cut = moved.cut;
    if (cut.length > 0) {
      const whole = [...cut, ...marks];
      const newKey = listKey('read', to);
      const restored = writeWithRoom([[newKey, JSON.stringify(whole)]], { keys: [newKey], ids: whole });
      if (restored.stored) cut = restored.cut;
    }
    setOwner(from, false);
    setOwner(to, true);
    accounts.delete(from);
    dropAliases(account);
    delete account.movingTo;
    account.id = to;
    account.username = String(username ?? '');
    accounts.set(to, account);
    return { stored: true, cut: [...aside.cut, ...cut] };
  }

  return { accountOf, storedAs, sameAccount, alias, load, save, renameOf, rename };
}
