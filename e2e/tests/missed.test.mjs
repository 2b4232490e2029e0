// Messages published while the program was away reach the feed without a hole: after a quit, and
// after a kill in the middle of taking in the backlog. Each id from the oldest listed to the newest
// is reached once (listed, or by scrolling the feed down), with no alert for what is long past,
// and everything ends up in the cache.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import {
  demoSettings,
  invokeFrom,
  logTail,
  pageAt,
  startProgram,
  startSession,
  stopProgram,
  stopSession,
  waitFor,
} from '../lib/harness.mjs';
import { assertEveryMessageReachedOnce as reachedOnce } from '../lib/reach.mjs';
import { control } from '../lib/service.mjs';

const BACKLOG = 2000;
const PUBLISHED_AGO_MS = 60 * 60 * 1000;
// A body of some size, so that taking in the backlog lasts long enough to be interrupted.
const BODY = '央行宣布下调存款准备金率，释放长期资金约一万亿元。'.repeat(40);
const CATCH_UP_TIMEOUT_MS = 90000;
const WAL_POLL_MS = 1;
const MIB = 1024 * 1024;

let session;
let mainPage;
let cacheFile;

const store = (fn, arg) => mainPage.evaluate(fn, arg);
const describe = async () => `--- log ---\n${logTail(session.logPath)}`;

async function openMainPage() {
  mainPage = await pageAt(session, '/index.html', 30000);
}

async function waitOnline() {
  await waitFor(
    'the stream online',
    async () => (await store(() => window.__tesserinPage.feedStore.streamState)) === 'online',
    { timeout: 30000, describe },
  );
}

/** Published while the program is not running, an hour back: no stream takes them. */
async function publishBacklog(label) {
  const createdAt = new Date(Date.now() - PUBLISHED_AGO_MS).toISOString();
  const { delivered } = await control(session, 'publish-batch', {
    messages: Array.from({ length: BACKLOG }, (_, n) => ({
      title: `${label} ${n}`,
      body: BODY,
      channel_id: 1 + (n % 6),
      created_at: createdAt,
    })),
  });
  assert.equal(delivered, 0);
}

const assertEveryMessageReachedOnce = () => reachedOnce(session, mainPage, { timeout: CATCH_UP_TIMEOUT_MS, describe });

/**
 * How far the cache's write-ahead log has grown: it grows with every commit of the backlog, up to
 * the size at which SQLite starts it over (1,000 pages, about 4 MiB), and a clean quit removes it.
 */
function logBytes() {
  try {
    return statSync(`${cacheFile}-wal`).size;
  } catch {
    return 0;
  }
}

before(async () => {
  session = await startSession({ settings: demoSettings });
  await openMainPage();
  await waitOnline();
  cacheFile = (await invokeFrom(mainPage, 'cache_info')).path;
});

after(async () => {
  if (session) await stopSession(session);
});

test('messages published while the program was closed are all reached after the next start', async () => {
  await stopProgram(session);
  await publishBacklog('离线期间');
  await startProgram(session);
  await openMainPage();
  await waitOnline();
  await assertEveryMessageReachedOnce();
  // Long past: listed, not alerted.
  assert.equal(await store(() => window.__tesserinPage.alertSettings.lastAlertAt), 0);
});

for (const [moment, grown] of [
  ['early on', MIB],
  ['further on', 3 * MIB],
]) {
  test(`killed while storing a backlog (${moment}), the next start leaves no hole`, async (t) => {
    await stopProgram(session);
    await publishBacklog(`中断 ${moment}`);
    const before = logBytes();
    // The kill lands as soon as the log shows that much of the backlog committed, wherever the
    // start has got to by then.
    let killed = false;
    const watch = waitFor('the backlog being stored', () => logBytes() - before >= grown, {
      timeout: CATCH_UP_TIMEOUT_MS,
      interval: WAL_POLL_MS,
      describe,
    }).then(async () => {
      killed = true;
      await session.app.kill();
    });
    await startProgram(session).catch((error) => {
      if (!killed) throw error;
    });
    await watch;
    await stopProgram(session, { kill: true });
    t.diagnostic(`killed with ${logBytes() - before} bytes of log written`);

    await startProgram(session);
    await openMainPage();
    await waitOnline();
    await assertEveryMessageReachedOnce();
  });
}
