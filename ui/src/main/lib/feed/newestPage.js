// Merging the service's newest page over the messages the local history listed.
import { dedupeById, sortById } from '../common/helpers.js';

/**
 * The loaded list after the newest page, whose copies replace loaded ones. A full page that lies
 * wholly above the newest cached message means the service holds messages that neither has (they
 * came while the client was away): the cached ones below that hole are left out rather than shown
 * as if adjacent, so that scrolling down, which continues below the smallest loaded id, reaches
 * the missing ones from the service. The live feed sends them again as well.
 * @param {Array} list the loaded messages, ascending by id
 * @param {Array} page the newest page
 * @param {{cachedNewestId: number | null, full: boolean}} shape the largest id the local history
 *   answered (null when it answered none) and whether the page was a full one
 */
export function mergeNewestPage(list, page, { cachedNewestId, full }) {
  const merged = sortById(dedupeById([...list, ...page]));
  if (cachedNewestId === null || !full || page.length === 0) return merged;
  let oldestOfPage = page[0].id;
  for (const message of page) if (message.id < oldestOfPage) oldestOfPage = message.id;
  if (oldestOfPage <= cachedNewestId) return merged;
  return merged.filter((message) => message.id >= oldestOfPage);
}

/** The largest id of a list, or null for an empty one. */
export function newestIdOf(list) {
  let newest = null;
  for (const message of list) if (newest === null || message.id > newest) newest = message.id;
  return newest;
}
