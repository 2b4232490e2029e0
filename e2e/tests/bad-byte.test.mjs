// One byte that is not UTF-8 inside one message, sent by the service in every answer that lists
// that message, the newest: the first history page lists it (with U+FFFD where the byte was) and
// the 49 messages beside it, and the live feed resumes from it instead of asking for the whole
// history from 0.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { demoSettings, invokeFrom, logTail, pageAt, startSession, stopSession, waitFor } from '../lib/harness.mjs';
import { control, loggedRequests } from '../lib/service.mjs';

const PAGE_SIZE = 50;
const DAMAGED_BODY = '前半段\uFFFD后半段';

let session;
let mainPage;
let damagedId;

const store = (fn, arg) => mainPage.evaluate(fn, arg);
const describe = async () => `--- log ---\n${logTail(session.logPath)}`;

before(async () => {
  session = await startSession({
    settings: demoSettings,
    // Before the program starts: its first page and its resume request both meet the damaged message.
    beforeLaunch: async ({ serviceUrl }) => {
      const service = { serviceUrl };
      ({ id: damagedId } = await control(service, 'publish', { title: '坏字节', body: '前半段后半段', channel_id: 1 }));
      await control(service, 'fault', { path: '/api/messages', invalid_utf8_in: damagedId, times: -1 });
    },
  });
  mainPage = await pageAt(session, '/index.html', 30000);
});

after(async () => {
  if (session) await stopSession(session);
});

test('the page holding the damaged message lists it and the 49 others', async () => {
  await waitFor(
    'the first page listed',
    async () => (await store(() => window.__tesserinPage.feedStore.messageList.length)) >= PAGE_SIZE,
    { timeout: 30000, describe },
  );
  const listed = await store(() =>
    window.__tesserinPage.feedStore.messageList.map((m) => ({ id: m.id, body: m.body })),
  );
  assert.equal(listed.length, PAGE_SIZE);
  // In id order: the damaged message is the newest.
  assert.equal(listed.at(-1).id, damagedId);
  assert.equal(listed.at(-1).body, DAMAGED_BODY);
  assert.ok(listed.slice(0, -1).every((m) => !m.body.includes('\uFFFD')));
  assert.equal(await mainPage.$('.feed-error'), null);
  // What the page shows is what the cache holds.
  const cached = await invokeFrom(mainPage, 'local_history', { limit: PAGE_SIZE });
  assert.equal(cached.find((m) => m.id === damagedId)?.body, DAMAGED_BODY);
});

test('the live feed resumes from the damaged newest message, not from 0', async () => {
  await waitFor(
    'the stream online',
    async () => (await store(() => window.__tesserinPage.feedStore.streamState)) === 'online',
    { timeout: 30000, describe },
  );
  // Whether the start found the first page already cached or asked the service, it resumed there.
  const streams = await loggedRequests(session, 'GET', '/api/stream');
  assert.deepEqual(
    streams.map((r) => r.query),
    [`last_id=${damagedId}`],
  );
  // Nothing of the history came again as live messages.
  assert.equal(await store(() => window.__tesserinPage.alertSettings.lastAlertAt), 0);

  // An empty cache has no point of its own: the feed asks the service for its newest message.
  await invokeFrom(mainPage, 'clear_cache');
  await control(session, 'clear-requests');
  await invokeFrom(mainPage, 'start_stream');
  await waitFor(
    'the stream connected again',
    async () => (await loggedRequests(session, 'GET', '/api/stream')).length === 1,
    {
      timeout: 30000,
      describe,
    },
  );
  const asked = await loggedRequests(session, 'GET', '/api/messages');
  assert.deepEqual(
    asked.map((r) => r.query),
    ['limit=1'],
  );
  assert.deepEqual(
    (await loggedRequests(session, 'GET', '/api/stream')).map((r) => r.query),
    [`last_id=${damagedId}`],
  );

  const { id: live } = await control(session, 'publish', { title: '之后的实时消息', channel_id: 1 });
  await waitFor(
    'the live message listed as the newest',
    async () => (await store(() => window.__tesserinPage.feedStore.messageList.at(-1)?.id)) === live,
    { timeout: 30000, describe },
  );
  assert.equal((await store(() => window.__tesserinPage.alertSettings.lastAlertAt)) > 0, true);
});
