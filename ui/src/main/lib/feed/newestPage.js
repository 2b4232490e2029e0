// Merging the service's newest page over the messages the local history listed, and filling the
// hole between the two when the service holds messages that neither has (they came while the
// client was away, or the cache kept only some of a channel's messages).
import { dedupeById, sortById } from '../common/helpers.js';

// A hole is filled up to this many pages (1,000 messages at 50 a page) right after the newest
// page. A larger one is what a long absence leaves: while push is on, the live stream, which
// resumes from the cache, sends those messages as well, and scrolling down reaches the rest.
export const HOLE_FILL_MAX_PAGES = 20;

/** The loaded list with a page of the service merged in: the page's copies replace loaded ones. */
export function mergeNewestPage(list, page) {
  return sortById(dedupeById([...list, ...page]));
}

/**
 * The id below which the service may hold messages that lie between a full newest page and the
 * newest cached message, or null when the two meet. Only the service can tell whether such ids
 * were ever given out, so a gap in the ids alone is no hole until it answers.
 * @param {Array} page the newest page
 * @param {{cachedNewestId: number | null, full: boolean}} shape the largest id the local history
 *   answered (null when it answered none) and whether the page was a full one
 */
export function holeBelow(page, { cachedNewestId, full }) {
  if (cachedNewestId === null || !full || page.length === 0) return null;
  const oldest = oldestIdOf(page);
  return oldest > cachedNewestId + 1 ? oldest : null;
}

/**
 * The hole between the newest page and the cache, filled one page below its edge at a time,
 * newest first: by the fill that follows the newest page and by the user scrolling down alike,
 * who then share the one request on its way.
 * @param {object} hole
 * @param {number} hole.before the oldest id of the newest page
 * @param {number} hole.cachedNewestId the newest cached id
 * @param {number} hole.pageSize how many messages a full page holds
 * @param {(before: number) => Promise<Array>} hole.askOlder the page below an id
 * @param {(page: Array) => boolean} hole.merge lists a page; false when the list has moved on
 * @param {(error: unknown) => void} hole.report told of a request that failed
 */
export function createHoleFill({ before, cachedNewestId, pageSize, askOlder, merge, report }) {
  let edge = before;
  let open = true;
  let asking = null;

  async function askNext() {
    let page;
    try {
      page = await askOlder(edge);
    } catch (error) {
      report(error);
      return false;
    }
    if (!merge(page)) {
      open = false; // the list has moved on
      return false;
    }
    // Nothing is missing once the service has nothing older or the page meets the cache.
    if (page.length < pageSize || oldestIdOf(page) <= cachedNewestId + 1) open = false;
    else edge = oldestIdOf(page);
    return true;
  }

  return {
    /** Whether messages may still be missing below the edge. */
    get open() {
      return open;
    },
    /** The oldest id of what is whole from the newest page down. */
    get edge() {
      return edge;
    },
    /** The next page below the edge, or the one already on its way; answers whether one came. */
    next() {
      if (!open) return Promise.resolve(false);
      asking ??= askNext().finally(() => {
        asking = null;
      });
      return asking;
    },
  };
}

/**
 * Fills a hole page by page until nothing is missing, a request fails or the bound is reached.
 * @returns {Promise<number | null>} null once nothing is missing (or the list moved on); otherwise
 *   the oldest id of what is whole from the newest page down, below which messages may be missing
 */
export async function fillHole(hole, { maxPages = HOLE_FILL_MAX_PAGES } = {}) {
  for (let asked = 0; asked < maxPages && hole.open; asked++) if (!(await hole.next())) break;
  return hole.open ? hole.edge : null;
}

/**
 * The list without the messages below an edge that a hole could not be filled to: shown beneath
 * the newest ones, they would hide what is missing between, since older pages continue below the
 * smallest listed id. Scrolling down reaches the missing ones and then these again.
 */
export function setAsideBelow(list, edge) {
  return list.filter((message) => message.id >= edge);
}

/** The largest id of a list, or null for an empty one. */
export function newestIdOf(list) {
  let newest = null;
  for (const message of list) if (newest === null || message.id > newest) newest = message.id;
  return newest;
}

/** The smallest id of a list, or null for an empty one. */
export function oldestIdOf(list) {
  let oldest = null;
  for (const message of list) if (oldest === null || message.id < oldest) oldest = message.id;
  return oldest;
}
