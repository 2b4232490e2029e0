// Live push paused while a backlog is arriving and then resumed leaves no hole: what the program
// had stored when the user paused is listed (or reached by scrolling down) like everything the
// stream sends after the resume, each message once.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { demoSettings, invokeFrom, logTail, pageAt, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { assertEveryMessageReachedOnce, serviceIds } from '../lib/reach.mjs';
import { control } from '../lib/service.mjs';

const BACKLOG = 12000;
// Bodies of some size, so that taking in the backlog lasts long enough to be paused in, again and
// again: a pause leaves something behind only when it lands between storing and telling.
const BODY_BYTES = 3000;
// An hour back: taken in without alerts, so the backlog costs no sound or notification rounds.
const PUBLISHED_AGO_MS = 60 * 60 * 1000;
// Each pause comes once this many more of the backlog are listed than at the previous one.
const LISTED_BETWEEN_PAUSES = 300;
const PAUSES = 6;
const CATCH_UP_TIMEOUT_MS = 90000;

let session;
let mainPage;

const PUSH_SWITCH = 'button[title="实时推送开关"]';
const store = (fn, arg) => mainPage.evaluate(fn, arg);
const streamState = () => store(() => window.__tesserinPage.feedStore.streamState);
const storedCount = async () => (await invokeFrom(mainPage, 'cache_info')).count;
const describe = async () => `--- log ---\n${logTail(session.logPath)}`;

/**
 * Clicks the push switch once the list has grown by `more` messages. Watched from inside the page,
 * so that the click lands while the program is still storing and telling the backlog, not a
 * debugging round trip later. Answers how many were listed at the click.
 */
const pauseWhenListed = (more) =>
  store(
    ([grow, selector]) =>
      new Promise((resolve) => {
        const { feedStore } = window.__tesserinPage;
        const target = feedStore.messageList.length + grow;
        const check = () => {
          if (feedStore.messageList.length < target) return setTimeout(check, 0);
          document.querySelector(selector).click();
          resolve(feedStore.messageList.length);
        };
        check();
      }),
    [more, PUSH_SWITCH],
  );

before(async () => {
  session = await startSession({ settings: demoSettings });
  mainPage = await pageAt(session, '/index.html', 30000);
  await waitFor('the stream online', async () => (await streamState()) === 'online', { timeout: 30000, describe });
});

after(async () => {
  if (session) await stopSession(session);
});

test('paused while a backlog arrives and resumed, again and again, every message is listed once', async (t) => {
  const firstPause = pauseWhenListed(LISTED_BETWEEN_PAUSES);
  const { delivered } = await control(session, 'publish-generated', {
    count: BACKLOG,
    body_bytes: BODY_BYTES,
    title: '暂停期间',
    channel_id: 1,
    created_at: new Date(Date.now() - PUBLISHED_AGO_MS).toISOString(),
  });
  assert.equal(delivered, 1);
  const held = (await serviceIds(session)).length;

  for (let pause = 1; pause <= PAUSES; pause++) {
    const listed = await (pause === 1 ? firstPause : pauseWhenListed(LISTED_BETWEEN_PAUSES));
    await waitFor('push paused', () => store(() => !window.__tesserinPage.feedStore.pushEnabled), { describe });
    const stored = await storedCount();
    t.diagnostic(`pause ${pause}: ${listed} listed at the click, ${stored} of ${held} stored`);
    // Only a pause that lands while the backlog is still being stored can leave anything behind.
    if (pause === 1) assert.ok(stored < held, 'the first pause came after the whole backlog was stored');
    await mainPage.locator(PUSH_SWITCH).click();
    await waitFor('the stream online again', async () => (await streamState()) === 'online', {
      timeout: 30000,
      describe,
    });
  }
  await assertEveryMessageReachedOnce(session, mainPage, { timeout: CATCH_UP_TIMEOUT_MS, describe });
});
