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
 * Asks the service for the pages between the newest page and the cache, newest first, and hands
 * each to `merge` as it comes, until one reaches the cache, the service has no more, or the bound
 * is reached.
 * @param {object} hole
 * @param {number} hole.before the oldest id of the newest page
 * @param {number} hole.cachedNewestId the newest cached id
 * @param {number} hole.pageSize how many messages a full page holds
 * @param {(before: number) => Promise<Array>} hole.askOlder the page below an id
 * @param {(page: Array) => boolean} hole.merge lists a page; false when the list has moved on
 * @param {(error: unknown) => void} hole.report told of a request that failed
 * @param {number} [hole.maxPages]
 * @returns {Promise<number | null>} null once nothing is missing (or the list moved on); otherwise
 *   the oldest id of what is whole from the newest page down, below which messages may be missing
 */
export async function fillHole({
  before,
  cachedNewestId,
  pageSize,
  askOlder,
  merge,
  report,
  maxPages = HOLE_FILL_MAX_PAGES,
}) {
  let edge = before;
  for (let asked = 0; asked < maxPages; asked++) {
    let page;
    try {
      page = await askOlder(edge);
    } catch (error) {
      report(error);
      return edge;
    }
    if (!merge(page) || page.length < pageSize) return null;
    const oldest = oldestIdOf(page);
    if (oldest <= cachedNewestId + 1) return null;
    edge = oldest;
  }
  return edge;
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
