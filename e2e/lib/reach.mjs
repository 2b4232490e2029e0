// Whether the feed reaches every message the service holds: listed, or listed by scrolling the
// feed down (older pages), each once, and all of it in the cache.
import assert from 'node:assert/strict';
import { invokeFrom, sleep, waitFor } from './harness.mjs';

const SERVICE_PAGE = 200;
const SCROLL_PAUSE_MS = 150;
const CACHE_TIMEOUT_MS = 30000;

/** Every message id the service holds, ascending, read as another client would. */
export async function serviceIds(session) {
  const ids = [];
  for (let before = null; ;) {
    const query = `limit=${SERVICE_PAGE}${before === null ? '' : `&before_id=${before}`}`;
    const response = await fetch(`${session.serviceUrl}/api/messages?${query}`, {
      headers: { authorization: 'Bearer demo-token' },
    });
    const page = await response.json();
    ids.push(...page.map((m) => m.id));
    if (page.length < SERVICE_PAGE) return ids.sort((a, b) => a - b);
    before = page.at(-1).id;
  }
}

export const listedIds = (page) => page.evaluate(() => window.__tesserinPage.feedStore.messageList.map((m) => m.id));

const missingFrom = (listed, all) => {
  const have = new Set(listed);
  return all.filter((id) => !have.has(id));
};

/**
 * Scrolls the main page's feed down until every message the service holds is listed, then checks
 * the list holds each once, in id order, and nothing else, and that the cache (of a profile that
 * only this service filled) holds as many.
 */
export async function assertEveryMessageReachedOnce(session, page, { timeout, describe }) {
  const all = await serviceIds(session);
  await waitFor(
    'every message listed or reached by scrolling down',
    async () => {
      if (missingFrom(await listedIds(page), all).length === 0) return true;
      await page.evaluate(() => {
        const pane = document.querySelector('.feed-pane');
        pane.scrollTop = pane.scrollHeight;
      });
      await sleep(SCROLL_PAUSE_MS);
      return false;
    },
    {
      timeout,
      describe: async () => {
        const missing = missingFrom(await listedIds(page), all);
        return `${missing.length} missing, e.g. ${missing.slice(0, 5)} … ${missing.slice(-5)}\n${await describe()}`;
      },
    },
  );
  assert.deepEqual(await listedIds(page), all, 'each message listed once, in id order, and nothing else');
  await waitFor(
    'everything listed in the cache',
    async () => (await invokeFrom(page, 'cache_info')).count === all.length,
    {
      timeout: CACHE_TIMEOUT_MS,
      describe: async () => JSON.stringify(await invokeFrom(page, 'cache_info')),
    },
  );
}
