// A login rename in the real program: the account keeps its cache and its reading lists under the
// new name, also when the program quits right after the rename or when its settings file could not
// take the new name, and whoever takes the freed name next starts with nothing of the old holder's.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  demoSettings,
  invokeFrom,
  logTail,
  pageAt,
  programFolder,
  startProgram,
  startSession,
  stopSession,
  waitFor,
} from '../lib/harness.mjs';
import { accountCard, accountField } from '../lib/accountCentre.mjs';
import { control } from '../lib/service.mjs';

let session;
let page;

const describe = () => `--- program log ---\n${logTail(session.logPath)}`;
const store = (fn, arg) => page.evaluate(fn, arg);
const card = () => accountCard(page);
const field = (caption) => accountField(page, caption);

function cacheFiles() {
  const cache = join(programFolder(session.temp, 'data'), 'cache');
  return existsSync(cache) ? readdirSync(cache).filter((name) => name.endsWith('.db')) : [];
}

const lists = () =>
  store(() => {
    const s = window.__tesserinPage.feedStore;
    return { saved: [...s.savedIds], later: [...s.laterIds], listed: s.messageList.length };
  });

async function workspaceOf(username) {
  await waitFor(
    `the workspace of ${username}`,
    () =>
      store(
        (name) =>
          window.__tesserinPage.feedStore.session?.username === name && !window.__tesserinPage.feedStore.loading,
        username,
      ),
    { timeout: 30000, describe },
  );
}

/** Fills in a new login name in the account centre, as a user does, up to the save button. */
async function fillRename(newName, password, newPassword) {
  await page.locator('button[title="客户端设置"]').click();
  await page.locator('.user-menu-item', { hasText: '账号中心' }).click();
  await card().locator('.account-tab', { hasText: '账号' }).click();
  await field('登录名').fill(newName);
  await field('当前密码').fill(password);
  await field('新密码').fill(newPassword);
  await field('确认新密码').fill(newPassword);
}

const saveAccount = () => card().getByRole('button', { name: '保存账号信息' }).click();

/** Renames the signed-in account in the account centre and waits for the success toast. */
async function renameTo(newName, password, newPassword) {
  await fillRename(newName, password, newPassword);
  await saveAccount();
  await page.locator('.toast', { hasText: '账号信息已更新' }).first().waitFor({ timeout: 10000 });
}

/** Marks the oldest two listed messages saved and read-later; answers their ids. */
async function keepTwoMessages() {
  await waitFor('messages listed', () => store(() => window.__tesserinPage.feedStore.messageList.length > 1), {
    describe,
  });
  const [saved, later] = await store(() => window.__tesserinPage.feedStore.messageList.slice(-2).map((m) => m.id));
  await store((id) => window.__tesserinPage.feedStore.toggleSaved(id), saved);
  await store((id) => window.__tesserinPage.feedStore.toggleLater(id), later);
  return { saved, later };
}

async function quitProgram() {
  await invokeFrom(page, 'quit_app').catch(() => {}); // the page may go before it answers
  await waitFor('the program ended', () => session.app.exited, { timeout: 15000, describe });
  session.children = session.children.filter((child) => child !== session.app);
}

/** Starts the program again with the service's history down: only the cache can list anything. */
async function restartWithoutHistory() {
  await control(session, 'fault', { path: '/api/messages', status: 500, times: -1 });
  await startProgram(session);
  page = await pageAt(session, '/index.html');
}

/** Signed in as `name` with demo's lists, and its cached messages listed from that name's file alone. */
async function expectWholeAs(name, { saved, later }) {
  await workspaceOf(name);
  const after = await lists();
  assert.deepEqual(after.saved, [saved]);
  assert.deepEqual(after.later, [later]);
  assert.ok(after.listed > 1, `listed ${after.listed}`);
  assert.deepEqual(cacheFiles(), [`lorvex_${name}.db`]);
}

const recordsBesideTheCaches = () =>
  readdirSync(programFolder(session.temp, 'data')).filter((name) => name.startsWith('renamed-session'));

/** A profile and a service of its own, signed in as demo with two messages kept. */
async function freshDemo() {
  await stopSession(session);
  session = await startSession({ settings: (url) => demoSettings(url) });
  page = await pageAt(session, '/index.html');
  await workspaceOf('demo');
  return keepTwoMessages();
}

