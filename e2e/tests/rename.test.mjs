// A login rename in the real program: the account keeps its cache and its reading lists under the
// new name, also when the program quits right after the rename or when its settings file could not
// take the new name, and whoever takes the freed name next starts with nothing of the old holder's.
// A name its former holder left lists on this computer takes the renamed account's own: the
// former holder's are kept aside, shown to nobody.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeFrom, programFolder, waitFor } from '../lib/harness.mjs';
import { accountRun } from '../lib/accountRun.mjs';
import { apiAs } from '../lib/service.mjs';

// A seeded message alice keeps before she leaves her name.
const ALICE_SAVED = 1060;
// The messages a first sign-in lists: what the cache holds of an account from then on.
const FIRST_PAGE = 50;

const run = accountRun();

before(async () => {
  await run.startDemo();
});

after(async () => {
  await run.stop();
});

test('a renamed account quits at once and starts again with its cache and reading lists', async () => {
  const { saved, later } = await run.keepTwoMessages();

  await run.renameTo('demo2', 'demo123', 'demo456');
  assert.equal((await invokeFrom(run.page, 'get_session')).username, 'demo2');
  assert.equal(await run.store(() => window.__tesserinPage.feedStore.session.username), 'demo2');
  await run.quitProgram();

  await run.restartWithoutHistory();
  await run.expectWholeAs('demo2', { saved: [saved], later: [later] });
});

test('whoever takes the freed name next starts with nothing of the old holder', async () => {
  await run.signOut();
  await run.signIn('alice', 'alice123');
  await run.renameTo('demo', 'alice123', 'alice456');
  // Signing in again reads the lists from storage under the name.
  await run.signOut();
  await run.signIn('demo', 'alice456');
  const taken = await run.lists();
  assert.deepEqual(taken.saved, []);
  assert.deepEqual(taken.later, []);
  assert.equal(taken.listed, 0);
});

test('a rename the settings file could not take is the name of the next start too', async () => {
  // The tests above left demo renamed on the service and reading lists under demo2's keys.
  await run.startDemo();
  const { saved, later } = await run.keepTwoMessages();

  // The account centre saves the profile it loads, so the file can still be written until then.
  await run.fillRename('demo2', 'demo123', 'demo456');
  // A folder where settings.json is renamed to: every write of it fails, also for root.
  const settingsPath = join(programFolder(run.session.temp, 'config'), 'settings.json');
  const leftAsItWas = readFileSync(settingsPath, 'utf8');
  rmSync(settingsPath);
  mkdirSync(settingsPath);
  assert.match(await run.refusedSave(), /os error/);
  // The service has renamed the account: the program goes on as demo2, and so does the page.
  assert.equal((await invokeFrom(run.page, 'get_session')).username, 'demo2');
  await run.workspaceOf('demo2');
  await run.quitProgram();

  // The file as the run found it, since it could write nothing over it.
  rmSync(settingsPath, { recursive: true });
  writeFileSync(settingsPath, leftAsItWas, { mode: 0o600 });
  await run.restartWithoutHistory();
  await run.expectWholeAs('demo2', { saved: [saved], later: [later] });
  // The folder can be written again: the name is in the file, and nothing waits beside the caches.
  assert.equal(JSON.parse(readFileSync(settingsPath, 'utf8')).username, 'demo2');
  assert.deepEqual(run.recordsBesideTheCaches(), []);
});

test('a rename the program could not write down starts again under the old name, with everything', async () => {
  // Something that cannot be read where the record of the rename goes: nothing may move then.
  const { saved, later, record } = await run.renameUnrecorded();
  assert.deepEqual(run.cacheFiles(), ['lorvex_demo.db']);
  await run.quitProgram();

  rmSync(record, { recursive: true });
  await run.restartWithoutHistory();
  // Nothing on disk said demo2: the start runs as demo and finds its cache and lists there.
  await run.expectWholeAs('demo', { saved: [saved], later: [later] });
  const settingsPath = join(programFolder(run.session.temp, 'config'), 'settings.json');
  assert.equal(JSON.parse(readFileSync(settingsPath, 'utf8')).username, 'demo');
  assert.deepEqual(run.recordsBesideTheCaches(), []);
});

test('a rename onto a name someone left here keeps both people’s lists apart', async () => {
  await run.startDemo();
  const { saved, later } = await run.keepTwoMessages();
  const own = { saved: [saved], later: [later] };
  await run.signOut();
  await run.signIn('alice', 'alice123');
  await waitFor(`message ${ALICE_SAVED} listed`, () =>
    run.store((id) => window.__tesserinPage.feedStore.messageList.some((m) => m.id === id), ALICE_SAVED),
  );
  await run.toggleSaved(ALICE_SAVED);
  await run.signOut();
  // alice takes another name on another computer: this one never hears of it.
  const elsewhere = await apiAs(run.session, 'alice', 'alice123', 'POST', '/api/auth/change-password', {
    old_password: 'alice123',
    new_password: 'zelda123',
    username: 'zelda',
  });
  assert.equal(elsewhere.status, 200, JSON.stringify(elsewhere.body));

  await run.signIn('demo', 'demo123');
  await run.renameTo('alice', 'demo123', 'demo456');
  // alice's file went aside at the rename; demo's own is now alice's.
  await run.expectWholeAs('alice', own, { setAside: 1 });
  await expectAliceListsAside();

  await run.signOut();
  await run.takeHistoryDown();
  await run.signIn('alice', 'demo456');
  await run.expectWholeAs('alice', own, { listing: [saved], listedAtLeast: FIRST_PAGE, setAside: 1 });
  await expectAliceListsAside();

  await run.signOut();
  await run.signIn('zelda', 'zelda123');
  // Nothing here is zelda's, and the history is down: a message listed would be someone else's.
  assert.deepEqual(await run.lists(), { saved: [], later: [], listed: 0 });
});

/** alice's saved list, with what she saved, kept in web storage under a key nobody reads as a list. */
async function expectAliceListsAside() {
  const aside = Object.entries(await run.webStorage()).filter(([key]) => /^lorvex:aside:[^:]+:saved:alice@/.test(key));
  assert.equal(aside.length, 1, `set-aside saved lists: ${JSON.stringify(aside)}`);
  assert.ok(JSON.parse(aside[0][1]).includes(ALICE_SAVED), `set aside: ${aside[0][1]}`);
}
