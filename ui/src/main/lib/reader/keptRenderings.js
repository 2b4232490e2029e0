// The renderings of a few recently read bodies, kept while a view that shows bodies holds them
// (hold()), so that going back to a body in the open reader needs neither the worker nor the
// sanitiser; once the last view lets go (the reader closed), nothing of any body stays.

// A few recently read bodies, held by their text; a large one counts by the length of its HTML.
export const CACHED_RENDERINGS = 8;
export const CACHED_HTML_LENGTH = 4 * 1024 * 1024;

const EMPTY = Object.freeze({ html: '', plain: false });

/**
 * @typedef {{html: string, plain: boolean}} Rendering the body's sanitised HTML, or, with `plain`
 *   set, its escaped text as HTML, to be shown with its line breaks kept
 */

/** @param {{revoke: (url: string) => void}} objectUrls */
export function createKeptRenderings(objectUrls) {
  // Oldest first: a hit moves to the end, the first entries go when there are too many.
  const kept = new Map();
  let keptLength = 0;
  let holders = 0;

  function forget({ rendering, urls }) {
    keptLength -= rendering.html.length;
    for (const url of urls) objectUrls.revoke(url);
  }

  function forgetAll() {
    for (const entry of kept.values()) forget(entry);
    kept.clear();
  }

  /**
   * The rendering of a body rendered lately, or null.
   * @returns {Rendering | null}
   */
  function get(body) {
    if (body === '') return EMPTY;
    const entry = kept.get(body);
    if (!entry) return null;
    kept.delete(body);
    kept.set(body, entry);
    return entry.rendering;
  }

  /**
   * Keeps the rendering of `body`, and the object URLs it shows, which are revoked when it goes.
   * @param {string} body
   * @param {Rendering} rendering
   * @param {string[]} urls
   */
  function remember(body, rendering, urls) {
    if (kept.has(body)) forget(kept.get(body));
    kept.delete(body);
    kept.set(body, { rendering, urls });
    keptLength += rendering.html.length;
    // The newest stays whatever its size: it is the one on screen.
    while (kept.size > 1 && (kept.size > CACHED_RENDERINGS || keptLength > CACHED_HTML_LENGTH)) {
      const [oldBody, old] = kept.entries().next().value;
      kept.delete(oldBody);
      forget(old);
    }
  }

  /** A view holds the renderings while it is on screen; the answer lets go (once). */
  function hold() {
    holders += 1;
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      holders -= 1;
      if (holders === 0) forgetAll();
    };
  }

  return { get, remember, hold };
}