/** Saves the filled-in rename and waits for the account centre's refusal; answers its text. */
async function refusedSave() {
  await saveAccount();
  const refusal = card().locator('.account-error');
  await refusal.waitFor({ timeout: 10000 });
  return refusal.innerText();
}

before(async () => {
  session = await startSession({ settings: (url) => demoSettings(url) });
  page = await pageAt(session, '/index.html');
});

after(async () => {
  if (session) await stopSession(session);
});

test('a renamed account quits at once and starts again with its cache and reading lists', async () => {
  await workspaceOf('demo');
  const { saved, later } = await keepTwoMessages();

  await renameTo('demo2', 'demo123', 'demo456');
  assert.equal((await invokeFrom(page, 'get_session')).username, 'demo2');
  assert.equal(await store(() => window.__tesserinPage.feedStore.session.username), 'demo2');
  await quitProgram();

  await restartWithoutHistory();
  await expectWholeAs('demo2', { saved, later });
});

test('whoever takes the freed name next starts with nothing of the old holder', async () => {
  await store(() => window.__tesserinPage.feedStore.signOut());
  await page.locator('.login-page').waitFor({ state: 'visible', timeout: 20000 });
  await store((url) => window.__tesserinPage.feedStore.signIn(url, 'alice', 'alice123'), session.serviceUrl);
  await workspaceOf('alice');
  await renameTo('demo', 'alice123', 'alice456');
  // Signing in again reads the lists from storage under the name.
  await store(() => window.__tesserinPage.feedStore.signOut());
  await store((url) => window.__tesserinPage.feedStore.signIn(url, 'demo', 'alice456'), session.serviceUrl);
  await workspaceOf('demo');
  const taken = await lists();
  assert.deepEqual(taken.saved, []);
  assert.deepEqual(taken.later, []);
  assert.equal(taken.listed, 0);
});

test('a rename the settings file could not take is the name of the next start too', async () => {
  // The tests above left demo renamed on the service and reading lists under demo2's keys.
  const { saved, later } = await freshDemo();

  // The account centre saves the profile it loads, so the file can still be written until then.
  await fillRename('demo2', 'demo123', 'demo456');
  // A folder where settings.json is renamed to: every write of it fails, also for root.
  const settingsPath = join(programFolder(session.temp, 'config'), 'settings.json');
  const leftAsItWas = readFileSync(settingsPath, 'utf8');
  rmSync(settingsPath);
  mkdirSync(settingsPath);
  assert.match(await refusedSave(), /os error/);
  // The service has renamed the account: the program goes on as demo2, and so does the page.
  assert.equal((await invokeFrom(page, 'get_session')).username, 'demo2');
  await workspaceOf('demo2');
  await quitProgram();

  // The file as the run found it, since it could write nothing over it.
  rmSync(settingsPath, { recursive: true });
  writeFileSync(settingsPath, leftAsItWas, { mode: 0o600 });
  await restartWithoutHistory();
  await expectWholeAs('demo2', { saved, later });
  // The folder can be written again: the name is in the file, and nothing waits beside the caches.
  assert.equal(JSON.parse(readFileSync(settingsPath, 'utf8')).username, 'demo2');
  assert.deepEqual(recordsBesideTheCaches(), []);
});

test('a rename the program could not write down starts again under the old name, with everything', async () => {
  const { saved, later } = await freshDemo();
  await fillRename('demo2', 'demo123', 'demo456');
  // Something that cannot be read where the record of the rename goes: nothing may move then.
  const record = join(programFolder(session.temp, 'data'), 'renamed-session.json');
  mkdirSync(record);
  assert.match(await refusedSave(), /os error 21/);
  // The service has renamed the account: the program goes on as demo2, with demo's lists in hand.
  assert.equal((await invokeFrom(page, 'get_session')).username, 'demo2');
  await workspaceOf('demo2');
  assert.deepEqual((await lists()).saved, [saved]);
  assert.deepEqual(cacheFiles(), ['lorvex_demo.db']);
  await quitProgram();

  rmSync(record, { recursive: true });
  await restartWithoutHistory();
  // Nothing on disk said demo2: the start runs as demo and finds its cache and lists there.
  await expectWholeAs('demo', { saved, later });
  const settingsPath = join(programFolder(session.temp, 'config'), 'settings.json');
  assert.equal(JSON.parse(readFileSync(settingsPath, 'utf8')).username, 'demo');
  assert.deepEqual(recordsBesideTheCaches(), []);
});
