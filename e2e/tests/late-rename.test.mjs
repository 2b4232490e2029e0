// A login rename whose answer is slow, and a rename the program could not write down. A sign-out
// asked while the service has not answered waits for the answer, so the account leaves under the
// name it has; either way it keeps its cached messages and its reading lists under the new name,
// with what it saved in between, and whoever holds the freed name next finds none of it. At the
// last sign-in the service's history is down, so only the cache can list messages (and the live
// feed, for what is published meanwhile).
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, rmSync } from 'node:fs';
import { programFolder, waitFor } from '../lib/harness.mjs';
import { accountRun } from '../lib/accountRun.mjs';
import { api, control, controlState } from '../lib/service.mjs';

// The service holds the rename's answer until the test lets it go, once it has seen the sign-out
// wait; this is only a bound, below the 60 s the program gives a request.
const ANSWER_HELD_MS = 45000;
const SIGN_IN_SCREEN_TIMEOUT_MS = 20000;
const CHANGE_PASSWORD = '/api/auth/change-password';
const SIGN_OUT_WAITING = '正在保存账号修改…';
// The messages a first sign-in lists: what the cache holds of an account from then on.
const FIRST_PAGE = 50;

const run = accountRun();

after(async () => {
  await run.stop();
});

/** What became of the held answer of the rename: "held", "answered" or "dropped" (the client left). */
const renameAnswer = async () =>
  (await controlState(run.session, 'held-answers')).find((answer) => answer.path === CHANGE_PASSWORD)?.outcome;

/** Files anywhere in the data folder named after demo rather than demo2. */
function namedAfterDemo() {
  const root = programFolder(run.session.temp, 'data');
  return readdirSync(root, { recursive: true }).filter((path) => /(^|[^a-z])demo(?!2)/i.test(path.split('/').at(-1)));
}

/**
 * Publishes a message live once a stream opened since `since` (epoch ms) is the only one, waits for
 * the message on the list in hand and keeps it in both lists.
 */
async function keepALiveMessage(title, since) {
  await waitFor(
    'the stream of the account signed in',
    async () => {
      const { streams } = await controlState(run.session, 'streams');
      return streams.length === 1 && Date.parse(streams[0].opened_at) >= since;
    },
    { describe: run.describe },
  );
  const { id } = await control(run.session, 'publish', { title, body: `${title}的正文`, channel_id: 1 });
  await waitFor(
    `message ${id} listed`,
    () => run.store((wanted) => window.__tesserinPage.feedStore.messageList.some((m) => m.id === wanted), id),
    { describe: run.describe },
  );
  await run.toggleSaved(id);
  await run.toggleLater(id);
  return id;
}

test('a sign-out asked while a rename waits for its answer runs after it, and the account stays whole', async () => {
  await run.startDemo();
  const { saved, later } = await run.keepTwoMessages();

  await control(run.session, 'fault', { path: CHANGE_PASSWORD, hold_answer_ms: ANSWER_HELD_MS });
  await run.fillRename('demo2', 'demo123', 'demo456');
  await run.saveAccount();
  // The service has renamed the account; its answer is on its way.
  await waitFor('the rename held on the service', async () => (await renameAnswer()) === 'held', {
    describe: run.describe,
  });

  await run.closeAccountCentre();
  await run.askSignOutFromMenu();
  // The menu stays open on the item, which says that it waits and takes no second click; the
  // program is still signed in while the answer is held.
  await run.page.locator('.user-menu .user-menu-item:disabled', { hasText: SIGN_OUT_WAITING }).waitFor();
  assert.equal(await renameAnswer(), 'held');
  assert.equal(await run.store(() => window.__tesserinPage.feedStore.session?.logged_in), true);
  await control(run.session, 'release-held');
  await run.page.locator('.login-page').waitFor({ state: 'visible', timeout: SIGN_IN_SCREEN_TIMEOUT_MS });
  // The service answers before it lets the request go: the program had its answer before it left.
  assert.equal(await renameAnswer(), 'answered', 'the program let go of the rename before its answer');

  const signingIn = Date.now();
  await run.signIn('demo2', 'demo456');
  const keptAsDemo2 = await keepALiveMessage('改名之后的快讯', signingIn);
  await run.askSignOutFromMenu();
  await run.page.locator('.login-page').waitFor({ state: 'visible', timeout: SIGN_IN_SCREEN_TIMEOUT_MS });

  await run.takeHistoryDown({ liveFeed: true });
  await run.signIn('demo2', 'demo456');
  const whole = { saved: [saved, keptAsDemo2], later: [later, keptAsDemo2] };
  const shown = { listing: [saved, keptAsDemo2], listedAtLeast: FIRST_PAGE };
  await run.expectWholeAs('demo2', whole, shown);
  assert.deepEqual(namedAfterDemo(), []);
  assert.deepEqual(run.recordsBesideTheCaches(), []);

  await run.quitProgram();
  await run.restart();
  await run.expectWholeAs('demo2', whole, shown);
  assert.deepEqual(namedAfterDemo(), []);
  assert.deepEqual(run.recordsBesideTheCaches(), []);
});

test('a rename the program could not write down by the sign-out is the account’s at the next sign-in', async () => {
  // Something that cannot be read where the record of the rename goes: nothing may move then.
  const { saved, later, record } = await run.renameUnrecorded();
  const keptAsDemo2 = await run.keepOneMore();

  // Signed out while the rename still cannot be written down.
  await run.signOut();
  rmSync(record, { recursive: true });
  await run.quitProgram();

  await run.restartWithoutHistory();
  await run.page.locator('.login-page').waitFor({ state: 'visible', timeout: 20000 });
  await run.signIn('demo2', 'demo456');
  await run.expectWholeAs('demo2', { saved: [saved, keptAsDemo2], later: [later, keptAsDemo2] });
  assert.deepEqual(run.recordsBesideTheCaches(), []);
});

test('whoever is given the freed name next finds nothing of its old holder', async () => {
  // The test above left demo renamed to demo2, signed in, with the history down.
  await run.signOut();
  const registered = await api(run.session, 'POST', '/api/auth/register', {
    username: 'demo',
    password: 'newcomer123',
    invite_code: 'TESSERIN2026',
  });
  assert.equal(registered.status, 200, JSON.stringify(registered.body));
  await run.signIn('demo', 'newcomer123');
  const taken = await run.lists();
  assert.deepEqual(taken.saved, []);
  assert.deepEqual(taken.later, []);
  assert.equal(taken.listed, 0);
});
