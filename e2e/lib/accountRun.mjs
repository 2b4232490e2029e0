// One program run at a time, on a profile that may be started again, and the steps a person takes
// with an account in it: signing in and out through the main page, renaming the account in the
// account centre, keeping messages in the reading lists. For the tests of renamed accounts, which
// look at what the program keeps on disk under each name.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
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
} from './harness.mjs';
import { accountCard, accountField } from './accountCentre.mjs';
import { control } from './service.mjs';

const WORKSPACE_TIMEOUT_MS = 30000;
const SIGN_IN_SCREEN_TIMEOUT_MS = 20000;
const QUIT_TIMEOUT_MS = 15000;
const ACCOUNT_CENTRE_TIMEOUT_MS = 10000;
// How the program names a cache file it set aside because a name's former holder left it.
const SET_ASIDE_FILE = /\.set-aside-/;

/** The run's `session` and main `page` (both replaced when it starts again) and the steps below. */
export function accountRun() {
  const run = { session: null, page: null };

  const describe = () => `--- program log ---\n${logTail(run.session.logPath)}`;
  const store = (fn, arg) => run.page.evaluate(fn, arg);
  const card = () => accountCard(run.page);
  const field = (caption) => accountField(run.page, caption);

  /** The message cache files in the data folder. */
  function cacheFiles() {
    const cache = join(programFolder(run.session.temp, 'data'), 'cache');
    return existsSync(cache) ? readdirSync(cache).filter((name) => name.endsWith('.db')) : [];
  }

  /** The cache files set aside as some other account's: kept, opened for nobody. */
  const setAsideCaches = () => cacheFiles().filter((name) => SET_ASIDE_FILE.test(name));

  /** The cache files an account may open. */
  const accountCaches = () => cacheFiles().filter((name) => !SET_ASIDE_FILE.test(name));

  /** The page's web storage: every key with its text. */
  const webStorage = () => store(() => Object.fromEntries(Object.entries(localStorage)));

  /** Records of a rename left in the data folder. */
  const recordsBesideTheCaches = () =>
    readdirSync(programFolder(run.session.temp, 'data')).filter((name) => name.startsWith('renamed-session'));

  /** The reading lists in hand (ids sorted) and how many messages are listed. */
  const lists = () =>
    store(() => {
      const s = window.__tesserinPage.feedStore;
      const sorted = (ids) => [...ids].sort((a, b) => a - b);
      return { saved: sorted(s.savedIds), later: sorted(s.laterIds), listed: s.messageList.length };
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
      { timeout: WORKSPACE_TIMEOUT_MS, describe },
    );
  }

  /** A profile and a service of its own, signed in to the stand-in's demo account. */
  async function startDemo() {
    if (run.session) await stopSession(run.session);
    run.session = await startSession({ settings: (url) => demoSettings(url) });
    run.page = await pageAt(run.session, '/index.html');
    await workspaceOf('demo');
  }

  async function stop() {
    if (run.session) await stopSession(run.session);
    run.session = null;
  }

  async function signOut() {
    await store(() => window.__tesserinPage.feedStore.signOut());
    await run.page.locator('.login-page').waitFor({ state: 'visible', timeout: SIGN_IN_SCREEN_TIMEOUT_MS });
  }

  /** The user menu's sign-out item, whatever it reads. */
  const signOutItem = () => run.page.locator('.user-menu .user-menu-item').last();

  /** Opens the user menu and clicks its sign-out item, as a person does; does not wait for more. */
  async function askSignOutFromMenu() {
    await run.page.locator('button[title="客户端设置"]').click();
    await signOutItem().click();
  }

  async function signIn(username, password) {
    await store(
      ([url, name, secret]) => window.__tesserinPage.feedStore.signIn(url, name, secret),
      [run.session.serviceUrl, username, password],
    );
    await workspaceOf(username);
  }

  /** Fills in a new login name in the account centre, as a user does, up to the save button. */
  async function fillRename(newName, password, newPassword) {
    await run.page.locator('button[title="客户端设置"]').click();
    await run.page.locator('.user-menu-item', { hasText: '账号中心' }).click();
    await card().locator('.account-tab', { hasText: '账号' }).click();
    await field('登录名').fill(newName);
    await field('当前密码').fill(password);
    await field('新密码').fill(newPassword);
    await field('确认新密码').fill(newPassword);
  }

  const saveAccount = () => card().getByRole('button', { name: '保存账号信息' }).click();

  async function closeAccountCentre() {
    await card().locator('button[title="关闭"]').click();
    await card().waitFor({ state: 'detached', timeout: ACCOUNT_CENTRE_TIMEOUT_MS });
  }

  /** Renames the signed-in account in the account centre and waits for the success toast. */
  async function renameTo(newName, password, newPassword) {
    await fillRename(newName, password, newPassword);
    await saveAccount();
    await run.page
      .locator('.toast', { hasText: '账号信息已更新' })
      .first()
      .waitFor({ timeout: ACCOUNT_CENTRE_TIMEOUT_MS });
  }

  /** Saves the filled-in rename and waits for the account centre's refusal; answers its text. */
  async function refusedSave() {
    await saveAccount();
    const refusal = card().locator('.account-error');
    await refusal.waitFor({ timeout: ACCOUNT_CENTRE_TIMEOUT_MS });
    return refusal.innerText();
  }

  /**
   * demo, freshly started with two messages kept, renamed to demo2 in the account centre while
   * something that cannot be read sits where the rename's record goes: the program goes on as
   * demo2 with demo's lists in hand. Answers the kept ids and the record's path.
   */
  async function renameUnrecorded() {
    await startDemo();
    const { saved, later } = await keepTwoMessages();
    await fillRename('demo2', 'demo123', 'demo456');
    const record = join(programFolder(run.session.temp, 'data'), 'renamed-session.json');
    mkdirSync(record);
    assert.match(await refusedSave(), /os error 21/);
    assert.equal((await invokeFrom(run.page, 'get_session')).username, 'demo2');
    await workspaceOf('demo2');
    assert.deepEqual((await lists()).saved, [saved]);
    return { saved, later, record };
  }

  async function toggleSaved(id) {
    await store((message) => window.__tesserinPage.feedStore.toggleSaved(message), id);
  }

  async function toggleLater(id) {
    await store((message) => window.__tesserinPage.feedStore.toggleLater(message), id);
  }

  /** Marks the oldest two listed messages saved and read-later; answers their ids. */
  async function keepTwoMessages() {
    await waitFor('messages listed', () => store(() => window.__tesserinPage.feedStore.messageList.length > 1), {
      describe,
    });
    const [saved, later] = await store(() => window.__tesserinPage.feedStore.messageList.slice(-2).map((m) => m.id));
    await toggleSaved(saved);
    await toggleLater(later);
    return { saved, later };
  }

  /** Marks the oldest listed message in neither list saved and read-later; answers its id. */
  async function keepOneMore() {
    const id = await waitFor(
      'a listed message in neither list',
      () =>
        store(() => {
          const s = window.__tesserinPage.feedStore;
          return [...s.messageList].reverse().find((m) => !s.savedIds.has(m.id) && !s.laterIds.has(m.id))?.id;
        }),
      { describe },
    );
    await toggleSaved(id);
    await toggleLater(id);
    return id;
  }

  async function quitProgram() {
    await invokeFrom(run.page, 'quit_app').catch(() => {}); // the page may go before it answers
    await waitFor('the program ended', () => run.session.app.exited, { timeout: QUIT_TIMEOUT_MS, describe });
    run.session.children = run.session.children.filter((child) => child !== run.session.app);
  }

  /**
   * The service's history answers 500 until the stand-in is reset: only the cache can list anything.
   * `liveFeed`: the newest message is still answered, which the program asks for before it opens the
   * stream of an account with nothing cached, so messages published from then on reach the list.
   */
  const takeHistoryDown = ({ liveFeed = false } = {}) =>
    control(run.session, 'fault', {
      path: '/api/messages',
      status: 500,
      times: -1,
      ...(liveFeed ? { unless_query: { limit: '1' } } : {}),
    });

  /** Starts the program again on the same profile and stand-in (after `quitProgram`). */
  async function restart() {
    await startProgram(run.session);
    run.page = await pageAt(run.session, '/index.html');
  }

  async function restartWithoutHistory() {
    await takeHistoryDown();
    await restart();
  }

  /**
   * Signed in as `name` with the reading lists `saved` and `later` (ids in any order), and its cached
   * messages listed from that name's file alone: at least `listedAtLeast` of them, among them every
   * id of `listing`. `setAside`: how many cache files are kept aside as other accounts' beside it.
   * Waits up to `timeout` for all of it to hold.
   */
  async function expectWholeAs(
    name,
    { saved, later },
    { timeout = WORKSPACE_TIMEOUT_MS, listing = [], listedAtLeast = 2, setAside = 0 } = {},
  ) {
    const sorted = (ids) => [...ids].sort((a, b) => a - b);
    const wanted = { saved: sorted(saved), later: sorted(later) };
    const missing = () =>
      store(
        (ids) => ids.filter((id) => !window.__tesserinPage.feedStore.messageList.some((m) => m.id === id)),
        listing,
      );
    const caches = () => ({ own: accountCaches(), setAside: setAsideCaches().length });
    const wantedCaches = { own: [`lorvex_${name}.db`], setAside };
    await workspaceOf(name);
    const whole = async () => {
      const now = await lists();
      return (
        now.listed >= listedAtLeast &&
        JSON.stringify([now.saved, now.later]) === JSON.stringify([wanted.saved, wanted.later]) &&
        (await missing()).length === 0 &&
        JSON.stringify(caches()) === JSON.stringify(wantedCaches)
      );
    };
    // On a timeout the assertions below say which part is missing.
    await waitFor(`${name} with its cache and reading lists`, whole, { timeout }).catch(() => {});
    const after = await lists();
    assert.deepEqual({ saved: after.saved, later: after.later }, wanted);
    assert.ok(after.listed >= listedAtLeast, `listed ${after.listed}, wanted at least ${listedAtLeast}`);
    assert.deepEqual(await missing(), [], 'kept messages not listed');
    assert.deepEqual(caches(), wantedCaches, `cache files: ${cacheFiles().join(', ')}`);
  }

  return Object.assign(run, {
    describe,
    store,
    cacheFiles,
    setAsideCaches,
    webStorage,
    recordsBesideTheCaches,
    lists,
    workspaceOf,
    startDemo,
    stop,
    signOut,
    askSignOutFromMenu,
    signIn,
    fillRename,
    saveAccount,
    closeAccountCentre,
    renameTo,
    refusedSave,
    renameUnrecorded,
    toggleSaved,
    toggleLater,
    keepTwoMessages,
    keepOneMore,
    quitProgram,
    takeHistoryDown,
    restart,
    restartWithoutHistory,
    expectWholeAs,
  });
}
