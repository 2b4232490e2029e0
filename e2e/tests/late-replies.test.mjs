// A slow service answering after the user has moved on: a sign-in or a QR status that arrives once
// another account is signed in switches nothing. The account signed in meanwhile keeps its session
// in settings.json, its cache file and its live feed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  invokeFrom,
  pageAt,
  programFolder,
  startService,
  startSession,
  stopSession,
  waitFor,
} from '../lib/harness.mjs';
import { control, loggedRequests } from '../lib/service.mjs';

const STALL_MS = 5000;
const OVERTAKEN = '等待期间已有其他登录或退出，本次登录未生效';
const TICKET_CLOSED = '扫码登录已关闭，本次登录未生效';

let session;
let page;
let stateA;
let stateB;

const savedSettings = () =>
  JSON.parse(readFileSync(join(programFolder(session.temp, 'config'), 'settings.json'), 'utf8'));
const cacheFiles = () =>
  readdirSync(join(programFolder(session.temp, 'data'), 'cache')).filter((name) => name.endsWith('.db'));

/** Invokes a command and settles with its answer or its error text, without throwing. */
function settle(command, args) {
  return invokeFrom(page, command, args).then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error: String(error?.message ?? error) }),
  );
}

async function expectFeedRunningInto(service, sessionUrl) {
  await waitFor('the live feed of the account signed in', async () => {
    const streams = await loggedRequests(service, 'GET', '/api/stream');
    return streams.length > 0;
  });
  const before = (await invokeFrom(page, 'cache_info')).count;
  const published = await control(service, 'publish', { title: '迟到的回复之后', body: '正文', channel_id: 1 });
  await waitFor('the published message in the cache of the account signed in', async () => {
    const info = await invokeFrom(page, 'cache_info');
    return info.count > before && info.latest_id === published.id;
  });
  const current = await invokeFrom(page, 'get_session');
  assert.equal(current.server_url, sessionUrl);
}

/**
 * Signed out on service A, a QR ticket confirmed for alice whose status answer service A holds
 * back: answers the ticket, its status path and the status poll on its way.
 */
async function confirmedTicketHeldBack() {
  await invokeFrom(page, 'stop_stream');
  await invokeFrom(page, 'logout');
  await invokeFrom(page, 'set_server', { server: stateA.serviceUrl });
  await control(stateA, 'clear-requests');

  const ticket = (await invokeFrom(page, 'create_wechat_ticket')).ticket;
  await control(stateA, 'wechat', { ticket, status: 'confirmed', username: 'alice' });
  const statusPath = `/api/auth/wechat/ticket/${ticket}`;
  await control(stateA, 'fault', { path: statusPath, stall_ms: STALL_MS });
  const late = settle('wechat_status', { ticket });
  await waitFor(
    'the status asked of service A',
    async () => (await loggedRequests(stateA, 'GET', statusPath)).length > 0,
  );
  return { ticket, statusPath, late };
}

before(async () => {
  session = await startSession();
  page = await pageAt(session, '/index.html');
  await page.locator('.login-page').waitFor({ state: 'visible', timeout: 20000 });
  const serviceB = await startService('service-b'); // a second stand-in: another service
  session.children.push(serviceB.service);
  stateA = { serviceUrl: session.serviceUrl };
  stateB = { serviceUrl: serviceB.url };
});

after(async () => {
  if (session) await stopSession(session);
});

test('a password sign-in answered late loses to the account signed in meanwhile on another service', async () => {
  await control(stateA, 'fault', { path: '/api/auth/login', stall_ms: STALL_MS });
  const late = settle('login', { server: stateA.serviceUrl, username: 'alice', password: 'alice123' });
  await waitFor(
    'alice asking service A',
    async () => (await loggedRequests(stateA, 'POST', '/api/auth/login')).length > 0,
  );

  const bob = await invokeFrom(page, 'login', { server: stateB.serviceUrl, username: 'demo', password: 'demo123' });
  assert.equal(bob.username, 'demo');
  await invokeFrom(page, 'start_stream');
  await waitFor(
    'the feed online on service B',
    async () => (await loggedRequests(stateB, 'GET', '/api/stream')).length > 0,
  );

  const answer = await late;
  assert.equal(answer.ok, false);
  assert.ok(answer.error.includes(OVERTAKEN), answer.error);

  const saved = savedSettings();
  assert.equal(saved.server_url, stateB.serviceUrl);
  assert.equal(saved.username, 'demo');
  const current = await invokeFrom(page, 'get_session');
  assert.deepEqual(
    { server_url: current.server_url, logged_in: current.logged_in, username: current.username },
    { server_url: stateB.serviceUrl, logged_in: true, username: 'demo' },
  );
  assert.ok(!cacheFiles().some((name) => name.startsWith('lorvex_alice')), cacheFiles().join(', '));
  await expectFeedRunningInto(stateB, stateB.serviceUrl);
});

test('a QR status confirmed for alice that arrives after demo signed in switches nothing', async () => {
  const { late } = await confirmedTicketHeldBack();

  const demo = await invokeFrom(page, 'login', { server: stateA.serviceUrl, username: 'demo', password: 'demo123' });
  assert.equal(demo.username, 'demo');
  await invokeFrom(page, 'start_stream');

  const answer = await late;
  assert.equal(answer.ok, false);
  assert.ok(answer.error.includes(OVERTAKEN), answer.error);

  const saved = savedSettings();
  assert.equal(saved.server_url, stateA.serviceUrl);
  assert.equal(saved.username, 'demo');
  assert.equal((await invokeFrom(page, 'get_session')).username, 'demo');
  assert.ok(!cacheFiles().some((name) => name.startsWith('lorvex_alice')), cacheFiles().join(', '));
  await expectFeedRunningInto(stateA, stateA.serviceUrl);
});

test('a QR status confirmed after its ticket was closed signs nobody in', async () => {
  const { ticket, statusPath, late } = await confirmedTicketHeldBack();

  // The panel closed with the poll on its way.
  assert.equal(await invokeFrom(page, 'cancel_wechat_ticket', { ticket }), null);

  const answer = await late;
  assert.equal(answer.ok, false);
  assert.ok(answer.error.includes(TICKET_CLOSED), answer.error);
  const again = await settle('wechat_status', { ticket });
  assert.equal(again.ok, false);
  assert.ok(again.error.includes(TICKET_CLOSED), again.error);
  assert.equal((await loggedRequests(stateA, 'GET', statusPath)).length, 1);

  const saved = savedSettings();
  assert.ok(!saved.token, 'settings.json holds a token');
  assert.equal((await invokeFrom(page, 'get_session')).logged_in, false);
  assert.ok(!cacheFiles().some((name) => name.startsWith('lorvex_alice')), cacheFiles().join(', '));
});
