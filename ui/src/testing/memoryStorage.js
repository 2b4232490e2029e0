/** What a full web storage throws. */
export const quotaError = () => new DOMException('The quota has been exceeded.', 'QuotaExceededError');

/**
 * Web storage kept in a map, for tests: `items` shows what is stored, and `full` makes every
 * write throw as a full storage does.
 */
export function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    full: false,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem(key, value) {
      if (this.full) throw quotaError();
      items.set(key, String(value));
    },
    removeItem: (key) => items.delete(key),
  };
}

/** The characters a storage's items take, keys and texts, as the page engine counts them. */
export function usedCharacters(items) {
  let used = 0;
  for (const [key, value] of items) used += key.length + value.length;
  return used;
}

/**
 * Web storage that holds at most `quota` characters of keys and texts, as the page engine's
 * does: a write that would pass it throws, one that makes an item no larger always goes in.
 */
export function quotaStorage(quota, initial = {}) {
  const storage = memoryStorage(initial);
  storage.quota = quota;
  storage.setItem = function setItem(key, value) {
    const text = String(value);
    const before = storage.items.has(key) ? key.length + storage.items.get(key).length : 0;
    const after = key.length + text.length;
    if (this.full || (after > before && usedCharacters(storage.items) - before + after > storage.quota)) {
      throw quotaError();
    }
    storage.items.set(key, text);
  };
  return storage;
}
