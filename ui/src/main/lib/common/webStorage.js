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

/** Writes a text; answers whether it was stored. */
export function writeItem(storage, key, value) {
  try {
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch (error) {
    console.warn(`[storage] ${key} 未能保存：${error?.message ?? error}`);
    return false;
  }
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
