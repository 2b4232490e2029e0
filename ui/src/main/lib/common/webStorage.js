// Guarded access to the page's web storage. Storage can be missing, refuse access or be full; none
// of that may break what the user is doing (opening a message saves the reading lists).

export function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The stored text, or null when the key is absent or storage cannot be read. */
export function readItem(storage, key) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// What a write came to: stored, refused for want of room, or refused for another reason (no
// storage, access denied), which no room made would change.
export const STORED = 'stored';
export const FULL = 'full';
export const REFUSED = 'refused';

/** Whether a write failed because the storage has no room for it. */
export function isStorageFull(error) {
  // Chromium throws a DOMException named so (legacy code 22).
  return error?.name === 'QuotaExceededError' || error?.code === 22;
}

/** Writes a text; answers STORED, FULL or REFUSED. */
export function storeItem(storage, key, value) {
  try {
    if (!storage) return REFUSED;
    storage.setItem(key, value);
    return STORED;
  } catch (error) {
    console.warn(`[storage] ${key} 未能保存：${error?.message ?? error}`);
    return isStorageFull(error) ? FULL : REFUSED;
  }
}

/** Writes a text; answers whether it was stored. */
export function writeItem(storage, key, value) {
  return storeItem(storage, key, value) === STORED;
}

/** Removes a key; answers whether it is gone. */
export function removeItem(storage, key) {
  try {
    storage?.removeItem(key);
    return Boolean(storage);
  } catch (error) {
    console.warn(`[storage] ${key} 未能删除：${error?.message ?? error}`);
    return false;
  }
}
