// Switching accounts while the service is slow: what was asked for the account that signed out
// answers after it has gone, and must show up nowhere — not in the next account's sidebar or list,
// not in the signed-out page, not in the bubble's badge — nor lead to requests on its behalf.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  demoSettings,
  logTail,
  pageAt,
  sleep,
  startService,
  startSession,
  stopSession,
  waitFor,
} from '../lib/harness.mjs';
import { control, loggedRequests } from '../lib/service.mjs';
import { signInScreen } from '../lib/signin.mjs';

// How long the first account's answer is held back, and how long past it the page is watched.
const STALL_MS = 5000;
const SETTLE_MS = 1500;
const FOREIGN_CHANNEL = { id: 91, name: '甲一', sort_order: 1, message_count: 106 };

let session;
let page;
let screen;
let second; // {serviceUrl}: the other service the second account signs in on

const feed = (fn, arg) => page.evaluate(fn, arg);
const describe = () =>
  page
    .evaluate(() => document.querySelector('#app')?.innerText ?? '')
    .then((text) => `page text:\n${text}\n--- program log ---\n${logTail(session.logPath)}`);

async function signIn(serviceUrl, username, password) {
  await page.locator('.login-page').waitFor({ state: 'visible', timeout: 20000 });
  await screen.useServer(serviceUrl);
  await screen.type('input[name=login-account]', username);
  await screen.type('input[name=login-password]', password);
  await screen.button('登 录').click();
  await page.locator('.login-page').waitFor({ state: 'detached', timeout: 20000 });
}

async function signOut() {
  await page.locator('button[title="客户端设置"]').click();
  await page.locator('.user-menu-item', { hasText: '退出登录' }).click();
  await page.locator('.login-page').waitFor({ state: 'visible', timeout: 20000 });
}

const sidebarChannels = () => page.locator('.channel-item .nav-label').allInnerTexts();
const messagesAsked = async (where) => (await loggedRequests(where, 'GET', '/api/messages')).length;

before(async () => {
  session = await startSession({ settings: demoSettings });
  const { service, url } = await startService('second service');
  session.children.push(service);
  second = { serviceUrl: url };
  page = await pageAt(session, '/index.html');
  screen = signInScreen(session, page);
  await page.locator('.channel-item').first().waitFor({ timeout: 30000 });
});

after(async () => {
  if (session) await stopSession(session);
});

test('a channel list that answers after its account signed out never reaches the next account', async () => {
  await signOut();
  // The first account's channel list takes its time, and is one the second service does not have.
  await control(session, 'fault', {
    path: '/api/channels',
    status: 200,
    body: [FOREIGN_CHANNEL],
    stall_ms: STALL_MS,
    times: 1,
  });
  await control(session, 'clear-requests', {});
  await signIn(session.serviceUrl, 'demo', 'demo123');
  await waitFor(
    'the first account’s channel list asked for',
    async () => (await loggedRequests(session, 'GET', '/api/channels')).length === 1,
  );
  const askedAt = Date.now();
  await signOut();
  await signIn(second.serviceUrl, 'alice', 'alice123');
  await waitFor('the second account’s channels in the sidebar', async () => (await sidebarChannels()).length > 0, {
    describe,
  });
  const ownChannels = await feed(() => window.__tesserinPage.feedStore.channelList.map((c) => c.name));
  const askedOfSecond = await messagesAsked(second);

  await sleep(Math.max(0, askedAt + STALL_MS + SETTLE_MS - Date.now()));
  assert.deepEqual(await sidebarChannels(), ownChannels, await describe());
  assert.ok(!(await sidebarChannels()).includes(FOREIGN_CHANNEL.name));
  assert.deepEqual(await feed(() => window.__tesserinPage.feedStore.channelList.map((c) => c.name)), ownChannels);
  // The first account's load went no further: its pages were not asked of the second service.
  assert.equal(await messagesAsked(second), askedOfSecond);
  const session2 = await feed(() => window.__tesserinPage.feedStore.session);
  assert.equal(session2.username, 'alice');
  await signOut();
});

test('signing out with a page on its way leaves the signed-out page empty and the badge at 0', async () => {
  if ((await page.locator('.login-page').count()) === 0) await signOut();
  await signIn(second.serviceUrl, 'alice', 'alice123');
  await page.locator('.channel-item').first().waitFor();
  await page.locator('.feed-card').first().waitFor({ timeout: 20000 });
  await control(second, 'fault', { path: '/api/messages', stall_ms: STALL_MS, times: 1 });
  await control(second, 'clear-requests', {});
  await page.locator('.channel-item').first().click();
  await waitFor('the channel’s page asked for', async () => (await messagesAsked(second)) === 1);
  const askedAt = Date.now();
  await signOut();

  await sleep(Math.max(0, askedAt + STALL_MS + SETTLE_MS - Date.now()));
  const state = await feed(() => {
    const store = window.__tesserinPage.feedStore;
    return { listed: store.messageList.length, unread: store.unreadCount, loggedIn: store.session.logged_in };
  });
  assert.deepEqual(state, { listed: 0, unread: 0, loggedIn: false }, await describe());
  assert.equal(await page.evaluate(() => window.__tesserinHost.invoke('bubble_badge')), 0);
  // Nothing more was asked for the account that left.
  assert.equal(await messagesAsked(second), 1);
});
