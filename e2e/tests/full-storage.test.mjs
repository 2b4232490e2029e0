// A person's lists in a page storage that their read marks have filled: the next save makes room
// by letting the oldest read marks go, and what they saved and put aside to read later is still
// there at the next start, with the history down so that only what the program kept is listed.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from '../lib/harness.mjs';
import { accountRun } from '../lib/accountRun.mjs';

// Seven-digit ids, as years of "mark all read" on a busy feed leave them; none is a listed message.
const FIRST_FILLED_ID = 1_000_000;
const FILL_TIMEOUT_MS = 120000;
const LISTS_NOT_STORED = '收藏与阅读记录无法保存在本机：本地存储已满或不可用';

const run = accountRun();

after(async () => {
  await run.stop();
});

/**
 * Writes demo's read list with as many ids as the page storage takes, oldest first; answers how many.
 * The largest list that fits leaves less room than one more id takes.
 */
const fillReadList = () =>
  run.store((first) => {
    const key = window.__tesserinPage.feedStore.userKey('read');
    const text = (count) => JSON.stringify(Array.from({ length: count }, (_, index) => first + index));
    const fits = (count) => {
      try {
        localStorage.setItem(key, text(count));
        return true;
      } catch {
        return false;
      }
    };
    let low = 0;
    let high = 1;
    while (fits(high)) [low, high] = [high, high * 2];
    while (high - low > 1) {
      const middle = Math.floor((low + high) / 2);
      if (fits(middle)) low = middle;
      else high = middle;
    }
    fits(low);
    return low;
  }, FIRST_FILLED_ID);

/** The read list as the page storage holds it: its length and its newest ids. */
const storedReadList = () =>
  run.store(() => {
    const ids = JSON.parse(localStorage.getItem(window.__tesserinPage.feedStore.userKey('read')) ?? '[]');
    return { length: ids.length, first: ids[0], newest: ids.slice(-3) };
  });

const toastTexts = () => run.store(() => window.__tesserinPage.feedStore.toasts.map((toast) => toast.text));

test('a read list that fills the page storage makes room for what the person keeps', { timeout: 600000 }, async () => {
  await run.startDemo();
  const { saved, later } = await run.keepTwoMessages();
  const filled = await fillReadList();
  assert.ok(filled > 100000, `the page storage took ${filled} ids`);

  // The next start holds the whole read list.
  await run.quitProgram();
  await run.restart();
  await run.workspaceOf('demo');
  await waitFor('the read list loaded', () => run.store(() => window.__tesserinPage.feedStore.readIds.size), {
    timeout: FILL_TIMEOUT_MS,
    describe: run.describe,
  });
  assert.equal(await run.store(() => window.__tesserinPage.feedStore.readIds.size), filled);

  // A message saved and put aside for later, and one marked read, with no room left.
  const kept = await run.keepOneMore();
  const read = await run.store(() => {
    const s = window.__tesserinPage.feedStore;
    const message = s.messageList.find((m) => !s.readIds.has(m.id));
    s.markRead(message.id);
    return message.id;
  });
  const stored = await storedReadList();
  assert.equal(stored.newest.at(-1), read);
  assert.ok(stored.newest.includes(FIRST_FILLED_ID + filled - 1), JSON.stringify(stored));
  // Only the oldest went, and far from all of them.
  assert.ok(stored.first > FIRST_FILLED_ID, JSON.stringify(stored));
  assert.ok(stored.length > filled * 0.9, JSON.stringify(stored));
  assert.ok(!(await toastTexts()).includes(LISTS_NOT_STORED));

  // The next start, with the service's history down: what was kept is there.
  await run.quitProgram();
  await run.restartWithoutHistory();
  await run.expectWholeAs('demo', { saved: [saved, kept], later: [later, kept] });
  const afterRestart = await storedReadList();
  assert.deepEqual(afterRestart, stored);
  assert.ok(await run.store((id) => window.__tesserinPage.feedStore.readIds.has(id), read));
});
